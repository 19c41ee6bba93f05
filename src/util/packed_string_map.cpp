#include "util/packed_string_map.h"

#include <stdexcept>

namespace tidelane::util {

bool is_packed_string_map(const nlohmann::ordered_json& value) {
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == kPackedStringMapSubtype;
}

void PackedStringMapBuilder::add(std::string_view name, std::string_view value) {
    if (!can_hold(name) || !can_hold(value)) throw std::length_error("text too long for a packed map");
    std::size_t at = bytes_.size();
    bytes_.resize(at + 2 * sizeof(std::uint32_t) + name.size() + value.size());
    for (std::string_view text : {name, value}) {
        const auto length = static_cast<std::uint32_t>(text.size());
        std::memcpy(bytes_.data() + at, &length, sizeof length);
        std::memcpy(bytes_.data() + at + sizeof length, text.data(), text.size());
        at += sizeof length + text.size();
    }
}

nlohmann::ordered_json PackedStringMapBuilder::take() {
    // An exact-size copy: the gathering buffer has grown by doubling.
    auto packed = nlohmann::ordered_json::binary(std::vector<std::uint8_t>(bytes_.begin(), bytes_.end()),
                                                 kPackedStringMapSubtype);
    bytes_.clear();
    return packed;
}

}  // namespace tidelane::util
