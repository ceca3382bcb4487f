/*
 * Answers PlatformBackend with the win32 record, the card's driver on Windows.
 */
#include "backends/platform.h"
#include "backends/win32/win32_backend.h"

const Backend& PlatformBackend(void) { return Win32Backend(); }
