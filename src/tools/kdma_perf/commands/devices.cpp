// kdma_perf devices: what discovery finds, so that a user with two cards,
// or none, sees which one the other commands would take. Each device's
// nodes are those that open; a node that exists but is busy (open in
// another program, refused) is present all the same.
#include <CLI/CLI.hpp>
#include <ctime>
#include <string>
#include <vector>

#include "core/discovery.h"
#include "core/nodes.h"
#include "core/watchdog.h"
#include "report/json.h"
#include "report/result_files.h"
#include "sys/errors.h"
#include "tools/kdma_perf/command_run.h"
#include "tools/kdma_perf/commands/commands.h"
#include "tools/kdma_perf/common_options.h"
#include "tools/kdma_perf/document_fields.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_device.h"
#include "tools/kdma_perf/perf_guard.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/perf_settings.h"

namespace {

using Json = ReportJson;

// Of the common settings, the JSON path and the command line only.
struct DevicesSettings : CommonSettings {};

struct FoundDevice {
  std::string path;
  std::vector<std::string> nodes;
};

constexpr char kDevicesHead[] = "%-5s  %-7s  %-*s  %s\n";
constexpr char kDevicesRow[] = "%5u  %-7s  %-*s  %s\n";

int ParseDevices(int argc, char** argv, DevicesSettings* s) {
  CLI::App app(
      "kdma_perf devices: the devices discovery finds, with the nodes each has, and the one the "
      "other commands use without --device (the last). Status 0 with a device, 1 with none "
      "(and a hint where to look), 2 when the enumeration cannot start.",
      "kdma_perf devices");
  SetUpCommandApp(&app);
  app.add_option("--json", s->json,
                 "write the devices as a JSON document to FILE (- standard output)")
      ->check(ResultPath())
      ->type_name("FILE");
  app.footer("On the simulated card: kdma_sim --devices 2 -- perf devices");
  return ParseCommandApp(&app, argc, argv);
}

// How long each node's open may take: a node whose open does not return
// is there, and the list goes on without it holding the command.
constexpr int32_t kNodeOpenLimitMs = 2000;

// Each node's open under the guard: bounded, and ended by an interrupt.
std::vector<std::string> NodesOf(const Backend& backend, const std::string& path, RunGuard* guard) {
  std::vector<std::string> nodes;
  for (const NodeInfo& info : kNodeTable) {
    if (guard->interrupted.load()) break;
    if (NodePresent(backend, path.c_str(), info.name, guard)) nodes.push_back(info.name);
  }
  return nodes;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : ",") + word;
  return text.empty() ? "none" : text;
}

void PrintTable(FILE* human, const std::vector<FoundDevice>& devices) {
  if (!human || devices.empty()) return;
  int width = 5;  // "nodes"
  for (const FoundDevice& d : devices) {
    int length = (int)Joined(d.nodes).size();
    if (length > width) width = length;
  }
  PrintTo(human, kDevicesHead, "index", "default", width, "nodes", "device");
  for (size_t i = 0; i < devices.size(); i++)
    PrintTo(human, kDevicesRow, (unsigned)i, i + 1 == devices.size() ? "yes" : "", width,
            Joined(devices[i].nodes).c_str(), devices[i].path.c_str());
}

// The shared fields (the device is the default one), then `error`, why
// there is no list (the enumeration cannot start, no device), null with
// one, and the list.
std::string JsonDocument(const Backend& backend, const DevicesSettings& s, long long started,
                         const std::vector<FoundDevice>& devices, const std::string& error,
                         int status) {
  DocumentRun run;
  run.command = "devices";
  run.backend = &backend;
  run.settings = &s;
  run.started_time = started;
  if (!devices.empty()) run.device = devices.back().path;
  Json doc = Json::object();
  doc["error"] = TextOrNull(error);
  Json list = Json::array();
  for (size_t i = 0; i < devices.size(); i++) {
    Json one = Json::object();
    one["index"] = i;
    one["device"] = devices[i].path;
    one["nodes"] = devices[i].nodes;
    one["default"] = i + 1 == devices.size();
    list.push_back(one);
  }
  doc["devices"] = list;
  return DocumentText(run, doc, status);
}

// What the run found, and its status.
struct Listing {
  std::vector<FoundDevice> devices;
  std::string error;
  int status = kPerfStatusPassed;
};

