#include "process.h"

namespace tidelane::platform {

std::optional<std::string> choose_program(const std::optional<std::string>& path_hit, bool windows,
                                          const std::vector<std::string>& windows_locations,
                                          const std::function<bool(const std::string&)>& is_file) {
    if (path_hit) return path_hit;
    if (!windows) return std::nullopt;
    for (const auto& location : windows_locations)
        if (is_file(location)) return location;
    return std::nullopt;
}

}  // namespace tidelane::platform
