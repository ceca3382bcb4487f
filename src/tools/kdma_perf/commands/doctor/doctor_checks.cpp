// The doctor's order of checks, how a check's line is told, and the
// device check the run starts from.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/nodes.h"
#include "sys/error_meanings.h"
#include "sys/errors.h"
#include "tools/kdma_perf/commands/doctor/doctor.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/run_observer.h"

namespace {

constexpr char kWhatToDo[] = "  what to do: %s\n";

bool Done(const Doctor& d, const std::string& name) {
  for (const Check& c : d.checks)
    if (c.name == name) return true;
  return false;
}

}  // namespace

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

std::vector<std::string> CheckNames(const Doctor& d) {
  std::vector<std::string> names = {"device", "pci", "link", "bus", "interrupts", "registers"};
  for (const DoctorChannel& channel : d.channels) names.push_back(channel.node);
  if (d.channels.empty()) names.push_back("channels");
  if (!d.settings.quick) names.push_back("throughput");
  names.push_back("numa");
  return names;
}

bool Interrupted(const Doctor& d) { return d.run->guard && d.run->guard->interrupted.load(); }

bool Stopped(const Doctor& d) { return StopRequested(d.run->guard); }

void AddUnderLock(Doctor* d, Check check) {
  if (d->concluded) return;
  FILE* human = d->run->human;
  PrintTo(human, "%s %s %s\n", VerdictName(check.verdict), check.name.c_str(),
          check.message.c_str());
  if ((check.verdict == Verdict::kWarn || check.verdict == Verdict::kFail) && !check.advice.empty())
    PrintTo(human, kWhatToDo, check.advice.c_str());
  FlushHuman(d->run);  // a closed standard output stops the run
  ObserveLine(&d->run->observer, "check", CheckJson(check));
  d->checks.push_back(std::move(check));
}

void Add(Doctor* d, Check check) {
  std::lock_guard<std::mutex> held(d->lock);
  AddUnderLock(d, std::move(check));
}

void Begin(Doctor* d, const char* name) {
  std::lock_guard<std::mutex> held(d->lock);
  d->in_progress = name;
}

Check Make(const char* name, Verdict verdict, const std::string& message,
           const std::string& advice) {
  Check c;
  c.name = name;
  c.verdict = verdict;
  c.message = message;
  c.advice = advice;
  return c;
}

void SkipTheRest(Doctor* d, const std::string& why) {
  for (const std::string& name : CheckNames(*d))
    if (!Done(*d, name)) AddUnderLock(d, Make(name.c_str(), Verdict::kSkip, why));
}

std::string ErrorText(const char* call, uint32_t error) {
  // Every number the table holds: a check's line is there to explain.
  const char* meaning = ErrorMeaning(error);
  return Formatted("%s failed with error %lu%s%s%s", call, (unsigned long)error,
                   meaning ? " (" : "", meaning ? meaning : "", meaning ? ")" : "");
}

void ObserveChannel(Doctor* d, const std::string& node, const ObservedFigures& figures,
                    const LatencyHistogram& latency) {
  for (size_t i = 0; i < d->channels.size(); i++) {
    DoctorChannel& channel = d->channels[i];
    if (channel.node != node) continue;
    channel.figures.bytes += figures.bytes;
    channel.figures.transfers += figures.transfers;
    channel.figures.failed += figures.failed;
    channel.figures.mismatches += figures.mismatches;
    channel.figures.bytes_per_second = figures.bytes_per_second;
    HistogramMerge(&channel.latency, latency);
    UpdateSeries(&d->run->observer, i, channel.figures, channel.latency);
    PublishMetrics(&d->run->observer);
  }
}

void FindDoctorDevice(Doctor* d) {
  const DoctorSettings& s = d->settings;
  d->search = FindDevice(*d->backend, s.device);
  Check c = Make("device", Verdict::kPass, "");
  c.figures["found"] = d->search.count;
  const char* look =
      "check that the card's driver is loaded and that the system lists the card (lspci on "
      "Linux, the Device Manager on Windows), and that its nodes are where KDMA_DEVICE_DIR or "
      "/dev says";
  if (d->search.end == EnumerationEnd::kCannotStart) {
    c.verdict = Verdict::kFail;
    c.message = ErrorText("the device enumeration", d->search.error);
    c.advice = look;
  } else if (d->search.count == 0) {
    c.verdict = Verdict::kFail;
    c.message = "no device found: is the driver loaded, and is the card in the system?";
    c.advice = look;
  } else if (!d->search.found) {
    c.verdict = Verdict::kFail;
    c.message = Formatted("%u found, no device %lld (they count from 0)", d->search.count,
                          (long long)s.device);
    c.advice =
        Formatted("give --device from 0 to %u; kdma_perf devices lists them", d->search.count - 1);
  } else {
    int64_t used = s.device >= 0 ? s.device : (int64_t)d->search.count - 1;
    c.message = Formatted("%u found, using %lld: %s", d->search.count, (long long)used,
                          d->search.interface_path);
    c.figures["used"] = used;
    c.figures["device"] = d->search.interface_path;
    memcpy(d->run->interface_path, d->search.interface_path, kMaxDevicePath);
    std::vector<ObservedSeries> series;
    for (const NodeInfo& node : kNodeTable) {
      if (node.kind != NodeKind::kChannel ||
          !NodePresent(*d->backend, d->search.interface_path, node.name))
        continue;
      DoctorChannel channel;
      channel.node = node.name;
      channel.write = IsWriteChannel(&node);
      d->channels.push_back(channel);
      ObservedSeries one;
      one.node = node.name;
      one.direction = channel.write ? "write" : "read";
      series.push_back(one);
    }
    DeclareSeries(&d->run->observer, series);
  }
  d->device = c;
}

void RunChecks(Doctor* d) {
  const bool found = d->device.verdict != Verdict::kFail;
  Begin(d, "device");
  Add(d, d->device);
  if (!found) {
    std::lock_guard<std::mutex> held(d->lock);
    SkipTheRest(d, "no device to look at");
    return;
  }
  CheckPci(d);
  CheckLink(d);
  CheckBus(d);
  CheckInterrupts(d);
  if (!Stopped(*d)) CheckRegisters(d);
  if (!Stopped(*d)) CheckChannels(d);
  if (!d->settings.quick && !Stopped(*d)) CheckThroughput(d);
  if (!Stopped(*d)) CheckNuma(d);
}
