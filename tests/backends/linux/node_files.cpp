#include "backends/linux/node_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "backends/linux/linux_backend.h"

bool ThreadRequest::Start(const Backend& backend, const std::string& path, uint32_t size) {
  backend_ = &backend;
  buffer_.assign(size, 0);
  done_ = std::async(std::launch::async, [this, path]() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    Moved moved;
    ThreadToken token = backend_->this_thread();
    // A plain field, so it is written before the atomic stores: a caller that has seen started_
    // true may read it without a race.
    thread_ = pthread_self();
    token_.store(token);
    NodeHandle node = backend_->open(path.c_str(), false, &moved.error);
    if (node != kNoNode) {
      started_.store(true);
      moved.ok = backend_->read(node, buffer_.data(), (uint32_t)buffer_.size(), &moved.count,
                                &moved.error);
      // Taken before close, which could replace the last error.
      const char* name = LinuxLastErrorName();
      moved.error_name = moved.ok || !name ? "" : name;
      backend_->close(node);
    }
    backend_->release_thread(token);
    return moved;
  });
  for (int waited = 0; waited < 500 && !started_.load(); waited++) {
    if (EndsWithin(0)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return started_.load();
}

bool ThreadRequest::CancelWithin(int ms) {
  // started_ is set just before the read, so an early cancel may find no request yet; 1168 is the
  // answer accepted then, and the loop asks again after 10 ms.
  for (int waited = 0; waited <= ms; waited += 10) {
    uint32_t error = 0;
    if (backend_->cancel(Token(), &error)) return true;
    EXPECT_EQ(error, 1168u) << "a cancel that found no request";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool ThreadRequest::EndsWithin(int ms) {
  if (!done_.valid()) return true;  // never started, or its result taken
  return done_.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

Moved ThreadRequest::Result() { return done_.get(); }
