// Byte sizes as labels, rates that stay finite for any elapsed time, and
// times with a unit.
#include "report/units.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Runs three independent tables of inputs and expected results through FormatByteSize, RateMBps
// and ParseDurationWithUnit. The checks are non-fatal and print the row's input or name, so one
// bad row is reported and the rows after it still run. Sizes step by 1024, while rates count a
// megabyte as 1000000 bytes.
TEST(Units, ByteSizes) {
  const struct {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {64, "64 B"},
      {1000, "1000 B"},
      {1023, "1023 B"},
      {1024, "1 KiB"},
      {1280, "1.25 KiB"},
      {1536, "1.5 KiB"},
      {1100, "1.07 KiB"},  // three significant digits
      {4096, "4 KiB"},
      {100000, "97.7 KiB"},
      {1000000, "977 KiB"},
      {1048575, "1 MiB"},  // 1023.999 KiB rounds up a unit, not to "1024 KiB"
      {1048576, "1 MiB"},
      {1572864, "1.5 MiB"},
      {64ull << 20, "64 MiB"},
      {(64ull << 20) + 1, "64 MiB"},
      {1ull << 30, "1 GiB"},
      {3ull << 40, "3 TiB"},
      {1ull << 50, "1 PiB"},
      {1ull << 63, "8 EiB"},
      {UINT64_MAX, "16 EiB"},
  };
  // 1000000 / 1024 is 976.56, which three significant digits make "977 KiB"; trailing zeros go, so
  // 1536 gives "1.5 KiB".
  for (const auto& c : cases) EXPECT_EQ(FormatByteSize(c.bytes), c.text) << c.bytes;
}

// With the time raised to 1e-9 s, 64 bytes give 64 / 1e-9 / 1e6 = 64000 MB/s.
TEST(Units, RatesAreFiniteForAnyElapsedTime) {
  const struct {
    const char* name;
    uint64_t bytes;
    double seconds;
    double mb_per_s;
  } cases[] = {
      {"a megabyte in a second", 1000000, 1, 1},
      {"64 KiB rounds at 1000 MB/s", 65536ull * 200000, 13.1072, 1000},
      {"nothing moved, no time", 0, 0, 0},
      {"nothing moved, NaN time", 0, std::nan(""), 0},
      {"nothing moved in a second", 0, 1, 0},
      {"no time counts as 1 ns", 64, 0, 64000},
      {"below 1 ns counts as 1 ns", 1000, 1e-12, 1e6},
      {"negative time counts as 1 ns", 64, -1, 64000},
      {"NaN time counts as 1 ns", 64, std::nan(""), 64000},
      {"infinite time", 64, HUGE_VAL, 0},
      {"the most bytes in no time", UINT64_MAX, 0, 18446744073709551615.0 / 1e-9 / 1e6},
  };
  for (const auto& c : cases) {
    double rate = RateMBps(c.bytes, c.seconds);
    EXPECT_TRUE(std::isfinite(rate)) << c.name;
    // Compared within four units in the last place, since the divisions may round.
    EXPECT_DOUBLE_EQ(rate, c.mb_per_s) << c.name;
  }
}

TEST(Units, DurationsWithAUnit) {
  const struct {
    const char* text;
    bool taken;
    double seconds;
  } cases[] = {
      {"500ms", true, 0.5}, {"90s", true, 90},     {"30m", true, 1800},   {"24h", true, 86400},
      {"7d", true, 604800}, {"1.5h", true, 5400},  {"2e3ms", true, 2},    {"0ms", true, 0},
      {"-1s", true, -1},    {"3", false, 0},       {"0.5", false, 0},     {"", false, 0},
      {"s", false, 0},      {"5min", false, 0},    {"5 s", false, 0},     {"5S", false, 0},
      {"0x1d", false, 0},   {"infs", false, 0},    {"1e999s", false, 0},  {"1.2.3s", false, 0},
      {"h", false, 0},      {"100us", true, 1e-4}, {"300us", true, 3e-4}, {"us", false, 0},
  };
  for (const auto& c : cases) {
    double seconds = 0;
    EXPECT_EQ(ParseDurationWithUnit(c.text, &seconds), c.taken) << c.text;
    if (c.taken) {
      EXPECT_DOUBLE_EQ(seconds, c.seconds) << c.text;
    }
  }
}

}  // namespace
