// The host buffer as kdma_rw allocates it: the verbose line that names the
// size and the alignment asked for, then the buffer.
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/host_buffer.h"
#include "support/tool_run.h"
#include "tools/kdma_rw/prepare.h"

namespace {

// AllocRunBuffer is called directly here, with no tool run around it, so SetUp clears what earlier
// runs left in the simulation and switches on the flag that makes the allocation line print.
class RunBuffer : public testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    verbose.verbose = true;
  }
  Console verbose;
};

TEST_F(RunBuffer, SizesAndAlignments) {
  const std::string page = std::to_string(sysconf(_SC_PAGESIZE));
  const struct {
    uint64_t size, alignment;
    std::string line;
    // Kept apart from alignment, since an alignment of 0 means the page size and could not serve
    // as a divisor below.
    uint64_t want_alignment;
  } cases[] = {
      {0, 0, "size 4, aligned to " + page + " bytes", (uint64_t)sysconf(_SC_PAGESIZE)},
      {16, 64, "size 16, aligned to 64 bytes", 64},
      {5, 1, "size 5, aligned to 1 bytes", 1},
      {4096, 2, "size 4096, aligned to 2 bytes", 2},
      {1, 1 << 20, "size 1, aligned to 1048576 bytes", 1 << 20},
  };
  for (const auto& c : cases) {
    uint8_t* buffer = nullptr;
    uint32_t error = 0;
    ToolRun run = Captured([&] {
      buffer = AllocRunBuffer(verbose, nullptr, c.size, c.alignment, &error);
      return 0;
    });
    // Stops before the write below would go through a null pointer.
    ASSERT_NE(buffer, nullptr) << c.line;
    EXPECT_EQ(run.out, "Allocating host-side buffer of " + c.line + "\n");
    EXPECT_EQ((uintptr_t)buffer % c.want_alignment, 0u) << c.line;
    buffer[(c.size ? c.size : 4) - 1] = 0xAA;  // the whole size is usable
    FreeHostBuffer(buffer);
  }
}

TEST_F(RunBuffer, NoPowerOfTwoIsNeverPassedOnAndTheLineComesFirst) {
  // Not null to start with, so a null afterwards must come from the call. Its line still names 24,
  // so it is printed before the alignment is refused.
  uint8_t* buffer = reinterpret_cast<uint8_t*>(1);
  uint32_t error = 0;
  ToolRun run = Captured([&] {
    buffer = AllocRunBuffer(verbose, nullptr, 8, 24, &error);
    return 0;
  });
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(run.out, "Allocating host-side buffer of size 8, aligned to 24 bytes\n");
}

TEST_F(RunBuffer, QuietWithoutVerbose) {
  uint8_t* buffer = nullptr;
  uint32_t error = 0;
  ToolRun run = Captured([&] {
    // A default Console has the flag off.
    buffer = AllocRunBuffer(Console(), nullptr, 8, 0, &error);
    return 0;
  });
  EXPECT_EQ(run.out, "");
  FreeHostBuffer(buffer);
}

}  // namespace
