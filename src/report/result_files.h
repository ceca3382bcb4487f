// The one writer of result files: a document written whole to its path,
// or to standard output for "-". A file is never truncated or replaced
// before its new document is whole: the document goes to a new file of a
// name of its own beside it (made by this process alone, never through a
// link planted there), which is synced and renamed over it in one step,
// so that a process ended at any moment, or a power cut after the run,
// leaves the earlier file or the new one. A link is followed to the file it
// names, which is the one replaced (with its owner and mode), or made.
// What could not be written is returned, for the program to say.
#ifndef KDMA_REPORT_RESULT_FILES_H
#define KDMA_REPORT_RESULT_FILES_H

#include <cstdint>
#include <string>
#include <vector>

// What a document does while a named pipe it goes to has no reader.
struct ResultWait {
  // Called every 20 ms of the wait with the pipe's path as given; true
  // gives up, and the document is not written. Null: the wait is the
  // system's own, until a reader comes.
  bool (*waiting)(void* context, const std::string& path) = nullptr;
  void* context = nullptr;
};

// False when the document did not get there whole. A path that names no
// regular file (a device such as /dev/null, a pipe) is written in place,
// and so is one that names a descriptor of the process (/dev/stdout,
// /dev/fd/3), at that descriptor.
bool WriteTextFile(const std::string& path, const std::string& text,
                   const ResultWait& wait = ResultWait());
// The same for a document sent again and again as a run goes (the live
// metrics), from the run's own thread: a named pipe that no reader has
// open is not waited for, and the document goes nowhere (true: there was
// no one to give it to). Replaced at every interval, it is not synced.
bool WriteSnapshotFile(const std::string& path, const std::string& text);

// Whether a document could be written to `path`: a new file is made where
// its document would go and removed again; what is at `path` is not
// touched. "-" can always be. When it cannot, *error (when given) says
// why, as a Win32 number (sys/errors.h): 3 for a folder that does not
// exist, 5 for one that may not be written, for a path that is a folder,
// or for a descriptor not open for writing.
bool CanWriteFile(const std::string& path, uint32_t* error = nullptr);

// Whether two result paths name the same file: "-" both, the same text,
// or one file reached two ways (a link, made or not yet, among them).
bool SameResultFile(const std::string& a, const std::string& b);

// Whether the document goes to standard output: "-", or a name of its
// descriptor (/dev/stdout).
bool NamesStandardOutput(const std::string& path);

struct ResultDocument {
  std::string path;  // empty: not asked for
  std::string text;
};

// Each document asked for, in order; the paths of those not written whole
// go to *failed. False when there is one.
bool WriteResultDocuments(const std::vector<ResultDocument>& documents,
                          std::vector<std::string>* failed, const ResultWait& wait = ResultWait());

#endif
