/*
 * Decides what the text of a YAML scalar means. resolve_plain_scalar tries null, bool, int and
 * float, checks for impossible timestamps and otherwise keeps the text, while
 * construct_tagged_scalar accepts only the forms its tag allows. The parse functions return an
 * empty optional when the text does not have their form, which lets the caller try the next one.
 * Text that fits no allowed form of its tag, or a timestamp that names no real moment, raises
 * std::invalid_argument without a position, so the caller has to add one.
 */
#include "util/yaml_scalar.h"

#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace tidelane {
namespace {

using json = nlohmann::ordered_json;
using std::string_view;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for anything but a hexadecimal digit; the caller still has to compare the result with
// its base.
int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Matches exact spellings only, so a mixed form such as "nULL" remains text.
bool one_of(string_view s, std::initializer_list<string_view> words) {
    for (string_view w : words)
        if (s == w) return true;
    return false;
}

std::string without_underscores(string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '_') out += c;
    return out;
}

std::optional<json> parse_null(string_view s) {
    // A JSON null inside the optional means a match, unlike nullopt.
    if (one_of(s, {"", "~", "null", "Null", "NULL"})) return json(nullptr);
    return std::nullopt;
}

std::optional<json> parse_bool(string_view s) {
    if (one_of(s, {"yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"})) return json(true);
    if (one_of(s, {"no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"})) return json(false);
    return std::nullopt;
}

// An integer magnitude, exact while it fits, approximate beyond.
class Magnitude {
public:
    void push(unsigned base, unsigned digit) {
        // Kept up from the first digit, so it already holds the whole number when the exact count
        // overflows.
        approx_ = approx_ * base + digit;
        if (!overflow_) {
            // Tests before multiplying, so exact_ never wraps. With base 10 and 922337203685477580
            // so far, the digit 8 still passes and reaches 2^63, while 9 sets overflow_.
            if (exact_ > (kInt64Span - digit) / base) overflow_ = true;
            else exact_ = exact_ * base + digit;
        }
    }
    // int64 when it fits, else the nearest double.
    json value(bool negative) const {
        // 2^63 itself fits only as a negative number; without a minus sign it becomes a double.
        if (!overflow_ && (exact_ < kInt64Span || (negative && exact_ == kInt64Span))) {
            // The smallest int64 is returned directly, because its magnitude has no positive int64
            // to negate.
            if (negative) return json(exact_ == kInt64Span ? std::numeric_limits<std::int64_t>::min()
                                                           : -static_cast<std::int64_t>(exact_));
            return json(static_cast<std::int64_t>(exact_));
        }
        double d = static_cast<double>(approx_);
        return json(negative ? -d : d);
    }

private:
    static constexpr std::uint64_t kInt64Span = std::uint64_t{1} << 63;
    std::uint64_t exact_ = 0;  // at most kInt64Span while !overflow_
    long double approx_ = 0;
    bool overflow_ = false;
};

// Digits in `base` with "_" anywhere among them; at least one digit.
bool push_digits(string_view body, unsigned base, Magnitude& m) {
    bool any = false;
    for (char c : body) {
        if (c == '_') continue;
        int d = digit_value(c);
        // Digits pushed before a failure remain in `m`, so the caller must discard it. "08" fails
        // here in base 8 and ends up as text.
        if (d < 0 || static_cast<unsigned>(d) >= base) return false;
        m.push(base, static_cast<unsigned>(d));
        any = true;
    }
    // Stays false when there were only underscores, so "0x_" is no number.
    return any;
}

// One base-60 place after a colon: [0-5]?[0-9].
std::optional<unsigned> sexagesimal_place(string_view seg) {
    if (seg.size() == 1 && is_digit(seg[0])) return seg[0] - '0';
    // The tens digit stops at 5, so 59 is a place and 60 is not.
    if (seg.size() == 2 && seg[0] >= '0' && seg[0] <= '5' && is_digit(seg[1]))
        return (seg[0] - '0') * 10 + (seg[1] - '0');
    return std::nullopt;
}

std::optional<json> parse_int(string_view s) {
    bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    // Refuses a lone sign, a second sign and a leading underscore.
    if (s.empty() || !is_digit(s[0])) return std::nullopt;
    Magnitude m;
    bool ok = false;
    // The two prefixes must be tested before the plain leading 0, which they also begin with.
    if (s.starts_with("0b")) {
        ok = push_digits(s.substr(2), 2, m);
    } else if (s.starts_with("0x")) {
        ok = push_digits(s.substr(2), 16, m);
    } else if (s[0] == '0') {
        // 012 gives 10. 01:30 fails at the colon, which is no octal digit, and so stays text.
        ok = push_digits(s, 8, m);  // "0" alone, or a leading-0 octal number
    } else if (s.find(':') == string_view::npos) {
        ok = push_digits(s, 10, m);
    } else {
        size_t colon = s.find(':');
        ok = push_digits(s.substr(0, colon), 10, m);
        // Each round reads the place after `colon`: 1:30:15 goes from 1 to 90 to 5415. A trailing
        // colon leaves an empty place, which is refused.
        while (ok && colon != string_view::npos) {
            size_t next = s.find(':', colon + 1);
            auto place = sexagesimal_place(s.substr(colon + 1, next == string_view::npos ? string_view::npos
                                                                                          : next - colon - 1));
            ok = place.has_value();
            if (ok) m.push(60, *place);
            colon = next;
        }
    }
    if (!ok) return std::nullopt;
    return m.value(negative);
}

