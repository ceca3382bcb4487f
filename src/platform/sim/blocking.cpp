// Requests that block in the simulated driver, as a card's logic that
// produces no data (or takes none) leaves a synchronous request: a `hang`
// ends when CancelSynchronousIo names its thread, a `stuck` one never.
#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/posix/hooks.h"
#include "platform/sim/card_state.h"

namespace sim {
namespace {

std::mutex blocked_lock;
std::condition_variable blocked_changed;

struct Blocked {
  bool cancelled = false;
  uint64_t generation = 0;  // the run it blocked in
  int64_t now_ns = 0;       // its thread's simulated time then
};
// The threads with a blocked request.
std::map<DWORD, Blocked> blocked;

bool CancelBlocked(DWORD thread) {
  std::lock_guard<std::mutex> held(blocked_lock);
  auto found = blocked.find(thread);
  if (found == blocked.end()) return false;
  found->second.cancelled = true;
  blocked_changed.notify_all();
  return true;
}

}  // namespace

void ArmCancellation(void) { SetCancelHook(CancelBlocked); }

void Block(Completion::Block kind) {
  const DWORD thread = GetCurrentThreadId();
  Blocked entry;
  entry.generation = RunGeneration();
  entry.now_ns = ThreadTime();
  std::unique_lock<std::mutex> held(blocked_lock);
  blocked[thread] = entry;
  // A stuck request ignores its cancellation; the process ends around it.
  blocked_changed.wait(
      held, [&] { return kind == Completion::Block::kHang && blocked[thread].cancelled; });
  blocked.erase(thread);
}

bool BlockedRequestTime(uint64_t generation, int64_t* now_ns) {
  std::lock_guard<std::mutex> held(blocked_lock);
  bool found = false;
  for (const auto& entry : blocked) {
    if (entry.second.generation != generation) continue;
    if (!found || entry.second.now_ns > *now_ns) *now_ns = entry.second.now_ns;
    found = true;
  }
  return found;
}

}  // namespace sim
