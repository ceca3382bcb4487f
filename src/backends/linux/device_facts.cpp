// The PCI function behind a device's nodes, as sysfs shows it: the
// character device's numbers lead to it through
// <root>/dev/char/<major>:<minor>/device, <root> being /sys or the folder
// KDMA_SYSFS_ROOT names (a tree shaped like it, for tests). Each fact is
// read from its own file; one the kernel does not offer is left unknown.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backends/linux/bus_facts.h"
#include "backends/linux/linux_parts.h"
#include "core/nodes.h"

namespace linux_backend {
namespace {

const char kDefaultSysfsRoot[] = "/sys";

// The file's first line, without its line end; false when it cannot be read.
bool ReadLine(const std::string& path, std::string* line) {
  FILE* file = fopen(path.c_str(), "r");
  if (!file) return false;
  char text[4096];
  bool read = fgets(text, sizeof text, file) != nullptr;
  fclose(file);
  if (!read) return false;
  *line = text;
  while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
  return true;
}

// A number at the start of the file's first line (0x hex too).
bool ReadNumber(const std::string& path, long long* value) {
  std::string line;
  if (!ReadLine(path, &line) || line.empty()) return false;
  char* end = nullptr;
  long long parsed = strtoll(line.c_str(), &end, 0);
  if (end == line.c_str()) return false;
  *value = parsed;
  return true;
}

// "8.0 GT/s PCIe": the rate; "Unknown" and the like are no fact.
bool ReadSpeed(const std::string& path, double* gts) {
  std::string line;
  if (!ReadLine(path, &line)) return false;
  char* end = nullptr;
  double parsed = strtod(line.c_str(), &end);
  if (end == line.c_str() || parsed <= 0 || strstr(end, "GT/s") == nullptr) return false;
  *gts = parsed;
  return true;
}

bool ReadWidth(const std::string& path, uint32_t* width) {
  long long value = 0;
  if (!ReadNumber(path, &value) || value <= 0 || value > 64) return false;
  *width = (uint32_t)value;
  return true;
}

// An error counter file: lines "NAME COUNT", the total under `total`
// where the kernel gives one, else the sum of the lines.
bool ReadErrorCount(const std::string& path, const char* total, uint64_t* count) {
  FILE* file = fopen(path.c_str(), "r");
  if (!file) return false;
  char line[256];
  uint64_t sum = 0;
  bool any = false, totalled = false;
  while (fgets(line, sizeof line, file)) {
    char name[128];
    unsigned long long value = 0;
    if (sscanf(line, "%127s %llu", name, &value) != 2) continue;
    any = true;
    if (strcmp(name, total) == 0) {
      *count = value;
      totalled = true;
    } else {
      sum += value;
    }
  }
  fclose(file);
  if (any && !totalled) *count = sum;
  return any;
}

// "0-3,8-11" into the processors' numbers; false for text that is not one.
bool ParseCpuList(const std::string& text, std::vector<int>* cpus) {
  cpus->clear();
  const char* at = text.c_str();
  while (*at) {
    char* end = nullptr;
    long first = strtol(at, &end, 10);
    if (end == at || first < 0) return false;
    long last = first;
    at = end;
    if (*at == '-') {
      last = strtol(at + 1, &end, 10);
      if (end == at + 1 || last < first || last - first > 4096) return false;
      at = end;
    }
    for (long cpu = first; cpu <= last; cpu++) cpus->push_back((int)cpu);
    if (*at == ',')
      at++;
    else if (*at)
      return false;
  }
  return true;
}

}  // namespace

bool DeviceFactsOf(const char* interface_path, DeviceFacts* facts, std::string* why) {
  *facts = DeviceFacts();
  std::string node_path;
  struct stat status;
  bool found = false;
  // Every node of a device is the same PCI function: the first one there
  // is asked.
  for (const NodeInfo& node : kNodeTable) {
    node_path = std::string(interface_path) + "_" + node.name;
    if (stat(node_path.c_str(), &status) == 0) {
      found = true;
      break;
    }
  }
  if (!found) {
    *why = std::string("no node of ") + interface_path + " is there to ask about";
    return false;
  }
  if (!S_ISCHR(status.st_mode)) {
    *why = node_path + " is a regular file, not a driver's node: no PCI function behind it";
    return false;
  }
  const char* root = getenv("KDMA_SYSFS_ROOT");
  if (!root || !*root) root = kDefaultSysfsRoot;
  char numbers[64];
  snprintf(numbers, sizeof numbers, "%u:%u", major(status.st_rdev), minor(status.st_rdev));
  const std::string folder = std::string(root) + "/dev/char/" + numbers + "/device";
  struct stat folder_status;
  if (stat(folder.c_str(), &folder_status) != 0 || !S_ISDIR(folder_status.st_mode)) {
    *why = node_path + " (" + numbers + ") has no device folder in sysfs (" + folder +
           "): not a PCI function's node";
    return false;
  }
  facts->where = folder;
  long long vendor = 0, device = 0;
  if (ReadNumber(folder + "/vendor", &vendor) && ReadNumber(folder + "/device", &device)) {
    facts->has_ids = true;
    facts->vendor = (uint32_t)vendor;
    facts->device = (uint32_t)device;
  }
  char target[4096];
  ssize_t length = readlink((folder + "/driver").c_str(), target, sizeof target - 1);
  if (length > 0) {
    target[length] = '\0';
    const char* slash = strrchr(target, '/');
    facts->driver = slash ? slash + 1 : target;
  }
  long long numa = -1;
  if (ReadNumber(folder + "/numa_node", &numa) && numa >= 0) {
    facts->has_numa = true;
    facts->numa_node = (int)numa;
  }
  std::string cpulist;
  if (ReadLine(folder + "/local_cpulist", &cpulist) && ParseCpuList(cpulist, &facts->local_cpus))
    facts->has_local_cpus = true;
  facts->has_link = ReadSpeed(folder + "/current_link_speed", &facts->link_gts) &&
                    ReadWidth(folder + "/current_link_width", &facts->link_width);
  facts->has_max_link = ReadSpeed(folder + "/max_link_speed", &facts->max_link_gts) &&
                        ReadWidth(folder + "/max_link_width", &facts->max_link_width);
  facts->has_errors =
      ReadErrorCount(folder + "/aer_dev_correctable", "TOTAL_ERR_COR", &facts->correctable) &&
      ReadErrorCount(folder + "/aer_dev_nonfatal", "TOTAL_ERR_NONFATAL", &facts->nonfatal) &&
      ReadErrorCount(folder + "/aer_dev_fatal", "TOTAL_ERR_FATAL", &facts->fatal);
  ReadBusFacts(folder, facts);
  return true;
}

}  // namespace linux_backend