// Digits and underscores from `pos`; returns the end.
size_t skip_digits(string_view s, size_t pos) {
    while (pos < s.size() && (is_digit(s[pos]) || s[pos] == '_')) ++pos;
    return pos;
}

// [0-9][0-9_]* '.' [0-9_]* or '.' [0-9][0-9_]*, then [eE][-+]?[0-9]+; without `need_dot` the
// dot may also be missing.
std::optional<double> parse_decimal_float(string_view s, bool need_dot) {
    size_t p = 0;
    bool has_int = !s.empty() && is_digit(s[0]);
    if (has_int) p = skip_digits(s, 0);
    bool has_dot = p < s.size() && s[p] == '.';
    if (has_dot) {
        ++p;
        // Without digits before the dot, a digit must follow directly: "1." and ".5" pass, "." and
        // "._5" do not.
        if (!has_int && !(p < s.size() && is_digit(s[p]))) return std::nullopt;
        p = skip_digits(s, p);
    } else if (need_dot || !has_int) {
        return std::nullopt;
    }
    bool negative_exponent = false;
    if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
        ++p;
        // The sign is remembered for the range error below, where the parsed value is of no use.
        if (p < s.size() && (s[p] == '-' || s[p] == '+')) negative_exponent = s[p++] == '-';
        size_t digits = p;
        while (p < s.size() && is_digit(s[p])) ++p;
        // An exponent needs at least one digit, so "1.5e" is refused.
        if (p == digits) return std::nullopt;
    }
    if (p != s.size()) return std::nullopt;
    // from_chars would stop at an underscore. It does not take a leading plus either, which
    // parse_float has removed by now.
    std::string clean = without_underscores(s);
    double v = 0;
    auto [end, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), v);
    // from_chars reports too large and too small with the same code and leaves `v` alone, so the
    // exponent's sign tells them apart: 1.0e999 gives infinity, 1.0e-999 gives 0.
    if (ec == std::errc::result_out_of_range)
        return negative_exponent ? 0.0 : std::numeric_limits<double>::infinity();
    if (ec != std::errc() || end != clean.data() + clean.size()) return std::nullopt;
    return v;
}

// [0-9][0-9_]*(:[0-5]?[0-9])+ '.' [0-9_]*
std::optional<double> parse_sexagesimal_float(string_view s) {
    size_t colon = s.find(':');
    // Everything before the first colon must be digits or underscores and start with a digit.
    if (colon == string_view::npos || colon == 0 || !is_digit(s[0]) || skip_digits(s, 0) != colon)
        return std::nullopt;
    std::string first = without_underscores(s.substr(0, colon));
    double v = 0;
    for (char c : first) v = v * 10 + (c - '0');
    while (true) {
        size_t next = s.find(':', colon + 1);
        string_view seg = s.substr(colon + 1, next == string_view::npos ? string_view::npos : next - colon - 1);
        if (next != string_view::npos) {
            auto place = sexagesimal_place(seg);
            if (!place) return std::nullopt;
            v = v * 60 + *place;
            colon = next;
            continue;
        }
        size_t dot = seg.find('.');
        // Only the last place may carry the fraction, and the dot is required: 1:30 is left to
        // parse_int.
        if (dot == string_view::npos) return std::nullopt;
        auto place = sexagesimal_place(seg.substr(0, dot));
        if (!place || skip_digits(seg, dot + 1) != seg.size()) return std::nullopt;
        // The leading "0" gives from_chars a digit even when nothing follows the dot. For 1:30.5
        // the result is 1 * 60 + 30 + 0.5 = 90.5.
        std::string fraction = "0" + without_underscores(seg.substr(dot));
        double f = 0;
        std::from_chars(fraction.data(), fraction.data() + fraction.size(), f);
        return v * 60 + *place + f;
    }
}

