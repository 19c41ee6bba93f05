#include "util/json_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "util/name_index.h"
#include "util/packed_string_map.h"

namespace tidelane::util {
namespace {

using Json = nlohmann::ordered_json;

std::size_t hash_of(std::string_view name) { return std::hash<std::string_view>{}(name); }

class DocumentBuilder {
public:
    explicit DocumentBuilder(const ReadOptions& options) : options_(options) {}

    Json take_result() { return std::move(root_); }
    const std::string& failure() const { return failure_; }

    bool null() { return put(Json(nullptr)) != nullptr; }
    bool boolean(bool value) { return put(Json(value)) != nullptr; }
    bool number_integer(Json::number_integer_t value) { return put(Json(value)) != nullptr; }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)) != nullptr; }
    bool number_float(Json::number_float_t value) { return put(Json(value)) != nullptr; }
    bool string(std::string& value) {
        if (depth_ > 0 && stack_[depth_ - 1].packed && pack(stack_[depth_ - 1], value)) return true;
        return put(Json(std::move(value))) != nullptr;
    }

    bool start_object() { return open(Json::object()); }
    bool start_array() { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // Swapped, not moved, so the parser gets a buffer back to read the next name into.
    bool key(std::string& name) {
        stack_[depth_ - 1].key.swap(name);
        return true;
    }

private:
    // Members gather with movable names and go into the object once, at its end: an ordered_json
    // object holds pair<const string, ...>, whose name is copied whenever its vector grows.
    using Member = std::pair<std::string, Json>;

    // An open container. Small objects find repeated names by a scan, larger ones by the index.
    // A packed frame gathers its members as a packed string map until a value that is no text
    // (or a repeated name) turns it into an ordinary object.
    struct Frame {
        static constexpr std::size_t kIndexFrom = 8;

        Json* value = nullptr;
        std::string key;  // the member being filled, kept while it is an open container
        bool packed = false;
        // Whether the packed names rose so far, and the last of them.
        bool rising = true;
        std::string last_packed;
        std::vector<Member> members;
        PackedStringMapBuilder packed_members;
        NameIndex index;

        Member* find(const std::string& name) {
            if (members.size() < kIndexFrom) {
                for (auto& member : members) {
                    if (member.first == name) return &member;
                }
                return nullptr;
            }
            const std::size_t at = index.find(hash_of(name), name, [&](std::size_t i) -> std::string_view {
                return members[i].first;
            });
            return at == NameIndex::npos ? nullptr : &members[at];
        }

        // Enters the member just added into the index, once the object is large enough for one.
        void index_last() {
            if (members.size() < kIndexFrom) return;
            const std::size_t from = members.size() == kIndexFrom ? 0 : members.size() - 1;
            for (std::size_t i = from; i < members.size(); ++i) index.add(hash_of(members[i].first), i);
        }

        void clear() {
            members.clear();
            packed_members.clear();
            index.clear();
            packed = false;
            rising = true;
            last_packed.clear();
        }
    };

    bool open(Json container) {
        if (depth_ >= kMaxJsonDepth) {
            failure_ = fmt::format("nesting deeper than {} levels", kMaxJsonDepth);
            return false;
        }
        const bool packed = container.is_object() && at_packed_path();
        Json* placed = put(std::move(container));
        // Frames are kept for reuse, so sibling objects at one depth share their buffers.
        if (depth_ == stack_.size()) stack_.emplace_back();
        stack_[depth_].value = placed;
        stack_[depth_++].packed = packed;
        return true;
    }

    bool close() {
        Frame& frame = stack_[depth_ - 1];
        if (frame.packed) {
            if (!frame.packed_members.empty()) *frame.value = frame.packed_members.take();
        } else if (frame.value->is_object()) {
            auto& object = frame.value->get_ref<Json::object_t&>();
            object.reserve(frame.members.size());
            for (auto& [name, value] : frame.members) object.emplace_back(std::move(name), std::move(value));
        }
        frame.clear();
        --depth_;
        return true;
    }

    // Whether the object about to open stands where the options want packed maps: every
    // enclosing container is an object, and their current member names match the path.
    bool at_packed_path() const {
        const auto& path = options_.packed_maps_at;
        if (path.empty() || depth_ != path.size()) return false;
        for (std::size_t i = 0; i < depth_; ++i) {
            if (!stack_[i].value->is_object()) return false;
            if (path[i] != "*" && path[i] != stack_[i].key) return false;
        }
        return true;
    }

    // Adds a text member to a packed frame; false (and the frame is an ordinary object from
    // then on) when the name repeats. Names in rising order, as git lists refs, cannot repeat:
    // the index is only built once a name does not rise.
    bool pack(Frame& frame, const std::string& value) {
        const auto& bytes = frame.packed_members.bytes();
        // A name views the packed bytes, so it outlives the iterator that found it.
        const auto name_at = [&](std::size_t offset) {
            return PackedMembers::iterator(bytes.data() + offset, bytes.data() + bytes.size())->first;
        };
        if (frame.rising && !frame.packed_members.empty() && !(frame.last_packed < frame.key)) {
            frame.rising = false;
            for (auto it = PackedMembers(bytes).begin(), end = PackedMembers(bytes).end(); it != end; ++it)
                frame.index.add(hash_of(it->first), static_cast<std::size_t>(it.position() - bytes.data()));
        }
        const std::size_t offset = frame.packed_members.size_in_bytes();
        if (!frame.rising) {
            const std::size_t hash = hash_of(frame.key);
            if (frame.index.find(hash, frame.key, name_at) != NameIndex::npos) {
                unpack(frame);
                return false;
            }
            frame.index.add(hash, offset);
        }
        frame.packed_members.add(frame.key, value);
        if (frame.rising) frame.last_packed.assign(frame.key);
        return true;
    }

    void unpack(Frame& frame) {
        frame.index.clear();
        for (const auto& [name, value] : PackedMembers(frame.packed_members.bytes())) {
            frame.members.emplace_back(std::string(name), Json(std::string(value)));
            frame.index_last();
        }
        frame.packed_members.clear();
        frame.packed = false;
    }

    // Places a value where the parser stands and returns it; it stays put while it is filled,
    // since only the innermost open container grows.
    Json* put(Json value) {
        if (depth_ == 0) {
            root_ = std::move(value);
            return &root_;
        }
        Frame& frame = stack_[depth_ - 1];
        if (frame.packed) unpack(frame);
        if (frame.value->is_array()) {
            auto& array = frame.value->get_ref<Json::array_t&>();
            array.push_back(std::move(value));
            return &array.back();
        }
        if (Member* existing = frame.find(frame.key)) {
            existing->second = std::move(value);
            return &existing->second;
        }
        // A container's name stays in the frame: packed paths are matched against it.
        frame.members.emplace_back(value.is_structured() ? frame.key : std::move(frame.key), std::move(value));
        frame.index_last();
        return &frame.members.back().second;
    }

    const ReadOptions& options_;
    Json root_;
    std::deque<Frame> stack_;
    std::size_t depth_ = 0;
    std::string failure_;
};

