// The simulated card's configuration space, built from its options the way
// a card's logic and its driver leave it, and read back as a real one is.
#ifndef KDMA_BACKENDS_SIM_PCI_SPACE_H
#define KDMA_BACKENDS_SIM_PCI_SPACE_H

#include "backends/sim/sim_card.h"
#include "core/backend.h"

namespace sim {

// The command register, the payload sizes, the BARs and the interrupts.
void AddBusFacts(const CardConfig& config, DeviceFacts* facts);

}  // namespace sim

#endif
