#include "core/device_gone.h"

#include <cstring>

#include "sys/errors.h"

bool DeviceGone(uint32_t error, const char* system_error, bool after_good_request) {
  if (error == kErrorConnectionAborted) return true;
  if (error != kErrorDeviceNotConnected) return false;
  return after_good_request || !system_error || strcmp(system_error, "ENXIO") != 0;
}
