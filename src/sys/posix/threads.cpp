// Thread identities and the cancellation of a thread's synchronous
// request, which only the simulated driver has to honour here.
#include <unistd.h>

#include <atomic>

#include "sys/posix/hooks.h"
#include "sys/win32.h"

namespace {

std::atomic<DWORD> next_thread_id{1};
thread_local DWORD thread_id = 0;

std::atomic<CancelHook> cancel_hook{nullptr};

// A thread handle carries its thread's identity above a tag no node handle
// or pointer of ours reaches.
constexpr uintptr_t kThreadHandleTag = (uintptr_t)0x7EAD << 48;

}  // namespace

void SetCancelHook(CancelHook hook) { cancel_hook.store(hook); }

bool IsThreadHandle(HANDLE handle) {
  return ((uintptr_t)handle & ~(uintptr_t)0xFFFFFFFF) == kThreadHandleTag;
}

DWORD GetCurrentThreadId(void) {
  if (thread_id == 0) thread_id = next_thread_id.fetch_add(1);
  return thread_id;
}

HANDLE OpenThread(DWORD access, BOOL inherit, DWORD id) {
  (void)access;
  (void)inherit;
  if (id == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return (HANDLE)(kThreadHandleTag | id);
}

BOOL CancelSynchronousIo(HANDLE thread) {
  if (!IsThreadHandle(thread)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  CancelHook hook = cancel_hook.load();
  if (!hook || !hook((DWORD)((uintptr_t)thread & 0xFFFFFFFF))) {
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

void ExitProcess(UINT exit_code) { _exit((int)exit_code); }
