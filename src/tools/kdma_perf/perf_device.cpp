#include "tools/kdma_perf/perf_device.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/ascii.h"
#include "core/discovery.h"
#include "core/nodes.h"
#include "report/result_files.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_messages.h"

bool FindPerfDevice(const Backend& backend, int64_t wanted, char* interface_path,
                    std::string* cause, bool* none_found) {
  interface_path[0] = '\0';
  *none_found = false;
  DeviceSearch search = FindDevice(backend, wanted);
  if (search.end == EnumerationEnd::kCannotStart) {
    *cause = Formatted(kPerfNoEnumeration, (unsigned long)search.error,
                       ErrorMeaningNote(search.error).c_str());
    return false;
  }
  // A step that failed at a device ends the count before it; the devices
  // before it are still found.
  if (search.end == EnumerationEnd::kLengthFailed) PrintError(nullptr, kPerfEnumLengthFailed);
  if (search.end == EnumerationEnd::kHeapFailed) PrintError(nullptr, kPerfEnumHeapFailed);
  if (search.end == EnumerationEnd::kDetailFailed) PrintError(nullptr, kPerfEnumDetailFailed);
  if (search.found) {
    memcpy(interface_path, search.interface_path, kMaxDevicePath);
    return true;
  }
  *none_found = search.count == 0 && search.end == EnumerationEnd::kComplete;
  *cause = search.count == 0 ? std::string(kPerfNoDevice)
                             : Formatted(kPerfDeviceNotFound, (long long)wanted, search.count);
  return false;
}

bool ResultOnCardNode(const Backend& backend, const std::vector<std::string>& paths,
                      std::string* path, std::string* node, std::string* node_path) {
  // A node is there: a path to nothing (yet) is none, and needs no look
  // at the devices.
  std::vector<std::string> files;
  for (const std::string& given : paths) {
    std::error_code error;
    if (!given.empty() && given != "-" &&
        std::filesystem::exists(std::filesystem::u8path(given), error))
      files.push_back(given);
  }
  if (files.empty()) return false;
  Enumeration found;
  backend.enumerate(&found);
  for (const std::string& file : files) {
    for (const std::string& device : found.paths) {
      for (const NodeInfo& info : kNodeTable) {
        char composed[kMaxDevicePath];
        if (!ComposeNodePath(backend, device.c_str(), info.name, composed)) continue;
        bool same = backend.names_ignore_case ? EqualsIgnoringCase(file.c_str(), composed)
                                              : file == composed;
        if (!same && !SameResultFile(file, composed)) continue;
        *path = file;
        *node = info.name;
        *node_path = composed;
        return true;
      }
    }
  }
  return false;
}
