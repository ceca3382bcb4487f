/*
 * Runs a daemon that mounts a FUSE file system in a fresh folder, and takes both down again. Start
 * checks what the system offers, forks the script and polls until the mount shows; Stop answers,
 * aborts, ends the daemon, unmounts and deletes, in that order. The two processes meet in the
 * state folder: the bed reads the log there and creates the answer file. A non-empty root_ means
 * there is something for Stop to clear.
 */
#include "backends/linux/fuse_bed.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "testkit/files.h"

namespace {

const char kPython[] = "/usr/bin/python3";

// The daemon's whole life, past any test's: it ends by itself if a test
// process dies without stopping it.
const char kLifetimeSeconds[] = "240";
// Its bound on any request: a reader is never held longer than this.
const char kBoundSeconds[] = "15";

using Clock = std::chrono::steady_clock;

// Runs `argv` with its output discarded; its exit status, or -1.
int RunQuiet(const std::vector<std::string>& args, int timeout_ms) {
  // Made before the fork: the child of a process with threads calls no
  // allocator.
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must stay unchanged until the exec.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied from
    // the parent, which exit would run and flush a second time.
    _exit(127);
  }
  int status = 0;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // Polled rather than waited for, so that the deadline can be checked between looks.
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(child, SIGKILL);
      // Collects the killed child, which would otherwise stay a zombie.
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Why the bed cannot run here, or "".
std::string Missing(void) {
  // The quick checks come first; the last one starts an interpreter and may take up to 20 s.
  if (access("/dev/fuse", R_OK | W_OK) != 0)
    return std::string("no FUSE here: /dev/fuse: ") + strerror(errno);
  if (geteuid() != 0) return "FUSE mounts of libfuse 2 need root here";
  if (RunQuiet({kPython, "-c", "import fusepy"}, 20000) != 0)
    return "no python3-fusepy for /usr/bin/python3 (Debian package python3-fusepy)";
  return "";
}

// A mounted file system has a device number of its own, so the folder's differs from its parent's
// once something is mounted there. `device` is meaningful only when this returns true.
bool Mounted(const std::string& root, const std::string& mount, dev_t* device) {
  struct stat outer, inner;
  if (stat(root.c_str(), &outer) != 0 || stat(mount.c_str(), &inner) != 0) return false;
  *device = inner.st_dev;
  return inner.st_dev != outer.st_dev;
}

}  // namespace

std::string FuseNodesScript(void) { return KDMA_FUSE_NODES_SCRIPT; }

std::string FuseBed::Start(const std::vector<std::string>& options) {
  std::string missing = Missing();
  if (!missing.empty()) return missing;
  char root[] = "/tmp/kdma-fuse-XXXXXX";
  if (!mkdtemp(root)) return std::string("no folder for the bed: ") + strerror(errno);
  // Set before the later steps that can fail, so that Stop finds the folder and removes it after
  // those failures too.
  root_ = root;
  // mkdtemp makes the folder for its owner alone; this lets other users enter it.
  chmod(root, 0755);
  mount_ = root_ + "/mount";
  state_ = root_ + "/state";
  mkdir(mount_.c_str(), 0755);
  mkdir(state_.c_str(), 0755);

  std::vector<std::string> args = {kPython,      FuseNodesScript(), mount_,    state_,
                                   "--lifetime", kLifetimeSeconds,  "--bound", kBoundSeconds};
  args.insert(args.end(), options.begin(), options.end());
  const std::string output = state_ + "/daemon.out";
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  daemon_ = fork();
  if (daemon_ < 0) return std::string("fork: ") + strerror(errno);
  if (daemon_ == 0) {
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out, 1);
    dup2(out, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }

  // Mounted once the daemon has said so and the folder is another file
  // system; a daemon that ends first could not mount.
  dev_t device = 0;
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    int status;
    if (waitpid(daemon_, &status, WNOHANG) == daemon_) {
      // The wait has collected the process, and its number may be given to another: Stop must not
      // signal it.
      daemon_ = -1;
      return "the FUSE daemon could not mount: " + ReadBytes(output);
    }
    if (Log().find("ready\n") != std::string::npos && Mounted(root_, mount_, &device)) {
      mounted_ = true;
      char name[64];
      // The kernel names a connection's folder by the device number, with the minor in the low 20
      // bits: device 0:52 gives 52.
      snprintf(name, sizeof name, "/sys/fs/fuse/connections/%u",
               (unsigned)((major(device) << 20) | minor(device)));
      connection_ = name;
      return "";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The daemon may still be running here; daemon_ keeps its number for Stop to end it.
  return "the FUSE daemon did not mount within 20 s: " + ReadBytes(output);
}

void FuseBed::Answer() {
  // The file is written empty, so its existence is the whole message.
  if (!state_.empty()) WriteBytes(state_ + "/answer", "");
}

bool FuseBed::CanAbort() const {
  return !connection_.empty() && access((connection_ + "/abort").c_str(), W_OK) == 0;
}

bool FuseBed::Abort() {
  if (connection_.empty()) return false;
  int control = open((connection_ + "/abort").c_str(), O_WRONLY | O_CLOEXEC);
  if (control < 0) return false;
  bool asked = write(control, "1", 1) == 1;
  close(control);
  return asked;
}

bool FuseBed::WaitForLog(const std::string& start, int ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  do {
    // The added newline lets the log's first line match as well, while "read" in the middle of a
    // line does not. The do loop looks at least once, even with `ms` at 0.
    const std::string log = "\n" + Log();
    if (log.find("\n" + start) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (Clock::now() < deadline);
  return false;
}

std::string FuseBed::Log() const { return state_.empty() ? "" : ReadBytes(state_ + "/log"); }

void FuseBed::Stop() {
  if (root_.empty()) return;
  // Every request ends: the stuck ones are answered, and the connection's
  // end fails whatever is left; so does the daemon's, should it not stop.
  Answer();
  if (mounted_) Abort();
  // The check matters beyond skipping work: kill with -1 would signal every process this one may
  // signal.
  if (daemon_ > 0) {
    kill(daemon_, SIGTERM);
    int status;
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (waitpid(daemon_, &status, WNOHANG) == 0) {
      // SIGTERM gets 5 s to work, then SIGKILL ends the wait.
      if (Clock::now() > deadline) {
        kill(daemon_, SIGKILL);
        waitpid(daemon_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    daemon_ = -1;
  }
  // A detached mount leaves the folder tree at once even if files on it are still open, so the
  // rmdir below is not held up by them.
  if (mounted_) umount2(mount_.c_str(), MNT_DETACH);
  mounted_ = false;
  // rmdir takes only empty folders, so the files go first, then the two inner folders, then the
  // root.
  for (const char* name : {"log", "answer", "daemon.out"}) unlink((state_ + "/" + name).c_str());
  rmdir(state_.c_str());
  rmdir(mount_.c_str());
  rmdir(root_.c_str());
  // Empty names turn a second Stop, the destructor's included, and any later Answer or Log into a
  // no-op.
  root_.clear();
  state_.clear();
}
