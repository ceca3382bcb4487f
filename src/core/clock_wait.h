// Waiting on the run's clock, which is the simulated card's own when it has
// one (backend.h): a wait there moves that clock on at once and costs no
// real time, so that a poll's figures on it are exact and repeatable.
#ifndef KDMA_CORE_CLOCK_WAIT_H
#define KDMA_CORE_CLOCK_WAIT_H

#include <cstdint>

#include "core/backend.h"

// Lets `ticks` of the run's clock (CounterFrequency) pass: on a simulated
// clock at once, else by sleeping the calling thread that long.
void PassTime(const Backend& backend, int64_t ticks);

// Whether the run's clock is the simulated card's: its time is then the
// card's alone, which real time says nothing of.
bool ClockSimulated(const Backend& backend);

#endif
