// Console events from signals: SIGINT is the interrupt, SIGTERM stands for
// the break, and SIGHUP (the terminal or the ssh session gone) is a break
// as SIGTERM is, so that a run that loses its terminal still writes what
// it measured. A signal ignored when the process started stays ignored, as
// dd leaves it: nohup ignores SIGHUP for a run meant to outlive its
// terminal, and a shell ignores SIGINT in a background job, so that a
// Ctrl-C meant for the foreground does not end it. The signal handler only
// writes the event to a pipe; a dispatcher thread hands each event to a
// thread of its own that calls the handlers, so that they may block and
// print as they can on Windows.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

#include "sys/sys.h"

namespace {

std::mutex handlers_lock;
std::vector<ConsoleHandler> handlers;
int event_pipe[2] = {-1, -1};

// The pipe carries the signal's number; the handlers get its event.
void OnSignal(int signal_number) {
  unsigned char number = (unsigned char)signal_number;
  ssize_t ignored = write(event_pipe[1], &number, 1);
  (void)ignored;
}

void Deliver(int signal_number) {
  ConsoleEvent event = signal_number == SIGINT ? ConsoleEvent::kInterrupt : ConsoleEvent::kBreak;
  std::vector<ConsoleHandler> now;
  {
    std::lock_guard<std::mutex> hold(handlers_lock);
    now = handlers;
  }
  for (auto h = now.rbegin(); h != now.rend(); ++h)
    if ((*h)(event)) return;
  // Nobody took it: the default, ending the process as the signal would.
  _exit(128 + signal_number);
}

void Dispatch(void) {
  unsigned char event;
  while (true) {
    ssize_t n = read(event_pipe[0], &event, 1);
    if (n == 1) std::thread(Deliver, (int)event).detach();
  }
}

constexpr int kEventSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Which of kEventSignals were ignored when the process started: looked at
// once, before any of ours is installed over them.
bool ignored_at_start[3] = {false, false, false};
bool looked_at_start = false;

void Install(bool on) {
  if (!looked_at_start) {
    looked_at_start = true;
    for (size_t i = 0; i < 3; i++) {
      struct sigaction was = {};
      ignored_at_start[i] =
          sigaction(kEventSignals[i], nullptr, &was) == 0 && was.sa_handler == SIG_IGN;
    }
  }
  struct sigaction action = {};
  action.sa_handler = on ? OnSignal : SIG_DFL;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < 3; i++)
    if (!ignored_at_start[i]) sigaction(kEventSignals[i], &action, nullptr);
}

}  // namespace

void SysAddConsoleHandler(ConsoleHandler handler) {
  std::lock_guard<std::mutex> hold(handlers_lock);
  if (!handler) return;
  if (event_pipe[0] < 0) {
    if (pipe(event_pipe) != 0) return;
    fcntl(event_pipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(event_pipe[1], F_SETFD, FD_CLOEXEC);
    std::thread(Dispatch).detach();
  }
  handlers.push_back(handler);
  if (handlers.size() == 1) Install(true);
}

void SysRemoveConsoleHandler(ConsoleHandler handler) {
  std::lock_guard<std::mutex> hold(handlers_lock);
  for (auto h = handlers.rbegin(); h != handlers.rend(); ++h) {
    if (*h != handler) continue;
    handlers.erase(std::next(h).base());
    if (handlers.empty()) Install(false);
    return;
  }
}
