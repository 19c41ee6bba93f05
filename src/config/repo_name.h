#pragma once
// Which repository names can be one folder name on every system. The shared folder crosses between
// Linux and Windows, so a name is held to the rules of both: what Windows cannot store (reserved
// characters, device names, a trailing dot or blank) is refused on Linux too.
#include <optional>
#include <string>
#include <string_view>

namespace tidelane {

// Why `name` cannot be a folder name (Korean text for a message), or nothing when it can.
std::optional<std::string> repo_name_fault(std::string_view name);

// `name` as a message shows it: in single quotes, control characters escaped.
std::string shown_repo_name(std::string_view name);

}  // namespace tidelane
