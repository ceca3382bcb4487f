/*
 * Copies C strings to the heap, for the caller to free, and compares them with ASCII letters
 * folded.
 */
#include "text.h"

#include <cstdlib>
#include <cstring>

char* CopyString(const char* text) {
  size_t size = strlen(text) + 1;
  char* copy = (char*)malloc(size);
  if (copy) memcpy(copy, text, size);
  return copy;
}

bool EqualsIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; a++, b++) {
    char ca = (*a >= 'A' && *a <= 'Z') ? (char)(*a - 'A' + 'a') : *a;
    char cb = (*b >= 'A' && *b <= 'Z') ? (char)(*b - 'A' + 'a') : *b;
    if (ca != cb) return false;
  }
  // Equal only if both ended together: "user" differs from "users".
  return *a == *b;
}
