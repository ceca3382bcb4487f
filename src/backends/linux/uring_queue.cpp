#include "backends/linux/uring_queue.h"

#include <liburing.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "backends/linux/linux_parts.h"

namespace linux_backend {
namespace {

// The tag of the cancels' own completions: no request's.
constexpr uint64_t kCancelTag = UINT64_MAX;

struct UringQueue {
  io_uring ring;
  int descriptor = -1;
  uint32_t depth = 0;
  uint32_t cancels = 0;  // cancel requests whose completion has not come
  // Each request to a worker of the ring's own: a file system may block in
  // the ring's first, non-blocking try (a FUSE file does), which would hold
  // the submission and no cancel could reach it. A character device, a
  // card's node, is tried in place first.
  bool worker = false;
};

UringQueue* QueueOf(QueueHandle queue) { return (UringQueue*)queue; }

// Why a system refuses a ring, in words an operator can act on.
std::string Refusal(int error) {
  if (error == ENOSYS) return "the kernel has no io_uring (Linux 5.1 or later has it)";
  if (error == EPERM) {
    FILE* setting = fopen("/proc/sys/kernel/io_uring_disabled", "r");
    int disabled = -1;
    if (setting) {
      if (fscanf(setting, "%d", &disabled) != 1) disabled = -1;
      fclose(setting);
    }
    if (disabled > 0)
      return "io_uring is disabled by the kernel.io_uring_disabled setting (" +
             std::to_string(disabled) + ")";
    return "io_uring is not permitted to this process (a seccomp filter or the "
           "kernel.io_uring_disabled setting)";
  }
  if (error == ENOMEM) return "no memory for an io_uring of that depth (RLIMIT_MEMLOCK)";
  return std::string("io_uring cannot be set up: ") + strerror(error);
}

QueueHandle Open(NodeHandle node, uint32_t depth, uint32_t* error, std::string* why) {
  if (node < 0 || node > INT32_MAX) {
    // A node in end-of-packet mode ends a packet by its read's order: one
    // request at a time.
    *why = "a node in end-of-packet mode takes one request at a time";
    Fail(EINVAL, error);
    return kNoQueue;
  }
  auto* queue = new UringQueue();
  queue->descriptor = (int)node;
  queue->depth = depth;
  struct stat status;
  queue->worker = fstat(queue->descriptor, &status) != 0 || !S_ISCHR(status.st_mode);
  // Room for a cancel beside every request.
  int failed = io_uring_queue_init(depth * 2, &queue->ring, 0);
  if (failed < 0) {
    *why = Refusal(-failed);
    Fail(-failed, error);
    delete queue;
    return kNoQueue;
  }
  return (QueueHandle)queue;
}

bool Submit(QueueHandle handle, bool write, void* buffer, uint32_t size, uint64_t offset,
            uint64_t tag, uint32_t* error) {
  UringQueue* queue = QueueOf(handle);
  io_uring_sqe* entry = io_uring_get_sqe(&queue->ring);
  if (!entry) return Fail(EBUSY, error);
  if (write)
    io_uring_prep_write(entry, queue->descriptor, buffer, size, offset);
  else
    io_uring_prep_read(entry, queue->descriptor, buffer, size, offset);
  io_uring_sqe_set_data64(entry, tag);
  if (queue->worker) io_uring_sqe_set_flags(entry, IOSQE_ASYNC);
  int submitted;
  do {
    submitted = io_uring_submit(&queue->ring);
  } while (submitted == -EINTR);
  if (submitted < 0) return Fail(-submitted, error);
  return true;
}

int Reap(QueueHandle handle, QueueCompletion* into, int most, int32_t wait_ms, uint32_t* error) {
  UringQueue* queue = QueueOf(handle);
  int count = 0;
  for (;;) {
    io_uring_cqe* done = nullptr;
    int waited;
    if (count > 0) {
      waited = io_uring_peek_cqe(&queue->ring, &done);
    } else {
      __kernel_timespec limit;
      limit.tv_sec = wait_ms / 1000;
      limit.tv_nsec = (long long)(wait_ms % 1000) * 1000000;
      waited = io_uring_wait_cqe_timeout(&queue->ring, &done, &limit);
    }
    if (waited == -EAGAIN || waited == -ETIME || waited == -EINTR) return count;
    if (waited < 0) {
      if (count > 0) return count;
      Fail(-waited, error);
      return -1;
    }
    uint64_t tag = io_uring_cqe_get_data64(done);
    int result = done->res;
    io_uring_cqe_seen(&queue->ring, done);
    if (tag == kCancelTag) {
      if (queue->cancels > 0) queue->cancels--;
      if (count == 0) continue;
      return count;
    }
    QueueCompletion& completion = into[count++];
    completion = QueueCompletion();
    completion.tag = tag;
    if (result >= 0) {
      completion.done = true;
      completion.reported = (uint32_t)result;
    } else if (result == -ECANCELED || result == -EINTR) {
      FailCancelled(&completion.error);
    } else {
      Fail(-result, &completion.error);
    }
    if (count >= most) return count;
  }
}

bool Cancel(QueueHandle handle, uint64_t tag, bool all, uint32_t* error) {
  UringQueue* queue = QueueOf(handle);
  io_uring_sqe* entry = io_uring_get_sqe(&queue->ring);
  if (!entry) return Fail(EBUSY, error);
  if (all)
    io_uring_prep_cancel_fd(entry, queue->descriptor, IORING_ASYNC_CANCEL_ALL);
  else
    io_uring_prep_cancel64(entry, tag, 0);
  io_uring_sqe_set_data64(entry, kCancelTag);
  int submitted;
  do {
    submitted = io_uring_submit(&queue->ring);
  } while (submitted == -EINTR);
  if (submitted < 0) return Fail(-submitted, error);
  queue->cancels++;
  return true;
}

void Close(QueueHandle handle) {
  UringQueue* queue = QueueOf(handle);
  io_uring_queue_exit(&queue->ring);
  delete queue;
}

const BackendQueue kUringQueue = {Open, Submit, Reap, Cancel, Close};

}  // namespace
}  // namespace linux_backend

const BackendQueue& LinuxUringQueue(void) { return linux_backend::kUringQueue; }
