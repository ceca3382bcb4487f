#include "tools/kdma_perf/perf_device.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/ascii.h"
#include "core/discovery.h"
#include "core/node_names.h"
#include "core/nodes.h"
#include "report/result_files.h"
#include "sys/errors.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_messages.h"

std::string SearchPlaceHint(const Backend& backend, bool started) {
  if (!backend.search_place) return "";
  SearchPlace place;
  backend.search_place(&place);
  const char* folder = place.folder.c_str();
  const char* named_by = place.named_by.c_str();
  if (started)
    return place.named_by.empty() ? Formatted(kPerfNoNodesInFolder, folder)
                                  : Formatted(kPerfNoNodesInNamedFolder, named_by, folder);
  const char* what = place.state == SearchPlace::State::kMissing      ? kPerfFolderMissing
                     : place.state == SearchPlace::State::kNotAFolder ? kPerfFolderNotAFolder
                                                                      : kPerfFolderUnreadable;
  return place.named_by.empty() ? Formatted(kPerfNoCardFolder, folder, what)
                                : Formatted(kPerfNoCardNamedFolder, named_by, folder, what);
}

bool FindPerfDevice(const Backend& backend, int64_t wanted, char* interface_path,
                    std::string* cause, std::string* hint) {
  interface_path[0] = '\0';
  hint->clear();
  DeviceSearch search = FindDevice(backend, wanted);
  if (search.end == EnumerationEnd::kCannotStart) {
    *cause = Formatted(kPerfNoEnumeration, (unsigned long)search.error,
                       ErrorMeaningNote(search.error).c_str());
    *hint = SearchPlaceHint(backend, false);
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
  if (search.count == 0 && search.end == EnumerationEnd::kComplete)
    *hint = kPerfNoCard + SearchPlaceHint(backend, true);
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

std::string OpenFailureHint(const Backend& backend, const char* interface_path, uint32_t error) {
  std::string hint;
  if (error == kErrorFileNotFound && backend.nodes_of)
    hint += Formatted(kPerfCardNodes, CardNodeNames(backend, interface_path).c_str());
  const char* advice = backend.open_advice ? backend.open_advice(error) : nullptr;
  if (advice) hint += Formatted(kPerfOpenAdvice, advice);
  return hint;
}
