// kdma_perf doctor: is the card what it seems? A series of checks, a line
// each as it completes, then the tally. Status 0 with no FAIL, 1 with one
// (or an interruption), 2 a usage error. A check whose facts the system
// does not give says SKIP and why: nothing is guessed.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/discovery.h"
#include "core/host_buffer.h"
#include "core/nodes.h"
#include "core/transfer.h"
#include "core/watchdog.h"
#include "report/json.h"
#include "report/junit.h"
#include "report/model_fit.h"
#include "report/result_files.h"
#include "report/units.h"
#include "sys/error_meanings.h"
#include "sys/errors.h"
#include "sys/sys.h"
#include "tools/kdma_perf/command_run.h"
#include "tools/kdma_perf/commands/commands.h"
#include "tools/kdma_perf/common_options.h"
#include "tools/kdma_perf/doctor_figures.h"
#include "tools/kdma_perf/document_fields.h"
#include "tools/kdma_perf/job.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_guard.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/perf_results.h"
#include "tools/kdma_perf/perf_settings.h"
#include "tools/kdma_perf/run_log.h"
#include "tools/kdma_perf/sweep_sizes.h"

namespace {

using Json = ReportJson;

constexpr int32_t kDoctorDefaultTimeoutMs = 1000;
constexpr uint32_t kProbeSize = 4096;
// The sweep: enough sizes to fit t0 and B, short enough for a minute's check.
constexpr uint64_t kSweepMin = 64;
constexpr uint64_t kSweepMax = 4ull << 20;
constexpr double kSweepSecondsPerSize = 0.05;
constexpr uint64_t kSweepWarmup = 2;
// Below this share of its link's limit, a channel wastes the link.
constexpr double kLowShare = 0.5;

enum class Verdict { kPass, kWarn, kFail, kSkip };

const char* VerdictName(Verdict v) {
  switch (v) {
    case Verdict::kPass:
      return "PASS";
    case Verdict::kWarn:
      return "WARN";
    case Verdict::kFail:
      return "FAIL";
    default:
      return "SKIP";
  }
}

struct Check {
  std::string name;
  Verdict verdict = Verdict::kPass;
  std::string message;
  Json figures = Json::object();
  double seconds = 0;
};

struct DoctorSettings : CommonSettings {
  bool quick = false;
};

struct Doctor {
  DoctorSettings settings;
  const Backend* backend = nullptr;
  FILE* human = stdout;
  RunGuard guard;
  DeviceSearch search;
  bool has_facts = false;
  DeviceFacts facts;
  std::string no_facts;  // why there are none
  double link_limit_mbps = 0;
  // The first channel of each direction that moved its probe.
  std::string working_c2h, working_h2c;
  std::mutex lock;  // what follows: the stuck report reads it from the guard's thread
  std::vector<Check> checks;
  std::string in_progress;  // the check under way
  bool concluded = false;
  int status = 0;
  long long started_time = 0;  // for the JUnit timestamp, seconds since 1970
  std::chrono::steady_clock::time_point started;
  RunLog log;  // --log, under `lock`
  bool log_started = false;
};

// The facts every command's document and log start with.
DocumentRun DocumentRunOf(const Doctor& d) {
  DocumentRun run;
  run.command = "doctor";
  run.backend = d.backend;
  run.settings = &d.settings;
  run.started_time = d.started_time;
  if (d.search.found) run.device = d.search.interface_path;
  return run;
}

double Elapsed(const Doctor& d) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - d.started).count();
}

// The log's start, once the device check said where the card is. Under
// the lock.
void StartLog(Doctor* d) {
  if (!d->log.file || d->log_started) return;
  d->log_started = true;
  Json fields = DocumentFields(DocumentRunOf(*d));
  Json settings = Json::object();
  settings["device"] = d->settings.device >= 0 ? Json(d->settings.device) : Json();
  settings["timeout_ms"] = d->settings.timeout_ms;
  settings["quick"] = d->settings.quick;
  fields["settings"] = settings;
  WriteLogLine(&d->log, LogLineOf("start", Elapsed(*d), fields));
}

// A check's line of the log: its name, verdict, message and figures, as
// the JSON's checks. Under the lock.
void LogCheck(Doctor* d, const Check& check) {
  if (!d->log.file) return;
  StartLog(d);
  Json fields = Json::object();
  fields["name"] = check.name;
  fields["status"] = VerdictName(check.verdict);
  fields["message"] = check.message;
  fields["figures"] = check.figures;
  WriteLogLine(&d->log, LogLineOf("check", Elapsed(*d), fields));
}

