// The ring of host buffers between a stream's two threads: one fills the
// buffers (the card's reader in a recording, the file's in a replay), the
// other empties them, in order. Each side waits only when the other has
// fallen behind: the filler when no buffer is free, the emptier when none
// is full, and every wait is counted with when it began and how long it
// took, on the system's counter. Every call is made with the ring's lock
// held (`held`), which the waits let go of; the stream keeps its own
// figures under the same lock.
#ifndef KDMA_PERF_COMMANDS_STREAM_RING_H
#define KDMA_PERF_COMMANDS_STREAM_RING_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/backend.h"

// The waits of one side, in counter ticks; the times since the ring's
// origin.
struct WaitTally {
  uint64_t count = 0;
  int64_t ticks = 0;  // in all
  int64_t first_at = 0;
  int64_t longest = 0;
  int64_t longest_at = 0;
};

struct StreamRing {
  std::vector<uint8_t*> buffers;
  std::vector<uint32_t> lengths;
  std::mutex lock;
  std::condition_variable changed;
  uint64_t filled = 0;   // buffers filled so far
  uint64_t emptied = 0;  // of those, emptied and free again
  bool filler_done = false;
  bool emptier_done = false;
  // The filler will not come back (its request is stuck in the driver):
  // the emptier ends once the ring is empty, as if it had stopped.
  bool abandoned = false;
  // What a side that waits waits for: free buffers (the filler) or full
  // ones (the emptier); 0 while it does not wait. The other side wakes it
  // only once there are that many.
  uint64_t filler_needs = 0;
  uint64_t emptier_needs = 0;
  int64_t origin = 0;       // SysCounter() at the stream's start
  WaitTally filler_waits;   // for a free buffer
  WaitTally emptier_waits;  // for a full one
};

// `count` buffers of `size` bytes, aligned to the page (what unbuffered
// file I/O needs too). False with the allocation's error; what was
// allocated stays for FreeRing.
bool AllocRing(StreamRing* ring, const Backend& backend, uint32_t count, uint64_t size,
               uint32_t* error);
void FreeRing(StreamRing* ring);

// The filler's next buffer, once one is free (the same one until it is
// filled); null when the emptier has stopped or `stop` (null: none) is set.
// A side that may wait longer (the file's) asks `batch` buffers once it
// must wait: woken less often, it lets the card's thread run undisturbed,
// which on a busy machine otherwise loses its processor at each wake-up.
// The card's side asks 1: it must not wait a moment longer than it has to.
uint8_t* RingFree(StreamRing* ring, std::unique_lock<std::mutex>& held,
                  const std::atomic<bool>* stop, uint64_t batch);
// That buffer holds `length` bytes, for the emptier.
void RingFill(StreamRing* ring, uint32_t length);
// The oldest full buffer and its length, once there is one; null when the
// filler has stopped (or was abandoned) and every buffer is emptied, or at
// once when `stop` (null: none) is set; `batch` as RingFree's.
uint8_t* RingFull(StreamRing* ring, std::unique_lock<std::mutex>& held, uint32_t* length,
                  const std::atomic<bool>* stop, uint64_t batch);
// That buffer is free again.
void RingEmpty(StreamRing* ring);
void RingFillerDone(StreamRing* ring);
void RingEmptierDone(StreamRing* ring);

#endif
