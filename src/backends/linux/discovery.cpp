// Devices as families of node files in one folder: every name
// `<P>_control`, `<P>_user`, `<P>_h2c_<n>` or `<P>_c2h_<n>` of a character
// device or regular file makes P a device, listed in natural order so that
// card2 comes before card10, as a person numbering cards reads them.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "backends/linux/linux_backend.h"
#include "backends/linux/linux_parts.h"
#include "core/nodes.h"
#include "sys/posix/errno_errors.h"

namespace linux_backend {
namespace {

const char kDefaultFolder[] = "/dev";
const char kFolderVariable[] = "KDMA_DEVICE_DIR";

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The length of `name`'s prefix before a node suffix, or 0 for none. The
// suffixes are the node table's: `_<name>` of a memory node, and of a
// channel its name without its number and any number after it.
size_t PrefixLength(const std::string& name) {
  size_t digits = name.size();
  while (digits > 0 && IsDigit(name[digits - 1])) digits--;
  const std::string head = name.substr(0, digits);
  for (const NodeInfo& node : kNodeTable) {
    std::string suffix = std::string("_") + node.name;
    if (node.kind == NodeKind::kMemory) {
      if (EndsWith(name, suffix)) return name.size() - suffix.size();
      continue;
    }
    while (!suffix.empty() && IsDigit(suffix.back())) suffix.pop_back();
    if (digits < name.size() && EndsWith(head, suffix)) return head.size() - suffix.size();
  }
  return 0;
}

// A node file is what a driver makes (a character device) or a file that
// stands in for one; a link counts as what it leads to.
bool IsNodeFile(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return false;
  return S_ISCHR(status.st_mode) || S_ISREG(status.st_mode);
}

// The folder's path as the start of a base path: without trailing
// slashes, so that "/dev/" and "/dev" list the same paths.
std::string FolderStem(const char* folder) {
  std::string stem = folder;
  while (stem.size() > 1 && stem.back() == '/') stem.pop_back();
  if (stem == "/") stem.clear();
  return stem;
}

}  // namespace

bool NodeFilePrefix(const std::string& name, std::string* prefix) {
  size_t length = PrefixLength(name);
  if (length == 0) return false;
  *prefix = name.substr(0, length);
  return true;
}

bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      size_t a_start = i, b_start = j;
      while (a_start < a.size() && a[a_start] == '0') a_start++;
      while (b_start < b.size() && b[b_start] == '0') b_start++;
      size_t a_end = a_start, b_end = b_start;
      while (a_end < a.size() && IsDigit(a[a_end])) a_end++;
      while (b_end < b.size() && IsDigit(b[b_end])) b_end++;
      // Without leading zeros, the longer run is the larger number; of
      // runs of one length, the first differing digit decides.
      if (a_end - a_start != b_end - b_start) return a_end - a_start < b_end - b_start;
      int order = a.compare(a_start, a_end - a_start, b, b_start, b_end - b_start);
      if (order != 0) return order < 0;
      i = a_end;
      j = b_end;
      continue;
    }
    if (a[i] != b[j]) return (unsigned char)a[i] < (unsigned char)b[j];
    i++;
    j++;
  }
  if (i < a.size() || j < b.size()) return j < b.size();
  // Equal as numbers ("card01", "card1"): the names themselves decide, so
  // that the order is total.
  return a < b;
}

void EnumerateFolder(const char* folder, Enumeration* found) {
  found->end = EnumerationEnd::kComplete;
  found->error = 0;
  found->paths.clear();
  DIR* directory = opendir(folder);
  if (!directory) {
    found->end = EnumerationEnd::kCannotStart;
    found->error = Win32ErrorOfErrno(errno);
    return;
  }
  const std::string stem = FolderStem(folder);
  std::vector<std::string> prefixes;
  while (const dirent* entry = readdir(directory)) {
    std::string prefix;
    if (!NodeFilePrefix(entry->d_name, &prefix)) continue;
    if (!IsNodeFile(stem + "/" + entry->d_name)) continue;
    prefixes.push_back(prefix);
  }
  closedir(directory);
  std::sort(prefixes.begin(), prefixes.end(), NaturalLess);
  prefixes.erase(std::unique(prefixes.begin(), prefixes.end()), prefixes.end());
  for (const std::string& prefix : prefixes) found->paths.push_back(stem + "/" + prefix);
}

void SearchPlaceOf(SearchPlace* place) {
  *place = SearchPlace();
  const char* named = getenv(kFolderVariable);
  if (named && *named) {
    place->folder = named;
    place->named_by = kFolderVariable;
  } else {
    place->folder = kDefaultFolder;
  }
  struct stat status;
  if (stat(place->folder.c_str(), &status) != 0) {
    place->state = errno == ENOENT || errno == ENOTDIR ? SearchPlace::State::kMissing
                                                       : SearchPlace::State::kUnreadable;
    return;
  }
  if (!S_ISDIR(status.st_mode)) {
    place->state = SearchPlace::State::kNotAFolder;
    return;
  }
  DIR* directory = opendir(place->folder.c_str());
  if (!directory) {
    place->state = SearchPlace::State::kUnreadable;
    return;
  }
  closedir(directory);
}

void Enumerate(Enumeration* found) {
  const char* named = getenv(kFolderVariable);
  EnumerateFolder(named && *named ? named : kDefaultFolder, found);
}

std::vector<std::string> NodesOf(const char* interface_path) {
  std::vector<std::string> nodes;
  for (const NodeInfo& node : kNodeTable)
    if (IsNodeFile(std::string(interface_path) + "_" + node.name)) nodes.push_back(node.name);
  return nodes;
}

}  // namespace linux_backend
