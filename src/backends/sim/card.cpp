#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "backends/sim/card_state.h"
#include "core/pci_link.h"
#include "sys/sys.h"

namespace sim {

// In the order of kNodeTable.
const NodeSpec kNodes[kNodeTableSize] = {
    {NodeKind::kMemory, 64u << 10},  // control
    {NodeKind::kMemory, 1u << 20},   // user
    {NodeKind::kSink, 0},            // h2c_0 .. h2c_3
    {NodeKind::kSink, 0},           {NodeKind::kSink, 0},   {NodeKind::kSink, 0},
    {NodeKind::kSource, 0},  // c2h_0 .. c2h_3
    {NodeKind::kSource, 0},         {NodeKind::kSource, 0}, {NodeKind::kSource, 0},
};

const std::string& ClassText(void) {
  static const std::string text = [] {
    const GUID& g = kDeviceInterfaceClass;
    char formatted[64];
    snprintf(formatted, sizeof formatted, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
             (unsigned)g.data1, (unsigned)g.data2, (unsigned)g.data3, (unsigned)g.data4[0],
             (unsigned)g.data4[1], (unsigned)g.data4[2], (unsigned)g.data4[3], (unsigned)g.data4[4],
             (unsigned)g.data4[5], (unsigned)g.data4[6], (unsigned)g.data4[7]);
    return std::string(formatted);
  }();
  return text;
}

namespace {

// \\?\sim#kdma#<index>#{class}, padded before the class to `length`.
std::string PathOf(uint32_t device, uint32_t length) {
  std::string head = "\\\\?\\sim#kdma#" + std::to_string(device);
  std::string tail = "#" + ClassText();
  if (head.size() + tail.size() < length) head.append(length - head.size() - tail.size(), '_');
  return head + tail;
}

// Bumped by Reset and Configure: a thread's simulated clock from an earlier
// run starts again at 0. Outside CardState so that the clock, read every
// round of a long loop, costs no call to find the card.
std::atomic<uint64_t> run_generation{1};

// Each thread's simulated time, tagged with the run it belongs to, in
// ticks of kTicksPerSecond, and the part of a tick its requests took
// beyond it: carried to the next request, so that a run's time is its
// requests' exact sum to within a tick, however short each is.
struct ThreadClock {
  uint64_t generation;
  int64_t now;
  double carried;
};
thread_local ThreadClock thread_clock = {0, 0, 0};

inline ThreadClock& OwnClock(void) {
  uint64_t generation = run_generation.load(std::memory_order_relaxed);
  if (thread_clock.generation != generation) thread_clock = {generation, 0, 0};
  return thread_clock;
}

// A thread that has not started its clock in this run but has cancelled a
// request is reporting on it (the watchdog, an interrupt, giving up on a
// stuck request): it gets the time of the request's thread, which the
// report's figures are measured against, without starting a clock.
int64_t SimulatedNow(void) {
  uint64_t generation = run_generation.load(std::memory_order_relaxed);
  if (thread_clock.generation == generation) return thread_clock.now;
  int64_t blocked;
  if (CancelledRequestTime(generation, &blocked)) return blocked;
  return OwnClock().now;
}

void BuildDevices(CardState& card) {
  for (int n = 0; n < kNodeTableSize; n++) {
    auto found = card.config.nodes.find(kNodeTable[n].name);
    card.node_config[n] = found == card.config.nodes.end() ? NodeConfig() : found->second;
  }
  std::vector<DeviceState> devices(card.config.devices);
  for (uint32_t i = 0; i < card.config.devices; i++)
    devices[i].path = PathOf(i, card.config.path_length);
  card.devices.swap(devices);
  // A node has one handle at most: a slot for each, and the table never
  // grows under a request looking up its handle.
  card.handle_slots = (size_t)card.config.devices * kNodeTableSize;
  card.handles.reset(new Handle[card.handle_slots]);
}

// A well-mixed 64-bit value of `x` (the splitmix64 finalizer): the
// jitter of a request is a function of the seed, the node and its count,
// so each run draws the same whatever its threads do.
uint64_t Mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// The latency tail's share of one request on the handle's node, in
// microseconds; the node's state is its thread's, as the request's.
double TailUs(const CardConfig& config, const Handle& handle, NodeState& state) {
  double us = 0;
  if (config.jitter_us > 0) {
    uint64_t key = Mix(config.seed ^ Mix(((uint64_t)handle.device << 8 | (uint64_t)handle.node) ^
                                         Mix(state.requests)));
    us += config.jitter_us * (double)(key >> 11) * 0x1.0p-53;
  }
  // Owed in even steps rather than drawn: a fraction P of any stretch of
  // requests is slow, so a short run's percentiles show it too.
  state.tail_owed += config.tail_fraction;
  if (config.tail_fraction > 0 && state.tail_owed >= 1 - 1e-9) {
    state.tail_owed -= 1;
    us += config.tail_us;
  }
  if (state.fresh) us += config.first_us;
  state.fresh = false;
  state.requests++;
  return us;
}

bool exit_hook_set = false;

thread_local DWORD last_error = 0;

}  // namespace

DWORD GetLastError(void) { return last_error; }

void SetLastError(DWORD code) { last_error = code; }

int64_t Counter(void) {
  if (Card().config.link) return SimulatedNow();
  // Off the simulated link, the system's clock in the same unit; the part
  // below a second in a double, as its ticks times the card's would not fit.
  int64_t now = SysCounter(), frequency = SysCounterFrequency();
  if (frequency > 0 && kTicksPerSecond % frequency == 0) return now * (kTicksPerSecond / frequency);
  if (frequency <= 0) frequency = 1;
  return now / frequency * kTicksPerSecond +
         (int64_t)((double)(now % frequency) * (double)kTicksPerSecond / (double)frequency);
}

uint64_t HostBufferLimit(void) { return Card().config.alloc_limit; }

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
  std::lock_guard<std::mutex> held(card.log_lock);
  if (card.trace) fclose(card.trace);
  card.trace = nullptr;
  card.logging.store(card.recording);
}

