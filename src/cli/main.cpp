/*
 * Passes the command line to RunMain and exits with its status.
 */
#include "cli/run.h"

int main(int argc, char** argv) { return RunMain(argc, argv); }
