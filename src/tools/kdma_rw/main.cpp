#include "tools/kdma_rw/run.h"

int main(int argc, char** argv) { return RunMain(argc, argv); }
