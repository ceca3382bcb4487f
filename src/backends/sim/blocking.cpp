// Requests that block in the simulated driver, as a card's logic that
// produces no data (or takes none) leaves a synchronous request: a `hang`
// ends when CancelSynchronousIo names its thread, a `stuck` one never.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "backends/sim/card_state.h"

namespace sim {
namespace {

std::mutex blocked_lock;
std::condition_variable blocked_changed;

struct Blocked {
  bool cancelled = false;
  uint64_t generation = 0;  // the run it blocked in
  int64_t now = 0;          // its thread's simulated time then
};
// The threads with a blocked request.
std::map<DWORD, Blocked> blocked;

// The request the calling thread last cancelled: the run and the time of
// its thread when it blocked.
struct Cancelled {
  uint64_t generation;
  int64_t now;
};
thread_local Cancelled cancelled_here = {0, 0};

std::atomic<DWORD> next_thread_id{1};
thread_local DWORD thread_id = 0;

bool CancelBlocked(DWORD thread) {
  std::lock_guard<std::mutex> held(blocked_lock);
  auto found = blocked.find(thread);
  if (found == blocked.end()) return false;
  found->second.cancelled = true;
  cancelled_here = {found->second.generation, found->second.now};
  blocked_changed.notify_all();
  return true;
}

}  // namespace

DWORD GetCurrentThreadId(void) {
  if (thread_id == 0) thread_id = next_thread_id.fetch_add(1);
  return thread_id;
}

HANDLE OpenThread(DWORD access, BOOL inherit, DWORD thread) {
  (void)access;
  (void)inherit;
  return (HANDLE)(kThreadHandleBase + 4 * (uintptr_t)thread);
}

bool IsThreadHandle(HANDLE handle, DWORD* thread) {
  uintptr_t value = (uintptr_t)handle;
  if (value <= kThreadHandleBase || (value - kThreadHandleBase) % 4 != 0) return false;
  uintptr_t number = (value - kThreadHandleBase) / 4;
  if (number > UINT32_MAX) return false;
  *thread = (DWORD)number;
  return true;
}

BOOL CancelSynchronousIo(HANDLE handle) {
  DWORD thread = 0;
  if (!IsThreadHandle(handle, &thread)) {
    SetLastError(kErrorInvalidHandle);
    return FALSE;
  }
  if (!CancelBlocked(thread)) {
    SetLastError(kErrorNotFound);
    return FALSE;
  }
  return TRUE;
}

void Block(Completion::Block kind) {
  const DWORD thread = GetCurrentThreadId();
  Blocked entry;
  entry.generation = RunGeneration();
  entry.now = ThreadTime();
  std::unique_lock<std::mutex> held(blocked_lock);
  blocked[thread] = entry;
  // A stuck request ignores its cancellation; the process ends around it.
  blocked_changed.wait(
      held, [&] { return kind == Completion::Block::kHang && blocked[thread].cancelled; });
  blocked.erase(thread);
}

std::unique_lock<std::mutex> LockBlocked(void) {
  return std::unique_lock<std::mutex>(blocked_lock);
}

void NotifyBlocked(void) { blocked_changed.notify_all(); }

bool WaitCancellable(std::unique_lock<std::mutex>& held, bool (*ready)(const void* context),
                     const void* context) {
  if (ready(context)) return true;
  const DWORD thread = GetCurrentThreadId();
  Blocked entry;
  entry.generation = RunGeneration();
  entry.now = ThreadTime();
  Blocked& mine = blocked[thread] = entry;
  blocked_changed.wait(held, [&] { return mine.cancelled || ready(context); });
  bool cancelled = mine.cancelled;
  blocked.erase(thread);
  return !cancelled;
}

bool WaitReadyFor(std::unique_lock<std::mutex>& held, bool (*ready)(const void* context),
                  const void* context, int32_t wait_ms) {
  return blocked_changed.wait_for(held, std::chrono::milliseconds(wait_ms > 0 ? wait_ms : 0),
                                  [&] { return ready(context); });
}

bool CancelledRequestTime(uint64_t generation, int64_t* now) {
  if (cancelled_here.generation != generation) return false;
  *now = cancelled_here.now;
  return true;
}

}  // namespace sim
