// A way of reaching the card: the operations the programs need of a
// driver, as one record of functions. Each backend (backends/<name>/) fills
// one; a program chooses one at run time and hands it down, so the engine
// never knows which system or card is behind it.
//
// Errors are Win32 error numbers on every backend (sys/errors.h), so that
// every line a program prints keeps its form whatever the system.
#ifndef KDMA_CORE_BACKEND_H
#define KDMA_CORE_BACKEND_H

#include <cstdint>
#include <string>
#include <vector>

#include "sys/sys.h"

// An opened node, as its backend knows it.
typedef intptr_t NodeHandle;
constexpr NodeHandle kNoNode = -1;

// A thread that makes requests, as its backend cancels them: taken by the
// thread itself (this_thread), used from another (cancel), released by the
// thread that took it.
typedef uint64_t ThreadToken;

// How an enumeration ended. Past kComplete, the step that failed at the
// device after the last path listed (Windows' device-detail queries have
// three), or the enumeration could not start at all.
enum class EnumerationEnd {
  kComplete,
  kCannotStart,   // nothing enumerated; error says why
  kLengthFailed,  // the detail's size query failed
  kHeapFailed,    // no heap block for the detail
  kDetailFailed,  // the detail query failed
};

struct Enumeration {
  EnumerationEnd end = EnumerationEnd::kComplete;
  uint32_t error = 0;              // with kCannotStart
  std::vector<std::string> paths;  // the interface paths found, in order
};

// A region a PCI function decodes: its base address register's index, its
// size in bytes, and whether it is I/O space rather than memory.
struct PciBar {
  uint32_t index = 0;
  uint64_t size = 0;
  bool io = false;
};

enum class InterruptKind { kNone, kLegacy, kMsi, kMsix };

// What the system says of the PCI function behind a device. Each group
// has its own flag: a system may know some facts and not others, and a
// fact it does not know is never shown as one.
struct DeviceFacts {
  std::string where;  // where the facts were read: a folder, "the simulated card"
  bool has_ids = false;
  uint32_t vendor = 0;
  uint32_t device = 0;
  std::string driver;  // empty: none bound, or not known
  bool has_numa = false;
  int numa_node = -1;
  // The processors near the card, by number; with has_local_cpus only.
  bool has_local_cpus = false;
  std::vector<int> local_cpus;
  bool has_link = false;
  double link_gts = 0;  // the lane's transfer rate, GT/s
  uint32_t link_width = 0;
  bool has_max_link = false;
  double max_link_gts = 0;
  uint32_t max_link_width = 0;
  bool has_errors = false;
  uint64_t correctable = 0;
  uint64_t nonfatal = 0;
  uint64_t fatal = 0;
  // The configuration space's command register: a card whose memory space
  // is off reads all ones, one that may not master the bus does no DMA.
  // `answers` false: the space itself read all ones (the card is gone).
  bool has_command = false;
  bool answers = true;
  bool memory_space = false;
  bool bus_master = false;
  // The PCIe device control's sizes in force, in bytes.
  bool has_payload = false;
  uint32_t max_payload = 0;
  uint32_t max_read_request = 0;
  // The regions the card decodes, in order, those of size 0 left out.
  bool has_bars = false;
  std::vector<PciBar> bars;
  bool has_iommu_group = false;
  std::string iommu_group;
  // The interrupts in use and how many vectors the system gave it (0: not
  // said); `interrupts_offered`: the system says only what the card offers,
  // not what is in use (the best kind offered is then in `interrupts`).
  bool has_interrupts = false;
  InterruptKind interrupts = InterruptKind::kNone;
  uint32_t vectors = 0;
  bool interrupts_offered = false;
  // What the card offers beside what it uses; the legacy pin, 1 to 4 for
  // INTA to INTD, 0 for none.
  bool offers_msi = false;
  bool offers_msix = false;
  uint32_t msi_vectors = 0;   // the most MSI vectors it can take
  uint32_t msix_vectors = 0;  // its MSI-X table's size
  uint32_t intx_pin = 0;
};

