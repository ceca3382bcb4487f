/*
 * Duplicates a string, terminator included, into memory the caller must free.
 */
#include "tools/kdma_rw/text.h"

#include <cstdlib>
#include <cstring>

char* CopyString(const char* text) {
  size_t size = strlen(text) + 1;
  char* copy = (char*)malloc(size);
  if (copy) memcpy(copy, text, size);
  return copy;
}
