#include "support/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "testkit/files.h"

namespace {

int64_t NowMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Writes what the child's standard input can take now. The program may
// end without reading it: the write to the closed pipe then fails with
// EPIPE instead of ending the test process. The signal goes to the writing
// thread, blocked here, and is taken off it before it is let through.
void FeedInput(Child* child) {
  sigset_t pipe_signal, before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  ssize_t n = write(child->in_fd, child->input.data(), child->input.size());
  const struct timespec none = {0, 0};
  while (sigtimedwait(&pipe_signal, nullptr, &none) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (n > 0) child->input.erase(0, (size_t)n);
  if ((n < 0 && errno != EAGAIN && errno != EINTR) || child->input.empty()) {
    // All written, or the program will read no more: its input ends.
    child->input.clear();
    CloseFd(&child->in_fd);
  }
}

// Moves what is there between the test and the child, waiting up to
// `wait_ms` for any; false once both of its output streams are at their
// end.
bool Pump(Child* child, int wait_ms) {
  if (child->stalled) {
    // Nothing read: the wait alone.
    poll(nullptr, 0, wait_ms);
    return true;
  }
  struct pollfd fds[3];
  int n = 0;
  if (child->out_fd >= 0) fds[n++] = {child->out_fd, POLLIN, 0};
  if (child->err_fd >= 0) fds[n++] = {child->err_fd, POLLIN, 0};
  if (n == 0) return false;
  if (child->in_fd >= 0) fds[n++] = {child->in_fd, POLLOUT, 0};
  if (poll(fds, (nfds_t)n, wait_ms) <= 0) return true;
  for (int i = 0; i < n; i++) {
    if (!fds[i].revents) continue;
    if (fds[i].fd == child->in_fd) {
      FeedInput(child);
      continue;
    }
    bool is_out = fds[i].fd == child->out_fd;
    char block[65536];
    ssize_t got = read(fds[i].fd, block, sizeof block);
    if (got > 0) {
      size_t& filler = is_out ? child->filler_out : child->filler_err;
      size_t skipped = filler < (size_t)got ? filler : (size_t)got;
      filler -= skipped;
      (is_out ? child->out : child->err).append(block + skipped, (size_t)got - skipped);
    } else if (got == 0 || errno != EINTR) {
      CloseFd(is_out ? &child->out_fd : &child->err_fd);
    }
  }
  return true;
}

int StatusOf(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

}  // namespace

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
  std::swap(pid, other.pid);
  std::swap(in_fd, other.in_fd);
  std::swap(out_fd, other.out_fd);
  std::swap(err_fd, other.err_fd);
  std::swap(input, other.input);
  std::swap(out, other.out);
  std::swap(err, other.err);
  std::swap(status, other.status);
  std::swap(stalled, other.stalled);
  std::swap(filler_out, other.filler_out);
  std::swap(filler_err, other.filler_err);
  return *this;
}

Child::~Child() {
  if (pid > 0) {
    kill(pid, SIGKILL);
    int ignored;
    waitpid(pid, &ignored, 0);
  }
  CloseFd(&in_fd);
  CloseFd(&out_fd);
  CloseFd(&err_fd);
}

Child StartChild(const std::string& path, const std::vector<std::string>& args,
                 const ProgramRun& how) {
  // Everything the child needs is made before the fork: between fork and
  // exec a process of several threads may only make async-signal-safe
  // calls. The test's own descriptors are closed on exec, so that a
  // child's streams end when it ends, not when a later child does.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) abort();
  if (how.input.empty()) {
    in_pipe[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
  } else if (pipe2(in_pipe, O_CLOEXEC)) {
    abort();
  }
  if (in_pipe[0] < 0) abort();
  Child child;
  if (how.stalled) {
    // A pipe of one page holding a page: the child's first write waits.
    char page[4096];
    memset(page, 'x', sizeof page);
    for (int* p : {out_pipe, err_pipe}) {
      int capacity = fcntl(p[1], F_SETPIPE_SZ, (int)sizeof page);
      if (capacity < 0 || write(p[1], page, (size_t)capacity) != (ssize_t)capacity) abort();
      (p == out_pipe ? child.filler_out : child.filler_err) = (size_t)capacity;
    }
    child.stalled = true;
  }

  child.pid = fork();
  if (child.pid < 0) abort();
  if (child.pid == 0) {
    // The program starts as from a shell: no signal blocked or ignored
    // that the test process blocks or ignores.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction plain = {};
    plain.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; s++) sigaction(s, &plain, nullptr);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    for (int s : how.ignored) sigaction(s, &ignore, nullptr);
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(how.merge ? out_pipe[1] : err_pipe[1], 2);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  child.out_fd = out_pipe[0];
  // Merged, the error pipe has no writer: its end is read at once.
  if (how.merge) CloseFd(&err_pipe[0]);
  child.err_fd = err_pipe[0];
  if (in_pipe[1] >= 0) {
    fcntl(in_pipe[1], F_SETFL, fcntl(in_pipe[1], F_GETFL) | O_NONBLOCK);
    child.in_fd = in_pipe[1];
    child.input = how.input;
  }
  return child;
}

bool WaitFor(Child* child, const ChildReady& ready, int timeout_ms) {
  int64_t deadline = NowMs() + timeout_ms;
  while (!ready(*child)) {
    int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    // Waits of at most 50 ms: `ready` may look at more than the streams.
    if (!Pump(child, (int)(left < 50 ? left : 50))) return ready(*child);
  }
  return true;
}

bool FinishChild(Child* child, int timeout_ms) {
  int64_t deadline = NowMs() + timeout_ms;
  bool in_time = true;
  while (child->out_fd >= 0 || child->err_fd >= 0) {
    int64_t left = deadline - NowMs();
    if (left <= 0) {
      in_time = false;
      break;
    }
    Pump(child, (int)(left < 50 ? left : 50));
  }
  int status = 0;
  while (in_time && waitpid(child->pid, &status, WNOHANG) == 0) {
    if (NowMs() >= deadline) {
      in_time = false;
      break;
    }
    usleep(10000);
  }
  if (!in_time) {
    kill(child->pid, SIGKILL);
    waitpid(child->pid, &status, 0);
    child->err += "\n[killed after " + std::to_string(timeout_ms) + " ms]\n";
  }
  child->pid = -1;
  child->input.clear();
  CloseFd(&child->in_fd);
  CloseFd(&child->out_fd);
  CloseFd(&child->err_fd);
  child->status = StatusOf(status);
  return in_time;
}

namespace {

// Whether the child catches, ignores or blocks (for a thread that waits
// for it) `signal` yet: the masks of its /proc status, in hex, bit
// signal-1. A signal sent before the program set
// its handler would end it as the default action does, however long the
// test waited on a loaded machine.
bool SignalTaken(const Child& child, int signal) {
  std::string status = ReadBytes("/proc/" + std::to_string(child.pid) + "/status");
  if (status.find("\nState:\tZ") != std::string::npos) return true;  // it has ended
  for (const char* field : {"\nSigCgt:\t", "\nSigIgn:\t", "\nSigBlk:\t"}) {
    size_t at = status.find(field);
    if (at == std::string::npos) return true;  // no such file: nothing to wait for
    unsigned long long mask = strtoull(status.c_str() + at + strlen(field), nullptr, 16);
    if (mask & (1ull << (signal - 1))) return true;
  }
  return false;
}

}  // namespace

bool InterruptWhen(Child* child, const ChildReady& ready, int signal, int settle_ms) {
  const bool catchable = signal != SIGKILL && signal != SIGSTOP;
  if (!WaitFor(child, [&](const Child& c) {
        return ready(c) && (!catchable || SignalTaken(c, signal));
      })) {
    ADD_FAILURE() << "the child was not ready for the signal within " << kChildBoundMs
                  << " ms\nstandard output:\n"
                  << child->out << "\nstandard error:\n"
                  << child->err;
    return false;
  }
  // The streams are read on while the request settles, so that the child
  // is not held up by a full pipe instead.
  WaitFor(
      child, [](const Child&) { return false; }, settle_ms);
  kill(child->pid, signal);
  if (!FinishChild(child)) {
    ADD_FAILURE() << "the child did not end within " << kChildBoundMs
                  << " ms of the signal\nstandard output:\n"
                  << child->out << "\nstandard error:\n"
                  << child->err;
    return false;
  }
  return true;
}

ChildReady TakesSignal(int signal) {
  return [signal](const Child& child) {
    const std::string status = ReadBytes("/proc/" + std::to_string(child.pid) + "/status");
    size_t at = status.find("SigCgt:");
    if (at == std::string::npos) return false;
    uint64_t caught = strtoull(status.c_str() + at + 7, nullptr, 16);
    return ((caught >> (signal - 1)) & 1) != 0;
  };
}

ChildReady OutputHolds(const std::string& text) {
  return [text](const Child& child) { return child.out.find(text) != std::string::npos; };
}

ChildReady FileHoldsLines(const std::string& path, const std::string& part, size_t count) {
  return
      [path, part, count](const Child&) { return CountLinesWith(ReadBytes(path), part) >= count; };
}

ToolRun RunProgram(const std::string& path, const std::vector<std::string>& args,
                   const std::string& input) {
  ProgramRun how;
  how.input = input;
  return RunProgram(path, args, how);
}

ToolRun RunProgram(const std::string& path, const std::vector<std::string>& args,
                   const ProgramRun& how) {
  Child child = StartChild(path, args, how);
  EXPECT_TRUE(FinishChild(&child, how.timeout_ms))
      << path << " killed after " << how.timeout_ms << " ms";
  ToolRun run;
  run.status = child.status;
  run.out = std::move(child.out);
  run.err = std::move(child.err);
  return run;
}

size_t CountLinesWith(const std::string& text, const std::string& part) {
  size_t count = 0, start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text.substr(start, end - start).find(part) != std::string::npos) count++;
    start = end + 1;
  }
  return count;
}
