// memtest with several requests in flight: the region in pieces, a piece
// a request, every one submitted before the first is reaped. The test's
// thread alone submits, reaps and cancels, as a queue is its owner's; its
// waits are bounded, so it sees the guard's stop within a tenth of the
// limit.
#include <algorithm>
#include <chrono>
#include <vector>

#include "core/watchdog.h"
#include "sys/errors.h"
#include "tools/kdma_perf/commands/memtest/memtest.h"

namespace {

// Puts the piece's next request in flight: the rest of its bytes, at the
// place on the node they belong to.
bool Submit(Memtest* t, uint32_t slot, bool write, uint8_t* buffer, QueuedPiece* piece,
            uint32_t* error) {
  const uint32_t moved = piece->result.bytes;
  QueueSlotBegun(&t->queue_watch, slot);
  bool made =
      t->backend->queue->submit(t->queue, write, buffer + piece->at + moved, piece->size - moved,
                                t->settings.offset + piece->at + moved, slot, error);
  if (!made) QueueSlotEnded(&t->queue_watch, slot);
  return made;
}

// A completion folded into its piece, as a lone request's is into its
// transfer; true when the rest of the piece is to be asked for.
bool Fold(const QueueCompletion& done, QueuedPiece* piece) {
  TransferResult& r = piece->result;
  r.requests++;
  if (!done.done) {
    r.ok = false;
    r.error = done.error;
    return false;
  }
  const uint32_t asked = piece->size - r.bytes;
  uint32_t got = done.reported;
  if (got > asked) {
    r.over_reported = true;
    r.ok = false;
    got = asked;
  }
  r.bytes += got;
  // An empty completion ends the transfer short.
  if (got == 0) {
    r.ok = false;
    return false;
  }
  return r.bytes < piece->size;
}

}  // namespace

std::vector<QueuedPiece> PiecesOf(uint32_t size, uint32_t depth) {
  std::vector<QueuedPiece> pieces;
  const uint32_t each = size / depth + (size % depth != 0);
  for (uint64_t at = 0; at < size; at += each) {
    QueuedPiece piece;
    piece.at = at;
    piece.size = (uint32_t)std::min<uint64_t>(each, size - at);
    pieces.push_back(piece);
  }
  return pieces;
}

bool QueuedWay(Memtest* t, PatternResult* r, bool write, std::vector<QueuedPiece>* pieces) {
  RunGuard* guard = t->run->guard;
  const BackendQueue& queue = *t->backend->queue;
  uint8_t* buffer = write ? t->expected : t->got;
  std::vector<QueuedPiece>& all = *pieces;
  std::vector<QueueCompletion> completions(all.size());
  const int32_t wait_ms = QueueWaitMs(guard);
  uint32_t in_flight = 0;
  bool cancelled = false;
  auto grace_end = std::chrono::steady_clock::now();
  // A piece that ended: counted as a lone request is, unless the test's
  // end cancelled it without its being the one over the limit.
  auto finish = [&](uint32_t slot) {
    QueuedPiece& piece = all[slot];
    piece.waiting = false;
    in_flight--;
    TransferResult& result = piece.result;
    result.taken = t->queue_watch.timed_out_slot.load(std::memory_order_acquire) == (int32_t)slot;
    if (cancelled && !result.taken && !result.ok && result.error == kErrorOperationAborted) {
      piece.cancelled = true;
      r->cancelled++;
      return;
    }
    if (!result.over_reported) t->pass_bytes += result.bytes;
    if (result.ok) t->pass_requests++;
  };
  for (uint32_t slot = 0; slot < all.size(); slot++) {
    QueuedPiece& piece = all[slot];
    piece.result = TransferResult();
    piece.made = piece.cancelled = piece.waiting = false;
    // A stop before its request: not made, as a lone request is not.
    if (StopRequested(guard)) continue;
    piece.made = true;
    piece.waiting = true;
    in_flight++;
    uint32_t error = 0;
    if (!Submit(t, slot, write, buffer, &piece, &error)) {
      piece.result.requests = 1;
      piece.result.ok = false;
      piece.result.error = error;
      finish(slot);
    }
  }
  while (in_flight > 0) {
    if (StopRequested(guard) && !cancelled) {
      cancelled = true;
      uint32_t not_asked = 0;
      queue.cancel(t->queue, 0, true, &not_asked);
      grace_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCancelGraceMs);
    }
    uint32_t error = 0;
    int got = queue.reap(t->queue, completions.data(), (int)all.size(), wait_ms, &error);
    if (got <= 0) {
      if (got < 0 && !cancelled) guard->stop.store(true);
      if (cancelled && std::chrono::steady_clock::now() >= grace_end) {
        // The report names the request over the limit, or else the first
        // still in flight; each one in flight is stuck.
        int32_t over = t->queue_watch.timed_out_slot.load(std::memory_order_acquire);
        bool named = false;
        for (uint32_t slot = 0; slot < all.size(); slot++) {
          if (all[slot].waiting) r->stuck++;
          if ((all[slot].waiting && !named) || (int32_t)slot == over) {
            t->stuck_at = t->settings.offset + all[slot].at;
            t->stuck_size = all[slot].size;
            named = true;
          }
        }
        QueueStuck(guard, &t->queue_watch);
        return false;
      }
      continue;
    }
    for (int i = 0; i < got; i++) {
      uint32_t slot = (uint32_t)completions[i].tag;
      if (slot >= all.size() || !all[slot].waiting) continue;
      QueueSlotEnded(&t->queue_watch, slot);
      QueuedPiece& piece = all[slot];
      bool go_on = Fold(completions[i], &piece);
      uint32_t submit_error = 0;
      if (go_on && !StopRequested(guard) && Submit(t, slot, write, buffer, &piece, &submit_error))
        continue;
      piece.result.ok = piece.result.ok && piece.result.bytes == piece.size;
      if (go_on && submit_error != 0) piece.result.error = submit_error;
      finish(slot);
    }
  }
  return !StopRequested(guard);
}