// A strict JSON parser (RFC 8259, as Python's json module reads it, less NaN and Infinity) that
// feeds DocumentBuilder. It reads its input in chunks, keeps no recursion (the builder bounds the
// depth) and scans the plain bytes of a text in one tight loop.
class Parser {
    // Bytes that stand for themselves inside a text: printable ASCII other than '"' and '\\'.
    static constexpr auto kPlainInText = [] {
        std::array<bool, 256> plain{};
        for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
        return plain;
    }();

public:
    Parser(std::streambuf* source, std::string_view whole, DocumentBuilder& builder)
        : source_(source), p_(whole.data()), end_(whole.data() + whole.size()), start_(p_), builder_(builder) {}

    void run() {
        if (p_ == end_) fill();
        if (p_ + 3 <= end_ && std::string_view(p_, 3) == "\xEF\xBB\xBF") fail("text starts with a UTF-8 byte-order mark");
        skip_blanks();
        begin_value();
        while (!levels_.empty()) {
            skip_blanks();
            const int c = peek();
            const bool object = levels_.back();
            if (c == (object ? '}' : ']')) {
                ++p_;
                check(object ? builder_.end_object() : builder_.end_array());
                levels_.pop_back();
                after_value_ = true;
            } else if (after_value_) {
                if (c != ',') fail(object ? "expected ',' or '}'" : "expected ',' or ']'");
                ++p_;
                skip_blanks();
                next_item(object);
            } else {
                next_item(object);
            }
        }
        skip_blanks();
        if (peek() != kEnd) fail("extra data after the value");
    }

private:
    static constexpr int kEnd = -1;

