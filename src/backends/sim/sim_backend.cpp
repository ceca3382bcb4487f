#include "backends/sim/sim_backend.h"

#include "backends/sim/card_state.h"
#include "backends/sim/pci_space.h"
#include "backends/sim/sim_queue.h"
#include "backends/win32/win32_backend.h"
#include "sys/sys.h"

namespace sim {
namespace {

// The card's PCI function as kdma_sim's options describe it; the node's
// processors: all of this machine's on node 0, none on any other, since the
// machine the card is simulated on is taken to have one node.
bool DeviceFactsOf(const char*, DeviceFacts* facts, std::string*) {
  const CardConfig& config = Card().config;
  *facts = DeviceFacts();
  facts->where = "the simulated card";
  facts->has_ids = true;
  facts->vendor = 0x6b64;
  facts->device = 0x0001;
  facts->driver = "kdma_sim";
  facts->has_numa = true;
  facts->numa_node = config.numa_node;
  facts->has_local_cpus = true;
  uint64_t allowed = 0;
  if (config.numa_node == 0 && SysAllowedProcessors(&allowed))
    for (int cpu = 0; cpu < 64; cpu++)
      if (allowed & (1ull << cpu)) facts->local_cpus.push_back(cpu);
  facts->has_link = facts->has_max_link = true;
  facts->link_gts = config.link_gts;
  facts->link_width = config.link_width;
  facts->max_link_gts = config.max_link_gts > 0 ? config.max_link_gts : config.link_gts;
  facts->max_link_width = config.max_link_width > 0 ? config.max_link_width : config.link_width;
  facts->has_errors = true;
  facts->correctable = config.correctable_errors;
  facts->nonfatal = config.nonfatal_errors;
  facts->fatal = config.fatal_errors;
  AddBusFacts(config, facts);
  return true;
}

std::vector<std::string> CardOptions(void) { return Card().config.options; }

bool AdvanceClockBy(int64_t ticks) { return AdvanceClock(ticks); }

// The queue of a card with a loopback is the card's own, whose looped
// requests wait in flight for the loop's bytes; any other card's is the
// Windows backend's, overlapped requests on the simulated driver.
struct ChosenQueue {
  const BackendQueue* queue;
  QueueHandle inner;
};

ChosenQueue* ChosenOf(QueueHandle queue) { return (ChosenQueue*)queue; }

QueueHandle OpenQueue(NodeHandle node, uint32_t depth, uint32_t* error, std::string* why) {
  const BackendQueue* queue = Card().config.loopbacks.empty() ? &Win32QueueOnSim() : &kSimQueue;
  QueueHandle inner = queue->open(node, depth, error, why);
  if (inner == kNoQueue) return kNoQueue;
  return (QueueHandle) new ChosenQueue{queue, inner};
}

bool Submit(QueueHandle queue, bool write, void* buffer, uint32_t size, uint64_t offset,
            uint64_t tag, uint32_t* error) {
  ChosenQueue* chosen = ChosenOf(queue);
  return chosen->queue->submit(chosen->inner, write, buffer, size, offset, tag, error);
}

int Reap(QueueHandle queue, QueueCompletion* into, int most, int32_t wait_ms, uint32_t* error) {
  ChosenQueue* chosen = ChosenOf(queue);
  return chosen->queue->reap(chosen->inner, into, most, wait_ms, error);
}

bool Cancel(QueueHandle queue, uint64_t tag, bool all, uint32_t* error) {
  ChosenQueue* chosen = ChosenOf(queue);
  return chosen->queue->cancel(chosen->inner, tag, all, error);
}

void CloseQueue(QueueHandle queue) {
  ChosenQueue* chosen = ChosenOf(queue);
  chosen->queue->close(chosen->inner);
  delete chosen;
}

const BackendQueue kCardQueue = {OpenQueue, Submit, Reap, Cancel, CloseQueue};

// The Windows backend's record, whose calls reach the simulated driver,
// with what a simulated card adds to a real one.
Backend OnTheSimulatedCard(Backend backend) {
  backend.name = "sim";
  backend.counter = Counter;                    // simulated time on a simulated link
  backend.counter_frequency = kTicksPerSecond;  // picoseconds
  backend.host_buffer_limit = HostBufferLimit;  // --alloc-limit
  backend.device_facts = DeviceFactsOf;         // --pcie, --numa-node, --aer, --interrupts, ...
  backend.card_options = CardOptions;           // kdma_sim's, before "--"
  backend.advance_clock = AdvanceClockBy;       // simulated time on a simulated link
  backend.queue = &kCardQueue;                  // requests in flight on the simulated clock
  return backend;
}

}  // namespace
}  // namespace sim

const Backend& SimBackend(void) {
  static const Backend backend = sim::OnTheSimulatedCard(sim::Win32BackendOnSim());
  return backend;
}
