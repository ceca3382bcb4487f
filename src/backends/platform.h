// The backend a program reaches the card through where nothing else is
// asked for: the card's driver on this system. On Windows that is win32,
// on Linux the driver's node files (linux); elsewhere, until a backend for
// the system's own driver is written, the simulated card.
#ifndef KDMA_BACKENDS_PLATFORM_H
#define KDMA_BACKENDS_PLATFORM_H

#include "core/backend.h"

const Backend& PlatformBackend(void);

#endif
