// One file under two names, told by the full paths the system makes of
// them, whose case does not count: opening either to ask for its file
// index could be the open of a card's node.
#include <string.h>

#include <string>

#include "sys/sys.h"
#include "sys/windows/windows_lean.h"

namespace {

bool FullPath(const char* path, std::string* full) {
  DWORD size = GetFullPathNameA(path, 0, nullptr, nullptr);
  if (size == 0) return false;
  full->assign(size, '\0');
  DWORD length = GetFullPathNameA(path, size, &(*full)[0], nullptr);
  if (length == 0 || length >= size) return false;
  full->resize(length);
  return true;
}

}  // namespace

bool SysSameFile(const char* a, const char* b) {
  std::string first, second;
  if (!FullPath(a, &first) || !FullPath(b, &second)) return false;
  return _stricmp(first.c_str(), second.c_str()) == 0;
}
