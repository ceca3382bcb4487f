#include "report/result_files.h"

#include <cstdio>

bool WriteTextFile(const std::string& path, const std::string& text) {
  FILE* file = path == "-" ? stdout : fopen(path.c_str(), "wb");
  if (!file) return false;
  bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
  if (file == stdout)
    written = fflush(stdout) == 0 && written;
  else if (fclose(file) != 0)
    written = false;
  return written;
}

bool WriteResultDocuments(const std::vector<ResultDocument>& documents,
                          std::vector<std::string>* failed) {
  failed->clear();
  for (const ResultDocument& document : documents)
    if (!document.path.empty() && !WriteTextFile(document.path, document.text))
      failed->push_back(document.path);
  return failed->empty();
}
