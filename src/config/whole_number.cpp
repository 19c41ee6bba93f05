/*
 * Reads one optional integer and enforces its bounds, both of them included, leaving the default
 * to the caller.
 */
#include "config/whole_number.h"

#include <fmt/format.h>

#include "errors.h"

namespace tidelane {

std::optional<long long> whole_number(const nlohmann::ordered_json& holder, const std::string& key,
                                      const std::string& shown, long long low, long long high, const char* unit) {
    const auto it = holder.is_object() ? holder.find(key) : holder.end();
    if (it == holder.end() || it->is_null()) return std::nullopt;
    // The type is tested first, so the bounds see only integers; 5.0 and the text "5" are refused
    // even where 5 is allowed.
    if (!it->is_number_integer() || it->get<long long>() < low || it->get<long long>() > high)
        throw ConfigError(fmt::format("{}는 {}부터 {}까지의 정수({})여야 합니다: {}", shown, low, high, unit, it->dump()));
    return it->get<long long>();
}

}  // namespace tidelane
