// Which failed requests say the device is gone.
#include "core/device_gone.h"

#include <gtest/gtest.h>

namespace {

TEST(DeviceGone, TheErrorsOfAGoneDeviceAndOnlyThose) {
  struct Case {
    uint32_t error;
    const char* system_error;
    bool after_good_request;
    bool gone;
  };
  const Case cases[] = {
      {1236, nullptr, false, true},  // the connection aborted, from the first request
      {1236, "ECONNABORTED", false, true},
      {1167, nullptr, false, true},   // Windows: not connected, whenever it comes
      {1167, "ENODEV", false, true},  // Linux: the node's driver is gone
      {1167, "ENXIO", false, false},  // at the first request: perhaps the address
      {1167, "ENXIO", true, true},    // after a good one: the device went
      {31, nullptr, true, false},     // a failed request, no more
      {1117, "EIO", true, false},
      {995, nullptr, true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DeviceGone(c.error, c.system_error, c.after_good_request), c.gone)
        << c.error << " " << (c.system_error ? c.system_error : "-") << " " << c.after_good_request;
}

}  // namespace
