// A request made on a thread of its own, for the Linux backend's tests
// that block it and cancel it; and the cards of files they use.
#ifndef KDMA_TESTS_BACKENDS_LINUX_NODE_FILES_H
#define KDMA_TESTS_BACKENDS_LINUX_NODE_FILES_H

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "core/backend.h"
#include "support/file_card.h"

// What a request gave.
struct Moved {
  bool ok = false;
  uint32_t count = 0;
  uint32_t error = 0;
  std::string error_name;  // LinuxLastErrorName after it, "" for none
};

// One read of `size` bytes at offset 0 of a node, on a thread of its own
// that takes its token first (with every signal blocked, as a program's
// thread may start). Whoever starts one must see that the read can end
// (the node is fed, answered or gone) before the request is destroyed,
// which waits for it.
class ThreadRequest {
 public:
  // Starts it and waits (up to 5 s) until the thread has its token and
  // the node is open; false when that failed (Result then says why).
  bool Start(const Backend& backend, const std::string& path, uint32_t size);
  ThreadToken Token() const { return token_.load(); }
  pthread_t Thread() const { return thread_; }
  // Asks for the cancel until it reaches the request in the driver, as the
  // watchdog does; true once it has.
  bool CancelWithin(int ms);
  bool EndsWithin(int ms);
  // Once ended.
  Moved Result();
  const std::vector<uint8_t>& Bytes() const { return buffer_; }

 private:
  const Backend* backend_ = nullptr;
  std::vector<uint8_t> buffer_;
  std::atomic<ThreadToken> token_{0};
  std::atomic<bool> started_{false};
  pthread_t thread_{};
  std::future<Moved> done_;
};

#endif
