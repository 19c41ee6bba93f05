// tidelanew.exe: the same program built for the Windows GUI subsystem, which Task Scheduler
// starts without a console window. Having no console, it writes nowhere but its log file: standard
// output and error go to the null device before anything is written, so a console handle that is
// missing or invalid never reaches the logging or the reports.
#include <cstdio>

#include "cli/cli.h"

int main(int argc, char** argv) {
    if (!std::freopen("NUL", "w", stdout) || !std::freopen("NUL", "w", stderr)) return 1;
    tidelane::main(argc, argv);
}
