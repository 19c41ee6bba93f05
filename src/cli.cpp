/*
 * Ends the process with exit code 1, whatever the arguments.
 */
#include "cli.h"

#include <cstdlib>

namespace tidelane {
void main(int, char**) { std::exit(1); }
}  // namespace tidelane
