// The Linux backend's record.
#include "backends/linux/linux_backend.h"

#include "backends/linux/linux_parts.h"
#include "sys/errors.h"

namespace {

// A driver's nodes are root's alone until a udev rule says otherwise: the
// error a user who is not root meets first.
const char* OpenAdvice(uint32_t error) {
  if (error != kErrorAccessDenied) return nullptr;
  return "a driver's nodes are root's alone until a udev rule gives a group access: see the "
         "example 60-kdma.rules beside the README (/usr/share/doc/kdma-rw/ when installed)";
}

}  // namespace

const Backend& LinuxBackend(void) {
  static const Backend backend = {
      "linux",
      linux_backend::Enumerate,
      '_',
      false,  // node names are case-sensitive, as Linux paths are
      linux_backend::Open,
      linux_backend::Position,
      linux_backend::Read,
      linux_backend::Write,
      linux_backend::Close,
      linux_backend::ThisThread,
      linux_backend::Cancel,
      linux_backend::ReleaseThread,
      nullptr,  // the system's counter
      0,
      nullptr,  // no host buffer limit of the backend's own
      linux_backend::DeviceFactsOf,
      LinuxLastErrorName,
      nullptr,  // a real card: no card options
      nullptr,  // the system's clock: waits are real
      linux_backend::SearchPlaceOf,
      linux_backend::NodesOf,
      OpenAdvice,
  };
  return backend;
}
