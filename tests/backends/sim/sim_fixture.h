// The simulated card as its own tests use it: the card put back before and
// after each test, set up from kdma_sim's card options, and its nodes
// opened and positioned through its driver calls (backends/sim/driver_api.h).
#ifndef KDMA_TESTS_BACKENDS_SIM_SIM_FIXTURE_H
#define KDMA_TESTS_BACKENDS_SIM_SIM_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backends/sim/driver_api.h"
#include "backends/sim/sim_card.h"
#include "support/tool_run.h"

class SimFixture : public testing::Test {
 protected:
  void SetUp() override { sim::Reset(); }
  void TearDown() override { sim::Reset(); }

  // Sets the card up from kdma_sim card options.
  void Card(const std::vector<std::string>& options) {
    std::string error;
    ASSERT_TRUE(sim::SetUpFromOptions(options, &error)) << error;
  }
};

// The attributes of a node opened as the contract says, without and with
// end-of-packet mode.
constexpr sim::DWORD kSimNormal = 0x80;
constexpr sim::DWORD kSimEop = 0xA0;

// Opens `path` as the programs do: for reading and writing, unshared,
// existing only.
inline sim::HANDLE SimOpen(const std::string& path, sim::DWORD attributes = kSimNormal) {
  return sim::CreateFileA(path.c_str(), 0xC0000000u, 0, nullptr, 3, attributes, nullptr);
}

// A node of device `device`.
inline sim::HANDLE SimOpenNode(const std::string& node, sim::DWORD attributes = kSimNormal,
                               uint32_t device = 0) {
  return SimOpen(DevicePath(device) + "\\" + node, attributes);
}

inline bool SimSeek(sim::HANDLE handle, int64_t offset) {
  sim::LARGE_INTEGER distance;
  distance.QuadPart = offset;
  return sim::SetFilePointerEx(handle, distance, nullptr, sim::FILE_BEGIN) != sim::FALSE;
}

#endif