bool Interrupted(const Doctor& d) { return d.guard.interrupted.load(); }

void Add(Doctor* d, Check check) {
  std::lock_guard<std::mutex> held(d->lock);
  if (d->concluded) return;
  PrintTo(d->human, "%s %s %s\n", VerdictName(check.verdict), check.name.c_str(),
          check.message.c_str());
  if (d->human) fflush(d->human);
  LogCheck(d, check);
  d->checks.push_back(std::move(check));
}

void Begin(Doctor* d, const char* name) {
  std::lock_guard<std::mutex> held(d->lock);
  d->in_progress = name;
}

Check Make(const char* name, Verdict verdict, const std::string& message) {
  Check c;
  c.name = name;
  c.verdict = verdict;
  c.message = message;
  return c;
}

// ---- Requests ---------------------------------------------------------------

// One probe of a node: open, position at 0, one transfer, close.
struct Probe {
  bool not_there = false;  // the device has no such node
  bool ok = false;
  bool timed_out = false;
  std::string failure;  // the call, its error and its meaning
  double seconds = 0;
  uint32_t error = 0;
};

std::string ErrorText(const char* call, uint32_t error) {
  // Every number the table holds: a check's line is there to explain.
  const char* meaning = ErrorMeaning(error);
  return Formatted("%s failed with error %lu%s%s%s", call, (unsigned long)error,
                   meaning ? " (" : "", meaning ? meaning : "", meaning ? ")" : "");
}

Probe ProbeNode(Doctor* d, const char* node, bool write, uint8_t* buffer, uint32_t size) {
  Probe probe;
  const Backend& backend = *d->backend;
  char node_path[kMaxDevicePath];
  if (!ComposeNodePath(backend, d->search.interface_path, node, node_path)) {
    probe.failure = "the node's path is too long";
    return probe;
  }
  NodeOpening opening = OpenNodeAt(backend, node_path, false, 0);
  if (opening.failure == OpenFailure::kOpen) {
    probe.error = opening.error;
    probe.not_there = opening.error == kErrorFileNotFound || opening.error == 3;
    probe.failure = ErrorText("open", opening.error);
    return probe;
  }
  if (opening.failure == OpenFailure::kPosition) {
    backend.close(opening.node);
    probe.error = opening.error;
    probe.failure = ErrorText("positioning at 0", opening.error);
    return probe;
  }
  RequestWatch watch;
  WatchThisThread(&d->guard, &watch, backend, write, node_path);
  TransferLoop loop;
  loop.backend = &backend;
  loop.node = opening.node;
  loop.watch = &watch;
  loop.continue_short = kPerfContinuesShortWrite;
  TransferResult result;
  int64_t start = ReadCounter(backend);
  if (write)
    WriteTransfer(loop, buffer, size, &result);
  else
    ReadTransfer(loop, buffer, size, &result);
  probe.seconds = (double)(ReadCounter(backend) - start) / (double)CounterFrequency(backend);
  UnwatchThisThread(&d->guard, &watch);
  backend.close(opening.node);
  const char* call = write ? "the write" : "the read";
  if (result.taken && !Interrupted(*d)) {
    // Over its limit and cancelled: this check fails, the next ones run.
    probe.timed_out = true;
    probe.failure =
        Formatted("%s did not complete within %d ms and was cancelled", call, d->guard.timeout_ms);
    d->guard.timed_out.store(false);
    d->guard.stop.store(false);
  } else if (result.taken) {
    probe.failure = Formatted("%s was interrupted", call);
  } else if (result.over_reported) {
    probe.failure = Formatted("%s: the driver reported more than was asked", call);
  } else if (!result.ok && result.error != 0) {
    probe.error = result.error;
    probe.failure = ErrorText(call, result.error);
  } else if (!result.ok) {
    probe.failure = Formatted("%s ended short after %u of %u bytes", call, result.bytes, size);
  } else {
    probe.ok = true;
  }
  return probe;
}

// ---- The checks -------------------------------------------------------------

