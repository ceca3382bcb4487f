// The simulated card and its driver, which the programs reach through the
// sim backend (sim_backend.h). Tests and kdma_sim set the card up through
// this interface and read back what the programs did.
//
// The default card: one device interface with the nodes control (64 KiB)
// and user (1 MiB) as zeroed memory spaces, h2c_0..h2c_3 taking every byte
// written, and c2h_0..c2h_3 delivering the loopback pattern.
#ifndef KDMA_PLATFORM_SIM_SIM_CARD_H
#define KDMA_PLATFORM_SIM_SIM_CARD_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace sim {

// One scripted completion of a read or write request.
struct Completion {
  bool fail = false;
  uint32_t error = 0;  // when fail
  uint64_t bytes = 0;  // at most this many; above the request, reported as is
  // A request that blocks: `hang` until it is cancelled (it then fails with
  // kErrorOperationAborted), `stuck` until the process ends, whatever is
  // asked of it.
  enum class Block { kNone, kHang, kStuck } block = Block::kNone;
};

// A word of a memory node that the card's logic sets (--reg): from `at_us`
// of simulated time on, the `width` bytes at `offset` read as `value`,
// little-endian, whatever was written there; writes still land in memory.
struct RegisterValue {
  uint64_t offset = 0;
  uint32_t width = 4;
  uint64_t value = 0;
  double at_us = 0;
};

struct NodeConfig {
  std::vector<Completion> reads;
  std::vector<Completion> writes;
  uint32_t open_error = 0;                                  // nonzero: opening fails with this code
  Completion::Block open_block = Completion::Block::kNone;  // opening blocks as a request would
  uint32_t seek_error = 0;                            // nonzero: positioning fails with this code
  uint64_t packet = 0;                                // end-of-packet mode: packets of this size
  std::vector<std::pair<uint64_t, uint8_t>> corrupt;  // offset, value
  // In the order given: of those at one offset whose time has come, the
  // last given wins.
  std::vector<RegisterValue> registers;
  // A c2h channel whose pattern runs on from transfer to transfer: its
  // byte j since the open is j mod 256.
  bool continues = false;
  // Requests on a node opened for overlapped requests complete within
  // their call, as a driver that never pends them does.
  bool completes_in_call = false;
};

enum class EnumStep { kNone, kLength, kHeap, kDetail };

struct CardConfig {
  uint32_t devices = 1;
  bool no_enumeration = false;
  uint32_t enum_fault_device = 0;
  EnumStep enum_fault_step = EnumStep::kNone;
  uint32_t path_length = 0;                 // pad every interface path to this length
  std::map<std::string, NodeConfig> nodes;  // by lower-case node name
  // Simulated time: each thread's clock starts at 0 and advances by its own
  // requests, latency_us plus the bytes at rate_mbps; with link_mbps, a
  // c2h read or h2c write moves its bytes at no more than its share of the
  // direction's bandwidth, link_mbps / (channels of that direction open on
  // the device). Memory nodes are not on the link.
  bool link = false;
  double rate_mbps = 0;  // 0: transfers take no time beyond latency (and link)
  double latency_us = 0;
  double link_mbps = 0;  // 0: no shared link
  // A latency tail on simulated time, the same on every run: each request
  // of a node takes up to jitter_us more, spread evenly, drawn from `seed`
  // and the node's count of requests; a fraction tail_fraction of them,
  // spread evenly through the run, tail_us more; the first after each open
  // first_us more. All 0: every request takes the same.
  bool tail = false;  // any of what follows set
  double jitter_us = 0;
  double tail_fraction = 0;
  double tail_us = 0;
  double first_us = 0;
  uint64_t seed = 0x6b646d61;
  uint64_t alloc_limit = UINT64_MAX;  // aligned allocations above fail
  std::string trace_file;
  std::string memory_dir;  // the memory nodes and h2c intake kept in files here
  // Card logic that returns a host-to-card stream on a card-to-host
  // channel: what the h2c node takes, its c2h node delivers, in order,
  // through a buffer of loopback_depth bytes per device. A write waits
  // while the buffer is full and completes once all its bytes are in; a
  // read waits while it is empty and returns what is there, 1 byte or more.
  std::map<std::string, std::string> loopbacks;  // h2c node -> c2h node
  uint64_t loopback_depth = 1ull << 20;
  // What the system would say of the card's PCI function: its link now
  // and at best (GT/s per lane and lanes; max_link_gts 0: the current),
  // its NUMA node and its error counters. A card that dropped off the bus
  // (all_ones) reads 0xff in every byte of every node.
  double link_gts = 8;
  uint32_t link_width = 8;
  double max_link_gts = 0;
  uint32_t max_link_width = 0;
  bool all_ones = false;
  int numa_node = 0;
  uint64_t correctable_errors = 0;
  uint64_t nonfatal_errors = 0;
  uint64_t fatal_errors = 0;
  // Its configuration space: the command register's memory space and bus
  // mastering, and the interrupts its driver enabled ("msix", "msi", or
  // "intx": MSI-X offered but left off), with that many vectors.
  bool memory_space = true;
  bool bus_master = true;
  std::string interrupts = "msix";
  uint32_t interrupt_vectors = 8;
  // The card options this card was set up from, as given (ParseCardOptions
  // keeps them), for the programs' reports; empty for a card configured
  // in code.
  std::vector<std::string> options;
};

