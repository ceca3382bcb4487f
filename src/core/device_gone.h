// Whether a failed request's error means the device is gone: every later
// request would fail the same way, and a run that keeps asking only
// repeats the failure.
#ifndef KDMA_CORE_DEVICE_GONE_H
#define KDMA_CORE_DEVICE_GONE_H

#include <cstdint>

// `error` as the request failed with it, `system_error` the backend's own
// name of it (Backend::error_name; null: none), `after_good_request`
// whether a request on the node had succeeded before. 1236 (the connection
// aborted) always is; 1167 (not connected) is, except a Linux ENXIO on a
// node that has not yet answered a request: there it may mean an address
// the driver refuses.
bool DeviceGone(uint32_t error, const char* system_error, bool after_good_request);

#endif
