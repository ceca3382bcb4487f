#include "core/transfer.h"

#include "core/watchdog.h"

namespace {

// One request's outcome, folded into the transfer; false when the
// transfer ends here.
bool Account(const RequestSeen& request, bool taken, bool eop, TransferResult* result) {
  result->requests++;
  if (taken) {
    result->taken = true;
    result->ok = false;
  }
  if (!request.done) {
    result->ok = false;
    result->error = request.error;
    return false;
  }
  uint32_t got = request.reported;
  if (got > request.asked) {
    // Nothing past the request is ours: the count is cut, and not believed.
    result->over_reported = true;
    result->ok = false;
    got = request.asked;
  }
  result->bytes += got;
  // An empty completion ends the transfer, unless nothing was asked.
  if (got == 0 && request.asked > 0) {
    if (eop)
      result->ended_by_packet = true;
    else
      result->ok = false;
    return false;
  }
  return !taken;
}

}  // namespace

// Requests until the size has moved or one ends the transfer; `into` for
// reads, `from` for writes.
void TransferFrom(const TransferLoop& loop, uint8_t* into, const uint8_t* from, uint32_t size,
                  bool eop, bool continue_short, const RequestSeen* first, bool first_taken,
                  TransferResult* result) {
  *result = TransferResult();
  if (!first && continue_short && size == 0) return;
  const Backend& backend = *loop.backend;
  do {
    RequestSeen request;
    bool taken = first_taken;
    if (first) {
      request = *first;
      first = nullptr;
    } else {
      // A stop that came while no request was in flight finds none to
      // cancel: it is seen here, before the next one, and the request is
      // not made.
      if (!BeginRequest(loop.watch)) {
        result->stopped = true;
        result->taken = true;
        result->ok = false;
        return;
      }
      request.asked = size - result->bytes;
      request.done = into ? backend.read(loop.node, into + result->bytes, request.asked,
                                         &request.reported, &request.error)
                          : backend.write(loop.node, from + result->bytes, request.asked,
                                          &request.reported, &request.error);
      taken = EndRequest(loop.watch);
    }
    if (!request.done) {
      request.reported = 0;
      // Read at once: the name is of the thread's last failure.
      if (backend.error_name) result->error_name = backend.error_name();
    }
    bool go_on = Account(request, taken, eop, result);
    if (loop.seen) loop.seen(loop.context, request, *result);
    if (!go_on || !continue_short) break;
  } while (result->bytes < size);
  if (result->bytes < size && !result->ended_by_packet) result->ok = false;
}