// One driver call, as the card saw it.
struct Call {
  std::string name;    // CreateFileA, SetFilePointerEx, ReadFile, ...
  std::string target;  // the path for CreateFileA; the node name after it
  uint32_t access = 0;
  uint32_t share = 0;
  uint32_t disposition = 0;
  uint32_t attributes = 0;
  int64_t offset = 0;       // SetFilePointerEx distance; a memory node's request: its position
  bool positioned = false;  // a request on a memory node, at `offset`
  uint64_t size = 0;        // request size
  uint64_t bytes = 0;       // bytes reported
  bool ok = false;
  uint32_t error = 0;
};

// The default card, no calls recorded, simulated clock and allocation
// limit lifted, trace closed. Reset and Configure are for between runs: no
// request may be in progress on another thread.
//
// While requests run, the card serves several threads at once, a node per
// handle and a handle per thread. With simulated time, the backend's counter
// gives the calling thread's own clock, which starts at 0 at its first use
// after Reset or Configure. A thread that has not used it but has cancelled
// a blocked request reads the time of that request's thread instead: the
// report of a stuck request comes from the thread that gave up on it.
void Reset(void);

// Resets, then sets the card up as `config` says (opens the trace file).
// False with *error when the trace file cannot be opened.
bool Configure(const CardConfig& config, std::string* error);

// Parses card options from argv[start] up to "--"; sets *tool_start to the
// index after "--". False with a one-line *error on a bad option.
bool ParseCardOptions(int argc, char** argv, int start, CardConfig* config, int* tool_start,
                      std::string* error);

// The card as kdma_sim's options describe it: ParseCardOptions from
// argv[start], then Configure. False with a one-line *error.
bool SetUpFromOptions(int argc, char** argv, int start, int* tool_start, std::string* error);
// The same from the card options alone, without the "--" that ends them.
bool SetUpFromOptions(const std::vector<std::string>& card_options, std::string* error);

// The card options with a line of help each.
void PrintCardOptions(FILE* stream);

// Records calls in memory for Calls() (off after Reset), from every thread,
// each call once; read them once the requests are done.
void SetRecording(bool on);
const std::vector<Call>& Calls(void);
std::string FormatCall(const Call& call);

std::string InterfacePath(uint32_t device);

// What the card holds: a memory node's contents, or the bytes written to
// an h2c node (the first 64 MiB of them).
std::vector<uint8_t> NodeContents(uint32_t device, const std::string& node);

// Resources the tool still holds: open node handles, device-information
// sets not destroyed.
int OpenHandles(void);
int OpenDeviceInfoSets(void);

// Closes the trace file; called at process end too.
void CloseTrace(void);

}  // namespace sim

#endif