void CheckDevice(Doctor* d) {
  Begin(d, "device");
  const DoctorSettings& s = d->settings;
  d->search = FindDevice(*d->backend, s.device);
  Check c = Make("device", Verdict::kPass, "");
  c.figures["found"] = d->search.count;
  if (d->search.end == EnumerationEnd::kCannotStart) {
    c.verdict = Verdict::kFail;
    c.message = ErrorText("the device enumeration", d->search.error);
  } else if (d->search.count == 0) {
    c.verdict = Verdict::kFail;
    c.message = "no device found: is the driver loaded, and is the card in the system?";
  } else if (!d->search.found) {
    c.verdict = Verdict::kFail;
    c.message = Formatted("%u found, no device %lld (they count from 0)", d->search.count,
                          (long long)s.device);
  } else {
    int64_t used = s.device >= 0 ? s.device : (int64_t)d->search.count - 1;
    c.message = Formatted("%u found, using %lld: %s", d->search.count, (long long)used,
                          d->search.interface_path);
    c.figures["used"] = used;
    c.figures["device"] = d->search.interface_path;
  }
  Add(d, c);
}

std::string Hex4(uint32_t value) { return Formatted("0x%04x", value); }

void CheckPci(Doctor* d) {
  Begin(d, "pci");
  const Backend& backend = *d->backend;
  if (!backend.device_facts) {
    d->no_facts =
        Formatted("the %s backend tells nothing of the card's PCI function", backend.name);
  } else {
    d->has_facts = backend.device_facts(d->search.interface_path, &d->facts, &d->no_facts);
  }
  if (!d->has_facts) {
    Add(d, Make("pci", Verdict::kSkip, d->no_facts));
    return;
  }
  const DeviceFacts& f = d->facts;
  Check c = Make("pci", Verdict::kPass, "");
  std::vector<std::string> parts;
  if (f.has_ids) {
    parts.push_back("vendor " + Hex4(f.vendor) + " device " + Hex4(f.device));
    c.figures["vendor"] = Hex4(f.vendor);
    c.figures["device"] = Hex4(f.device);
  }
  parts.push_back(f.driver.empty() ? "no driver named" : "driver " + f.driver);
  c.figures["driver"] = f.driver.empty() ? Json() : Json(f.driver);
  if (f.has_numa) {
    parts.push_back(Formatted("NUMA node %d", f.numa_node));
    c.figures["numa_node"] = f.numa_node;
  }
  if (f.has_errors) {
    parts.push_back(Formatted("errors: %llu correctable, %llu non-fatal, %llu fatal",
                              (unsigned long long)f.correctable, (unsigned long long)f.nonfatal,
                              (unsigned long long)f.fatal));
    c.figures["correctable_errors"] = f.correctable;
    c.figures["nonfatal_errors"] = f.nonfatal;
    c.figures["fatal_errors"] = f.fatal;
    if (f.nonfatal > 0 || f.fatal > 0)
      c.verdict = Verdict::kFail;
    else if (f.correctable > 0)
      c.verdict = Verdict::kWarn;
  } else {
    parts.push_back("the system keeps no error counters for it");
  }
  for (const std::string& part : parts) c.message += (c.message.empty() ? "" : ", ") + part;
  Add(d, c);
}

void CheckLink(Doctor* d) {
  Begin(d, "link");
  if (!d->has_facts) {
    Add(d, Make("link", Verdict::kSkip, d->no_facts));
    return;
  }
  const DeviceFacts& f = d->facts;
  if (!f.has_link) {
    Add(d, Make("link", Verdict::kSkip, "the system does not say the link's speed and width"));
    return;
  }
  Check c = Make("link", Verdict::kPass, LinkText(f.link_gts, f.link_width));
  d->link_limit_mbps = LinkLimitMBps(f.link_gts, f.link_width);
  c.figures["speed_gts"] = f.link_gts;
  c.figures["width"] = f.link_width;
  if (f.has_max_link) {
    c.figures["max_speed_gts"] = f.max_link_gts;
    c.figures["max_width"] = f.max_link_width;
    double best = LinkLimitMBps(f.max_link_gts, f.max_link_width);
    if (f.link_gts < f.max_link_gts || f.link_width < f.max_link_width) {
      c.verdict = Verdict::kWarn;
      double share = best > 0 ? d->link_limit_mbps / best : 0;
      std::string part = std::fabs(share - 0.5) < 1e-9 ? "half its bandwidth"
                         : share > 0 ? Formatted("%.0f%% of its bandwidth", share * 100)
                                     : "less than its best";
      c.message += "; the card can do " + LinkText(f.max_link_gts, f.max_link_width) + ": " + part;
    } else {
      c.message += ", the card's best";
    }
  } else {
    c.message += "; the system does not say the card's best";
  }
  if (d->link_limit_mbps > 0) {
    c.message += Formatted("; limit %.1f MB/s per direction", d->link_limit_mbps);
    c.figures["limit_mbps"] = d->link_limit_mbps;
  }
  Add(d, c);
}

