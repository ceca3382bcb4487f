// The checks of the card's configuration space: whether it may answer and
// master the bus, the sizes its requests take, its regions, and the
// interrupts its channels complete by.
#include <string>
#include <vector>

#include "report/units.h"
#include "tools/kdma_perf/commands/doctor/doctor.h"
#include "tools/kdma_perf/perf_console.h"

namespace {

bool NoFacts(Doctor* d, const char* name) {
  if (d->has_facts) return false;
  Add(d, Make(name, Verdict::kSkip, d->no_facts));
  return true;
}

std::string Joined(const std::vector<std::string>& parts, const char* between) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : between) + part;
  return text;
}

const char* PinName(uint32_t pin) {
  static const char* const kPins[] = {"", "INTA", "INTB", "INTC", "INTD"};
  return pin <= 4 ? kPins[pin] : "";
}

std::string Vectors(uint32_t count) {
  return Formatted("%u vector%s", count, count == 1 ? "" : "s");
}

const char* KindName(InterruptKind kind) {
  switch (kind) {
    case InterruptKind::kMsix:
      return "msix";
    case InterruptKind::kMsi:
      return "msi";
    case InterruptKind::kLegacy:
      return "intx";
    default:
      return "none";
  }
}

// "; the card offers MSI-X (64 vectors) but it is not enabled", or that it
// offers neither.
std::string Offered(const DeviceFacts& f) {
  std::vector<std::string> kinds;
  if (f.offers_msix) kinds.push_back("MSI-X (" + Vectors(f.msix_vectors) + ")");
  if (f.offers_msi) kinds.push_back("MSI (" + Vectors(f.msi_vectors) + ")");
  if (kinds.empty()) return "; the card offers neither MSI nor MSI-X";
  return "; the card offers " + Joined(kinds, " and ") + " but the driver did not enable " +
         (kinds.size() > 1 ? "them" : "it");
}

}  // namespace

void CheckBus(Doctor* d) {
  Begin(d, "bus");
  if (NoFacts(d, "bus")) return;
  const DeviceFacts& f = d->facts;
  if (!f.has_command && !f.has_payload && !f.has_bars) {
    Add(d, Make("bus", Verdict::kSkip, "the system does not say the card's configuration space"));
    return;
  }
  Check c = Make("bus", Verdict::kPass, "");
  if (f.has_command && !f.answers) {
    c.verdict = Verdict::kFail;
    c.message = "the configuration space reads 0xffffffff: the card does not answer";
    c.advice =
        "the card dropped off the bus (its logic was reloaded or crashed): rescan the bus or "
        "reboot, and read the system log for the link going down";
    c.figures["answers"] = false;
    Add(d, c);
    return;
  }
  std::vector<std::string> parts;
  if (f.has_command) {
    c.figures["memory_space"] = f.memory_space;
    c.figures["bus_master"] = f.bus_master;
    if (!f.memory_space || !f.bus_master) {
      c.verdict = Verdict::kFail;
      std::vector<std::string> off, why;
      if (!f.memory_space) {
        off.push_back("memory space");
        why.push_back("its registers read all ones");
      }
      if (!f.bus_master) {
        off.push_back("bus mastering");
        why.push_back("it can do no DMA");
      }
      parts.push_back(Joined(off, " and ") +
                      " off in the command register: " + Joined(why, ", and "));
      c.advice =
          "the driver did not enable the device: reload it and read its probe's messages in the "
          "system log; a driver enables memory space and bus mastering before it starts the "
          "card's DMA";
    } else {
      parts.push_back("memory space and bus mastering on");
    }
  } else {
    parts.push_back("the system does not say the command register");
  }
  if (f.has_payload) {
    parts.push_back(Formatted("max payload %u bytes, max read request %u bytes", f.max_payload,
                              f.max_read_request));
    c.figures["max_payload"] = f.max_payload;
    c.figures["max_read_request"] = f.max_read_request;
  } else {
    parts.push_back("the system does not say the payload sizes");
  }
  if (f.has_bars) {
    std::vector<std::string> bars;
    ReportJson list = ReportJson::array();
    for (const PciBar& bar : f.bars) {
      bars.push_back(Formatted("BAR%u %s%s", bar.index, FormatByteSize(bar.size).c_str(),
                               bar.io ? " (I/O)" : ""));
      ReportJson one = ReportJson::object();
      one["index"] = bar.index;
      one["size"] = bar.size;
      one["io"] = bar.io;
      list.push_back(one);
    }
    parts.push_back(bars.empty() ? std::string("no BARs") : Joined(bars, ", "));
    c.figures["bars"] = list;
  }
  if (f.has_iommu_group) {
    parts.push_back("IOMMU group " + f.iommu_group);
    c.figures["iommu_group"] = f.iommu_group;
  }
  c.message = Joined(parts, "; ");
  Add(d, c);
}

void CheckInterrupts(Doctor* d) {
  Begin(d, "interrupts");
  if (NoFacts(d, "interrupts")) return;
  const DeviceFacts& f = d->facts;
  if (f.has_command && !f.answers) {
    Add(d, Make("interrupts", Verdict::kSkip, "the card does not answer (see bus)"));
    return;
  }
  if (!f.has_interrupts) {
    Add(d, Make("interrupts", Verdict::kSkip,
                "the system does not say which interrupts the card uses"));
    return;
  }
  Check c = Make("interrupts", Verdict::kPass, "");
  c.figures["kind"] = KindName(f.interrupts);
  c.figures["vectors"] = f.vectors;
  c.figures["offered_only"] = f.interrupts_offered;
  const char* name = f.interrupts == InterruptKind::kMsix ? "MSI-X" : "MSI";
  const uint32_t table = f.interrupts == InterruptKind::kMsix ? f.msix_vectors : f.msi_vectors;
  if (f.interrupts_offered &&
      (f.interrupts == InterruptKind::kMsix || f.interrupts == InterruptKind::kMsi)) {
    c.message = Formatted(
        "the card offers %s (up to %s); the system does not say which kind is "
        "in use",
        name, Vectors(table).c_str());
  } else if (f.interrupts == InterruptKind::kMsix || f.interrupts == InterruptKind::kMsi) {
    c.message = f.vectors > 0 ? Formatted("%s, %s", name, Vectors(f.vectors).c_str())
                              : Formatted("%s, a table of %s", name, Vectors(table).c_str());
  } else if (f.interrupts == InterruptKind::kLegacy) {
    c.verdict = Verdict::kWarn;
    c.message = f.interrupts_offered
                    ? "the card offers legacy INTx only"
                    : Formatted("legacy INTx only (%s)", PinName(f.intx_pin)) + Offered(f);
    c.advice = f.offers_msi || f.offers_msix
                   ? "make the driver enable MSI or MSI-X: check that it asks for them, that the "
                     "kernel's command line does not turn them off (pci=nomsi) and the BIOS's MSI "
                     "setting; a shared INTx line is slower and can be lost"
                   : "the card's logic raises no message interrupts: a design with MSI or MSI-X "
                     "completes requests sooner, and a shared INTx line can be lost";
  } else {
    c.verdict = Verdict::kWarn;
    c.message = "no interrupt enabled: neither MSI, MSI-X nor INTx";
    c.advice =
        "the driver enabled no interrupt: it polls, or its probe failed; read its messages in "
        "the system log";
  }
  Add(d, c);
}
