/*
 * Answers PlatformBackend with LinuxBackend's static record; a program links one such definition.
 */
#include "backends/linux/linux_backend.h"
#include "backends/platform.h"

const Backend& PlatformBackend(void) { return LinuxBackend(); }
