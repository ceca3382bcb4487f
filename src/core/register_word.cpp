#include "core/register_word.h"

#include "sys/errors.h"

namespace {

// One request of `width` bytes, read into or written from `bytes`.
RegisterAccess Request(const Backend& backend, NodeHandle node, RequestWatch* watch,
                       uint64_t address, uint32_t width, uint8_t* bytes, bool write) {
  RegisterAccess access;
  uint32_t error = 0;
  if (!RegisterWidthValid(width)) {
    access.failed = RegisterStep::kRequest;
    access.error = kErrorInvalidParameter;
    return access;
  }
  if (!backend.position(node, address, &error)) {
    access.failed = RegisterStep::kPosition;
    access.error = error;
    return access;
  }
  access.failed = RegisterStep::kRequest;
  if (!BeginRequest(watch)) {
    access.taken = true;
    access.stopped = true;
    return access;
  }
  uint32_t reported = 0;
  bool done = write ? backend.write(node, bytes, width, &reported, &error)
                    : backend.read(node, bytes, width, &reported, &error);
  access.taken = EndRequest(watch);
  access.bytes = reported;
  if (!done) {
    access.error = error;
    return access;
  }
  if (reported != width || access.taken) return access;
  access.ok = true;
  access.failed = RegisterStep::kNone;
  return access;
}

}  // namespace

bool RegisterWidthValid(uint32_t width) {
  return width == 1 || width == 2 || width == 4 || width == 8;
}

uint64_t RegisterWidthMask(uint32_t width) {
  return width >= 8 ? UINT64_MAX : (1ull << (8 * width)) - 1;
}

RegisterAccess ReadRegister(const Backend& backend, NodeHandle node, RequestWatch* watch,
                            uint64_t address, uint32_t width, uint64_t* value) {
  uint8_t bytes[8] = {0};
  RegisterAccess access = Request(backend, node, watch, address, width, bytes, false);
  if (!access.ok) return access;
  uint64_t word = 0;
  for (uint32_t i = width; i-- > 0;) word = word << 8 | bytes[i];
  *value = word;
  return access;
}

RegisterAccess WriteRegister(const Backend& backend, NodeHandle node, RequestWatch* watch,
                             uint64_t address, uint32_t width, uint64_t value) {
  uint8_t bytes[8] = {0};
  for (uint32_t i = 0; i < width; i++) bytes[i] = (uint8_t)(value >> (8 * i));
  return Request(backend, node, watch, address, width, bytes, true);
}