    bool fill() {
        if (!source_) return false;
        consumed_ += static_cast<std::size_t>(p_ - start_);
        const std::streamsize n = source_->sgetn(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        p_ = start_ = buffer_.data();
        end_ = p_ + (n > 0 ? n : 0);
        return n > 0;
    }

    int peek() {
        if (p_ == end_ && !fill()) return kEnd;
        return static_cast<unsigned char>(*p_);
    }

    unsigned char next(const char* at_end) {
        if (p_ == end_ && !fill()) fail(at_end);
        return static_cast<unsigned char>(*p_++);
    }

    [[noreturn]] void fail(const std::string& what) const {
        throw JsonReadError(fmt::format("{} at byte {}", what, consumed_ + static_cast<std::size_t>(p_ - start_)));
    }

    void check(bool accepted) const {
        if (!accepted) throw JsonReadError(builder_.failure());
    }

    void skip_blanks() {
        for (;;) {
            while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
            if (p_ < end_ || !fill()) return;
        }
    }

    void next_item(bool object) {
        if (!object) {
            begin_value();
            return;
        }
        if (peek() != '"') fail("expected a member name in double quotes");
        ++p_;
        read_string(name_);
        check(builder_.key(name_));
        skip_blanks();
        if (peek() != ':') fail("expected ':'");
        ++p_;
        skip_blanks();
        begin_value();
    }

    void begin_value() {
        const int c = peek();
        after_value_ = true;
        switch (c) {
            case '{':
            case '[':
                ++p_;
                check(c == '{' ? builder_.start_object() : builder_.start_array());
                levels_.push_back(c == '{');
                after_value_ = false;
                return;
            case '"': {
                ++p_;
                read_string(text_);
                check(builder_.string(text_));
                return;
            }
            case 't': literal("true"); check(builder_.boolean(true)); return;
            case 'f': literal("false"); check(builder_.boolean(false)); return;
            case 'n': literal("null"); check(builder_.null()); return;
            case kEnd: fail("unexpected end of input");
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return number();
                fail("expected a value");
        }
    }

    void literal(std::string_view word) {
        for (char expected : word) {
            if (next("unexpected end of input") != static_cast<unsigned char>(expected)) fail("invalid literal");
        }
    }

    void digits(std::string& text, bool at_least_one) {
        bool any = false;
        for (int c = peek(); c >= '0' && c <= '9'; c = peek()) {
            text.push_back(static_cast<char>(c));
            ++p_;
            any = true;
        }
        if (at_least_one && !any) fail("invalid number");
    }

    void number() {
        std::string text;
        bool integral = true;
        if (peek() == '-') {
            text.push_back('-');
            ++p_;
        }
        if (peek() == '0') {
            text.push_back('0');
            ++p_;
        } else {
            digits(text, true);
        }
        if (peek() == '.') {
            integral = false;
            text.push_back('.');
            ++p_;
            digits(text, true);
        }
        if (peek() == 'e' || peek() == 'E') {
            integral = false;
            text.push_back('e');
            ++p_;
            if (peek() == '+' || peek() == '-') {
                text.push_back(static_cast<char>(peek()));
                ++p_;
            }
            digits(text, true);
        }
        const char* first = text.data();
        const char* last = first + text.size();
        if (integral) {
            if (text[0] == '-') {
                Json::number_integer_t value = 0;
                if (std::from_chars(first, last, value).ec == std::errc()) return check(builder_.number_integer(value));
            } else {
                Json::number_unsigned_t value = 0;
                if (std::from_chars(first, last, value).ec == std::errc()) return check(builder_.number_unsigned(value));
            }
        }
        double value = 0;
        if (std::from_chars(first, last, value).ec != std::errc()) fail("number out of range");
        check(builder_.number_float(value));
    }

    void read_string(std::string& text) {
        text.clear();
        for (;;) {
            const char* run = p_;
            while (p_ < end_ && kPlainInText[static_cast<unsigned char>(*p_)]) ++p_;
            text.append(run, p_);
            if (p_ == end_) {
                if (!fill()) fail("unterminated string");
                continue;
            }
            const auto c = static_cast<unsigned char>(*p_++);
            if (c == '"') return;
            if (c < 0x20) fail("control character in a string");
            if (c == '\\') escape(text);
            else utf8_sequence(c, text);
        }
    }

    void escape(std::string& text) {
        const unsigned char c = next("unterminated string");
        switch (c) {
            case '"': text.push_back('"'); return;
            case '\\': text.push_back('\\'); return;
            case '/': text.push_back('/'); return;
            case 'b': text.push_back('\b'); return;
            case 'f': text.push_back('\f'); return;
            case 'n': text.push_back('\n'); return;
            case 'r': text.push_back('\r'); return;
            case 't': text.push_back('\t'); return;
            case 'u': break;
            default: fail("invalid escape");
        }
        char32_t code = hex4();
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (next("unterminated string") != '\\' || next("unterminated string") != 'u')
                fail("unpaired surrogate in \\u escape");
            const char32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail("unpaired surrogate in \\u escape");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            fail("unpaired surrogate in \\u escape");
        }
        append_utf8(code, text);
    }

