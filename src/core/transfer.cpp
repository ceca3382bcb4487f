#include "core/transfer.h"

#include "core/watchdog.h"

namespace {

// One request's outcome, folded into the transfer; false when the
// transfer ends here.
bool Account(BOOL done, DWORD error, DWORD got, uint32_t asked, bool taken, bool eop,
             TransferResult* result) {
  result->requests++;
  if (taken) {
    result->taken = true;
    result->ok = false;
  }
  if (!done) {
    result->ok = false;
    result->error = error;
    return false;
  }
  if (got > asked) {
    // Nothing past the request is ours: the count is cut, and not believed.
    result->over_reported = true;
    result->ok = false;
    got = asked;
  }
  result->bytes += got;
  if (got == 0) {
    if (eop)
      result->ended_by_packet = true;
    else
      result->ok = false;
    return false;
  }
  return !taken;
}

// Requests until the size has moved or one ends the transfer; `into` for
// reads, `from` for writes.
void Transfer(HANDLE handle, RequestWatch* watch, uint8_t* into, const uint8_t* from,
              uint32_t size, bool eop, TransferResult* result) {
  *result = TransferResult();
  while (result->bytes < size) {
    uint32_t asked = size - result->bytes;
    DWORD got = 0;
    BeginRequest(watch);
    BOOL done = into ? ReadFile(handle, into + result->bytes, asked, &got, nullptr)
                     : WriteFile(handle, from + result->bytes, asked, &got, nullptr);
    DWORD error = done ? 0 : GetLastError();
    bool taken = EndRequest(watch);
    if (!Account(done, error, got, asked, taken, eop, result)) break;
  }
}

}  // namespace

void ReadTransfer(HANDLE handle, RequestWatch* watch, uint8_t* buffer, uint32_t size, bool eop,
                  TransferResult* result) {
  Transfer(handle, watch, buffer, nullptr, size, eop, result);
}

void WriteTransfer(HANDLE handle, RequestWatch* watch, const uint8_t* buffer, uint32_t size,
                   TransferResult* result) {
  Transfer(handle, watch, nullptr, buffer, size, false, result);
}
