// A register: a little-endian word of 1, 2, 4 or 8 bytes of a node at an
// address aligned to its width, reached by exactly one request of that
// width. Some endpoint designs take no request wider than their registers,
// and a request split in two would read two halves of different moments:
// a register access is never continued the way a transfer is.
#ifndef KDMA_CORE_REGISTER_WORD_H
#define KDMA_CORE_REGISTER_WORD_H

#include <cstdint>

#include "core/backend.h"
#include "core/watchdog.h"

// Whether `width` is one a register can have.
bool RegisterWidthValid(uint32_t width);

// The value's bits that a word of `width` bytes holds.
uint64_t RegisterWidthMask(uint32_t width);

enum class RegisterStep {
  kNone,      // it succeeded
  kPosition,  // positioning the node at the address failed
  kRequest,   // the read or the write failed, ended short or was taken over
};

struct RegisterAccess {
  bool ok = false;
  RegisterStep failed = RegisterStep::kNone;
  uint32_t error = 0;  // the failed call's error; 0 for a short request
  uint32_t bytes = 0;  // what the request reported
  // The guard took the request over (time limit or interrupt), or the
  // run's stop came before it: the run is ending.
  bool taken = false;
  bool stopped = false;  // of those, the stop came before the request
};

// Positions `node` at `address` and reads one word of `width` bytes into
// *value, under `watch` (null: none).
RegisterAccess ReadRegister(const Backend& backend, NodeHandle node, RequestWatch* watch,
                            uint64_t address, uint32_t width, uint64_t* value);

// Positions `node` at `address` and writes the low `width` bytes of
// `value` as one word.
RegisterAccess WriteRegister(const Backend& backend, NodeHandle node, RequestWatch* watch,
                             uint64_t address, uint32_t width, uint64_t value);

#endif
