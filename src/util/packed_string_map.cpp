#include "util/packed_string_map.h"

#include <array>
#include <cstring>

namespace tidelane::util {
namespace {

// Each member is its name and its value, each led by a variable-length unsigned number (seven
// bits a byte, low bits first): the name's length, and the value's length times two plus one
// when the value is kept as the bytes its hex digits spell.

void put_number(std::vector<std::uint8_t>& bytes, std::size_t n) {
    while (n >= 0x80) {
        bytes.push_back(static_cast<std::uint8_t>(n | 0x80));
        n >>= 7;
    }
    bytes.push_back(static_cast<std::uint8_t>(n));
}

std::size_t take_number(const std::uint8_t*& p) {
    std::size_t n = 0;
    for (int shift = 0;; shift += 7) {
        const std::uint8_t byte = *p++;
        n |= static_cast<std::size_t>(byte & 0x7F) << shift;
        if (byte < 0x80) return n;
    }
}

// The value of each lower-case hex digit, -1 for every other byte.
constexpr std::array<std::int8_t, 256> kHexValues = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<std::int8_t>(i);
    for (int i = 0; i < 6; ++i) values['a' + i] = static_cast<std::int8_t>(10 + i);
    return values;
}();

int hex_value(char c) { return kHexValues[static_cast<unsigned char>(c)]; }

// Lower-case only, so that the text comes back exactly as it was.
bool is_lower_hex(std::string_view text) {
    if (text.empty() || text.size() % 2 != 0 || text.size() > PackedMembers::kMaxHexDigits) return false;
    for (const char c : text) {
        if (hex_value(c) < 0) return false;
    }
    return true;
}

}  // namespace

bool is_packed_string_map(const nlohmann::ordered_json& value) {
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == kPackedStringMapSubtype;
}

void PackedStringMapBuilder::add(std::string_view name, std::string_view value) {
    put_number(bytes_, name.size());
    bytes_.insert(bytes_.end(), name.begin(), name.end());
    if (is_lower_hex(value)) {
        put_number(bytes_, value.size() * 2 + 1);
        const std::size_t at = bytes_.size();
        bytes_.resize(at + value.size() / 2);
        for (std::size_t i = 0; i < value.size(); i += 2)
            bytes_[at + i / 2] = static_cast<std::uint8_t>(hex_value(value[i]) << 4 | hex_value(value[i + 1]));
    } else {
        put_number(bytes_, value.size() * 2);
        bytes_.insert(bytes_.end(), value.begin(), value.end());
    }
}

nlohmann::ordered_json PackedStringMapBuilder::take() {
    // An exact-size copy: the gathering buffer has grown by doubling.
    auto packed = nlohmann::ordered_json::binary(std::vector<std::uint8_t>(bytes_.begin(), bytes_.end()),
                                                 kPackedStringMapSubtype);
    bytes_.clear();
    return packed;
}

void PackedMembers::iterator::load() {
    if (at_ == end_) return;
    const std::uint8_t* p = at_;
    const std::size_t name_length = take_number(p);
    member_.first = {reinterpret_cast<const char*>(p), name_length};
    p += name_length;
    const std::size_t value_field = take_number(p);
    const std::size_t value_length = value_field / 2;
    if (value_field % 2 == 0) {
        member_.second = {reinterpret_cast<const char*>(p), value_length};
        next_ = p + value_length;
        return;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < value_length / 2; ++i) {
        digits_[2 * i] = kDigits[p[i] >> 4];
        digits_[2 * i + 1] = kDigits[p[i] & 0x0F];
    }
    member_.second = {digits_.data(), value_length};
    next_ = p + value_length / 2;
}

}  // namespace tidelane::util
