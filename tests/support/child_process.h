// A built program run from a test in a child process, as a user runs it:
// its standard input fed, its standard output and error captured, its exit
// status taken. Every wait is bounded, and a child still running when the
// test lets go of it is killed, whatever path the test took (a failed
// ASSERT returns early), so that no test hangs on one or leaves one behind.
#ifndef KDMA_TESTS_SUPPORT_CHILD_PROCESS_H
#define KDMA_TESTS_SUPPORT_CHILD_PROCESS_H

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// What a user sees of a run: the exit status and both streams.
struct ToolRun {
  int status = 0;  // RunMain's return value, or the child's exit status (0-255)
  std::string out;
  std::string err;
};

// The bound every wait on a child has unless a test sets its own: far
// beyond what any run of the suite takes, even under the sanitizers.
constexpr int kChildBoundMs = 60000;

// Until the interrupt cannot be missed between checking the stop and
// starting a request, a test that interrupts a request that blocks gives
// that request this long to reach the card after the test sees it coming.
constexpr int kRequestSettleMs = 500;

// How a child is run: `input` is its standard input (empty: none, as from
// /dev/null); `merge` joins its standard error to its standard output, as
// `> log 2>&1` does; a child not ended within `timeout_ms` is killed
// (status 128 + 9, a note on its standard error, and the test fails).
// `stalled`: its standard output and error are pipes of one page that start
// full, and the test reads nothing of them while child->stalled holds: the
// child's first write to either waits, as for a reader that stopped
// reading. The page the test filled each with is not in out and err.
// `ignored`: signals the child starts with ignored, as nohup and a shell's
// background job start a program (every other signal has its default).
struct ProgramRun {
  std::string input;
  int timeout_ms = kChildBoundMs;
  bool merge = false;
  bool stalled = false;
  std::vector<int> ignored;
};

// A running child with its streams on pipes, read as they come. Not to be
// copied: it owns the process, which its destructor kills (SIGKILL) and
// reaps if it has not been finished.
struct Child {
  pid_t pid = -1;
  int in_fd = -1;
  int out_fd = -1;
  int err_fd = -1;
  std::string input;  // what is still to be written to its standard input
  std::string out;
  std::string err;
  int status = -1;        // exit status once it ended; 128 + signal when killed
  bool stalled = false;   // its streams are not read (ProgramRun::stalled)
  size_t filler_out = 0;  // bytes of the test's still to be read from
  size_t filler_err = 0;  // its output and error, not the child's

  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();
};

// Something the test waits to see of a running child.
using ChildReady = std::function<bool(const Child& child)>;

// Starts `path` with `args` (argv[0] = path).
Child StartChild(const std::string& path, const std::vector<std::string>& args,
                 const ProgramRun& how = ProgramRun());

// Reads what the child prints (and feeds its input) until `ready` holds or
// `timeout_ms` passed; true when it holds. Once both streams ended nothing
// more will come: `ready` is asked a last time.
bool WaitFor(Child* child, const ChildReady& ready, int timeout_ms = kChildBoundMs);

// Reads to the end and waits for the child to end; after `timeout_ms` it
// is killed (SIGKILL), a note added to child->err and false returned.
// child->status is set either way.
bool FinishChild(Child* child, int timeout_ms = kChildBoundMs);

// Waits (bounded) for `ready`, lets `settle_ms` pass, sends `signal`, then
// finishes the child (bounded). True when the child was ready and ended in
// time; the test fails with what it printed otherwise. A test whose signal
// must find a request blocked in the card passes kRequestSettleMs.
bool InterruptWhen(Child* child, const ChildReady& ready, int signal, int settle_ms = 0);

// The child has a handler of its own for `signal` (/proc/<pid>/status):
// a program of ours has its run under way.
ChildReady TakesSignal(int signal);

// Standard output holds `text`.
ChildReady OutputHolds(const std::string& text);

// The file at `path` (the simulated card's trace, say) has `count` or more
// lines that contain `part`.
ChildReady FileHoldsLines(const std::string& path, const std::string& part, size_t count);

// A child run to its end.
ToolRun RunProgram(const std::string& path, const std::vector<std::string>& args,
                   const std::string& input = "");
ToolRun RunProgram(const std::string& path, const std::vector<std::string>& args,
                   const ProgramRun& how);

// Lines of `text` that contain `part`.
size_t CountLinesWith(const std::string& text, const std::string& part);

#endif
