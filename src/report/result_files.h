// The one writer of result files: a document written whole to its path,
// or to standard output for "-". What could not be written is returned,
// for the program to say.
#ifndef KDMA_REPORT_RESULT_FILES_H
#define KDMA_REPORT_RESULT_FILES_H

#include <string>
#include <vector>

// False when the document did not get there whole.
bool WriteTextFile(const std::string& path, const std::string& text);

struct ResultDocument {
  std::string path;  // empty: not asked for
  std::string text;
};

// Each document asked for, in order; the paths of those not written whole
// go to *failed. False when there is one.
bool WriteResultDocuments(const std::vector<ResultDocument>& documents,
                          std::vector<std::string>* failed);

#endif
