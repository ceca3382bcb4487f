/*
 * Answers PlatformBackend with the simulated card, for systems without a driver backend.
 */
#include "backends/platform.h"
#include "backends/sim/sim_backend.h"

const Backend& PlatformBackend(void) { return SimBackend(); }
