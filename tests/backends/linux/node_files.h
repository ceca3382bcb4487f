// Cards built of files for the Linux backend's tests: node files in a
// folder, as a driver would offer them in /dev.
#ifndef KDMA_TESTS_BACKENDS_LINUX_NODE_FILES_H
#define KDMA_TESTS_BACKENDS_LINUX_NODE_FILES_H

#include <cstdint>
#include <string>

// In `folder`, the card `prefix`: control (64 KiB) and user (1 MiB)
// zeroed regular files, c2h_0 a link to /dev/zero, h2c_0 one to /dev/null.
void MakeFileCard(const std::string& folder, const std::string& prefix);

// A zeroed regular file of `size` bytes.
void MakeZeroFile(const std::string& path, uint64_t size);

#endif
