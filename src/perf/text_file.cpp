/*
 * Writes a string to a file, or to standard output for the path "-".
 */
#include "perf/text_file.h"

#include <cstdio>

bool WriteTextFile(const std::string& path, const std::string& text) {
  FILE* file = path == "-" ? stdout : fopen(path.c_str(), "wb");
  if (!file) return false;
  bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
  // Buffered bytes can still fail here, so the flush or close counts towards the result.
  if (file == stdout)
    written = fflush(stdout) == 0 && written;
  else if (fclose(file) != 0)
    written = false;
  return written;
}
