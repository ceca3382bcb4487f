#include "tool_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tools/kdma_rw/run.h"
#include "tools/kdma_rw/console.h"

namespace {

// Redirects a standard stream's descriptor into a temporary file for the
// life of the object.
class Capture {
 public:
  Capture(FILE* stream) : stream_(stream), fd_(fileno(stream)) {
    fflush(stream_);
    file_ = tmpfile();
    saved_ = dup(fd_);
    dup2(fileno(file_), fd_);
  }
  std::string Finish() {
    fflush(stream_);
    dup2(saved_, fd_);
    close(saved_);
    std::string text;
    rewind(file_);
    char block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, file_)) > 0) text.append(block, n);
    fclose(file_);
    return text;
  }

 private:
  FILE* stream_;
  int fd_;
  int saved_ = -1;
  FILE* file_ = nullptr;
};

}  // namespace

ToolRun Captured(const std::function<int()>& body) {
  ToolRun run;
  Capture out(stdout);
  Capture err(stderr);
  run.status = body();
  run.err = err.Finish();
  run.out = out.Finish();
  return run;
}

ToolRun RunTool(const std::vector<std::string>& args) {
  std::vector<std::string> words = {"kdma_rw"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  return Captured([&] { return RunMain((int)words.size(), argv.data()); });
}

ToolRun RunSim(const std::vector<std::string>& card_options, const std::vector<std::string>& args) {
  std::string error;
  EXPECT_TRUE(sim::SetUpFromOptions(card_options, &error)) << error;
  sim::SetRecording(true);
  return RunTool(args);
}

ToolRun RunProgram(const std::string& path, const std::vector<std::string>& args,
                   const std::string& input) {
  ProgramRun how;
  how.input = input;
  return RunProgram(path, args, how);
}

ToolRun RunProgram(const std::string& path, const std::vector<std::string>& args,
                   const ProgramRun& how) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe(out_pipe) || pipe(err_pipe) || pipe(in_pipe)) abort();
  pid_t child = fork();
  if (child == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(how.merge ? out_pipe[1] : err_pipe[1], 2);
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (!how.input.empty()) {
    // The program may end without reading its input: the write to its
    // closed standard input then fails with EPIPE instead of ending the
    // test process. The signal goes to the writing thread, blocked here,
    // and is taken off it before it is let through again.
    sigset_t pipe_signal, before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    ssize_t ignored = write(in_pipe[1], how.input.data(), how.input.size());
    (void)ignored;
    const struct timespec none = {0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  close(in_pipe[1]);

  // Both streams are drained as they come, until both are closed or time
  // is up.
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(how.timeout_seconds);
  const auto signal_at = start + std::chrono::milliseconds(how.signal_after_ms);
  bool signalled = how.signal == 0;
  bool killed = false;
  ToolRun run;
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* texts[2] = {&run.out, &run.err};
  int open_streams = 2;
  while (open_streams > 0) {
    auto now = Clock::now();
    if (!signalled && now >= signal_at) {
      kill(child, how.signal);
      signalled = true;
    }
    if (now >= deadline) {
      kill(child, SIGKILL);
      killed = true;
      break;
    }
    auto until = signalled ? deadline : std::min(deadline, signal_at);
    int wait_ms =
        (int)std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
    if (poll(fds, 2, wait_ms) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char block[65536];
      ssize_t n = read(fds[i].fd, block, sizeof block);
      if (n > 0) {
        texts[i]->append(block, (size_t)n);
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        open_streams--;
      }
    }
  }
  for (struct pollfd& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  int status = 0;
  waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (killed) run.err += "\n[killed after " + std::to_string(how.timeout_seconds) + " s]\n";
  return run;
}

std::string KdmaRwPath(void) { return KDMA_RW_PATH; }
std::string KdmaSimPath(void) { return KDMA_SIM_PATH; }

std::string UsageText(const std::string& program) {
  return program + " usage:\n\n" + program +
         " <DEVNODE> <read|write> <ADDR> [OPTIONS] [DATA]\n"
         "- DEVNODE : One of: control | user | h2c_* | c2h_*, \n"
         "            where the * is a numeric wildcard (0-3 for h2c and c2h).\n"
         "- ADDR :    The target offset address of the read/write operation. \n"
         "            Can be in hex or decimal.\n"
         "- OPTIONS : \n"
         "            -a set alignment requirement for host-side buffer (default: PAGE_SIZE)\n"
         "            -b open file as binary\n"
         "            -e C2H: open with FILE_ATTRIBUTE_ARCHIVE for EOP flush (streaming),\n"
         "               each read returns on first EOP boundary\n"
         "            --verify C2H read: verify data matches 0x00..0xFF loopback\n"
         "                     pattern (data[i] == i % 256); exits 1 on mismatch\n"
         "            -n repeat the transfer N times (default 1); prints\n"
         "               per-round PASS/FAIL and a loop summary\n"
         "            -f use contents of file as input or write output into file.\n"
         "            -l length of data to read/write (default: 4 bytes or whole file if '-f' "
         "flag is used)\n"
         "            -P pin this process to a specific CPU core (e.g. -P 2); in MSI\n"
         "               interrupt mode keeps the busy DMA loop off the ISR core\n"
         "            -v more verbose output\n"
         "            -t limit each driver request to N ms (default: no limit)\n"
         "            -d use device N of those found, counted from 0 (default: the last one)\n"
         "- DATA :    Space separated bytes (big endian) in decimal or hex, \n"
         "            e.g.: 17 34 51 68\n"
         "            or:   0x11 0x22 0x33 0x44\n";
}

namespace {

// The calling test's folder name: its suite and name, '/' (of a
// parameterised test) made '_'.
std::string TestDirName(void) {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "global";
  for (char& c : name)
    if (c == '/') c = '_';
  return ScratchDir() + "/" + name;
}

}  // namespace

std::string TestDir(void) {
  std::string dir = TestDirName();
  mkdir(dir.c_str(), 0700);
  return dir;
}

std::vector<sim::Call> CallsNamed(const std::string& name) {
  std::vector<sim::Call> found;
  for (const sim::Call& call : sim::Calls())
    if (call.name == name) found.push_back(call);
  return found;
}

std::string DevicePath(uint32_t device) { return sim::InterfacePath(device); }

void StartAfresh(void) {
  // Taken before the first test can pin the process (-P through RunMain).
  static const cpu_set_t started_with = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) abort();
    return set;
  }();
  sim::Reset();
  SetVerbose(false);
  sched_setaffinity(0, sizeof started_with, &started_with);
  // A repeated test (--gtest_repeat) must not find its last run's files:
  // the card's trace file, for one, is appended to.
  std::error_code ignored;
  std::filesystem::remove_all(TestDirName(), ignored);
}
