// A FUSE file system of node files, served by fuse_nodes.py, for testing
// the Linux backend against a driver that blocks, fails, answers short or
// loops bytes back. Needs root, /dev/fuse and Debian's python3-fusepy;
// Start says why not where one is missing, and the test skips with it.
//
// A reader of a FUSE file the daemon does not answer cannot be killed, so
// Stop ends every request (it answers them, then aborts the connection)
// before it unmounts; the daemon bounds every wait and its own life too.
#ifndef KDMA_TESTS_BACKENDS_LINUX_FUSE_BED_H
#define KDMA_TESTS_BACKENDS_LINUX_FUSE_BED_H

#include <sys/types.h>

#include <string>
#include <vector>

class FuseBed {
 public:
  FuseBed() = default;
  FuseBed(const FuseBed&) = delete;
  FuseBed& operator=(const FuseBed&) = delete;
  ~FuseBed() { Stop(); }

  // Mounts the daemon's files with its `options` (--node NAME=KIND,
  // --loop H2C:C2H, ...). Empty once mounted; otherwise the reason it is
  // not, as a line for the skip.
  std::string Start(const std::vector<std::string>& options);

  // The folder the node files are in.
  const std::string& Folder() const { return mount_; }

  // Answers the stuck requests, now and from now on.
  void Answer();
  // Aborts the FUSE connection: requests in flight fail with ECONNABORTED,
  // later opens with ENOTCONN. False when it could not be asked.
  bool Abort();
  // Whether Abort can be asked: the FUSE control file system
  // (/sys/fs/fuse/connections) is mounted.
  bool CanAbort() const;
  // Waits up to `ms` for a line of the daemon's log starting with `start`.
  bool WaitForLog(const std::string& start, int ms);
  std::string Log() const;

  // Ends every request, the daemon and the mount, and removes the folders.
  // Safe to call again.
  void Stop();

 private:
  std::string root_;   // a folder of its own in /tmp
  std::string mount_;  // root/mount
  std::string state_;  // root/state: the log, the answer file, the daemon's output
  pid_t daemon_ = -1;
  bool mounted_ = false;
  std::string connection_;  // /sys/fs/fuse/connections/N
};

// The daemon's script.
std::string FuseNodesScript(void);

#endif
