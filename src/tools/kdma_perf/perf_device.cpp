/*
 * Runs the device search and turns its outcome into a copied path or a cause for the caller to
 * print. A search that broke off at a failing device prints its line here on standard error, yet
 * still succeeds if the wanted device was found.
 */
#include "tools/kdma_perf/perf_device.h"

#include <cstring>

#include "core/discovery.h"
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
  // With no match, a search cut short at zero devices leaves *none_found false: a card may be
  // there uncounted.
  if (search.found) {
    memcpy(interface_path, search.interface_path, kMaxDevicePath);
    return true;
  }
  *none_found = search.count == 0 && search.end == EnumerationEnd::kComplete;
  *cause = search.count == 0 ? std::string(kPerfNoDevice)
                             : Formatted(kPerfDeviceNotFound, (long long)wanted, search.count);
  return false;
}
