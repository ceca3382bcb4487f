// The request loop: one transfer of `size` bytes between a node and a
// buffer, in as many requests as it takes, each under the request watch
// (null: none) and each after a look at the run's stop. Nothing here
// prints; a program that shows each request does it from `seen`.
#ifndef KDMA_CORE_TRANSFER_H
#define KDMA_CORE_TRANSFER_H

#include <cstdint>

#include "core/backend.h"
#include "core/watchdog.h"

// Whether a short write is followed by a request for the rest. kdma_rw
// shows the driver's answer to its one request of a round (its short-write
// line says what it took); kdma_perf moves every byte of a transfer, so its
// rates count whole transfers. Reads are always continued.
constexpr bool kRwContinuesShortWrite = false;
constexpr bool kPerfContinuesShortWrite = true;

struct TransferResult {
  uint32_t bytes = 0;                // moved; never more than asked
  uint32_t requests = 0;             // requests made
  bool ok = true;                    // every request succeeded and the whole size moved
  bool ended_by_packet = false;      // a read in end-of-packet mode ended by an empty completion
  uint32_t error = 0;                // the failed request's error
  const char* error_name = nullptr;  // and the system's own name of it (Backend::error_name)
  bool over_reported = false;        // a request reported more than it was asked for
  bool taken = false;    // the guard took a request over, or the run stopped: it is ending
  bool stopped = false;  // of those, the run's stop came before a request
};

// One request as the driver answered it: `reported` as it said, which a
// faulty driver puts above `asked`.
struct RequestSeen {
  uint32_t asked = 0;
  bool done = false;
  uint32_t reported = 0;
  uint32_t error = 0;
};

struct TransferLoop {
  const Backend* backend = nullptr;
  NodeHandle node = kNoNode;
  RequestWatch* watch = nullptr;
  // A short completion is continued with a request for the rest (a size
  // of 0 makes no request); without it the transfer is its first request
  // alone (of 0 bytes too), short when it moved less. An empty completion always ends the transfer:
  // short, or in end-of-packet mode (`eop`, reads) the end of a packet, not failed.
  bool continue_short = true;
  bool eop = false;
  // After each request, with the transfer as it stands (null: nothing).
  void (*seen)(void* context, const RequestSeen& request, const TransferResult& so_far) = nullptr;
  void* context = nullptr;
  // Whether `seen` also hears of a first request that moved the whole
  // transfer. A program with nothing to show for it leaves it out: that
  // is every round of a long loop, and the loop's cost is its per-round cost.
  bool seen_whole = true;
};

// A card-to-host transfer into `buffer`, a host-to-card one from it.
inline void ReadTransfer(const TransferLoop& loop, uint8_t* buffer, uint32_t size,
                         TransferResult* result);
inline void WriteTransfer(const TransferLoop& loop, const uint8_t* buffer, uint32_t size,
                          TransferResult* result);

// The transfer from `first` on, the request already made and answered
// (null: none made yet); what a transfer comes to when its first request
// did not simply move it all.
void TransferFrom(const TransferLoop& loop, uint8_t* into, const uint8_t* from, uint32_t size,
                  bool eop, bool continue_short, const RequestSeen* first, bool first_taken,
                  TransferResult* result);

// Inline: one request that moves the whole transfer is the common case,
// and a long loop makes one per round; it costs the request and its marks.
inline bool TransferAtOnce(const TransferLoop& loop, uint8_t* into, const uint8_t* from,
                           uint32_t size, bool eop, bool continue_short, TransferResult* result) {
  if (size == 0) return false;
  if (!BeginRequest(loop.watch)) {
    // A stop that came while no request was in flight finds none to
    // cancel: it is seen here, before the next one, and the request is not
    // made.
    *result = TransferResult();
    result->stopped = true;
    result->taken = true;
    result->ok = false;
    return true;
  }
  RequestSeen first;
  first.asked = size;
  first.done = into ? loop.backend->read(loop.node, into, size, &first.reported, &first.error)
                    : loop.backend->write(loop.node, from, size, &first.reported, &first.error);
  bool taken = EndRequest(loop.watch);
  if (first.done && first.reported == size && !taken && !(loop.seen && loop.seen_whole)) {
    // Field by field: a whole record built beside it and copied in is
    // read back wider than it was written, which stalls the store.
    result->bytes = size;
    result->requests = 1;
    result->ok = true;
    result->ended_by_packet = false;
    result->error = 0;
    result->over_reported = false;
    result->taken = false;
    result->stopped = false;
    return true;
  }
  TransferFrom(loop, into, from, size, eop, continue_short, &first, taken, result);
  return true;
}

inline void ReadTransfer(const TransferLoop& loop, uint8_t* buffer, uint32_t size,
                         TransferResult* result) {
  if (!TransferAtOnce(loop, buffer, nullptr, size, loop.eop, true, result))
    TransferFrom(loop, buffer, nullptr, size, loop.eop, true, nullptr, false, result);
}

inline void WriteTransfer(const TransferLoop& loop, const uint8_t* buffer, uint32_t size,
                          TransferResult* result) {
  if (!TransferAtOnce(loop, nullptr, buffer, size, false, loop.continue_short, result))
    TransferFrom(loop, nullptr, buffer, size, false, loop.continue_short, nullptr, false, result);
}

#endif
