// A result document written whole to a file, or to standard output for
// "-"; false when it did not get there whole.
#ifndef KDMA_PERF_TEXT_FILE_H
#define KDMA_PERF_TEXT_FILE_H

#include <string>

bool WriteTextFile(const std::string& path, const std::string& text);

#endif
