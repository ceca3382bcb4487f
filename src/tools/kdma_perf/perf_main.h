// kdma_perf's entry point, which its main and kdma_sim's "perf" call.
#ifndef KDMA_PERF_PERF_MAIN_H
#define KDMA_PERF_PERF_MAIN_H

// Parses the command line, finds the device, opens the job, runs its steps
// under a guard and reports: the human lines, then the files asked for.
// Starts from default settings on every call and releases everything it
// acquired. Returns the exit status: 0, 1 or 2 (perf/perf_settings.h).
int PerfMain(int argc, char** argv);

#endif
