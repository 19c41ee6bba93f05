/*
 * Both functions go by the type a value actually holds and convert nothing, so the text "0" or
 * "false" counts as set while the number 0 does not.
 */
#include "util/json_values.h"

#include <cstdint>
#include <string>

namespace tidelane::util {

using Json = nlohmann::ordered_json;

bool is_empty_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean: return !value.get<bool>();
        case Json::value_t::number_integer: return value.get<std::int64_t>() == 0;
        case Json::value_t::number_unsigned: return value.get<std::uint64_t>() == 0;
        // Negative zero compares equal to 0.0 and so counts as empty; NaN equals nothing and
        // counts as set.
        case Json::value_t::number_float: return value.get<double>() == 0.0;
        case Json::value_t::string: return value.get_ref<const std::string&>().empty();
        case Json::value_t::binary: return value.get_binary().empty();
        case Json::value_t::array:
        case Json::value_t::object: return value.empty();
        case Json::value_t::null:
        case Json::value_t::discarded: return true;
    }
    return true;
}

const Json* member(const Json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(name);
    // The pointer goes into `object` itself, so it holds only while that object lives and its
    // members are not added to or removed.
    return it == object.end() ? nullptr : &*it;
}

}  // namespace tidelane::util
