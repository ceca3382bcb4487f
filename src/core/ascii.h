// ASCII case folding, as Windows compares device paths and node names
// (USER opens user). Locale-free, so the same on every platform.
#ifndef KDMA_PLATFORM_ASCII_H
#define KDMA_PLATFORM_ASCII_H

#include <cstddef>

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// The first n characters of a and b, without regard to case.
inline bool EqualsIgnoringCaseN(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// Whole strings, without regard to case.
inline bool EqualsIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; a++, b++)
    if (AsciiLower(*a) != AsciiLower(*b)) return false;
  return *a == *b;
}

#endif
