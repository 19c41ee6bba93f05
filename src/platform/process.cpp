/*
 * Picks the program path to start: a PATH hit wins, then the machine-wide locations in order, then
 * the per-user one. The platform flag and the file check are parameters, so the choice itself asks
 * nothing of the system.
 */
#include "process.h"

namespace tidelane::platform {
namespace {

// "C:\..." or "\\server\...": a Windows path that no working folder changes.
bool is_absolute_windows_path(const std::string& path) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                       path[1] == ':' && separator(path[2]);
    // The third character must be no separator, so "\\server" passes and "\\\" does not.
    return drive || (path.size() >= 3 && separator(path[0]) && separator(path[1]) && !separator(path[2]));
}

}  // namespace

std::optional<std::string> choose_program(const std::optional<std::string>& path_hit, bool windows,
                                          const WindowsInstall& install,
                                          const std::optional<std::string>& local_app_data,
                                          const std::function<bool(const std::string&)>& is_file) {
    if (path_hit) return path_hit;
    if (!windows) return std::nullopt;
    std::vector<std::string> locations = install.machine_wide;
    if (local_app_data && is_absolute_windows_path(*local_app_data)) {
        // The check above guarantees one character that is no separator, so trimming stops before
        // the text is empty: "C:\Apps\" becomes "C:\Apps".
        std::string folder = *local_app_data;
        while (folder.back() == '\\' || folder.back() == '/') folder.pop_back();
        locations.push_back(folder + "\\" + install.per_user);
    }
    for (const auto& location : locations)
        if (is_file(location)) return location;
    return std::nullopt;
}

}  // namespace tidelane::platform
