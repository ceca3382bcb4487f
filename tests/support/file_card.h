// Cards built of files, for the Linux backend and the built programs, which
// reach the system's card: on Linux, the node files of the folder
// KDMA_DEVICE_DIR names. And the environment a test sets for them.
#ifndef KDMA_TESTS_SUPPORT_FILE_CARD_H
#define KDMA_TESTS_SUPPORT_FILE_CARD_H

#include <cstdint>
#include <string>

// What a file card's c2h_0 delivers: endless zeros (a link to /dev/zero),
// or 4 MiB of the loopback pattern (a regular file) that a verified read
// passes on.
enum class FileC2h { kZeros, kPattern };

// In `folder` (which must exist), the card `prefix`: control (64 KiB) and
// user (1 MiB) zeroed regular files, c2h_0 as `c2h` says, h2c_0 a link to
// /dev/null. A file that cannot be made fails the test.
void MakeFileCard(const std::string& folder, const std::string& prefix,
                  FileC2h c2h = FileC2h::kZeros);

// A zeroed regular file of `size` bytes.
void MakeZeroFile(const std::string& path, uint64_t size);

// The value of the environment variable `name` while it lives; the one
// before (or none) after.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  bool had_;
  std::string before_;
};

// The system's card for the built programs: device card0 of `folder`, its
// c2h_0 the pattern, KDMA_DEVICE_DIR naming the folder while it lives.
class FileCard {
 public:
  explicit FileCard(const std::string& folder);

  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
  ScopedEnvironment device_dir_;
};

#endif
