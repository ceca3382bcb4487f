// SIGUSR1 asks for progress, as it asks dd: its handler only counts, and
// the program's loop prints when it sees the count change. Ignored when the
// process started, it stays ignored.
#include <signal.h>

#include "sys/sys.h"

namespace {

std::atomic<uint32_t> requests{0};

void OnRequest(int) { requests.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

void SysAnswerProgressRequests(void) {
  struct sigaction was = {};
  if (sigaction(SIGUSR1, nullptr, &was) != 0 || was.sa_handler == SIG_IGN) return;
  struct sigaction action = {};
  action.sa_handler = OnRequest;
  sigemptyset(&action.sa_mask);
  // A request in the driver goes on: the signal asks nothing of it.
  action.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &action, nullptr);
}

const std::atomic<uint32_t>* SysProgressRequests(void) { return &requests; }