Listing ListDevices(const Backend& backend, FILE* human, RunGuard* guard, Listing* so_far) {
  Listing& listing = *so_far;
  Enumeration found;
  backend.enumerate(&found);
  if (found.end == EnumerationEnd::kCannotStart) {
    listing.error = Formatted(kPerfNoEnumeration, (unsigned long)found.error,
                              ErrorMeaningNote(found.error).c_str());
    PrintError(human, kPerfSetupError, listing.error.c_str());
    const std::string where = SearchPlaceHint(backend, false);
    if (!where.empty()) PrintError(human, "%s", where.c_str());
    listing.status = kPerfStatusSetup;
    return listing;
  }
  // A step that failed at a device ends the list before it.
  if (found.end == EnumerationEnd::kLengthFailed) PrintError(human, kPerfEnumLengthFailed);
  if (found.end == EnumerationEnd::kHeapFailed) PrintError(human, kPerfEnumHeapFailed);
  if (found.end == EnumerationEnd::kDetailFailed) PrintError(human, kPerfEnumDetailFailed);
  for (const std::string& path : found.paths) {
    // Cut as the other commands cut a path, to what a node's path holds.
    std::string kept = path.substr(0, kMaxDevicePath - 1);
    std::vector<std::string> nodes = NodesOf(backend, kept, guard);
    if (guard->interrupted.load()) {
      // The devices listed whole are kept; the one it cut short is not.
      listing.error = "interrupted";
      listing.status = kPerfStatusFailed;
      PrintError(human, "Interrupted\n");
      return listing;
    }
    listing.devices.push_back({kept, nodes});
  }
  if (listing.devices.empty()) {
    // A status of its own, so that a script tells "no card" from a usage
    // error or a list.
    listing.error = kPerfNoDevice;
    PrintError(human, kPerfSetupError, kPerfNoDevice);
    if (found.end == EnumerationEnd::kComplete)
      PrintError(human, "%s%s", kPerfNoCard, SearchPlaceHint(backend, true).c_str());
    listing.status = kPerfStatusFailed;
  }
  PrintTable(human, listing.devices);
  return listing;
}

// The listing in progress, for the guard's report should an open stay
// stuck in the driver.
struct DevicesRun {
  const Backend* backend = nullptr;
  const DevicesSettings* settings = nullptr;
  long long started = 0;
  Listing listing;
};

// From the guard: the devices listed whole go to the JSON, then the
// process ends.
void ReportStuckOpen(void* context) {
  DevicesRun* run = (DevicesRun*)context;
  const DevicesSettings& s = *run->settings;
  if (!s.json.empty())
    WriteTextFile(s.json, JsonDocument(*run->backend, s, run->started, run->listing.devices,
                                       kPerfSetupStuckCause, kPerfStatusFailed));
  fflush(stdout);
  fflush(stderr);
}

}  // namespace

int PerfDevicesMain(int argc, char** argv, const Backend& backend) {
  DevicesSettings s;
  int parsed = ParseDevices(argc, argv, &s);
  if (parsed != kPerfGoOn) return CheckStandardOutput(parsed);
  s.command_words = CommandLineWords(argc, argv);
  const long long started = (long long)time(nullptr);
  FILE* human = NamesStandardOutput(s.json) ? stderr : stdout;
  std::string on_node, node, node_path;
  if (ResultOnCardNode(backend, {s.json}, &on_node, &node, &node_path)) {
    PrintError(
        human, kPerfSetupError,
        Formatted(kPerfResultOnNode, on_node.c_str(), node.c_str(), node_path.c_str()).c_str());
    return CheckStandardOutput(kPerfStatusSetup);
  }
  uint32_t error = 0;
  if (!s.json.empty() && !CanWriteFile(s.json, &error)) {
    PrintError(human, kPerfSetupError,
               Formatted(kPerfOutputOpenFailed, s.json.c_str(), (unsigned long)error,
                         ErrorMeaningNote(error).c_str())
                   .c_str());
    return CheckStandardOutput(kPerfStatusSetup);
  }

  DevicesRun run;
  run.backend = &backend;
  run.settings = &s;
  run.started = started;
  RunGuard guard;
  StartGuard(&guard, kNodeOpenLimitMs, PerfGuardEvents(ReportStuckOpen, &run));
  Listing listing = ListDevices(backend, human, &guard, &run.listing);
  StopGuard(&guard);
  int status = listing.status;
  if (!s.json.empty()) {
    fflush(human);
    if (!WriteResults(human, {{s.json, JsonDocument(backend, s, started, listing.devices,
                                                    listing.error, status)}}))
      status = kPerfStatusFailed;
  }
  return CheckStandardOutput(status);
}
