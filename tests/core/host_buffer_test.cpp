#include "core/host_buffer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/tool_run.h"

namespace {

class HostBuffer : public testing::Test {
 protected:
  void SetUp() override { sim::Reset(); }
};

TEST_F(HostBuffer, SizesAndAlignmentsWithoutALine) {
  const uint64_t page = (uint64_t)sysconf(_SC_PAGESIZE);
  const struct {
    uint64_t size, alignment;
    uint64_t want_size, want_alignment;
  } cases[] = {
      {0, 0, 4, page}, {16, 64, 16, 64}, {5, 1, 5, 1}, {4096, 2, 4096, 2}, {1, 1 << 20, 1, 1 << 20},
  };
  for (const auto& c : cases) {
    const std::string label = std::to_string(c.size) + "/" + std::to_string(c.alignment);
    EXPECT_EQ(HostBufferSize(c.size), c.want_size) << label;
    EXPECT_EQ(HostBufferAlignment(c.alignment), c.want_alignment) << label;
    uint8_t* buffer = nullptr;
    uint32_t error = 0;
    // The engine prints nothing: the program says what it allocates.
    ToolRun run = Captured([&] {
      buffer = AllocHostBuffer(nullptr, c.size, c.alignment, &error);
      return 0;
    });
    ASSERT_NE(buffer, nullptr) << label;
    EXPECT_EQ(run.out, "") << label;
    EXPECT_EQ(run.err, "") << label;
    EXPECT_EQ((uintptr_t)buffer % c.want_alignment, 0u) << label;
    buffer[c.want_size - 1] = 0xAA;  // the whole size is usable
    FreeHostBuffer(buffer);
  }
}

TEST_F(HostBuffer, NoPowerOfTwoIsNeverPassedOn) {
  uint32_t error = 0;
  EXPECT_EQ(AllocHostBuffer(nullptr, 8, 24, &error), nullptr);
  EXPECT_EQ(error, 87u);
}

}  // namespace
