/*
 * Hands the process's arguments unchanged to tidelane::main.
 */
#include "cli/cli.h"

int main(int argc, char** argv) { tidelane::main(argc, argv); }
