/*
 * Frees a run's owned memory, then resets the record so no freed pointer stays.
 */
#include "tools/kdma_rw/run_options.h"

#include <cstdlib>

#include "core/host_buffer.h"

void ReleaseRunOptions(RunOptions* options) {
  free(options->devnode);
  free(options->file_name);
  FreeHostBuffer(options->data);
  *options = RunOptions();
}
