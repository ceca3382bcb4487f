// Console control events from signals: SIGINT is Ctrl-C, SIGTERM stands
// for Ctrl-Break. The signal handler only writes the event to a pipe; a
// dispatcher thread hands each event to a thread of its own that calls the
// handlers, so that they may block and print as they can on Windows.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

#include "sys/win32.h"

namespace {

std::mutex handlers_lock;
std::vector<PHANDLER_ROUTINE> handlers;
int event_pipe[2] = {-1, -1};

void OnSignal(int signal_number) {
  unsigned char event = signal_number == SIGINT ? CTRL_C_EVENT : CTRL_BREAK_EVENT;
  ssize_t ignored = write(event_pipe[1], &event, 1);
  (void)ignored;
}

void Deliver(DWORD event) {
  std::vector<PHANDLER_ROUTINE> now;
  {
    std::lock_guard<std::mutex> hold(handlers_lock);
    now = handlers;
  }
  for (auto h = now.rbegin(); h != now.rend(); ++h)
    if ((*h)(event)) return;
  // Nobody took it: the default, ending the process as the signal would.
  _exit(event == CTRL_C_EVENT ? 128 + SIGINT : 128 + SIGTERM);
}

void Dispatch(void) {
  unsigned char event;
  while (true) {
    ssize_t n = read(event_pipe[0], &event, 1);
    if (n == 1) std::thread(Deliver, (DWORD)event).detach();
  }
}

void Install(bool on) {
  struct sigaction action = {};
  action.sa_handler = on ? OnSignal : SIG_DFL;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  std::lock_guard<std::mutex> hold(handlers_lock);
  if (!handler) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (add) {
    if (event_pipe[0] < 0) {
      if (pipe(event_pipe) != 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
      }
      fcntl(event_pipe[0], F_SETFD, FD_CLOEXEC);
      fcntl(event_pipe[1], F_SETFD, FD_CLOEXEC);
      std::thread(Dispatch).detach();
    }
    handlers.push_back(handler);
    if (handlers.size() == 1) Install(true);
    return TRUE;
  }
  for (auto h = handlers.rbegin(); h != handlers.rend(); ++h) {
    if (*h != handler) continue;
    handlers.erase(std::next(h).base());
    if (handlers.empty()) Install(false);
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}
