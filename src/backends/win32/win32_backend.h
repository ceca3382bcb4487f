// The card's driver on Windows: its device interfaces through the Setup
// API, its nodes through the file API. Win32Backend is built on Windows
// only; the same code on the simulated driver's calls is the simulated
// card's (sim::Win32BackendOnSim, which backends/sim/sim_backend.cpp
// completes with the card's clock and facts).
#ifndef KDMA_BACKENDS_WIN32_WIN32_BACKEND_H
#define KDMA_BACKENDS_WIN32_WIN32_BACKEND_H

#include "core/backend.h"

const Backend& Win32Backend(void);
namespace sim {
const Backend& Win32BackendOnSim(void);
}

// Several requests in flight on a node of the record above: the node
// opened again with FILE_FLAG_OVERLAPPED, completions through an I/O
// completion port (overlapped_queue.cpp). kdma_perf's build adds it to the
// record; the simulated card's record has it on the simulated driver.
const BackendQueue& Win32Queue(void);
namespace sim {
const BackendQueue& Win32QueueOnSim(void);
}

// The record's device_facts: the Setup API's properties of the
// interface's device (device_facts.cpp); false with why when it has none.
bool Win32DeviceFacts(const char* interface_path, DeviceFacts* facts, std::string* why);

#endif
