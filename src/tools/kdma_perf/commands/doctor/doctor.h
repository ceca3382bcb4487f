// kdma_perf doctor's parts: the record its checks fill, the checks (a file
// each group: the device and what the system says of it, the bus, the
// nodes, the throughput), and its reports. The command's entry and its
// steps in the skeleton are commands/doctor.cpp.
#ifndef KDMA_PERF_COMMANDS_DOCTOR_DOCTOR_H
#define KDMA_PERF_COMMANDS_DOCTOR_DOCTOR_H

#include <mutex>
#include <string>
#include <vector>

#include "core/backend.h"
#include "core/discovery.h"
#include "report/histogram.h"
#include "report/json.h"
#include "report/result_files.h"
#include "tools/kdma_perf/command_run.h"
#include "tools/kdma_perf/common_settings.h"
#include "tools/kdma_perf/metrics_file.h"

enum class Verdict { kPass, kWarn, kFail, kSkip };

// "PASS", "WARN", "FAIL", "SKIP".
const char* VerdictName(Verdict verdict);

struct Check {
  std::string name;
  Verdict verdict = Verdict::kPass;
  std::string message;
  // What a bring-up engineer would do next, under a WARN or a FAIL.
  std::string advice;
  ReportJson figures = ReportJson::object();
  double seconds = 0;
};

struct DoctorSettings : CommonSettings {
  bool quick = false;
};

// A channel the device offers, and what the doctor moved on it, for the
// metrics.
struct DoctorChannel {
  std::string node;
  bool write = false;
  ObservedFigures figures;
  LatencyHistogram latency;
};

struct Doctor {
  DoctorSettings settings;
  CommandRun* run = nullptr;
  const Backend* backend = nullptr;
  DeviceSearch search;
  Check device;  // the device check, found before the log's start, printed first
  bool has_facts = false;
  DeviceFacts facts;
  std::string no_facts;  // why there are none
  double link_limit_mbps = 0;
  std::vector<DoctorChannel> channels;  // those the device offers, in the node table's order
  // The first channel of each direction that moved its probe.
  std::string working_c2h, working_h2c;
  std::mutex lock;  // what follows: the stuck report reads it from the guard's thread
  std::vector<Check> checks;
  std::string in_progress;  // the check under way
  bool concluded = false;
};

// The checks' names in their order, the channels' where "channels" stands.
std::vector<std::string> CheckNames(const Doctor& d);

// ---- The checks (doctor_checks.cpp and the check files) ------------------------

// The device check, before the run starts: the devices found, the one
// used (into run->interface_path) and the channels it offers.
void FindDoctorDevice(Doctor* d);
// Every check after the device's, each line as it completes; those an
// earlier one or the run's stop keeps from running say SKIP and why.
void RunChecks(Doctor* d);
// The lines of every check that has none yet, SKIP with `why`. Under the
// lock.
void SkipTheRest(Doctor* d, const std::string& why);

// A check's result: printed with its advice, logged, kept. Nothing once
// the doctor concluded.
void Add(Doctor* d, Check check);
void AddUnderLock(Doctor* d, Check check);  // the lock held
void Begin(Doctor* d, const char* name);
Check Make(const char* name, Verdict verdict, const std::string& message,
           const std::string& advice = std::string());
bool Interrupted(const Doctor& d);
bool Stopped(const Doctor& d);  // interrupted, or ending from the guard

void CheckPci(Doctor* d);
void CheckLink(Doctor* d);
void CheckBus(Doctor* d);
void CheckInterrupts(Doctor* d);
void CheckNuma(Doctor* d);
void CheckRegisters(Doctor* d);
void CheckChannels(Doctor* d);
void CheckThroughput(Doctor* d);

// The call, its error and its meaning: "open failed with error 5 (access
// denied)".
std::string ErrorText(const char* call, uint32_t error);

// The channel's figures for the metrics, published.
void ObserveChannel(Doctor* d, const std::string& node, const ObservedFigures& figures,
                    const LatencyHistogram& latency);

// ---- Reports (doctor_reports.cpp) ------------------------------------------------

struct Tally {
  size_t passed = 0, warnings = 0, failed = 0, skipped = 0;
};
Tally TallyOf(const std::vector<Check>& checks);

// The lines after the checks and the status: at the end, or from the
// guard while a request is stuck in the driver (`stuck`).
int ConcludeDoctor(Doctor* d, bool stuck);
// After a set-up that ended the run: the tally of no checks, for an
// interruption.
void DoctorSetupEnded(Doctor* d);
std::vector<ResultDocument> DoctorDocuments(Doctor* d);
ReportJson DoctorSettingsJson(const Doctor& d);
ReportJson DoctorSummaryJson(Doctor* d);
// A check as the JSON's checks and the log's check lines have it.
ReportJson CheckJson(const Check& check);

#endif
