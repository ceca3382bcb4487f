// Console events: one system handler, in place while any of ours is, that
// hands each event to ours, newest first.
#include <mutex>
#include <vector>

#include "sys/sys.h"
#include "sys/windows/windows_lean.h"

namespace {

std::mutex handlers_lock;
std::vector<ConsoleHandler> handlers;

BOOL WINAPI OnEvent(DWORD type) {
  ConsoleEvent event;
  if (type == CTRL_C_EVENT)
    event = ConsoleEvent::kInterrupt;
  else if (type == CTRL_CLOSE_EVENT)
    event = ConsoleEvent::kClose;
  else
    event = ConsoleEvent::kBreak;
  // Copied under the lock and called without it: a handler that adds or removes handlers would
  // otherwise deadlock on the mutex.
  std::vector<ConsoleHandler> now;
  {
    std::lock_guard<std::mutex> hold(handlers_lock);
    now = handlers;
  }
  for (auto h = now.rbegin(); h != now.rend(); ++h)
    if ((*h)(event)) return TRUE;
  return FALSE;
}

}  // namespace

void SysAddConsoleHandler(ConsoleHandler handler) {
  std::lock_guard<std::mutex> hold(handlers_lock);
  if (!handler) return;
  handlers.push_back(handler);
  // Only the step from none to one installs OnEvent; installed twice, it could run the handlers
  // twice for one event.
  if (handlers.size() == 1) SetConsoleCtrlHandler(OnEvent, TRUE);
}

void SysRemoveConsoleHandler(ConsoleHandler handler) {
  std::lock_guard<std::mutex> hold(handlers_lock);
  for (auto h = handlers.rbegin(); h != handlers.rend(); ++h) {
    if (*h != handler) continue;
    // base() of a reverse iterator lies one past its element, so the next one's base() is the
    // element itself. Of duplicates, only the newest goes.
    handlers.erase(std::next(h).base());
    if (handlers.empty()) SetConsoleCtrlHandler(OnEvent, FALSE);
    return;
  }
}