void CheckRegisters(Doctor* d) {
  Begin(d, "registers");
  Check c = Make("registers", Verdict::kPass, "");
  uint32_t words[2] = {0, 0};
  const char* nodes[2] = {"user", "control"};
  for (int i = 0; i < 2; i++) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    Probe probe = ProbeNode(d, nodes[i], false, bytes, 4);
    if (!probe.ok) {
      c.verdict = Verdict::kFail;
      c.message = Formatted("%s: %s", nodes[i], probe.failure.c_str());
      Add(d, c);
      return;
    }
    words[i] = (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
               (uint32_t)bytes[3] << 24;
    c.figures[nodes[i]] = Formatted("0x%08x", words[i]);
  }
  if (words[0] == 0xffffffffu && words[1] == 0xffffffffu) {
    c.verdict = Verdict::kFail;
    c.message = "the card does not answer: reads 0xffffffff (user and control)";
  } else {
    c.message = Formatted("user reads 0x%08x, control reads 0x%08x", words[0], words[1]);
  }
  Add(d, c);
}

// The probe's bytes, when every one is the same 0x00 or 0xff.
bool Uniform(const uint8_t* bytes, uint32_t size, uint8_t* value) {
  if (size == 0 || (bytes[0] != 0x00 && bytes[0] != 0xff)) return false;
  for (uint32_t i = 1; i < size; i++)
    if (bytes[i] != bytes[0]) return false;
  *value = bytes[0];
  return true;
}

void CheckChannels(Doctor* d) {
  uint32_t code = 0;
  uint8_t* buffer = AllocHostBuffer(d->backend, kProbeSize, 0, &code);
  if (!buffer) {
    Add(d, Make("channels", Verdict::kFail, ErrorText("the probe's buffer", code)));
    return;
  }
  bool any = false;
  for (const NodeInfo& node : kNodeTable) {
    if (node.kind != NodeKind::kChannel || Interrupted(*d)) continue;
    const bool write = IsWriteChannel(&node);
    Begin(d, node.name);
    for (uint32_t i = 0; i < kProbeSize; i++) buffer[i] = write ? (uint8_t)i : 0x5a;
    Probe probe = ProbeNode(d, node.name, write, buffer, kProbeSize);
    if (probe.not_there) continue;
    any = true;
    Check c = Make(node.name, Verdict::kPass, "");
    c.seconds = probe.seconds;
    if (!probe.ok) {
      c.verdict = Verdict::kFail;
      c.message = probe.failure;
      c.figures["timed_out"] = probe.timed_out;
      c.figures["error"] = probe.error ? Json(probe.error) : Json();
      Add(d, c);
      continue;
    }
    c.figures["latency_us"] = probe.seconds * 1e6;
    c.message = Formatted("4 KiB %s in %.1f us", write ? "written" : "read", probe.seconds * 1e6);
    uint8_t value = 0;
    if (!write && Uniform(buffer, kProbeSize, &value)) {
      c.verdict = Verdict::kWarn;
      c.message += Formatted(", but every byte is 0x%02x: the channel may move no data", value);
    }
    std::string& working = write ? d->working_h2c : d->working_c2h;
    if (working.empty()) working = node.name;
    Add(d, c);
  }
  FreeHostBuffer(buffer);
  if (!any && !Interrupted(*d))
    Add(d, Make("channels", Verdict::kFail, "the device offers no h2c_n or c2h_n node"));
}

