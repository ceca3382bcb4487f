/*
 * Keeps one process-wide simulated card and reaches it through Card(). Configure first runs Reset,
 * so a run starts without the handles, calls and time of the one before, then rebuilds the devices
 * from the new settings and opens the trace. A driver call hands its Call to Finish, which stores
 * the outcome, passes it to Log for the recording and the trace, and sets the last error on
 * failure. SpendLinkTime moves the clock that SimulatedNow reports through the clock hook.
 */
#include <cinttypes>
#include <cmath>
#include <cstdlib>

#include "platform/posix/hooks.h"
#include "platform/sim/card_state.h"
#include "platform/win32.h"

namespace sim {

// In the order of kNodeNames.
const NodeSpec kNodes[kNodeCount] = {
    {NodeKind::kMemory, 64u << 10},  // control
    {NodeKind::kMemory, 1u << 20},   // user
    {NodeKind::kSink, 0},            // h2c_0 .. h2c_3
    {NodeKind::kSink, 0},           {NodeKind::kSink, 0},   {NodeKind::kSink, 0},
    {NodeKind::kSource, 0},  // c2h_0 .. c2h_3
    {NodeKind::kSource, 0},         {NodeKind::kSource, 0}, {NodeKind::kSource, 0},
};

const std::string& ClassText(void) {
  // Built once, on first use. The zero-padded widths fix the text at 38 characters whatever the
  // GUID's values, so it fits the buffer.
  static const std::string text = [] {
    const GUID& g = kDeviceInterfaceGuid;
    char formatted[64];
    snprintf(formatted, sizeof formatted, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
             (unsigned)g.Data1, (unsigned)g.Data2, (unsigned)g.Data3, (unsigned)g.Data4[0],
             (unsigned)g.Data4[1], (unsigned)g.Data4[2], (unsigned)g.Data4[3], (unsigned)g.Data4[4],
             (unsigned)g.Data4[5], (unsigned)g.Data4[6], (unsigned)g.Data4[7]);
    return std::string(formatted);
  }();
  return text;
}

namespace {

// \\?\sim#kdma#<index>#{class}, padded before the class to `length`.
std::string PathOf(uint32_t device, uint32_t length) {
  std::string head = "\\\\?\\sim#kdma#" + std::to_string(device);
  std::string tail = "#" + ClassText();
  // Index 0 gives a head of 14 characters and a tail of 39, so a length of 60 adds 7 underscores;
  // a length of 53 or less leaves the path unpadded, never cut.
  if (head.size() + tail.size() < length) head.append(length - head.size() - tail.size(), '_');
  return head + tail;
}

int64_t SimulatedNow(void) { return Card().now_ns; }

void BuildDevices(CardState& card) {
  for (int n = 0; n < kNodeCount; n++) {
    auto found = card.config.nodes.find(kNodeNames[n]);
    card.node_config[n] = found == card.config.nodes.end() ? NodeConfig() : found->second;
  }
  // Cleared first because resize alone would keep the existing devices, with their memory,
  // positions and open flags.
  card.devices.clear();
  card.devices.resize(card.config.devices);
  for (uint32_t i = 0; i < card.config.devices; i++)
    card.devices[i].path = PathOf(i, card.config.path_length);
}

// atexit would queue CloseTrace again for each traced run; one registration serves the whole
// process.
bool exit_hook_set = false;

}  // namespace

// Allocated and never deleted, so the state still exists when CloseTrace runs at exit.
// BuildDevices gets the state as an argument because calling Card() inside this initializer would
// enter it again before it has finished.
CardState& Card(void) {
  static CardState* card = [] {
    auto* state = new CardState();
    BuildDevices(*state);
    return state;
  }();
  return *card;
}

const NodeConfig& ConfigFor(int node) { return Card().node_config[node]; }

std::string InterfacePath(uint32_t device) { return PathOf(device, Card().config.path_length); }

void CloseTrace(void) {
  CardState& card = Card();
  if (card.trace) fclose(card.trace);
  card.trace = nullptr;
}

void Reset(void) {
  CloseTrace();
  CardState& card = Card();
  card.config = CardConfig();
  BuildDevices(card);
  card.handles.clear();
  card.sets.clear();
  card.recording = false;
  card.calls.clear();
  card.now_ns = 0;
  SetClockSource(nullptr, 0);
  SetAlignedAllocLimit(UINT64_MAX);
  SetHeapFault(false);
  ArmCancellation();
}

bool Configure(const CardConfig& config, std::string* error) {
  Reset();
  CardState& card = Card();
  card.config = config;
  BuildDevices(card);
  // SimulatedNow counts nanoseconds, hence 1000000000 ticks a second.
  if (config.link) SetClockSource(SimulatedNow, 1000000000);
  SetAlignedAllocLimit(config.alloc_limit);
  if (!PrepareMemoryDir(error)) return false;
  if (!config.trace_file.empty()) {
    card.trace = fopen(config.trace_file.c_str(), "a");
    if (!card.trace) {
      *error = "kdma_sim: cannot open trace file " + config.trace_file;
      return false;
    }
    if (!exit_hook_set) {
      // The tool may end the process itself; the trace is kept all the same.
      atexit(CloseTrace);
      exit_hook_set = true;
    }
  }
  return true;
}

void SetRecording(bool on) { Card().recording = on; }

const std::vector<Call>& Calls(void) { return Card().calls; }

// Some fields serve several calls: size is printed as the index for SetupDiEnumDeviceInterfaces,
// and attributes as the flags for SetupDiGetClassDevsA. A call without a branch here shows its
// name, target and result alone.
std::string FormatCall(const Call& call) {
  char fields[256];
  if (call.name == "CreateFileA")
    snprintf(fields, sizeof fields, "access=0x%x share=0x%x disposition=%u attributes=0x%x",
             call.access, call.share, call.disposition, call.attributes);
  else if (call.name == "SetFilePointerEx")
    snprintf(fields, sizeof fields, "offset=%" PRId64, call.offset);
  else if (call.name == "ReadFile" || call.name == "WriteFile" ||
           call.name == "SetupDiGetDeviceInterfaceDetailA")
    snprintf(fields, sizeof fields, "size=%" PRIu64 " bytes=%" PRIu64, call.size, call.bytes);
  else if (call.name == "SetupDiEnumDeviceInterfaces")
    snprintf(fields, sizeof fields, "index=%" PRIu64, call.size);
  else if (call.name == "SetupDiGetClassDevsA")
    snprintf(fields, sizeof fields, "flags=0x%x", call.attributes);
  else
    fields[0] = '\0';
  char result[64];
  snprintf(result, sizeof result, "result=%s error=%u", call.ok ? "ok" : "fail", call.error);
  std::string line = call.name + " " + call.target;
  if (fields[0]) line += std::string(" ") + fields;
  return line + " " + result;
}

void Log(const Call& call) {
  CardState& card = Card();
  if (card.recording) card.calls.push_back(call);
  // Each line reaches the file at once: a run may end the process from
  // another thread while a request blocks.
  if (card.trace) {
    fprintf(card.trace, "%s\n", FormatCall(call).c_str());
    fflush(card.trace);
  }
}

// `error` counts on failure only: a success records 0 and leaves the last error as it was.
int Finish(Call& call, bool ok, uint32_t error) {
  call.ok = ok;
  call.error = ok ? 0 : error;
  if (Logging()) Log(call);
  if (!ok) SetLastError(error);
  return ok ? TRUE : FALSE;
}

// With latency_us 10 and rate_mbps 1000, 4096 bytes take 10000 + 4096 = 14096 ns; a rate of 0
// leaves the latency as the whole cost.
void SpendLinkTime(uint64_t bytes) {
  const CardConfig& config = Card().config;
  if (!config.link) return;
  double ns = config.latency_us * 1000.0;
  if (config.rate_mbps > 0) ns += (double)bytes * 1000.0 / config.rate_mbps;
  // A slow enough link reaches the counter's largest value: time stops
  // there rather than wrap to the past.
  int64_t step = ns < 9.2e18 ? (int64_t)llround(ns) : INT64_MAX;
  int64_t& now = Card().now_ns;
  // Tested by subtraction, since now + step could itself overflow.
  now = step > INT64_MAX - now ? INT64_MAX : now + step;
}

std::vector<uint8_t> NodeContents(uint32_t device, const std::string& node) {
  CardState& card = Card();
  if (device >= card.devices.size()) return {};
  for (int i = 0; i < kNodeCount; i++) {
    if (node != kNodeNames[i]) continue;
    const NodeState& state = card.devices[device].nodes[i];
    if (kNodes[i].kind == NodeKind::kMemory) {
      // Memory is made on first use, so an untouched node answers with zeros of its full size,
      // 65536 of them for the first node.
      if (state.memory.empty()) return std::vector<uint8_t>(kNodes[i].size, 0);
      return state.memory;
    }
    return state.taken;
  }
  return {};
}

int OpenHandles(void) {
  int open = 0;
  for (const Handle& handle : Card().handles) open += handle.in_use;
  return open;
}

int OpenDeviceInfoSets(void) { return (int)Card().sets.size(); }

}  // namespace sim
