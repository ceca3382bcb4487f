// The simulated card's queue: several requests in flight on a node. Each
// request's latency runs from its submission, its bytes move at the
// channel's rate after that and after the channel's previous request has
// moved its own, so a request submitted at s completes at
// max(s + L, the end of the previous data phase) + S/R, on the clock of
// the thread that owns the queue. A request of a looped node (--loopback)
// waits in flight, never in its submission, until its bytes are in the
// loop (a read) or there is room for them (a write); its data phase starts
// no earlier.
#ifndef KDMA_BACKENDS_SIM_SIM_QUEUE_H
#define KDMA_BACKENDS_SIM_SIM_QUEUE_H

#include "core/backend.h"

namespace sim {

extern const BackendQueue kSimQueue;

}  // namespace sim

#endif
