// Cancelling a thread's request in flight: the thread is sent a real-time
// signal whose handler does nothing and is installed without SA_RESTART,
// so that a system call the kernel can interrupt returns EINTR; the
// request then fails with 995 if a cancel was asked, and is made again
// otherwise (another signal woke it).
//
// A signal that lands after the request has checked for a cancel but
// before its system call has started wakes nothing. The request's word
// keeps the cancel for the check, and the watchdog asks again through its
// grace period, so a later signal meets the call in progress.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>

#include "backends/linux/linux_backend.h"
#include "backends/linux/linux_parts.h"

namespace linux_backend {
namespace {

struct ThreadState;

// The tokens handed out, each naming its thread's state, under `lock`.
// A thread's tokens leave with it, so a cancel never signals a thread
// that has ended.
std::mutex lock;
std::map<ThreadToken, ThreadState*> tokens;
ThreadToken next_token = 1;

struct ThreadState {
  std::atomic<uint32_t> word{0};
  pthread_t thread = pthread_self();
  ~ThreadState() {
    std::lock_guard<std::mutex> held(lock);
    for (auto at = tokens.begin(); at != tokens.end();)
      at = at->second == this ? tokens.erase(at) : std::next(at);
  }
};

void OnCancelSignal(int) {}

void InstallHandler(void) {
  struct sigaction action = {};
  action.sa_handler = OnCancelSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(LinuxCancelSignal(), &action, nullptr);
}

ThreadState& Self(void) {
  // Made by the thread's first ThisThread; a thread that never took a
  // token has none, and its requests cannot be cancelled.
  static thread_local ThreadState state;
  SetRequestWordOfThisThread(&state.word);
  return state;
}

}  // namespace

ThreadToken ThisThread(void) {
  static std::once_flag installed;
  std::call_once(installed, InstallHandler);
  // The thread may have been started with signals blocked.
  sigset_t cancel_signal;
  sigemptyset(&cancel_signal);
  sigaddset(&cancel_signal, LinuxCancelSignal());
  pthread_sigmask(SIG_UNBLOCK, &cancel_signal, nullptr);

  ThreadState& state = Self();
  std::lock_guard<std::mutex> held(lock);
  ThreadToken token = next_token++;
  tokens[token] = &state;
  return token;
}

bool Cancel(ThreadToken thread, uint32_t* error) {
  std::lock_guard<std::mutex> held(lock);
  auto at = tokens.find(thread);
  if (at == tokens.end()) {
    *error = kErrorInvalidHandle;
    return false;
  }
  ThreadState& state = *at->second;
  // Asked of an idle thread, the mark is wiped by its next request.
  uint32_t before = state.word.fetch_or(kCancelAsked);
  if (!(before & kInRequest)) {
    *error = kErrorNotFound;
    return false;
  }
  int failed = pthread_kill(state.thread, LinuxCancelSignal());
  if (failed) return Fail(failed, error);
  return true;
}

void ReleaseThread(ThreadToken thread) {
  std::lock_guard<std::mutex> held(lock);
  tokens.erase(thread);
}

}  // namespace linux_backend

int LinuxCancelSignal(void) { return SIGRTMIN + 4; }