// A sweep on `node`, its model's B against the link's limit; the
// direction's part of the check's message, and its verdict.
Verdict SweepDirection(Doctor* d, const std::string& node, bool write, std::string* part,
                       Json* figures) {
  PerfJob job;
  JobTarget target;
  target.node = node;
  target.direction = write ? kDirectionWrite : kDirectionRead;
  target.buffer_size = kSweepMax;
  std::string error;
  Verdict verdict = Verdict::kPass;
  if (!OpenJob(&job, *d->backend, d->search.interface_path, target, &error)) {
    *part = node + ": " + error;
    CloseJob(&job);
    return Verdict::kFail;
  }
  std::vector<StepPlan> plans;
  for (uint64_t size : SweepSizes(kSweepMin, kSweepMax, 1)) {
    StepPlan plan;
    plan.size = (uint32_t)size;
    plan.warmup = kSweepWarmup;
    plan.ticks = (int64_t)std::llround(kSweepSecondsPerSize * (double)job.frequency);
    plans.push_back(plan);
  }
  RunJob(&job, plans, &d->guard, JobEvents());
  CloseJob(&job);
  if (d->guard.timed_out.load() && !Interrupted(*d)) {
    d->guard.timed_out.store(false);
    d->guard.stop.store(false);
    *part =
        Formatted("%s: a request did not complete within %d ms", node.c_str(), d->guard.timeout_ms);
    return Verdict::kFail;
  }
  uint64_t failed = 0;
  for (const StepRow& row : job.rows) failed += row.failed + row.warmup_failed;
  (*figures)["node"] = node;
  (*figures)["failed_transfers"] = failed;
  if (failed > 0) {
    *part = Formatted("%s: %llu transfers failed", node.c_str(), (unsigned long long)failed);
    return Verdict::kFail;
  }
  ModelFit fit = FitRows(job.rows);
  if (!fit.ok) {
    *part = node + ": no model fits the sweep: " + fit.reason;
    return Verdict::kWarn;
  }
  double mbps = fit.model.bytes_per_second / 1e6;
  (*figures)["t0_us"] = fit.model.t0_seconds * 1e6;
  (*figures)["mb_per_s"] = mbps;
  (*figures)["half_bandwidth_bytes"] = fit.half_bandwidth_bytes;
  *part = Formatted("%s t0 %.1f us, B %.1f MB/s", node.c_str(), fit.model.t0_seconds * 1e6, mbps);
  if (d->link_limit_mbps > 0) {
    double share = mbps / d->link_limit_mbps;
    (*figures)["link_share"] = share;
    *part += Formatted(", %.0f%% of the link's %.1f MB/s", share * 100, d->link_limit_mbps);
    if (share < kLowShare) {
      verdict = Verdict::kWarn;
      *part += "; transfers below " + FormatByteSize((uint64_t)fit.half_bandwidth_bytes) +
               " get less than half of B";
    }
  } else {
    *part += "; the link's limit is not known";
  }
  return verdict;
}

void CheckThroughput(Doctor* d) {
  Begin(d, "throughput");
  if (d->working_h2c.empty() && d->working_c2h.empty()) {
    Add(d, Make("throughput", Verdict::kSkip, "no channel moved its probe"));
    return;
  }
  Check c = Make("throughput", Verdict::kPass, "");
  const int64_t start = ReadCounter(*d->backend);
  for (int write = 1; write >= 0; write--) {
    const std::string& node = write ? d->working_h2c : d->working_c2h;
    if (node.empty() || Interrupted(*d)) continue;
    std::string part;
    Json figures = Json::object();
    Verdict v = SweepDirection(d, node, write != 0, &part, &figures);
    if (v == Verdict::kFail || (v == Verdict::kWarn && c.verdict == Verdict::kPass)) c.verdict = v;
    c.message += (c.message.empty() ? "" : "; ") + part;
    c.figures[write ? "h2c" : "c2h"] = figures;
  }
  c.seconds = (double)(ReadCounter(*d->backend) - start) / (double)CounterFrequency(*d->backend);
  if (!Interrupted(*d)) Add(d, c);
}

