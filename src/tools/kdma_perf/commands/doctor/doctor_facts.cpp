// The checks of what the system says of the card's PCI function: its IDs,
// driver and error counters, its link, and where it sits among the
// processors.
#include <cmath>
#include <string>
#include <vector>

#include "sys/sys.h"
#include "tools/kdma_perf/commands/doctor/doctor.h"
#include "tools/kdma_perf/doctor_figures.h"
#include "tools/kdma_perf/perf_console.h"

namespace {

std::string Hex4(uint32_t value) { return Formatted("0x%04x", value); }

// What the system cannot say is one line for every check that needs it.
bool NoFacts(Doctor* d, const char* name) {
  if (d->has_facts) return false;
  Add(d, Make(name, Verdict::kSkip, d->no_facts));
  return true;
}

}  // namespace

void CheckPci(Doctor* d) {
  Begin(d, "pci");
  const Backend& backend = *d->backend;
  if (!backend.device_facts)
    d->no_facts =
        Formatted("the %s backend tells nothing of the card's PCI function", backend.name);
  else
    d->has_facts = backend.device_facts(d->search.interface_path, &d->facts, &d->no_facts);
  if (NoFacts(d, "pci")) return;
  const DeviceFacts& f = d->facts;
  Check c = Make("pci", Verdict::kPass, "");
  std::vector<std::string> parts;
  if (f.has_ids) {
    parts.push_back("vendor " + Hex4(f.vendor) + " device " + Hex4(f.device));
    c.figures["vendor"] = Hex4(f.vendor);
    c.figures["device"] = Hex4(f.device);
  }
  parts.push_back(f.driver.empty() ? "no driver named" : "driver " + f.driver);
  c.figures["driver"] = f.driver.empty() ? ReportJson() : ReportJson(f.driver);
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
    if (f.nonfatal > 0 || f.fatal > 0) {
      c.verdict = Verdict::kFail;
      c.advice =
          "transactions were lost: read the AER reports in the system log, then reset or "
          "power-cycle the machine before trusting any figure; errors that come back point at "
          "the card's logic or its slot";
    } else if (f.correctable > 0) {
      c.verdict = Verdict::kWarn;
      c.advice =
          "the link retried: check the cabling and any riser, reseat the card or try another "
          "slot, and watch whether the count rises under load (the AER reports in the system "
          "log)";
    }
  } else {
    parts.push_back("the system keeps no error counters for it");
  }
  for (const std::string& part : parts) c.message += (c.message.empty() ? "" : ", ") + part;
  Add(d, c);
}

void CheckLink(Doctor* d) {
  Begin(d, "link");
  if (NoFacts(d, "link")) return;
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
    const bool narrow = f.link_width < f.max_link_width, slow = f.link_gts < f.max_link_gts;
    if (narrow || slow) {
      c.verdict = Verdict::kWarn;
      double share = best > 0 ? d->link_limit_mbps / best : 0;
      std::string part = std::fabs(share - 0.5) < 1e-9 ? "half its bandwidth"
                         : share > 0 ? Formatted("%.0f%% of its bandwidth", share * 100)
                                     : "less than its best";
      c.message += "; the card can do " + LinkText(f.max_link_gts, f.max_link_width) + ": " + part;
      std::vector<std::string> steps;
      if (narrow)
        steps.push_back(Formatted(
            "check that the slot is wired for x%u (many x16 slots carry x4 or x8), and reseat "
            "the card or move it to such a slot",
            f.max_link_width));
      if (slow)
        steps.push_back(Formatted(
            "check the BIOS's link speed setting for the slot (Gen%d or Auto), and reseat the "
            "card; a link that trains slower after a while points at signal quality (risers, "
            "cables)",
            f.max_link_gts >= 64   ? 6
            : f.max_link_gts >= 32 ? 5
            : f.max_link_gts >= 16 ? 4
            : f.max_link_gts >= 8  ? 3
            : f.max_link_gts >= 5  ? 2
                                   : 1));
      for (const std::string& step : steps) c.advice += (c.advice.empty() ? "" : "; ") + step;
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

void CheckNuma(Doctor* d) {
  Begin(d, "numa");
  if (NoFacts(d, "numa")) return;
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
    c.advice = Formatted(
        "run the programs on the card's node: kdma_rw -P %d, kdma_perf --cpu %d, or start "
        "them under taskset -c %s",
        near[0], near[0], CpuListText(near).c_str());
  } else {
    c.verdict = Verdict::kWarn;
    c.message =
        Formatted("the card is on node %d, far from every processor this process may run on (%s)",
                  f.numa_node, CpuListText(allowed).c_str());
    if (!f.local_cpus.empty()) {
      c.message += Formatted(
          ": run it on %s (taskset -c %s), then pin with kdma_rw -P %d or "
          "kdma_perf --cpu %d",
          CpuListText(f.local_cpus).c_str(), CpuListText(f.local_cpus).c_str(), f.local_cpus[0],
          f.local_cpus[0]);
      c.advice = Formatted(
          "start the programs under taskset -c %s and pin them with kdma_rw -P %d or kdma_perf "
          "--cpu %d; or move the card to a slot of the node this process runs on",
          CpuListText(f.local_cpus).c_str(), f.local_cpus[0], f.local_cpus[0]);
    } else {
      c.message += ": none of its node's processors is open to this process";
      c.advice =
          "let the process run on the card's node (its cpuset or container limits), or move "
          "the card to a slot of a node this process runs on";
    }
  }
  Add(d, c);
}
