#include "tools/kdma_perf/commands/stream_ring.h"

#include <chrono>
#include <cstring>

#include "core/host_buffer.h"
#include "sys/sys.h"

namespace {

uint64_t FreeBuffers(const StreamRing* ring) {
  return ring->buffers.size() - (ring->filled - ring->emptied);
}

// How often a wait looks at the run's stop, which comes without a notice
// (an interrupt sets it from the guard's thread): only a side that waits
// looks, so a stream that keeps up pays nothing for it.
constexpr std::chrono::milliseconds kStopPoll(10);

// Waits until `ready(need)`, asked with 1 first, then with `batch` once it
// must wait, which *needs says meanwhile.
template <typename Ready>
void WaitUntil(StreamRing* ring, std::unique_lock<std::mutex>& held, WaitTally* tally,
               uint64_t* needs, uint64_t batch, const std::atomic<bool>* stop, Ready ready) {
  auto stopped = [stop] { return stop && stop->load(); };
  if (ready(1) || stopped()) return;
  const int64_t began = SysCounter();
  *needs = batch;
  while (!ready(batch) && !stopped()) {
    if (stop)
      ring->changed.wait_for(held, kStopPoll);
    else
      ring->changed.wait(held);
  }
  *needs = 0;
  const int64_t took = SysCounter() - began;
  if (tally->count++ == 0) tally->first_at = began - ring->origin;
  tally->ticks += took;
  if (took > tally->longest) {
    tally->longest = took;
    tally->longest_at = began - ring->origin;
  }
}

}  // namespace

bool AllocRing(StreamRing* ring, const Backend& backend, uint32_t count, uint64_t size,
               uint32_t* error) {
  ring->lengths.assign(count, 0);
  for (uint32_t i = 0; i < count; i++) {
    uint8_t* buffer = AllocHostBuffer(&backend, size, 0, error);
    if (!buffer) return false;
    // Written once now, so that the system gives the buffer its pages in
    // the set-up: the stream's first pass through the ring would otherwise
    // take a fault for each page, with the card's first chunks and the
    // file's first wait for them paying it.
    memset(buffer, 0, (size_t)size);
    ring->buffers.push_back(buffer);
  }
  return true;
}

void FreeRing(StreamRing* ring) {
  for (uint8_t* buffer : ring->buffers) FreeHostBuffer(buffer);
  ring->buffers.clear();
}

uint8_t* RingFree(StreamRing* ring, std::unique_lock<std::mutex>& held,
                  const std::atomic<bool>* stop, uint64_t batch) {
  const uint64_t count = ring->buffers.size();
  if (batch > count) batch = count;
  WaitUntil(ring, held, &ring->filler_waits, &ring->filler_needs, batch, stop,
            [ring](uint64_t need) { return FreeBuffers(ring) >= need || ring->emptier_done; });
  if (ring->emptier_done || (stop && stop->load())) return nullptr;
  return ring->buffers[ring->filled % count];
}

void RingFill(StreamRing* ring, uint32_t length) {
  ring->lengths[ring->filled % ring->buffers.size()] = length;
  ring->filled++;
  if (ring->emptier_needs > 0 && ring->filled - ring->emptied >= ring->emptier_needs)
    ring->changed.notify_all();
}

uint8_t* RingFull(StreamRing* ring, std::unique_lock<std::mutex>& held, uint32_t* length,
                  const std::atomic<bool>* stop, uint64_t batch) {
  if (batch > ring->buffers.size()) batch = ring->buffers.size();
  WaitUntil(ring, held, &ring->emptier_waits, &ring->emptier_needs, batch, stop,
            [ring](uint64_t need) {
              return ring->filled - ring->emptied >= need || ring->filler_done || ring->abandoned;
            });
  if ((stop && stop->load()) || ring->filled == ring->emptied) return nullptr;
  const size_t slot = ring->emptied % ring->buffers.size();
  *length = ring->lengths[slot];
  return ring->buffers[slot];
}

void RingEmpty(StreamRing* ring) {
  ring->emptied++;
  if (ring->filler_needs > 0 && FreeBuffers(ring) >= ring->filler_needs) ring->changed.notify_all();
}

void RingFillerDone(StreamRing* ring) {
  ring->filler_done = true;
  ring->changed.notify_all();
}

void RingEmptierDone(StreamRing* ring) {
  ring->emptier_done = true;
  ring->changed.notify_all();
}
