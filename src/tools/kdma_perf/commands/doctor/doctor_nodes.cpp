// The checks that move bytes: a register word of each memory node, and one
// 4 KiB transfer on every channel the device offers, each under the time
// limit.
#include <string>
#include <vector>

#include "core/host_buffer.h"
#include "core/nodes.h"
#include "core/transfer.h"
#include "core/watchdog.h"
#include "sys/errors.h"
#include "tools/kdma_perf/commands/doctor/doctor.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_settings.h"

namespace {

constexpr uint32_t kProbeSize = 4096;

// One probe of a node: open, position at 0, one transfer, close.
struct Probe {
  bool not_there = false;  // the device has no such node
  bool ok = false;
  bool timed_out = false;
  bool interrupted = false;
  std::string failure;  // the call, its error and its meaning
  double seconds = 0;
  uint32_t error = 0;
};

Probe ProbeNode(Doctor* d, const char* node, bool write, uint8_t* buffer, uint32_t size) {
  Probe probe;
  const Backend& backend = *d->backend;
  RunGuard* guard = d->run->guard;
  char node_path[kMaxDevicePath];
  if (!ComposeNodePath(backend, d->search.interface_path, node, node_path)) {
    probe.failure = "the node's path is too long";
    return probe;
  }
  NodeOpening opening = OpenNodeAt(backend, node_path, false, 0);
  if (opening.failure == OpenFailure::kOpen) {
    probe.error = opening.error;
    probe.not_there = opening.error == kErrorFileNotFound || opening.error == kErrorPathNotFound;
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
  WatchThisThread(guard, &watch, backend, write, node_path);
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
  UnwatchThisThread(guard, &watch);
  backend.close(opening.node);
  const char* call = write ? "the write" : "the read";
  if (result.taken && !Interrupted(*d)) {
    // Over its limit and cancelled: this check fails, the next ones run.
    probe.timed_out = true;
    probe.failure =
        Formatted("%s did not complete within %d ms and was cancelled", call, guard->timeout_ms);
    guard->timed_out.store(false);
    guard->stop.store(false);
  } else if (result.taken) {
    probe.interrupted = true;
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

// What to do after a probe that failed.
const char* ProbeAdvice(const Probe& probe) {
  if (probe.timed_out)
    return "the channel's engine does not run, or its interrupt does not come: compare the "
           "other channels' lines and the interrupts line, then reload the driver; the card's "
           "logic may not feed or drain this channel";
  if (probe.interrupted) return "run the doctor again to its end to judge this channel";
  if (probe.error != 0)
    return "the driver refused the request: see the error's meaning, the system log, and "
           "whether another program holds the node open";
  return "the driver's completion is wrong: reload the driver and read the system log";
}

// The probe's bytes, when every one is the same 0x00 or 0xff.
bool Uniform(const uint8_t* bytes, uint32_t size, uint8_t* value) {
  if (size == 0 || (bytes[0] != 0x00 && bytes[0] != 0xff)) return false;
  for (uint32_t i = 1; i < size; i++)
    if (bytes[i] != bytes[0]) return false;
  *value = bytes[0];
  return true;
}

void ObserveProbe(Doctor* d, const char* node, const Probe& probe) {
  ObservedFigures figures;
  LatencyHistogram latency;
  if (probe.ok) {
    figures.bytes = kProbeSize;
    figures.transfers = 1;
    HistogramRecord(&latency, (uint64_t)(probe.seconds * 1e9));
  } else {
    figures.failed = 1;
  }
  ObserveChannel(d, node, figures, latency);
}

}  // namespace

void CheckRegisters(Doctor* d) {
  Begin(d, "registers");
  Check c = Make("registers", Verdict::kPass, "");
  const char* const nodes[] = {"user", "control"};
  std::vector<std::string> parts, read, missing;
  bool failed = false, all_ones = true;
  ReportJson skipped = ReportJson::array();
  for (const char* node : nodes) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    Probe probe = ProbeNode(d, node, false, bytes, 4);
    c.figures[node] = ReportJson();
    if (probe.not_there) {
      // A driver that offers no such node has nothing to judge there.
      missing.push_back(node);
      skipped.push_back(node);
      parts.push_back(Formatted("the driver offers no %s node", node));
      continue;
    }
    if (!probe.ok) {
      failed = true;
      parts.push_back(Formatted("%s: %s", node, probe.failure.c_str()));
      continue;
    }
    const uint32_t word = (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
                          (uint32_t)bytes[3] << 24;
    all_ones = all_ones && word == 0xffffffffu;
    read.push_back(node);
    c.figures[node] = Formatted("0x%08x", word);
    parts.push_back(Formatted("%s reads 0x%08x", node, word));
  }
  c.figures["skipped"] = skipped;
  std::string message;
  for (const std::string& part : parts) message += (message.empty() ? "" : ", ") + part;
  if (missing.size() == 2) {
    c.verdict = Verdict::kSkip;
    c.message = "the driver offers neither a user nor a control node";
  } else if (failed) {
    c.verdict = Verdict::kFail;
    c.message = message;
    c.advice =
        "check the node's permissions, that no other program holds it open, and the driver's "
        "messages in the system log";
  } else if (all_ones) {
    c.verdict = Verdict::kFail;
    std::string which;
    for (const std::string& node : read) which += (which.empty() ? "" : " and ") + node;
    c.message = "the card does not answer: reads 0xffffffff (" + which + ")";
    c.advice =
        "the card dropped off the bus (its logic was reloaded or crashed: rescan the bus or "
        "reboot), or its memory is not mapped (see the bus line, and the driver's probe in the "
        "system log)";
  } else {
    c.message = message;
  }
  Add(d, c);
}

void CheckChannels(Doctor* d) {
  if (d->channels.empty()) {
    Add(d, Make("channels", Verdict::kFail, "the device offers no h2c_n or c2h_n node",
                "check that the driver makes the channels' nodes for this card, and that the "
                "card's logic has its DMA engines"));
    return;
  }
  uint32_t code = 0;
  uint8_t* buffer = AllocHostBuffer(d->backend, kProbeSize, 0, &code);
  if (!buffer) {
    // Every channel's line says it, so that none is left without one.
    const std::string why = ErrorText("the probe's buffer", code);
    for (const DoctorChannel& channel : d->channels)
      Add(d, Make(channel.node.c_str(), Verdict::kFail, why,
                  "the host is out of memory for a 4 KiB buffer: free some, then run again"));
    return;
  }
  for (const DoctorChannel& channel : d->channels) {
    if (Stopped(*d)) break;
    const char* node = channel.node.c_str();
    const bool write = channel.write;
    Begin(d, node);
    for (uint32_t i = 0; i < kProbeSize; i++) buffer[i] = write ? (uint8_t)i : 0x5a;
    Probe probe = ProbeNode(d, node, write, buffer, kProbeSize);
    Check c = Make(node, Verdict::kPass, "");
    c.seconds = probe.seconds;
    if (probe.not_there) {
      c.verdict = Verdict::kSkip;
      c.message = "the node went away: " + probe.failure;
      Add(d, c);
      continue;
    }
    ObserveProbe(d, node, probe);
    if (!probe.ok) {
      c.verdict = Verdict::kFail;
      c.message = probe.failure;
      c.advice = ProbeAdvice(probe);
      c.figures["timed_out"] = probe.timed_out;
      c.figures["error"] = probe.error ? ReportJson(probe.error) : ReportJson();
      Add(d, c);
      continue;
    }
    c.figures["latency_us"] = probe.seconds * 1e6;
    c.message = Formatted("4 KiB %s in %.1f us", write ? "written" : "read", probe.seconds * 1e6);
    uint8_t value = 0;
    if (!write && Uniform(buffer, kProbeSize, &value)) {
      c.verdict = Verdict::kWarn;
      c.message += Formatted(", but every byte is 0x%02x: the channel may move no data", value);
      c.advice =
          "the channel completes but brings nothing real: check that the card's logic feeds "
          "it (its pattern generator or loopback) and that the driver's engine is this one";
    }
    std::string& working = write ? d->working_h2c : d->working_c2h;
    if (working.empty()) working = node;
    Add(d, c);
  }
  FreeHostBuffer(buffer);
}
