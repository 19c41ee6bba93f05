#pragma once
// The process's edges in UTF-8: its arguments, and the console it writes to.
#include <string>
#include <string_view>
#include <vector>

namespace tidelane::platform {

// The platform's text line end, with which every log line and report line ends.
#ifdef _WIN32
inline constexpr std::string_view kLineEnd = "\r\n";
#else
inline constexpr std::string_view kLineEnd = "\n";
#endif

// The arguments after the program's name, as UTF-8 (on Windows read from the wide command line,
// whatever the code page).
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Makes a console show the program's UTF-8 text as such (Korean messages included).
void prepare_console();

}  // namespace tidelane::platform
