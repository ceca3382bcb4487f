// The one writer of result files: a document written whole to its path,
// or to standard output for "-". A file is never truncated or replaced
// before its new document is whole: the document goes to a temporary name
// beside it, which is then renamed over it in one step, so that a process
// ended at any moment leaves the earlier file or the new one. What could
// not be written is returned, for the program to say.
#ifndef KDMA_REPORT_RESULT_FILES_H
#define KDMA_REPORT_RESULT_FILES_H

#include <cstdint>
#include <string>
#include <vector>

// False when the document did not get there whole. A path that names no
// regular file (a device such as /dev/null, a pipe) is written in place.
bool WriteTextFile(const std::string& path, const std::string& text);
// The same for a document sent again and again as a run goes (the live
// metrics), from the run's own thread: a named pipe that no reader has
// open is not waited for, and the document goes nowhere (true: there was
// no one to give it to).
bool WriteSnapshotFile(const std::string& path, const std::string& text);

// Whether a document could be written to `path`: its temporary file is
// created beside it and removed again; what is at `path` is not touched.
// "-" can always be. When it cannot, *error (when given) says why, as a
// Win32 number (sys/errors.h): 3 for a folder that does not exist, 5 for
// one that may not be written, or for a path that is a folder.
bool CanWriteFile(const std::string& path, uint32_t* error = nullptr);

// Whether two result paths name the same file: "-" both, the same text,
// or one file reached two ways.
bool SameResultFile(const std::string& a, const std::string& b);

struct ResultDocument {
  std::string path;  // empty: not asked for
  std::string text;
};

// Each document asked for, in order; the paths of those not written whole
// go to *failed. False when there is one.
bool WriteResultDocuments(const std::vector<ResultDocument>& documents,
                          std::vector<std::string>* failed);

#endif
