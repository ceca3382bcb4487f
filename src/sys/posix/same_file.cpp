// One file under two names: the same device and inode, as links, ../ and
// a folder's other names all lead to. Neither is opened: a node of a card
// may be a device whose open already does something.
#include <sys/stat.h>

#include "sys/sys.h"

bool SysSameFile(const char* a, const char* b) {
  struct stat first, second;
  if (stat(a, &first) != 0 || stat(b, &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}