namespace {

// On simulated time, a card whose options give no request time of its own
// (--first-us alone, --latency-us 0, --jitter-us 0, --tail P:0, no --rate
// nor --link) would make each request a tick, and a run of some
// milliseconds take billions of them: it moves bytes at the rate of its
// link (--pcie, 8 GT/s x8 by default: 7876.9 MB/s) instead.
double RateOf(const CardConfig& config) {
  if (config.rate_mbps > 0 || !config.link) return config.rate_mbps;
  const bool tail = config.tail_fraction > 0 && config.tail_us > 0;
  if (config.link_mbps > 0 || config.latency_us > 0 || config.jitter_us > 0 || tail) return 0;
  return LinkLimitMBps(config.link_gts, config.link_width);
}

}  // namespace

void Reset(void) {
  CloseTrace();
  ReleaseMemoryDir();
  CardState& card = Card();
  card.config = CardConfig();
  card.rate_mbps = 0;
  BuildDevices(card);
  {
    std::lock_guard<std::mutex> held(card.sets_lock);
    card.sets.clear();
  }
  {
    std::lock_guard<std::mutex> held(card.log_lock);
    card.recording = false;
    card.logging.store(false);
    card.calls.clear();
  }
  ResetLoopbacks();
  run_generation.fetch_add(1);
  card.heap_fault = false;
}

bool Configure(const CardConfig& config, std::string* error) {
  Reset();
  CardState& card = Card();
  card.config = config;
  card.rate_mbps = RateOf(config);
  BuildDevices(card);
  if (!PrepareMemoryDir(error)) return false;
  if (!config.trace_file.empty()) {
    std::lock_guard<std::mutex> held(card.log_lock);
    card.trace = fopen(config.trace_file.c_str(), "a");
    if (!card.trace) {
      *error = "kdma_sim: cannot open trace file " + config.trace_file;
      return false;
    }
    card.logging.store(true);
    if (!exit_hook_set) {
      // The tool may end the process itself; the trace is kept all the same.
      atexit(CloseTrace);
      exit_hook_set = true;
    }
  }
  return true;
}

void SetRecording(bool on) {
  CardState& card = Card();
  std::lock_guard<std::mutex> held(card.log_lock);
  card.recording = on;
  card.logging.store(on || card.trace);
}

const std::vector<Call>& Calls(void) { return Card().calls; }

std::string FormatCall(const Call& call) {
  char fields[256];
  if (call.name == "CreateFileA")
    snprintf(fields, sizeof fields, "access=0x%x share=0x%x disposition=%u attributes=0x%x",
             call.access, call.share, call.disposition, call.attributes);
  else if (call.name == "SetFilePointerEx")
    snprintf(fields, sizeof fields, "offset=%" PRId64, call.offset);
  else if (call.positioned)
    // A memory node's request at its position: a register's width and
    // address show in its line.
    snprintf(fields, sizeof fields, "size=%" PRIu64 " at=%" PRId64 " bytes=%" PRIu64, call.size,
             call.offset, call.bytes);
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
  // One call at a time: each is recorded once and each trace line is whole.
  std::lock_guard<std::mutex> held(card.log_lock);
  if (card.recording) card.calls.push_back(call);
  // Each line reaches the file at once: a run may end the process from
  // another thread while a request blocks.
  if (card.trace) {
    fprintf(card.trace, "%s\n", FormatCall(call).c_str());
    fflush(card.trace);
  }
}

int Finish(Call& call, bool ok, uint32_t error) {
  call.ok = ok;
  call.error = ok ? 0 : error;
  if (Logging()) Log(call);
  if (!ok) SetLastError(error);
  return ok ? TRUE : FALSE;
}

