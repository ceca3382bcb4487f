/*
 * Holds the options shared across a run, and frees what they own.
 */
#include "run_options.h"

#include <cstdlib>

#include "../transfer/host_buffer.h"

RunOptions g_options;

void ReleaseRunOptions(void) {
  free(g_options.devnode);
  free(g_options.file_name);
  FreeHostBuffer(g_options.data);
  // Resetting also clears the freed pointers, so a second call is harmless.
  g_options = RunOptions();
}
