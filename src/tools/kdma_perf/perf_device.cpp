#include "tools/kdma_perf/perf_device.h"

#include <cstring>

#include "core/discovery.h"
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
