// The simulated card's queue: several requests in flight on a node. Each
// request's latency runs from its submission, its bytes move at the
// channel's rate after that and after the channel's previous request has
// moved its own, so a request submitted at s completes at
// max(s + L, the end of the previous data phase) + S/R, on the clock of
// the thread that owns the queue.
#ifndef KDMA_BACKENDS_SIM_SIM_QUEUE_H
#define KDMA_BACKENDS_SIM_SIM_QUEUE_H

#include "core/backend.h"

namespace sim {

extern const BackendQueue kSimQueue;

}  // namespace sim

#endif
