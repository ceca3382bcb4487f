#include "tools/kdma_perf/perf_device.h"

#include "core/discovery.h"
#include "sys/win32.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_messages.h"

bool FindPerfDevice(int64_t wanted, char* interface_path, std::string* cause) {
  interface_path[0] = '\0';
  HDEVINFO probe = SetupDiGetClassDevsA(&kDeviceInterfaceGuid, nullptr, nullptr, kEnumerationFlags);
  if (probe == INVALID_HANDLE_VALUE) {
    *cause = Formatted(kPerfNoEnumeration, (unsigned long)GetLastError());
    return false;
  }
  SetupDiDestroyDeviceInfoList(probe);
  uint32_t found = GetDevicesKeeping(&kDeviceInterfaceGuid, interface_path, kMaxDevicePath, wanted);
  if (found > 0 && (wanted < 0 || wanted < (int64_t)found)) return true;
  interface_path[0] = '\0';
  *cause = found == 0 ? std::string(kPerfNoDevice)
                      : Formatted(kPerfDeviceNotFound, (long long)wanted, found);
  return false;
}