std::optional<json> parse_float(string_view s, bool need_dot) {
    bool negative = !s.empty() && s[0] == '-';
    bool signed_ = !s.empty() && (s[0] == '-' || s[0] == '+');
    string_view body = signed_ ? s.substr(1) : s;
    if (one_of(body, {".inf", ".Inf", ".INF"}))
        return json(negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
    // Not-a-number takes no sign, so "-.nan" stays text.
    if (!signed_ && one_of(body, {".nan", ".NaN", ".NAN"})) return json(std::numeric_limits<double>::quiet_NaN());
    auto v = body.find(':') != string_view::npos ? parse_sexagesimal_float(body) : parse_decimal_float(body, need_dot);
    if (!v) return std::nullopt;
    return json(negative ? -*v : *v);
}

// Reads exactly `min`..`max` digits at `p`.
std::optional<int> read_number(string_view s, size_t& p, size_t min, size_t max) {
    // Stops after `max` digits even if more follow; the caller's next test has to refuse the rest.
    // `p` moves even when the result is empty.
    size_t start = p;
    int v = 0;
    while (p < s.size() && p - start < max && is_digit(s[p])) v = v * 10 + (s[p++] - '0');
    if (p - start < min) return std::nullopt;
    return v;
}

bool read_char(string_view s, size_t& p, char c) {
    if (p < s.size() && s[p] == c) {
        ++p;
        return true;
    }
    return false;
}

int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2000 is a leap year, 1900 is not. `month` must be within 1 to 12, as it indexes the table.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// YYYY-MM-DD, or YYYY-M-D then T/t or blanks, H:MM:SS, an optional fraction and zone. Returns
// whether the text has that shape; throws when it has it but names no real moment.
bool is_timestamp(string_view s) {
    size_t p = 0;
    auto year = read_number(s, p, 4, 4);
    if (!year || !read_char(s, p, '-')) return false;
    size_t month_start = p;
    auto month = read_number(s, p, 1, 2);
    if (!month || !read_char(s, p, '-')) return false;
    size_t day_start = p;
    auto day = read_number(s, p, 1, 2);
    if (!day) return false;
    int hour = 0, minute = 0, second = 0, zone_hour = 0, zone_minute = 0;
    if (p == s.size()) {
        // A date alone needs two-digit month and day; the 3 is the month plus its dash. 2024-1-5
        // is therefore no timestamp and stays text.
        if (day_start - month_start != 3 || p - day_start != 2) return false;
    } else {
        if (s[p] == 'T' || s[p] == 't') {
            ++p;
        } else {
            size_t blanks = p;
            while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
            if (p == blanks) return false;
        }
        auto h = read_number(s, p, 1, 2);
        if (!h || !read_char(s, p, ':')) return false;
        auto mi = read_number(s, p, 2, 2);
        if (!mi || !read_char(s, p, ':')) return false;
        auto se = read_number(s, p, 2, 2);
        if (!se) return false;
        hour = *h, minute = *mi, second = *se;
        if (read_char(s, p, '.'))
            while (p < s.size() && is_digit(s[p])) ++p;
        while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
        if (p < s.size() && s[p] == 'Z') {
            ++p;
        } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
            ++p;
            // Zone minutes are read only after a colon. For +0530 this takes 05, and the leftover
            // 30 makes the end check refuse the text.
            auto zh = read_number(s, p, 1, 2);
            if (!zh) return false;
            zone_hour = *zh;
            if (read_char(s, p, ':')) {
                auto zm = read_number(s, p, 2, 2);
                if (!zm) return false;
                zone_minute = *zm;
            }
        }
        if (p != s.size()) return false;
    }
    // Ranges are tested only once the whole shape has matched, so 2023-02-29 is an error while
    // other text with dashes is not. The month is tested before days_in_month uses it. A leap
    // second (:60) is refused.
    bool valid = *year >= 1 && *month >= 1 && *month <= 12 && *day >= 1 && *day <= days_in_month(*year, *month) &&
                 hour <= 23 && minute <= 59 && second <= 59 && zone_hour <= 23 && zone_minute <= 59;
    if (!valid) {
        // A fraction may have any number of digits, so long text is left out of the message.
        std::string shown = s.size() <= 64 ? " '" + std::string(s) + "'" : "";
        throw std::invalid_argument("impossible date or time in timestamp" + shown);
    }
    return true;
}

}  // namespace

json resolve_plain_scalar(string_view text) {
    if (auto v = parse_null(text)) return *v;
    if (auto v = parse_bool(text)) return *v;
    char first = text[0];  // not empty: the empty text is null
    // The numeric forms can only start with these characters, so other words skip the number
    // parsers.
    if (is_digit(first) || first == '-' || first == '+' || first == '.') {
        if (auto v = parse_int(text)) return *v;
        // The dot is required here, so 1e5 stays text when it has no tag.
        if (auto v = parse_float(text, true)) return *v;
    }
    if (is_digit(first)) is_timestamp(text);  // a timestamp stays text; an impossible one throws
    return json(std::string(text));
}

json construct_tagged_scalar(string_view kind, string_view text) {
    std::optional<json> v;
    if (kind == "str") {
        v = json(std::string(text));
    } else if (kind == "null") {
        v = parse_null(text);
    } else if (kind == "bool") {
        v = parse_bool(text);
    } else if (kind == "int") {
        v = parse_int(text);
    } else if (kind == "float") {
        // With the tag the dot may be missing, so 1e5 gives 100000.0.
        v = parse_float(text, false);
        if (!v) {
            // Catches integer forms that are no decimal float: 0x10 gives 16.0 and 1:30 gives
            // 90.0. 010 never gets here, as it was already read as 10.0.
            if (auto i = parse_int(text)) v = json(i->get<double>());
        }
    } else if (kind == "timestamp") {
        if (is_timestamp(text)) v = json(std::string(text));
    }
    if (!v) throw std::invalid_argument("the value does not fit the tag !!" + std::string(kind));
    return *v;
}

}  // namespace tidelane
