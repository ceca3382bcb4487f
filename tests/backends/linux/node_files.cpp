/*
 * Builds card nodes out of plain files and links, sets environment variables for a scope, and runs
 * one blocking read on its own thread so that a test can cancel it. In ThreadRequest the thread
 * stores its token, opens the node, sets started_ and only then reads. Start polls that flag from
 * the caller's side, CancelWithin aims at the token, and Result empties the future, so it can be
 * taken once per Start.
 */
#include "backends/linux/node_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "backends/linux/linux_backend.h"

void MakeZeroFile(const std::string& path, uint64_t size) {
  int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  ASSERT_GE(descriptor, 0) << path;
  EXPECT_EQ(ftruncate(descriptor, (off_t)size), 0) << path;
  close(descriptor);
}

void MakeFileCard(const std::string& folder, const std::string& prefix) {
  const std::string base = folder + "/" + prefix;
  MakeZeroFile(base + "_control", 64 << 10);
  MakeZeroFile(base + "_user", 1 << 20);
  ASSERT_EQ(symlink("/dev/zero", (base + "_c2h_0").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", (base + "_h2c_0").c_str()), 0);
}

ScopedEnvironment::ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
  const char* before = getenv(name);
  had_ = before != nullptr;
  // Copied before setenv, which may invalidate the pointer getenv gave.
  if (had_) before_ = before;
  setenv(name, value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment() {
  if (had_)
    setenv(name_, before_.c_str(), 1);
  else
    unsetenv(name_);
}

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
