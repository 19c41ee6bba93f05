/*
 * Looks up one optional switch and keeps "not set" apart from false, which lets callers fall back
 * from a repository entry to the top level with value_or.
 */
#include "config/true_or_false.h"

#include <fmt/format.h>

#include "errors.h"

namespace tidelane {

std::optional<bool> true_or_false(const nlohmann::ordered_json& holder, const std::string& key, const std::string& shown) {
    const auto it = holder.is_object() ? holder.find(key) : holder.end();
    if (it == holder.end() || it->is_null()) return std::nullopt;
    if (!it->is_boolean()) throw ConfigError(fmt::format("설정 값이 올바르지 않습니다: {} (true 또는 false여야 합니다)", shown));
    return it->get<bool>();
}

}  // namespace tidelane
