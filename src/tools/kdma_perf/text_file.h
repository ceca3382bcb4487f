// A result document written whole to a file, or to standard output for
// "-"; false when it did not get there whole.
#ifndef KDMA_PERF_TEXT_FILE_H
#define KDMA_PERF_TEXT_FILE_H

#include <cstdio>
#include <string>

bool WriteTextFile(const std::string& path, const std::string& text);

// The result documents of a command, each to its path (none when the path
// is empty); a document that cannot be written is said on standard error,
// after `human` is flushed. False when one was not written whole.
bool WriteResultDocuments(FILE* human, const std::string& json_path, const std::string& json_text,
                          const std::string& junit_path, const std::string& junit_text);

#endif
