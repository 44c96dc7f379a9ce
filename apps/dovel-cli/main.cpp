/*
 * Hands the process arguments on; the result becomes the exit status.
 */
#include "cli.h"

int main(int argc, char** argv) { return dovel_cli::main(argc, argv); }
