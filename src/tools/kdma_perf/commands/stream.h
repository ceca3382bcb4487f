// A stream between a DMA channel and a file through a ring of host
// buffers: `record` reads a c2h channel into the ring on one thread while
// another writes the ring to the file; `replay` reads the file into the
// ring while another thread writes it to an h2c channel. Whatever ends
// it, a recording's file holds every chunk the card delivered before the
// end whole, and its documents say exactly how many bytes.
#ifndef KDMA_PERF_COMMANDS_STREAM_H
#define KDMA_PERF_COMMANDS_STREAM_H

#include <cstdint>
#include <string>

#include "core/backend.h"
#include "tools/kdma_perf/common_settings.h"

constexpr uint64_t kStreamDefaultChunk = 4ull << 20;
constexpr uint32_t kStreamDefaultBuffers = 8;

struct StreamSettings : CommonSettings {
  bool record = true;  // card to file; false: file to card
  std::string node;
  std::string file;
  uint64_t size = 0;   // record: bytes to record (0: for `seconds`)
  double seconds = 0;  // record: for this long
  uint64_t loops = 1;  // replay: times through the file; 0: until interrupted
  uint64_t chunk = kStreamDefaultChunk;
  uint32_t buffers = kStreamDefaultBuffers;
  bool verify = false;             // record: each chunk against the loopback pattern
  bool pattern_continues = false;  // the pattern runs on over the chunks, not anew in each
  bool direct = false;             // the file without the system's cache
  double interval_seconds = 1;
};

// Runs the stream in the command skeleton; kdma_perf's status.
int RunStream(const StreamSettings& settings, const Backend& backend);

#endif
