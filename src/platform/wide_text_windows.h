#pragma once
// UTF-8 at the program's edges, UTF-16 for the Windows API.
#include <string>
#include <string_view>
#include <system_error>

namespace tidelane::platform {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// The calling thread's last Windows error.
std::error_code last_windows_error();

}  // namespace tidelane::platform