void CheckNuma(Doctor* d) {
  Begin(d, "numa");
  if (!d->has_facts) {
    Add(d, Make("numa", Verdict::kSkip, d->no_facts));
    return;
  }
  const DeviceFacts& f = d->facts;
  uint64_t mask = 0;
  if (!f.has_numa) {
    Add(d, Make("numa", Verdict::kSkip, "the system does not say the card's NUMA node"));
    return;
  }
  if (!SysAllowedProcessors(&mask)) {
    Add(d, Make("numa", Verdict::kSkip, "the system does not say where this process may run"));
    return;
  }
  std::vector<int> allowed = CpusOfMask(mask);
  Check c = Make("numa", Verdict::kPass, "");
  c.figures["numa_node"] = f.numa_node;
  c.figures["allowed_cpus"] = CpuListText(allowed);
  if (!f.has_local_cpus) {
    c.message = Formatted(
        "the card is on node %d; the system does not say which processors are "
        "near it",
        f.numa_node);
    Add(d, c);
    return;
  }
  std::vector<int> near, far;
  for (int cpu : allowed) {
    bool local = false;
    for (int l : f.local_cpus) local = local || l == cpu;
    (local ? near : far).push_back(cpu);
  }
  c.figures["local_cpus"] = CpuListText(f.local_cpus);
  if (far.empty()) {
    c.message = Formatted(
        "the card is on node %d, near every processor this process may run on "
        "(%s)",
        f.numa_node, CpuListText(allowed).c_str());
  } else if (!near.empty()) {
    c.verdict = Verdict::kWarn;
    c.message = Formatted(
        "the card is on node %d; of the processors this process may run on (%s), "
        "%s are far from it: pin to %s (kdma_rw -P %d, kdma_perf --cpu %d)",
        f.numa_node, CpuListText(allowed).c_str(), CpuListText(far).c_str(),
        CpuListText(near).c_str(), near[0], near[0]);
  } else {
    c.verdict = Verdict::kWarn;
    c.message =
        Formatted("the card is on node %d, far from every processor this process may run on (%s)",
                  f.numa_node, CpuListText(allowed).c_str());
    if (!f.local_cpus.empty())
      c.message += Formatted(
          ": run it on %s (taskset -c %s), then pin with kdma_rw -P %d or "
          "kdma_perf --cpu %d",
          CpuListText(f.local_cpus).c_str(), CpuListText(f.local_cpus).c_str(), f.local_cpus[0],
          f.local_cpus[0]);
    else
      c.message += ": none of its node's processors is open to this process";
  }
  Add(d, c);
}

// ---- Results ----------------------------------------------------------------

struct Tally {
  size_t passed = 0, warnings = 0, failed = 0, skipped = 0;
};

Tally TallyOf(const std::vector<Check>& checks) {
  Tally t;
  for (const Check& c : checks) {
    t.passed += c.verdict == Verdict::kPass;
    t.warnings += c.verdict == Verdict::kWarn;
    t.failed += c.verdict == Verdict::kFail;
    t.skipped += c.verdict == Verdict::kSkip;
  }
  return t;
}

std::string JsonDocument(const Doctor& d) {
  const DoctorSettings& s = d.settings;
  const DocumentRun run = DocumentRunOf(d);
  Json doc = Json::object();
  Json settings = Json::object();
  settings["device"] = DeviceIndexJson(s);
  settings["timeout_ms"] = s.timeout_ms;
  settings["quick"] = s.quick;
  doc["settings"] = settings;
  Json checks = Json::array();
  for (const Check& c : d.checks) {
    Json one = Json::object();
    one["name"] = c.name;
    one["status"] = VerdictName(c.verdict);
    one["message"] = c.message;
    one["figures"] = c.figures;
    checks.push_back(one);
  }
  doc["checks"] = checks;
  Tally t = TallyOf(d.checks);
  doc["passed"] = t.passed;
  doc["warnings"] = t.warnings;
  doc["failed"] = t.failed;
  doc["skipped"] = t.skipped;
  doc["verdict"] = t.failed > 0 || Interrupted(d) ? "FAIL" : t.warnings > 0 ? "WARN" : "PASS";
  doc["interrupted"] = Interrupted(d);
  return DocumentText(run, doc, d.status);
}

// `log_failed`: a line of the log could not be written.
std::string JunitOf(const Doctor& d, bool log_failed) {
  JunitSuite suite;
  suite.name = "kdma_perf.doctor";
  suite.timestamp = JunitTimestamp((long long)d.started_time);
  char host[256] = "";
  if (!SysHostName(host, sizeof host)) host[0] = '\0';
  suite.hostname = host;
  // The run's elapsed time, as every command's suite has it: a check's own
  // time may be on the simulated card's clock.
  suite.seconds = Elapsed(d);
  suite.properties.push_back({"command_line", d.settings.command_line});
  if (d.search.found) suite.properties.push_back({"device", d.search.interface_path});
  for (const Check& c : d.checks) {
    JunitCase one;
    one.name = c.name;
    one.class_name = "kdma_perf.doctor";
    one.seconds = c.seconds;
    one.outcome = c.verdict == Verdict::kFail   ? JunitOutcome::kFailure
                  : c.verdict == Verdict::kSkip ? JunitOutcome::kSkipped
                                                : JunitOutcome::kPassed;
    one.message = c.message;
    if (c.verdict == Verdict::kFail) one.details = c.message;
    suite.cases.push_back(one);
  }
  // What failed the run beside its checks is a case of its own, so that a
  // suite of passed checks (or none) never reads as a passed run.
  auto add_failure = [&](const char* name, const std::string& message) {
    JunitCase one;
    one.name = name;
    one.class_name = "kdma_perf.doctor";
    one.outcome = JunitOutcome::kFailure;
    one.message = message;
    one.details = message;
    suite.cases.push_back(one);
  };
  if (Interrupted(d))
    add_failure("interrupted", d.in_progress.empty() ? std::string(kPerfSetupInterruptedCause)
                                                     : "interrupted at " + d.in_progress);
  if (log_failed) add_failure("log", "could not write " + d.settings.log);
  return JunitDocument(suite);
}

