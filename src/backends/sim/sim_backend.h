// The simulated card as a backend: the Windows backend's code on the driver
// calls of driver_api.h, on the card that sim_card.h sets up, with the
// card's clock, allocation limit and facts.
// kdma_sim chooses it; tests run the programs on it in process.
#ifndef KDMA_BACKENDS_SIM_SIM_BACKEND_H
#define KDMA_BACKENDS_SIM_SIM_BACKEND_H

#include "core/backend.h"

const Backend& SimBackend(void);

#endif