// Where a backend looks for its devices: the folder of their nodes and
// what chose it, and what the folder was when it looked, so that a program
// that finds no card can say where it looked.
struct SearchPlace {
  std::string folder;    // as it was named (a relative one as given)
  std::string named_by;  // the environment variable that named it; empty: the default
  enum class State { kListed, kMissing, kNotAFolder, kUnreadable };
  State state = State::kListed;
};

struct Backend {
  const char* name;  // "win32", "sim", "linux"

  // The devices present.
  void (*enumerate)(Enumeration* found);

  // A node's path is the interface path, this separator and the node name;
  // names match without regard to case where the system's paths do.
  char node_separator;
  bool names_ignore_case;

  // Opens a node for reading and writing, unshared; `eop_flush`: in
  // end-of-packet mode, where the system has one. kNoNode with *error.
  NodeHandle (*open)(const char* node_path, bool eop_flush, uint32_t* error);
  // Positions the node at `offset` from its start. False with *error.
  bool (*position)(NodeHandle node, uint64_t offset, uint32_t* error);
  // One request each: true with the count the driver reported (which a
  // faulty driver may report above `size`), false with *error.
  bool (*read)(NodeHandle node, void* buffer, uint32_t size, uint32_t* got, uint32_t* error);
  bool (*write)(NodeHandle node, const void* buffer, uint32_t size, uint32_t* taken,
                uint32_t* error);
  void (*close)(NodeHandle node);

  // Cancellation of a thread's request in flight: it then fails with 995.
  // cancel is false with *error when it could not be asked (1168: that
  // thread has no request in the driver now).
  ThreadToken (*this_thread)(void);
  bool (*cancel)(ThreadToken thread, uint32_t* error);
  void (*release_thread)(ThreadToken thread);

  // Optional (null: the system's own). A simulated card's clock, in counts
  // of counter_frequency per second; the largest host buffer it lets a
  // program allocate.
  int64_t (*counter)(void);
  int64_t counter_frequency;
  uint64_t (*host_buffer_limit)(void);

  // Optional (null: the system tells nothing). The PCI function of the
  // device at `interface_path`: false with *why (one line, no line end)
  // when there is none to ask about, such as a card built of files.
  bool (*device_facts)(const char* interface_path, DeviceFacts* facts, std::string* why);

  // Optional (null: none). The system's own name of the calling thread's
  // last failure (an errno name such as "EIO"), where the Win32 number a
  // failure carries is a translation; null when it has none.
  const char* (*error_name)(void);

  // Optional (null: a real card). A simulated card's options as it was
  // set up with them, for the reports to say which card they measured.
  std::vector<std::string> (*card_options)(void);

  // Optional (null: the clock is the system's). On a card whose clock is
  // simulated, moves the calling thread's time on by `ticks` of
  // counter_frequency, as a wait that long would, and returns true; false
  // when the clock is the system's after all, which only a real wait moves.
  // With 0 ticks it moves nothing and tells which clock it is.
  bool (*advance_clock)(int64_t ticks);

  // Optional (null: the system's own search, with nothing to say of it).
  // Where the enumeration looks for devices.
  void (*search_place)(SearchPlace* place);

  // Optional (null: the backend cannot tell). The nodes the device at
  // `interface_path` has, by name, in the node table's order.
  std::vector<std::string> (*nodes_of)(const char* interface_path);

  // Optional (null: none). What to do about a node that would not open
  // with `error`, in a line of the system's own (Linux: who may open a
  // driver's nodes); null for a number it has nothing to say of.
  const char* (*open_advice)(uint32_t error);
};

// The run's clock: the backend's when it has one, else the system's.
inline int64_t ReadCounter(const Backend& backend) {
  return backend.counter ? backend.counter() : SysCounter();
}
inline int64_t CounterFrequency(const Backend& backend) {
  int64_t frequency = backend.counter ? backend.counter_frequency : SysCounterFrequency();
  return frequency > 0 ? frequency : 1;
}

#endif
