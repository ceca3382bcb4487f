#include "tools/kdma_perf/run_stop.h"

#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/report_text.h"

void PrintStop(FILE* human, const RunStop& stop) {
  const std::string size = SizeText(stop.size);
  if (stop.interrupted)
    PrintError(human, kPerfInterrupted, size.c_str(), (unsigned long long)stop.attempted);
  else if (stop.timed_out)
    PrintError(human, kPerfTimedOut, size.c_str(), stop.timeout_ms);
  else if (stop.device_gone)
    PrintError(human, kPerfDeviceGone, size.c_str(), (unsigned long)stop.device_gone,
               ErrorMeaningNote(stop.device_gone).c_str());
}