// A line of the log that could not be written, said; before the
// documents, which carry the status.
bool LogFailed(Doctor* d) {
  std::lock_guard<std::mutex> held(d->lock);
  if (!d->log.failed) return false;
  PrintError(d->human, "Error: could not write %s\n", d->settings.log.c_str());
  return true;
}

// The log's end: the status, how the run ended and the tally.
void EndLog(Doctor* d, const Tally& t, bool stuck) {
  std::lock_guard<std::mutex> held(d->lock);
  if (!d->log.file) return;
  StartLog(d);
  Json fields = Json::object();
  fields["status"] = d->status;
  fields["ending"] = stuck             ? Json("a request stayed in the driver")
                     : Interrupted(*d) ? Json("interrupted")
                                       : Json();
  fields["error"] = Json();
  Json summary = Json::object();
  summary["passed"] = t.passed;
  summary["warnings"] = t.warnings;
  summary["failed"] = t.failed;
  summary["skipped"] = t.skipped;
  summary["verdict"] = t.failed > 0 || Interrupted(*d) ? "FAIL" : t.warnings > 0 ? "WARN" : "PASS";
  fields["summary"] = summary;
  WriteLogLine(&d->log, LogLineOf("end", Elapsed(*d), fields));
}

// The tally, the status and the files, once: at the end, or from the
// guard while a request is stuck in the driver (the process ends then).
int Conclude(Doctor* d, bool stuck) {
  {
    std::lock_guard<std::mutex> held(d->lock);
    if (d->concluded) return d->status;
    if (stuck)
      d->checks.push_back(Make(d->in_progress.c_str(), Verdict::kFail,
                               "a request stayed in the driver after its cancel"));
    if (stuck)
      PrintTo(d->human, "FAIL %s %s\n", d->in_progress.c_str(), d->checks.back().message.c_str());
    if (stuck) LogCheck(d, d->checks.back());
    d->concluded = true;
  }
  if (Interrupted(*d) && d->in_progress.empty())
    PrintError(d->human, "%s", kPerfSetupInterrupted);
  else if (Interrupted(*d))
    PrintError(d->human, "Interrupted at %s\n", d->in_progress.c_str());
  Tally t = TallyOf(d->checks);
  PrintTo(d->human, "doctor: %u passed, %u warnings, %u failed, %u skipped\n", (unsigned)t.passed,
          (unsigned)t.warnings, (unsigned)t.failed, (unsigned)t.skipped);
  d->status = t.failed > 0 || Interrupted(*d) ? kPerfStatusFailed : kPerfStatusPassed;
  // A standard output that could not be written ends the process with 1
  // (CheckStandardOutput): the documents say so too.
  if (d->human) fflush(d->human);
  if (fflush(stdout) != 0 || ferror(stdout)) d->status = kPerfStatusFailed;
  const DoctorSettings& s = d->settings;
  // The JSON, which carries the status, goes last: a JUnit file that
  // cannot be written makes the status 1, and the JSON says so.
  if (d->human) fflush(d->human);
  const bool log_failed = LogFailed(d);
  if (log_failed) d->status = kPerfStatusFailed;
  bool written =
      s.junit.empty() || WriteResults(d->human, {{s.junit, JunitOf(*d, log_failed)}}, &d->guard);
  if (!written) d->status = kPerfStatusFailed;
  if (!s.json.empty() && !WriteResults(d->human, {{s.json, JsonDocument(*d)}}, &d->guard))
    d->status = kPerfStatusFailed;
  EndLog(d, t, stuck);
  if (d->human) fflush(d->human);
  return d->status;
}

void ReportStuck(void* context) { Conclude((Doctor*)context, true); }

// An interrupt ends the wait for the log's reader.
bool DoctorInterrupted(void* context) { return Interrupted(*(const Doctor*)context); }

// What is left when the run cannot go on: a SKIP each, with why.
void SkipRest(Doctor* d, const std::vector<const char*>& names, const char* why) {
  for (const char* name : names) Add(d, Make(name, Verdict::kSkip, why));
}

