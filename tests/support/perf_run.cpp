#include "support/perf_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "tools/kdma_perf/perf_main.h"

namespace {

int64_t NowMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Reads what is there on both pipes, waiting up to `wait_ms` for any;
// false once both are at their end.
bool Drain(Child* child, int wait_ms) {
  struct pollfd fds[2];
  int n = 0;
  if (child->out_fd >= 0) fds[n++] = {child->out_fd, POLLIN, 0};
  if (child->err_fd >= 0) fds[n++] = {child->err_fd, POLLIN, 0};
  if (n == 0) return false;
  if (poll(fds, (nfds_t)n, wait_ms) <= 0) return true;
  for (int i = 0; i < n; i++) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    bool is_out = fds[i].fd == child->out_fd;
    char block[65536];
    ssize_t got = read(fds[i].fd, block, sizeof block);
    if (got > 0) {
      (is_out ? child->out : child->err).append(block, (size_t)got);
    } else {
      close(fds[i].fd);
      (is_out ? child->out_fd : child->err_fd) = -1;
    }
  }
  return true;
}

bool HasOutput(const Child& child, const void* text) {
  return child.out.find(*(const std::string*)text) != std::string::npos;
}

}  // namespace

ToolRun RunPerf(const std::vector<std::string>& card_options,
                const std::vector<std::string>& args) {
  std::string error;
  EXPECT_TRUE(sim::SetUpFromOptions(card_options, &error)) << error;
  sim::SetRecording(true);
  std::vector<std::string> words = {"kdma_perf"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  return Captured([&] { return PerfMain((int)words.size(), argv.data()); });
}

std::string KdmaPerfPath(void) { return KDMA_PERF_PATH; }

Child StartChild(const std::string& path, const std::vector<std::string>& args) {
  Child child;
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) || pipe(err_pipe)) abort();
  child.pid = fork();
  if (child.pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  child.out_fd = out_pipe[0];
  child.err_fd = err_pipe[0];
  return child;
}

Child StartPerfChild(const std::vector<std::string>& card_options,
                     const std::vector<std::string>& args) {
  std::vector<std::string> words = card_options;
  words.push_back("--");
  words.push_back("perf");
  words.insert(words.end(), args.begin(), args.end());
  return StartChild(KdmaSimPath(), words);
}

bool WaitFor(Child* child, bool (*done)(const Child& child, const void* context),
             const void* context, int timeout_ms) {
  int64_t deadline = NowMs() + timeout_ms;
  while (!done(*child, context)) {
    int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    if (!Drain(child, (int)(left < 50 ? left : 50))) {
      // Both pipes ended: nothing more will come.
      return done(*child, context);
    }
  }
  return true;
}

bool WaitForOutput(Child* child, const std::string& text, int timeout_ms) {
  return WaitFor(child, HasOutput, &text, timeout_ms);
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
    Drain(child, (int)(left < 50 ? left : 50));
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
  }
  if (child->out_fd >= 0) close(child->out_fd);
  if (child->err_fd >= 0) close(child->err_fd);
  child->out_fd = child->err_fd = -1;
  child->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return in_time;
}

ToolRun RunPerfChild(const std::vector<std::string>& card_options,
                     const std::vector<std::string>& args, int timeout_ms) {
  Child child = StartPerfChild(card_options, args);
  EXPECT_TRUE(FinishChild(&child, timeout_ms)) << "killed after " << timeout_ms << " ms";
  ToolRun run;
  run.status = child.status;
  run.out = child.out;
  run.err = child.err;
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
