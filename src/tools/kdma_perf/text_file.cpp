/*
 * Writes finished documents to files or standard output, counting one as written only once its
 * buffered data has been flushed or closed without error.
 */
#include "tools/kdma_perf/text_file.h"

#include <cstdio>

#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_messages.h"

bool WriteTextFile(const std::string& path, const std::string& text) {
  FILE* file = path == "-" ? stdout : fopen(path.c_str(), "wb");
  if (!file) return false;
  bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
  // The flush stands first so that it runs even after a short write. Standard output stays open
  // for later use.
  if (file == stdout)
    written = fflush(stdout) == 0 && written;
  else if (fclose(file) != 0)
    written = false;
  return written;
}

bool WriteResultDocuments(FILE* human, const std::string& json_path, const std::string& json_text,
                          const std::string& junit_path, const std::string& junit_text) {
  bool ok = true;
  const std::pair<const std::string*, const std::string*> documents[] = {
      {&json_path, &json_text}, {&junit_path, &junit_text}};
  for (const auto& document : documents) {
    const std::string& path = *document.first;
    // A failure does not end the loop: the second document is still tried.
    if (path.empty() || WriteTextFile(path, *document.second)) continue;
    PrintError(human, kPerfOutputWriteFailed, path == "-" ? kPerfStandardOutput : path.c_str());
    ok = false;
  }
  return ok;
}