int ParseDoctor(int argc, char** argv, DoctorSettings* settings) {
  DoctorSettings& s = *settings;
  s.timeout_ms = kDoctorDefaultTimeoutMs;
  CLI::App app(
      "kdma_perf doctor: is the card healthy? The devices found, what the system says of the "
      "card's PCI function and link, the registers, one transfer on every channel, a short "
      "sweep against the link's limit and the NUMA placement: a line each (PASS, WARN, FAIL "
      "or SKIP), then the tally. Status 0 with no FAIL, 1 with one.",
      "kdma_perf doctor");
  SetUpCommandApp(&app);
  app.add_flag("--quick", s.quick, "leave out the throughput sweep");
  AddDeviceOptions(&app, &s);
  AddResultOptions(&app, &s, true);
  AddObserverOptions(&app, &s, false);
  app.footer("On the simulated card: kdma_sim --pcie 8:4 --pcie-max 8:8 -- perf doctor");
  int parsed = ParseCommandApp(&app, argc, argv);
  if (parsed != kPerfGoOn) return parsed;
  if (s.json == "-" && s.junit == "-") return UsageError("only one of --json and --junit can be -");
  if (RefuseFsyncAlone(s)) return kPerfStatusSetup;
  for (const std::pair<const char*, const std::string*> other :
       {std::make_pair("--json", &s.json), std::make_pair("--junit", &s.junit)})
    if (!s.log.empty() && !other.second->empty() && SameResultFile(s.log, *other.second))
      return UsageError(Formatted(kPerfSameResultFile, other.first, "--log", s.log.c_str()));
  return kPerfGoOn;
}

void RunChecks(Doctor* d) {
  CheckDevice(d);
  if (d->checks.back().verdict == Verdict::kFail) {
    std::vector<const char*> rest = {"pci", "link", "registers", "channels"};
    if (!d->settings.quick) rest.push_back("throughput");
    rest.push_back("numa");
    SkipRest(d, rest, "no device to look at");
    return;
  }
  CheckPci(d);
  CheckLink(d);
  if (!Interrupted(*d)) CheckRegisters(d);
  if (!Interrupted(*d)) CheckChannels(d);
  if (!d->settings.quick && !Interrupted(*d)) CheckThroughput(d);
  if (!Interrupted(*d)) CheckNuma(d);
}

}  // namespace

int PerfDoctorMain(int argc, char** argv, const Backend& backend) {
  Doctor d;
  int parsed = ParseDoctor(argc, argv, &d.settings);
  if (parsed != kPerfGoOn) return CheckStandardOutput(parsed);
  d.settings.command_line = CommandLineText(argc, argv);
  d.settings.command_words = CommandLineWords(argc, argv);
  d.started_time = (long long)time(nullptr);
  d.started = std::chrono::steady_clock::now();
  const DoctorSettings& s = d.settings;
  d.backend = &backend;
  if (RefuseSameResultFile(s)) return CheckStandardOutput(kPerfStatusSetup);
  // Every result file is known writable before the card is touched, as
  // every command's are.
  std::string unwritable, cause;
  if (ResultFileOnCardNode(backend, s, &unwritable, &cause) ||
      UnwritableResultFile(s, &unwritable, &cause)) {
    PrintError(nullptr, kPerfSetupError, cause.c_str());
    return CheckStandardOutput(kPerfStatusSetup);
  }
  d.human = s.quiet                                                         ? nullptr
            : (NamesStandardOutput(s.json) || NamesStandardOutput(s.junit)) ? stderr
                                                                            : stdout;
  // Guarded before the log opens: a named pipe's wait for its reader ends
  // at an interrupt, and the documents say so.
  StartGuard(&d.guard, s.timeout_ms, PerfGuardEvents(ReportStuck, &d));
  RunLogOpening how;
  how.human = d.human;
  how.stopped = DoctorInterrupted;
  how.context = &d;
  if (!s.log.empty() && !OpenRunLog(&d.log, s.log, s.fsync, &cause, how) && !cause.empty()) {
    StopGuard(&d.guard);
    PrintError(d.human, kPerfSetupError, cause.c_str());
    return CheckStandardOutput(kPerfStatusSetup);
  }
  if (!Interrupted(d)) RunChecks(&d);
  int status = Conclude(&d, false);
  StopGuard(&d.guard);
  CloseRunLog(&d.log);
  return CheckStandardOutput(status);
}
