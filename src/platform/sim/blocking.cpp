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
// The threads with a blocked request; true once it is cancelled.
std::map<DWORD, bool> blocked;

bool CancelBlocked(DWORD thread) {
  std::lock_guard<std::mutex> held(blocked_lock);
  auto found = blocked.find(thread);
  if (found == blocked.end()) return false;
  found->second = true;
  blocked_changed.notify_all();
  return true;
}

}  // namespace

void ArmCancellation(void) { SetCancelHook(CancelBlocked); }

void Block(Completion::Block kind) {
  const DWORD thread = GetCurrentThreadId();
  std::unique_lock<std::mutex> held(blocked_lock);
  blocked[thread] = false;
  // A stuck request ignores its cancellation; the process ends around it.
  blocked_changed.wait(held, [&] { return kind == Completion::Block::kHang && blocked[thread]; });
  blocked.erase(thread);
}

}  // namespace sim
