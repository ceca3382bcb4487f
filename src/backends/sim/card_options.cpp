// The card options of kdma_sim.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backends/sim/card_state.h"
#include "core/ascii.h"

namespace sim {
namespace {

// A whole unsigned number, decimal or 0x-hex, within `max`.
bool ParseCount(const std::string& text, uint64_t max, uint64_t* value) {
  // strtoull takes a sign and wraps a negative number: "-1" would come back as
  // 18446744073709551615 with no error. An empty text would pass the end test below as 0.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  // strtoull leaves errno alone when it succeeds, so a value left by an earlier call would look
  // like a failure here.
  errno = 0;
  char* end = nullptr;
  unsigned long long parsed = strtoull(text.c_str(), &end, 0);
  // Past 64 bits strtoull returns the largest value, which a `max` of UINT64_MAX would let
  // through; errno alone tells that case. The end test refuses a tail, as in "16k".
  if (errno != 0 || *end != '\0' || parsed > max) return false;
  *value = parsed;
  // *value is written on success alone. Seed and Aer rely on it, passing fields of the
  // configuration directly.
  return true;
}

// A real number from `low` to `high`.
bool ParseReal(const std::string& text, double low, double high, double* value) {
  // Without this an empty text would count as 0: strtod converts nothing and leaves `end` on the
  // terminator.
  if (text.empty()) return false;
  char* end = nullptr;
  double parsed = strtod(text.c_str(), &end);
  // The range is asked in the positive and negated because strtod also reads "nan", which fails
  // both comparisons and so is refused; `parsed < low || parsed > high` would accept it. "inf" and
  // an overflowing "1e999" fall above `high`, so errno is not needed.
  if (*end != '\0' || !(parsed >= low && parsed <= high)) return false;
  *value = parsed;
  return true;
}

// The simulated link's bounds, which keep a run's simulated time within the
// clock's range (kTicksPerSecond): at the fastest rate a byte takes a tick,
// so each request's time is counted to the tick; at the slowest, the
// largest request (4 GiB) with the longest delays takes under 12 hours, so
// that the clock's 106 days hold over 200 of them; and a run ends there only
// after moving 9.2 * 10^12 bytes per MB/s or, at the longest delays, after
// 3 million requests.
constexpr double kSlowestMBps = 0.1;
constexpr double kFastestMBps = 1e6;
// It holds for each delay option by itself: SpendLinkTime and TailUs add latency, jitter, tail and
// first-request delay, so one request can owe about four seconds beyond its bytes.
constexpr double kLongestUs = 1e6;
// The ranges as the error messages give them. They repeat the constants above, as do Tail's
// message and the help texts, so a changed bound has to be changed in each place.
constexpr char kRateRange[] = "MB/s from 0.1 to 1000000";
constexpr char kDelayRange[] = "microseconds from 0 to 1000000";

bool ParseRate(const std::string& text, double* value) {
  return ParseReal(text, kSlowestMBps, kFastestMBps, value);
}

bool ParseDelay(const std::string& text, double* value) {
  return ParseReal(text, 0, kLongestUs, value);
}

// A node of the card, in any case; *name in the contract's lower case.
bool ParseNodeName(const std::string& text, std::string* name) {
  // The name is stored in the table's spelling because BuildDevices finds a node's configuration
  // by kNodeTable's name: a "C2H_0" kept as typed would never be found, and the node would run
  // with the defaults.
  const NodeInfo* node = FindNodeInfo(text.c_str(), true);
  if (node) *name = node->name;
  return node != nullptr;
}

// NODE=REST
bool SplitNode(const std::string& value, std::string* node, std::string* rest) {
  // The first '=' divides: "c2h_0=4096,e5" gives the node c2h_0 and the rest "4096,e5". The rest
  // is handed back unchecked, for the caller to parse.
  size_t equals = value.find('=');
  if (equals == std::string::npos) return false;
  *rest = value.substr(equals + 1);
  return ParseNodeName(value.substr(0, equals), node);
}

// k,eCODE,... : k = at most k bytes, eCODE = fails with CODE.
bool ParseCompletions(const std::string& list, std::vector<Completion>* completions) {
  // "4096,e31,hang" goes in three rounds: "4096" from 0 to the comma at 4, "e31" from 5 to the
  // comma at 8, and "hang" from 9, where no comma follows and the list ends.
  size_t start = 0;
  while (true) {
    size_t comma = list.find(',', start);
    std::string item =
        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    Completion completion;
    uint64_t number;
    if (item == "hang") {
      completion.block = Completion::Block::kHang;
    } else if (item == "stuck") {
      completion.block = Completion::Block::kStuck;
    } else if (!item.empty() && item[0] == 'e') {
      // Zero is the Win32 code for success, so it cannot stand for a failure. A bare "e" leaves an
      // empty number, which ParseCount refuses.
      if (!ParseCount(item.substr(1), UINT32_MAX, &number) || number == 0) return false;
      completion.fail = true;
      completion.error = (uint32_t)number;
    } else {
      // An empty item ends up here and is refused, so "1,,2" and a trailing comma are errors
      // rather than skipped.
      if (!ParseCount(item, UINT32_MAX, &number)) return false;
      completion.bytes = number;
    }
    // Items are appended as they are read, so a list that is bad further on leaves its first items
    // behind. SetUpFromOptions then drops the whole configuration without applying it.
    completions->push_back(completion);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// Returns false so that an option's function can report and give up in one statement: `--devices
// x` prints "bad card option --devices x: expected a count up to 1024".
bool Bad(std::string* error, const std::string& option, const std::string& value,
         const char* expected) {
  *error = "kdma_sim: bad card option " + option + " " + value + ": expected " + expected;
  return false;
}

// What an option does to the card. `value` is empty for an option without
// one; false with *error when the value is bad.
typedef bool (*ApplyOption)(const std::string& option, const std::string& value, CardConfig* config,
                            std::string* error);

bool Devices(const std::string& option, const std::string& value, CardConfig* config,
             std::string* error) {
  uint64_t number = 0;
  // BuildDevices sizes the device list and the handle table by this number, so the limit also
  // bounds their memory. With 0 both are empty.
  if (!ParseCount(value, 1024, &number)) return Bad(error, option, value, "a count up to 1024");
  config->devices = (uint32_t)number;
  return true;
}

// The parameters stay in the signature, unnamed, because the table calls each option through the
// one ApplyOption type.
bool NoEnumeration(const std::string&, const std::string&, CardConfig* config, std::string*) {
  config->no_enumeration = true;
  return true;
}

bool EnumFault(const std::string& option, const std::string& value, CardConfig* config,
               std::string* error) {
  size_t colon = value.find(':');
  std::string step = colon == std::string::npos ? "" : value.substr(colon + 1);
  uint64_t device = 0;
  // The colon is tested first, so that the part before it is cut only where there is one. K is not
  // compared with the device count, since a --devices may still follow on the command line.
  if (colon == std::string::npos || !ParseCount(value.substr(0, colon), UINT32_MAX, &device))
    return Bad(error, option, value, "K:length, K:heap or K:detail");
  if (step == "length")
    config->enum_fault_step = EnumStep::kLength;
  else if (step == "heap")
    config->enum_fault_step = EnumStep::kHeap;
  else if (step == "detail")
    config->enum_fault_step = EnumStep::kDetail;
  else
    return Bad(error, option, value, "K:length, K:heap or K:detail");
  config->enum_fault_device = (uint32_t)device;
  return true;
}

bool PathLength(const std::string& option, const std::string& value, CardConfig* config,
                std::string* error) {
  uint64_t number = 0;
  if (!ParseCount(value, 4096, &number)) return Bad(error, option, value, "a length up to 4096");
  // A least length, not an exact one: PathOf pads shorter paths and cuts none. Device 0's path has
  // 53 characters of its own, so 60 adds seven underscores before the class and 40 changes
  // nothing.
  config->path_length = (uint32_t)number;
  return true;
}

// NODE=LIST, appended to the node's script of reads or of writes.
bool Script(const std::string& option, const std::string& value, bool reads, CardConfig* config,
            std::string* error) {
  std::string node, rest;
  if (!SplitNode(value, &node, &rest))
    return Bad(error, option, value, "NODE=LIST with a node of the card");
  // The entry is made on first use and found again later, so a second --reads for the same node
  // lengthens its script instead of replacing it.
  NodeConfig& target = config->nodes[node];
  if (!ParseCompletions(rest, reads ? &target.reads : &target.writes))
    return Bad(error, option, value, "NODE=LIST of byte counts, eCODE, hang and stuck");
  return true;
}

bool Reads(const std::string& option, const std::string& value, CardConfig* config,
           std::string* error) {
  return Script(option, value, true, config, error);
}

bool Writes(const std::string& option, const std::string& value, CardConfig* config,
            std::string* error) {
  return Script(option, value, false, config, error);
}

// NODE=CODE with a nonzero code.
bool NodeCode(const std::string& option, const std::string& value, std::string* node,
              uint32_t* code, std::string* error) {
  std::string rest;
  uint64_t number = 0;
  // Needs both halves to parse before *code is written; zero is refused because as a Win32 code it
  // means success.
  if (!SplitNode(value, node, &rest) || !ParseCount(rest, UINT32_MAX, &number) || number == 0)
    return Bad(error, option, value, "NODE=CODE with a nonzero code");
  *code = (uint32_t)number;
  return true;
}

bool OpenError(const std::string& option, const std::string& value, CardConfig* config,
               std::string* error) {
  std::string node;
  uint32_t code = 0;
  if (!NodeCode(option, value, &node, &code, error)) return false;
  // Given twice for one node, the later code replaces the earlier, unlike the scripts of --reads
  // and --writes, which grow.
  config->nodes[node].open_error = code;
  return true;
}

// NODE=hang or NODE=stuck: the open blocks as such a request does.
bool OpenStall(const std::string& option, const std::string& value, CardConfig* config,
               std::string* error) {
  std::string node, kind;
  if (!SplitNode(value, &node, &kind) || (kind != "hang" && kind != "stuck"))
    return Bad(error, option, value, "NODE=hang or NODE=stuck");
  config->nodes[node].open_block =
      kind == "hang" ? Completion::Block::kHang : Completion::Block::kStuck;
  return true;
}

bool SeekError(const std::string& option, const std::string& value, CardConfig* config,
               std::string* error) {
  std::string node;
  uint32_t code = 0;
  if (!NodeCode(option, value, &node, &code, error)) return false;
  config->nodes[node].seek_error = code;
  return true;
}

bool Packet(const std::string& option, const std::string& value, CardConfig* config,
            std::string* error) {
  std::string node, rest;
  uint64_t size = 0;
  if (!SplitNode(value, &node, &rest) || !ParseCount(rest, UINT64_MAX, &size) || size == 0)
    return Bad(error, option, value, "NODE=P with a packet size above 0");
  config->nodes[node].packet = size;
  return true;
}

bool Corrupt(const std::string& option, const std::string& value, CardConfig* config,
             std::string* error) {
  // The value is cut at the colon first and its left part at the '=': "c2h_0=16:255" gives node
  // c2h_0, offset 16 and byte 255.
  size_t colon = value.find(':');
  std::string node, rest;
  uint64_t offset = 0, byte = 0;
  // The colon has to be tested before the last ParseCount: without one, colon + 1 wraps to 0 and
  // the whole text would be parsed as the byte.
  if (!SplitNode(value.substr(0, colon), &node, &rest) || colon == std::string::npos ||
      !ParseCount(rest, UINT64_MAX, &offset) || !ParseCount(value.substr(colon + 1), 255, &byte))
    return Bad(error, option, value, "NODE=OFFSET:VALUE with a byte value");
  // Appended, so that repeated options corrupt several offsets of one node.
  config->nodes[node].corrupt.push_back({offset, (uint8_t)byte});
  return true;
}

// Set at up to 1000 s of simulated time: far inside the clock's range.
constexpr double kLatestRegisterUs = 1e9;

// NODE=OFFSET:VALUE[@US] on a memory node: a word of 4 bytes, or of 8 for
// a value that needs them.
bool Register(const std::string& option, const std::string& value, CardConfig* config,
              std::string* error) {
  const char* expected =
      "NODE=OFFSET:VALUE[@US] on a memory node, a value of up to 64 bits and microseconds from 0 "
      "to 1000000000";
  std::string node, rest;
  if (!SplitNode(value, &node, &rest)) return Bad(error, option, value, expected);
  const NodeInfo* info = FindNodeInfo(node.c_str(), true);
  size_t colon = rest.find(':');
  size_t at = rest.find('@');
  if (!info || info->kind != ::NodeKind::kMemory || colon == std::string::npos)
    return Bad(error, option, value, expected);
  RegisterValue word;
  const std::string number = rest.substr(colon + 1, at == std::string::npos ? at : at - colon - 1);
  if (!ParseCount(rest.substr(0, colon), UINT64_MAX, &word.offset) ||
      !ParseCount(number, UINT64_MAX, &word.value) ||
      (at != std::string::npos &&
       !ParseReal(rest.substr(at + 1), 0, kLatestRegisterUs, &word.at_us)))
    return Bad(error, option, value, expected);
  word.width = word.value > UINT32_MAX ? 8 : 4;
  config->nodes[node].registers.push_back(word);
  // The moment is on the card's clock, which is then simulated.
  config->link = true;
  return true;
}

bool Continue(const std::string& option, const std::string& value, CardConfig* config,
              std::string* error) {
  const NodeInfo* node = FindNodeInfo(value.c_str(), true);
  if (!IsReadChannel(node)) return Bad(error, option, value, "a c2h node of the card");
  config->nodes[node->name].continues = true;
  return true;
}

// A driver that never pends a request: overlapped ones complete in their
// call, one after another on the clock of the thread that makes them.
bool NoPend(const std::string& option, const std::string& value, CardConfig* config,
            std::string* error) {
  const NodeInfo* node = FindNodeInfo(value.c_str(), true);
  if (!node) return Bad(error, option, value, "a node of the card");
  config->nodes[node->name].completes_in_call = true;
  return true;
}

bool Rate(const std::string& option, const std::string& value, CardConfig* config,
          std::string* error) {
  if (!ParseRate(value, &config->rate_mbps)) return Bad(error, option, value, kRateRange);
  // Puts the run on simulated time: Counter then returns the thread's simulated clock, and
  // SpendLinkTime, which does nothing without this flag, charges each request. At 1000 MB/s, 4096
  // bytes cost 4.096 us.
  config->link = true;
  return true;
}

bool LatencyUs(const std::string& option, const std::string& value, CardConfig* config,
               std::string* error) {
  double latency = 0;
  if (!ParseDelay(value, &latency)) return Bad(error, option, value, kDelayRange);
  config->latency_us = latency;
  // Set for a latency of 0 too, so `--latency-us 0` still moves the run to the simulated clock.
  config->link = true;
  return true;
}

// A share of the latency tail on simulated time, in microseconds.
bool TailPart(const std::string& option, const std::string& value, double* us, CardConfig* config,
              std::string* error) {
  if (!ParseDelay(value, us)) return Bad(error, option, value, kDelayRange);
  // SpendLinkTime asks TailUs for a request's extra delay only under this flag; without it the
  // value just stored would have no effect. `link` is needed as well, since the delays exist on
  // simulated time alone.
  config->tail = true;
  config->link = true;
  return true;
}

bool JitterUs(const std::string& option, const std::string& value, CardConfig* config,
              std::string* error) {
  return TailPart(option, value, &config->jitter_us, config, error);
}

bool FirstUs(const std::string& option, const std::string& value, CardConfig* config,
             std::string* error) {
  return TailPart(option, value, &config->first_us, config, error);
}

bool Tail(const std::string& option, const std::string& value, CardConfig* config,
          std::string* error) {
  size_t colon = value.find(':');
  double fraction = 0, us = 0;
  const char* expected = "P:US, a fraction from 0 to 1 and microseconds from 0 to 1000000";
  // Both numbers go to locals first, so the configuration changes only when the pair is whole.
  // With "0.25:100", TailUs adds 100 us to one request in four of each node.
  if (colon == std::string::npos || !ParseReal(value.substr(0, colon), 0, 1, &fraction) ||
      !ParseDelay(value.substr(colon + 1), &us))
    return Bad(error, option, value, expected);
  config->tail_fraction = fraction;
  config->tail_us = us;
  config->tail = true;
  config->link = true;
  return true;
}

bool Seed(const std::string& option, const std::string& value, CardConfig* config,
          std::string* error) {
  // Sets neither `link` nor `tail`: TailUs reads the seed only where --jitter-us gave a delay, so
  // a seed by itself leaves the run on the system's clock.
  if (!ParseCount(value, UINT64_MAX, &config->seed))
    return Bad(error, option, value, "a whole number (0x hex allowed)");
  return true;
}

bool Link(const std::string& option, const std::string& value, CardConfig* config,
          std::string* error) {
  // SpendLinkTime divides this among the direction's open channels and takes the lower of that
  // share and --rate: 8000 over four channels is 2000 each, or 1500 with `--rate 1500`. Memory
  // nodes are not held to it.
  if (!ParseRate(value, &config->link_mbps)) return Bad(error, option, value, kRateRange);
  config->link = true;
  return true;
}

bool AllocLimit(const std::string& option, const std::string& value, CardConfig* config,
                std::string* error) {
  uint64_t limit = 0;
  if (!ParseCount(value, UINT64_MAX, &limit)) return Bad(error, option, value, "a byte count");
  config->alloc_limit = limit;
  return true;
}

bool Trace(const std::string& option, const std::string& value, CardConfig* config,
           std::string* error) {
  if (value.empty()) return Bad(error, option, value, "a file name");
  // Only the name is kept here. Configure opens the file, for appending, once the whole command
  // line has parsed, so a later bad option leaves no file behind.
  config->trace_file = value;
  return true;
}

bool MemoryDir(const std::string& option, const std::string& value, CardConfig* config,
               std::string* error) {
  if (value.empty()) return Bad(error, option, value, "a folder");
  config->memory_dir = value;
  return true;
}

bool IsChannelOf(const std::string& node, const char* prefix) {
  // Compares exactly four characters, so `prefix` has to be four long, and in lower case as
  // ParseNodeName stores the names.
  return node.compare(0, 4, prefix) == 0;
}

bool Loopback(const std::string& option, const std::string& value, CardConfig* config,
              std::string* error) {
  std::string h2c, c2h;
  const char* expected = "H2C=C2H, an h2c node and a c2h node, each in one loopback";
  // SplitNode checks the left node only and leaves the right one as typed in `c2h`, which
  // ParseNodeName then replaces with its lower-case name: "H2C_0=C2H_1" becomes h2c_0 and c2h_1.
  // The prefixes are tested last, on those names, and refuse a pair given the wrong way round.
  if (!SplitNode(value, &h2c, &c2h) || !ParseNodeName(c2h, &c2h) || !IsChannelOf(h2c, "h2c_") ||
      !IsChannelOf(c2h, "c2h_"))
    return Bad(error, option, value, expected);
  // The pairs are keyed by their h2c node, so a lookup would miss a c2h node already fed by
  // another; the scan compares both ends. Repeating the same pair is refused too.
  for (const auto& pair : config->loopbacks)
    if (pair.first == h2c || pair.second == c2h) return Bad(error, option, value, expected);
  config->loopbacks[h2c] = c2h;
  return true;
}

bool LoopbackDepth(const std::string& option, const std::string& value, CardConfig* config,
                   std::string* error) {
  uint64_t depth = 0;
  // A buffer of 0 bytes would be full and empty at once, and both sides would wait for each other.
  if (!ParseCount(value, 1ull << 32, &depth) || depth == 0)
    return Bad(error, option, value, "a byte count from 1 to 4Gi");
  config->loopback_depth = depth;
  return true;
}

// SPEED:WIDTH, a lane rate in GT/s the system names and a width of 1 to 32.
bool ParseLinkValue(const std::string& value, double* gts, uint32_t* width) {
  size_t colon = value.find(':');
  uint64_t lanes = 0;
  double speed = 0;
  if (colon == std::string::npos || !ParseReal(value.substr(0, colon), 2.5, 64, &speed) ||
      !ParseCount(value.substr(colon + 1), 32, &lanes) || lanes == 0)
    return false;
  // Comparing doubles for equality works here because each of these speeds is exact in binary, so
  // "8" and "8.0" both match. A speed between two of them, such as 10, is within the range above
  // and refused here.
  for (double known : {2.5, 5.0, 8.0, 16.0, 32.0, 64.0})
    if (speed == known) {
      *gts = speed;
      *width = (uint32_t)lanes;
      return true;
    }
  return false;
}

bool Pcie(const std::string& option, const std::string& value, CardConfig* config,
          std::string* error) {
  // Serves both --pcie and --pcie-max and tells them apart by the option's name, which has to stay
  // as spelled in kCardOptions.
  const bool max = option == "--pcie-max";
  if (!ParseLinkValue(value, max ? &config->max_link_gts : &config->link_gts,
                      max ? &config->max_link_width : &config->link_width))
    return Bad(error, option, value,
               "SPEED:WIDTH, SPEED 2.5, 5, 8, 16, 32 or 64 (GT/s) and WIDTH 1 to 32 lanes");
  return true;
}

bool AllOnes(const std::string&, const std::string&, CardConfig* config, std::string*) {
  config->all_ones = true;
  return true;
}

bool NumaNode(const std::string& option, const std::string& value, CardConfig* config,
              std::string* error) {
  uint64_t node = 0;
  if (!ParseCount(value, 1023, &node)) return Bad(error, option, value, "a node from 0 to 1023");
  config->numa_node = (int)node;
  return true;
}

bool Aer(const std::string& option, const std::string& value, CardConfig* config,
         std::string* error) {
  size_t first = value.find(':');
  size_t second = first == std::string::npos ? first : value.find(':', first + 1);
  // "2:1:0" has its colons at 1 and 3, so the middle count is the one character from 2. Without a
  // second colon nothing is parsed; a fourth count stays in the last part and ParseCount refuses
  // it there.
  if (second == std::string::npos ||
      !ParseCount(value.substr(0, first), UINT64_MAX, &config->correctable_errors) ||
      !ParseCount(value.substr(first + 1, second - first - 1), UINT64_MAX,
                  &config->nonfatal_errors) ||
      !ParseCount(value.substr(second + 1), UINT64_MAX, &config->fatal_errors))
    return Bad(error, option, value, "CORRECTABLE:NONFATAL:FATAL, three counts");
  return true;
}

bool NoMemorySpace(const std::string&, const std::string&, CardConfig* config, std::string*) {
  config->memory_space = false;
  return true;
}

bool NoBusMaster(const std::string&, const std::string&, CardConfig* config, std::string*) {
  config->bus_master = false;
  return true;
}

// KIND or KIND:N: intx, msi (N a power of two to 32) or msix (N 1 to 2048).
bool Interrupts(const std::string& option, const std::string& value, CardConfig* config,
                std::string* error) {
  const char* expected = "intx, msi[:N] (N 1, 2, 4 ... 32) or msix[:N] (N 1 to 2048)";
  size_t colon = value.find(':');
  const std::string kind = value.substr(0, colon);
  uint64_t vectors = kind == "msi" ? 1 : 8;
  if (colon != std::string::npos &&
      (kind == "intx" || !ParseCount(value.substr(colon + 1), kind == "msi" ? 32 : 2048, &vectors)))
    return Bad(error, option, value, expected);
  if ((kind != "intx" && kind != "msi" && kind != "msix") || vectors == 0 ||
      (kind == "msi" && (vectors & (vectors - 1)) != 0))
    return Bad(error, option, value, expected);
  config->interrupts = kind;
  config->interrupt_vectors = (uint32_t)vectors;
  return true;
}

// One row drives both the parser and the help text, so an option accepted by the one is listed by
// the other.
struct CardOption {
  const char* name;
  bool takes_value;  // the next argument, whatever it looks like
  ApplyOption apply;
  const char* value;  // the value's name in the help text
  const char* help;
};

const CardOption kCardOptions[] = {
    {"--devices", true, Devices, "N", "N device interfaces (default 1; 0 allowed)"},
    {"--no-enumeration", false, NoEnumeration, "", "the device enumeration cannot start"},
    {"--enum-fault", true, EnumFault, "K:STEP",
     "at device K, STEP (length, heap or detail) of the path query fails"},
    {"--path-length", true, PathLength, "N", "interface paths padded to N characters"},
    {"--reads", true, Reads, "NODE=LIST",
     "successive reads complete as LIST says, comma-separated: k (at most k bytes), "
     "eCODE (fails with CODE), hang (blocks until cancelled, then fails with 995), stuck "
     "(blocks, ignores the cancel); after the list, in full"},
    {"--writes", true, Writes, "NODE=LIST", "the same for write requests"},
    {"--open-error", true, OpenError, "NODE=CODE", "opening NODE fails with CODE"},
    {"--open-stall", true, OpenStall, "NODE=hang|stuck",
     "opening NODE blocks: hang until cancelled (then fails with 995), stuck ignoring the "
     "cancel"},
    {"--seek-error", true, SeekError, "NODE=CODE", "positioning NODE fails with CODE"},
    {"--packet", true, Packet, "NODE=P", "in end-of-packet mode, packets of P bytes"},
    {"--corrupt", true, Corrupt, "NODE=OFFSET:VALUE",
     "the pattern byte at OFFSET of every transfer is VALUE; on a memory node, the byte at "
     "OFFSET reads as VALUE whatever was written"},
    {"--reg", true, Register, "NODE=OFFSET:VALUE[@US]",
     "from US microseconds of simulated time on (default 0), the word at OFFSET of a memory node "
     "reads VALUE (4 bytes, 8 for a value above 32 bits, little-endian); writes still land in "
     "memory; the clock runs on simulated time"},
    {"--continue", true, Continue, "NODE",
     "the c2h node NODE continues its pattern from transfer to transfer: its byte j since the "
     "open is j mod 256 (by default each transfer begins it at 0x00)"},
    {"--no-pend", true, NoPend, "NODE",
     "overlapped requests on NODE complete within their call, as a driver that never pends "
     "them does (by default each pends and completes at its time)"},
    {"--rate", true, Rate, "MBPS",
     "simulated link rate, 0.1 to 1000000; the clock runs on simulated time, in picoseconds, "
     "exact at any rate"},
    {"--latency-us", true, LatencyUs, "US",
     "simulated time of each request beyond its bytes, 0 to 1000000 (so too J and US below)"},
    {"--jitter-us", true, JitterUs, "J",
     "each request takes from 0 to J us more on simulated time, spread evenly, the same on "
     "every run (--seed)"},
    {"--tail", true, Tail, "P:US",
     "a fraction P (0 to 1) of each node's requests, spread evenly through the run, takes US "
     "us more on simulated time"},
    {"--first-us", true, FirstUs, "US",
     "the first request after each open takes US us more on simulated time"},
    {"--seed", true, Seed, "N", "seed of the --jitter-us delays (default 0x6b646d61)"},
    {"--link", true, Link, "MBPS",
     "simulated bandwidth of each direction (c2h reads, h2c writes), shared evenly by that "
     "direction's open channels, each also held to --rate; 0.1 to 1000000; the clock runs on "
     "simulated time"},
    {"--alloc-limit", true, AllocLimit, "BYTES", "host-buffer allocations above BYTES fail"},
    {"--trace", true, Trace, "FILE", "append one line per driver call to FILE"},
    {"--loopback", true, Loopback, "H2C=C2H",
     "what H2C takes, C2H delivers, in order, through a buffer (--loopback-depth): a write "
     "waits while it is full, a read while it is empty, and returns what is there; both "
     "can be cancelled; --corrupt on C2H counts its offset in the stream; a node is in one "
     "loopback at most"},
    {"--loopback-depth", true, LoopbackDepth, "BYTES",
     "the loopback buffer's size (default 1048576)"},
    {"--memory-dir", true, MemoryDir, "DIR",
     "control and user live in files in DIR (made zero-filled when missing), and each "
     "h2c_N appends what it takes to DIR/h2c_N, from run to run"},
    {"--pcie", true, Pcie, "SPEED:WIDTH",
     "the link the card trained to, GT/s per lane and lanes (default 8:8), as the system "
     "reports it; off the simulated link (no --rate, --latency-us or --link), the channels "
     "move no more than it carries"},
    {"--pcie-max", true, Pcie, "SPEED:WIDTH", "the best link the card can do (default --pcie)"},
    {"--all-ones", false, AllOnes, "",
     "every read of every node returns 0xff bytes: a card that dropped off the bus"},
    {"--numa-node", true, NumaNode, "N", "the NUMA node the card is on (default 0)"},
    {"--aer", true, Aer, "C:N:F",
     "the card's error counters: correctable, non-fatal, fatal (default 0:0:0)"},
    {"--no-memory-space", false, NoMemorySpace, "",
     "the configuration space's command register has memory space off"},
    {"--no-bus-master", false, NoBusMaster, "",
     "the configuration space's command register has bus mastering off"},
    {"--interrupts", true, Interrupts, "KIND[:N]",
     "the interrupts its driver enabled: msix (default, 8 vectors), msi, or intx (legacy, "
     "MSI-X offered but left off)"},
};

const CardOption* FindCardOption(const std::string& name) {
  for (const CardOption& option : kCardOptions)
    if (name == option.name) return &option;
  return nullptr;
}

}  // namespace

// Applies the options in command-line order, from `start` to the "--" that must end them;
// *tool_start is then the index after it, which equals argc when nothing follows. On failure
// *config may hold the options applied so far and *tool_start is untouched.
bool ParseCardOptions(int argc, char** argv, int start, CardConfig* config, int* tool_start,
                      std::string* error) {
  for (int i = start; i < argc; i++) {
    std::string option = argv[i];
    if (option == "--") {
      // The card's words as typed, without the "--" and whatever came before `start`.
      config->options.assign(argv + start, argv + i);
      *tool_start = i + 1;
      return true;
    }
    const CardOption* known = FindCardOption(option);
    if (!known) {
      *error = "kdma_sim: unknown card option " + option;
      return false;
    }
    std::string value;
    if (known->takes_value) {
      if (i + 1 >= argc) {
        *error = "kdma_sim: card option " + option + " needs a value";
        return false;
      }
      // Steps past the value, so the loop does not read it as an option. A "--" in this place is
      // the value and ends nothing: `--trace --` still needs another "--" after it.
      value = argv[++i];
    }
    if (!known->apply(option, value, config, error)) return false;
  }
  *error = "kdma_sim: expected -- before the tool's command line";
  return false;
}

void PrintCardOptions(FILE* stream) {
  // Each help text wrapped to the width of a terminal, beside its option.
  const size_t indent = 30, width = 100;
  for (const CardOption& option : kCardOptions) {
    std::string line =
        "  " + std::string(option.name) + (option.takes_value ? " " : "") + option.value;
    // At least one blank follows the option even if it reaches the help column. The longest,
    // "--corrupt NODE=OFFSET:VALUE", takes 29 characters with its margin and just fits the 30.
    line.resize(std::max(line.size() + 1, indent), ' ');
    const std::string help = option.help;
    for (size_t at = 0; at < help.size();) {
      size_t end = help.find(' ', at);
      if (end == std::string::npos) end = help.size();
      std::string word = help.substr(at, end - at);
      // The second test is true once the line holds a word, so a word too long for the column goes
      // on the current line instead of leaving an empty one before it.
      if (line.size() + word.size() > width && line.size() > indent) {
        // Each word brings a blank after it; the one at the line's end is taken off before
        // printing.
        line.pop_back();
        fprintf(stream, "%s\n", line.c_str());
        line.assign(indent, ' ');
      }
      line += word + " ";
      at = end + 1;
    }
    line.pop_back();
    fprintf(stream, "%s\n", line.c_str());
  }
}

bool SetUpFromOptions(int argc, char** argv, int start, int* tool_start, std::string* error) {
  CardConfig config;
  // Configure resets the card in use, so it runs only after the whole line has parsed: a bad
  // option leaves the earlier card as it was. Starting from a new CardConfig keeps options of an
  // earlier setup out.
  return ParseCardOptions(argc, argv, start, &config, tool_start, error) &&
         Configure(config, error);
}

bool SetUpFromOptions(const std::vector<std::string>& card_options, std::string* error) {
  // Copied because the parser takes writable char pointers and needs a closing "--". The pointers
  // are collected after the last push_back, which could move the strings, and `words` outlives the
  // call that uses them.
  std::vector<std::string> words = card_options;
  words.push_back("--");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  // Required by the call and then dropped, as there is no tool command line here.
  int tool_start = 0;
  return SetUpFromOptions((int)argv.size(), argv.data(), 0, &tool_start, error);
}

}  // namespace sim
