// The card as a Linux driver offers it: one character-device file per
// node, `<folder>/<P>_<node>` (the folder /dev, or the one KDMA_DEVICE_DIR
// names), positioned with lseek and moved with read and write. A device is
// the family of node files sharing one prefix P; regular files count too
// (symlinks followed), so that a card can be built of files.
//
// A request in flight is cancelled by a signal reserved for it, sent to
// the requesting thread: a driver that returns EINTR to a signal ends it
// with 995, one that sleeps through signals leaves it stuck.
#ifndef KDMA_BACKENDS_LINUX_LINUX_BACKEND_H
#define KDMA_BACKENDS_LINUX_LINUX_BACKEND_H

#include <cstdint>

#include "core/backend.h"

const Backend& LinuxBackend(void);

// The system's own name of the error behind the calling thread's last
// failed operation of this backend ("EOPNOTSUPP"), for verbose output
// beside the Win32 number it was mapped to; null when there was none or
// it was a cancellation.
const char* LinuxLastErrorName(void);

// The signal that cancels a request (a real-time one, SIGRTMIN + 4).
int LinuxCancelSignal(void);

#endif
