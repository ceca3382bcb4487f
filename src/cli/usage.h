#ifndef KDMA_CLI_USAGE_H
#define KDMA_CLI_USAGE_H

// The usage text on standard output, naming `program_name`.
void PrintUsage(const char* program_name);

#endif
