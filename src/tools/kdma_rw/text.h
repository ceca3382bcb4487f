// Small string helpers of the command line and the run driver.
#ifndef KDMA_CLI_TEXT_H
#define KDMA_CLI_TEXT_H

// A heap copy (malloc) of `text`, or nullptr when memory is short.
char* CopyString(const char* text);

#endif