    char32_t hex4() {
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const unsigned char c = next("unterminated string");
            value <<= 4;
            if (c >= '0' && c <= '9') value |= c - '0';
            else if (c >= 'a' && c <= 'f') value |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') value |= c - 'A' + 10;
            else fail("invalid \\u escape");
        }
        return value;
    }

    static void append_utf8(char32_t code, std::string& text) {
        if (code < 0x80) {
            text.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            text.push_back(static_cast<char>(0xC0 | (code >> 6)));
            text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            text.push_back(static_cast<char>(0xE0 | (code >> 12)));
            text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            text.push_back(static_cast<char>(0xF0 | (code >> 18)));
            text.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    // Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
    void utf8_sequence(unsigned char lead, std::string& text) {
        int more = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) more = 1;
        else if (lead >= 0xE0 && lead <= 0xEF) more = 2;
        else if (lead >= 0xF0 && lead <= 0xF4) more = 3;
        else fail("invalid UTF-8");
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
        text.push_back(static_cast<char>(lead));
        for (int i = 0; i < more; ++i) {
            const unsigned char c = next("unterminated string");
            if (c < low || c > high) fail("invalid UTF-8");
            text.push_back(static_cast<char>(c));
            low = 0x80;
            high = 0xBF;
        }
    }

    std::streambuf* source_;
    const char* p_;
    const char* end_;
    const char* start_;
    std::size_t consumed_ = 0;
    std::array<char, 1 << 16> buffer_{};
    DocumentBuilder& builder_;
    std::vector<bool> levels_;  // true for an object
    std::string name_, text_;   // reused, so that names and texts mostly need no new buffer
    bool after_value_ = false;
};

Json parse_with(std::streambuf* source, std::string_view whole, const ReadOptions& options) {
    DocumentBuilder builder(options);
    Parser(source, whole, builder).run();
    return builder.take_result();
}

}  // namespace

Json read_json(std::istream& in, const ReadOptions& options) { return parse_with(in.rdbuf(), {}, options); }

Json read_json(std::string_view text, const ReadOptions& options) { return parse_with(nullptr, text, options); }

}  // namespace tidelane::util
