/*
 * Takes the arguments from the process's own UTF-16 command line, ignoring argc and argv, and
 * switches the console's code pages to UTF-8.
 */
#include "platform/console.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/wide_text_windows.h"

namespace tidelane::platform {

std::vector<std::string> command_line_arguments(int, char**) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(narrow(wide[i]));
    // One LocalFree releases the whole array, strings included.
    LocalFree(wide);
    return args;
}

void prepare_console() {
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
}

}  // namespace tidelane::platform