uint64_t RunGeneration(void) { return run_generation.load(std::memory_order_relaxed); }

int64_t ThreadTime(void) { return OwnClock().now; }

namespace {

// Off the simulated link a card's channels still move no more than its PCI
// link carries (--pcie): without it they would run at the host's memory
// speed, some times the link they are said to be on. The bytes of a
// thread's requests are owed to the link; once they are worth kPaceCheckNs
// of it, the thread waits for the link to have carried them, so that small
// requests cost no clock read each. A thread slower than the link owes
// nothing: its time already went by.
constexpr double kPaceCheckNs = 20000;

struct HostPace {
  int64_t due_ns = 0;  // when the link will have carried what the thread moved
  uint64_t owed = 0;   // bytes since the last look at the clock
};

void PaceOnHostClock(uint64_t bytes, const Handle& handle) {
  const CardConfig& config = Card().config;
  if (kNodes[handle.node].kind == NodeKind::kMemory) return;
  const double mbps = LinkLimitMBps(config.link_gts, config.link_width);
  if (mbps <= 0) return;
  thread_local HostPace pace;
  pace.owed += bytes;
  const double ns = (double)pace.owed * 1e3 / mbps;
  if (ns < kPaceCheckNs) return;
  pace.owed = 0;
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  const int64_t due = pace.due_ns + (int64_t)ns;
  if (due <= now) {
    pace.due_ns = now;
    return;
  }
  std::this_thread::sleep_for(std::chrono::nanoseconds(due - now));
  // A sleep overshoots its time, on a busy host by much: the next bytes
  // are owed from the wake, never from the time asked for, or they would
  // catch up and a window of the run would go faster than the link.
  pace.due_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count();
}

}  // namespace

void SpendLinkTime(uint64_t bytes, const Handle& handle) {
  CardState& card = Card();
  const CardConfig& config = card.config;
  if (!config.link) {
    PaceOnHostClock(bytes, handle);
    return;
  }
  double us = config.latency_us;
  if (config.tail) us += TailUs(config, handle, card.devices[handle.device].nodes[handle.node]);
  double rate = card.rate_mbps;
  const NodeKind kind = kNodes[handle.node].kind;
  if (config.link_mbps > 0 && kind != NodeKind::kMemory) {
    // The direction's bandwidth, split evenly among its open channels; this
    // request's own is one of them.
    uint32_t open = card.devices[handle.device].open_channels[DirectionOf(handle.node)].load(
        std::memory_order_relaxed);
    double share = config.link_mbps / (open > 0 ? open : 1);
    if (rate <= 0 || share < rate) rate = share;
  }
  // Each part in ticks, so that a whole number of them (a latency, bytes
  // at a rate that divides 10^6) adds up without a rounding.
  const double ticks_per_us = (double)kTicksPerSecond / 1e6;
  double ticks = us * ticks_per_us;
  if (rate > 0) ticks += (double)bytes * ticks_per_us / rate;
  ThreadClock& clock = OwnClock();
  double owed = ticks + clock.carried;
  // Every request takes time: one that the card's options make shorter
  // than a tick (none but an empty one with no latency) takes a tick.
  int64_t step = 1;
  clock.carried = 0;
  if (owed >= 1) {
    double whole = std::floor(owed);
    step = whole < 9.2e18 ? (int64_t)whole : INT64_MAX;
    clock.carried = owed - whole;
  }
  // The options keep a run far from the clock's end (kTicksPerSecond);
  // one that gets there all the same stops there rather than wrap to the
  // past.
  clock.now = step > INT64_MAX - clock.now ? INT64_MAX : clock.now + step;
}

bool AdvanceClock(int64_t ticks) {
  if (!Card().config.link) return false;
  ThreadClock& clock = OwnClock();
  if (ticks > 0) clock.now = ticks > INT64_MAX - clock.now ? INT64_MAX : clock.now + ticks;
  return true;
}

std::vector<uint8_t> NodeContents(uint32_t device, const std::string& node) {
  CardState& card = Card();
  if (device >= card.devices.size()) return {};
  for (int i = 0; i < kNodeTableSize; i++) {
    if (node != kNodeTable[i].name) continue;
    const NodeState& state = card.devices[device].nodes[i];
    if (kNodes[i].kind == NodeKind::kMemory) {
      if (state.memory.empty()) return std::vector<uint8_t>(kNodes[i].size, 0);
      return state.memory;
    }
    return state.taken;
  }
  return {};
}

int OpenHandles(void) {
  CardState& card = Card();
  std::lock_guard<std::mutex> held(card.open_lock);
  int open = 0;
  for (size_t slot = 0; slot < card.handle_slots; slot++) open += card.handles[slot].in_use;
  return open;
}

int OpenDeviceInfoSets(void) {
  CardState& card = Card();
  std::lock_guard<std::mutex> held(card.sets_lock);
  return (int)card.sets.size();
}

}  // namespace sim
