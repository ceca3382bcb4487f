// The figures the doctor judges by: each generation's lane rate after its
// encoding, times the width; processor lists as people write them.
#include "tools/kdma_perf/doctor_figures.h"

#include <gtest/gtest.h>

namespace {

TEST(DoctorFigures, LinkLimitIsTheLaneRateAfterEncodingTimesTheWidth) {
  const struct {
    double gts;
    uint32_t width;
    double mbps;
  } cases[] = {
      {2.5, 1, 250.0},     {5.0, 1, 500.0},   {8.0, 1, 984.6},  {16.0, 1, 1969.2},
      {32.0, 1, 3938.5},   {64.0, 1, 7562.5}, {8.0, 4, 3938.5}, {8.0, 8, 7876.9},
      {16.0, 16, 31507.7}, {2.5, 16, 4000.0}, {3.0, 4, 0.0},    {0.0, 8, 0.0},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(LinkLimitMBps(c.gts, c.width), c.mbps, 0.05) << c.gts << " GT/s x" << c.width;
  EXPECT_EQ(LinkText(8.0, 4), "8.0 GT/s x4");
  EXPECT_EQ(LinkText(2.5, 1), "2.5 GT/s x1");
}

TEST(DoctorFigures, ProcessorListsInRanges) {
  EXPECT_EQ(CpuListText({}), "none");
  EXPECT_EQ(CpuListText({3}), "3");
  EXPECT_EQ(CpuListText({0, 1, 2, 3, 8}), "0-3,8");
  EXPECT_EQ(CpuListText({0, 2, 4, 5}), "0,2,4-5");
  EXPECT_EQ(CpusOfMask(0), std::vector<int>{});
  EXPECT_EQ(CpusOfMask(0x8000000000000005ull), (std::vector<int>{0, 2, 63}));
}

}  // namespace
