// kdma_perf doctor on the simulated card: a healthy card passes every
// check; a narrower link, a card that reads all ones, a command register
// with bus mastering off, legacy interrupts, a channel that hangs, a share
// of the link, error counters and a far NUMA node each show in their
// check's line with what to do, the tally, the status, the JSON and the
// JUnit report; every check has its line whatever ends the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/perf_reports.h"
#include "support/perf_run.h"
#include "sys/sys.h"
#include "testkit/files.h"
#include "tools/kdma_perf/doctor_figures.h"

namespace {

using Json = nlohmann::json;

// Runs the doctor command against a simulated card whose options set up one fault, or none, and
// compares its report with the exact text expected. A test hands card options and a command line
// to RunPerf, then picks lines out of the captured output with LineOf, or parses the JSON and
// JUnit files the run wrote. Cases where a request hangs or a signal is sent use a child process
// instead, so the test program itself is not stuck or interrupted. Expected figures follow from
// the simulated rate and latency, so changing those options means working the texts out again.
class Doctor : public testing::Test {
 protected:
  // gtest calls this after a failed ASSERT too, so a test that stops early does not leave its
  // simulated card to the next one.
  void TearDown() override { sim::Reset(); }
};

// Requests of the simulated link take their simulated time: every figure
// of a run is the same each time.
const std::vector<std::string> kLink = {"--rate", "6000", "--latency-us", "5"};

// The card's options are taken by value, so appending to them leaves the shared kLink as it was
// for the next case.
std::vector<std::string> With(std::vector<std::string> card, const std::vector<std::string>& more) {
  card.insert(card.end(), more.begin(), more.end());
  return card;
}

// The processors open to this process differ from machine to machine, so the list in the numa line
// is worked out at run time. A failed query is reported without ending the test, because the
// expectation is not a fatal one.
std::string AllowedCpus(void) {
  uint64_t mask = 0;
  EXPECT_TRUE(SysAllowedProcessors(&mask));
  return CpuListText(CpusOfMask(mask));
}

// The line of check `name`, without its line end; "" when there is none.
std::string LineOf(const std::string& out, const std::string& name) {
  // A status word has four letters and a space follows it, so a check's name starts at column 5:
  // in "PASS link 8.0 GT/s" the five characters from there are "link ". The first line that
  // matches is returned.
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    std::string line = out.substr(at, end - at);
    // The length is tested first because compare throws when its start lies past the end of the
    // string. The space after the name makes it match whole, so a longer name that begins the same
    // is not taken for it.
    if (line.size() > 5 && line.compare(5, name.size() + 1, name + " ") == 0) return line;
    // A last line without a line end leaves end at npos. Adding 1 to that wraps to 0, and the
    // search would start over without end.
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "";
}

// The line after check `name`'s: its advice, or "" when there is none.
std::string AdviceOf(const std::string& out, const std::string& name) {
  const std::string line = LineOf(out, name);
  if (line.empty()) return "";
  size_t at = out.find(line + "\n");
  size_t next = at + line.size() + 1;
  size_t end = out.find('\n', next);
  std::string after = out.substr(next, end == std::string::npos ? end : end - next);
  return after.compare(0, 14, "  what to do: ") == 0 ? after.substr(14) : "";
}

// Each WARN and FAIL line is followed by its advice, and no other line is.
void ExpectAdviceUnderEachWarningAndFailure(const std::string& out) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    lines.push_back(out.substr(at, end - at));
    at = end == std::string::npos ? out.size() : end + 1;
  }
  for (size_t i = 0; i < lines.size(); i++) {
    const bool judged =
        lines[i].compare(0, 5, "WARN ") == 0 || lines[i].compare(0, 5, "FAIL ") == 0;
    const bool advice = i + 1 < lines.size() &&
                        lines[i + 1].compare(0, 14, "  what to do: ") == 0 &&
                        lines[i + 1].size() > 20;
    EXPECT_EQ(judged, advice) << lines[i] << "\n" << out;
  }
}

// The check lines' names and verdicts in order, advice left out.
std::vector<std::string> Verdicts(const std::string& out) {
  std::vector<std::string> verdicts;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    std::string line = out.substr(at, end - at);
    size_t space = line.find(' ', 5);
    if (line.size() > 5 && line[4] == ' ' && line.compare(0, 7, "doctor:") != 0)
      verdicts.push_back(line.substr(0, space));
    at = end == std::string::npos ? out.size() : end + 1;
  }
  return verdicts;
}

const char kBus[] =
    "PASS bus memory space and bus mastering on; max payload 256 bytes, max read request 512 "
    "bytes; BAR0 64 KiB, BAR1 1 MiB\n"
    "PASS interrupts MSI-X, 8 vectors\n";

TEST_F(Doctor, AHealthyCardPassesEveryCheck) {
  ToolRun run = RunPerf(kLink, {"doctor"});
  std::string channels;
  for (const char* node : {"h2c_0", "h2c_1", "h2c_2", "h2c_3"})
    channels += std::string("PASS ") + node + " 4 KiB written in 5.7 us\n";
  for (const char* node : {"c2h_0", "c2h_1", "c2h_2", "c2h_3"})
    channels += std::string("PASS ") + node + " 4 KiB read in 5.7 us\n";
  EXPECT_EQ(run.out,
            "PASS device 1 found, using 0: " + DevicePath() +
                "\n"
                "PASS pci vendor 0x6b64 device 0x0001, driver kdma_sim, NUMA node 0, errors: 0 "
                "correctable, 0 non-fatal, 0 fatal\n"
                "PASS link 8.0 GT/s x8, the card's best; limit 7876.9 MB/s per direction\n" +
                kBus + "PASS registers user reads 0x00000000, control reads 0x00000000\n" +
                channels +
                "PASS throughput h2c_0 t0 5.0 us, B 6000.0 MB/s, 76% of the link's 7876.9 MB/s; "
                "c2h_0 t0 5.0 us, B 6000.0 MB/s, 76% of the link's 7876.9 MB/s\n"
                "PASS numa the card is on node 0, near every processor this process may run on (" +
                AllowedCpus() +
                ")\n"
                "doctor: 16 passed, 0 warnings, 0 failed, 0 skipped\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

TEST_F(Doctor, EachFaultShowsInItsCheck) {
  const struct {
    std::vector<std::string> card;
    std::string check, line;
    int status;
  } cases[] = {
      {{"--pcie", "8:4", "--pcie-max", "8:8"},
       "link",
       "WARN link 8.0 GT/s x4; the card can do 8.0 GT/s x8: half its bandwidth; limit 3938.5 MB/s "
       "per direction",
       0},
      {{"--pcie", "2.5:1", "--pcie-max", "5:4"},
       "link",
       "WARN link 2.5 GT/s x1; the card can do 5.0 GT/s x4: 12% of its bandwidth; limit 250.0 MB/s "
       "per direction",
       0},
      {{"--pcie", "16:8"},
       "link",
       "PASS link 16.0 GT/s x8, the card's best; limit 15753.8 MB/s per direction",
       0},
      {{"--all-ones"},
       "registers",
       "FAIL registers the card does not answer: reads 0xffffffff (user and control)",
       1},
      {{"--all-ones"},
       "c2h_0",
       "WARN c2h_0 4 KiB read in 5.7 us, but every byte is 0xff: the channel may move no data",
       1},
      {{"--reads", "c2h_2=e31"},
       "c2h_2",
       "FAIL c2h_2 the read failed with error 31 (the device failed the request)",
       1},
      {{"--open-error", "h2c_1=5"},
       "h2c_1",
       "FAIL h2c_1 open failed with error 5 (access denied)",
       1},
      {{"--aer", "3:0:0"},
       "pci",
       "WARN pci vendor 0x6b64 device 0x0001, driver kdma_sim, NUMA node 0, errors: 3 correctable, "
       "0 non-fatal, 0 fatal",
       0},
      {{"--aer", "0:0:1"},
       "pci",
       "FAIL pci vendor 0x6b64 device 0x0001, driver kdma_sim, NUMA node 0, errors: 0 correctable, "
       "0 non-fatal, 1 fatal",
       1},
      {{"--aer", "0:2:0"},
       "pci",
       "FAIL pci vendor 0x6b64 device 0x0001, driver kdma_sim, NUMA node 0, errors: 0 correctable, "
       "2 non-fatal, 0 fatal",
       1},
      {{"--numa-node", "1"},
       "numa",
       "WARN numa the card is on node 1, far from every processor this process may run on (" +
           AllowedCpus() + "): none of its node's processors is open to this process",
       0},
      {{"--no-bus-master"},
       "bus",
       "FAIL bus bus mastering off in the command register: it can do no DMA; max payload 256 "
       "bytes, max read request 512 bytes; BAR0 64 KiB, BAR1 1 MiB",
       1},
      {{"--no-memory-space", "--no-bus-master"},
       "bus",
       "FAIL bus memory space and bus mastering off in the command register: its registers read "
       "all ones, and it can do no DMA; max payload 256 bytes, max read request 512 bytes; BAR0 "
       "64 KiB, BAR1 1 MiB",
       1},
      {{"--all-ones"},
       "bus",
       "FAIL bus the configuration space reads 0xffffffff: the card does not answer",
       1},
      {{"--all-ones"}, "interrupts", "SKIP interrupts the card does not answer (see bus)", 1},
      {{"--interrupts", "intx"},
       "interrupts",
       "WARN interrupts legacy INTx only (INTA); the card offers MSI-X (8 vectors) but the driver "
       "did not enable it",
       0},
      {{"--interrupts", "msi:4"}, "interrupts", "PASS interrupts MSI, 4 vectors", 0},
      {{"--interrupts", "msix:64"}, "interrupts", "PASS interrupts MSI-X, 64 vectors", 0},
      // Each register node is judged on its own: one the driver does not
      // offer leaves the other's word to judge.
      {{"--open-error", "control=2"},
       "registers",
       "PASS registers user reads 0x00000000, the driver offers no control node",
       0},
      {{"--open-error", "user=2", "--open-error", "control=3"},
       "registers",
       "SKIP registers the driver offers neither a user nor a control node",
       0},
      {{"--open-error", "user=5"},
       "registers",
       "FAIL registers user: open failed with error 5 (access denied), control reads 0x00000000",
       1},
      {{"--open-error", "user=2", "--all-ones"},
       "registers",
       "FAIL registers the card does not answer: reads 0xffffffff (control)",
       1},
  };
  for (const auto& c : cases) {
    ToolRun run = RunPerf(With(kLink, c.card), {"doctor", "--quick"});
    EXPECT_EQ(LineOf(run.out, c.check), c.line) << run.out;
    EXPECT_EQ(run.status, c.status) << c.line;
    ExpectAdviceUnderEachWarningAndFailure(run.out);
  }
}

// What to do is the next step for what was found: the slot's lanes for a
// narrow link, the BIOS for a slow one, the cabling and AER for rising
// counters, pinning for a far node.
TEST_F(Doctor, TheAdviceFitsWhatWasFound) {
  const struct {
    std::vector<std::string> card;
    std::string check, holds;
  } cases[] = {
      {{"--pcie", "8:4", "--pcie-max", "8:8"}, "link", "slot is wired for x8"},
      {{"--pcie", "8:8", "--pcie-max", "16:8"}, "link", "BIOS's link speed setting"},
      {{"--aer", "3:0:0"}, "pci", "cabling"},
      {{"--aer", "3:0:0"}, "pci", "AER"},
      {{"--aer", "0:1:0"}, "pci", "power-cycle"},
      {{"--no-bus-master"}, "bus", "bus mastering"},
      {{"--interrupts", "intx"}, "interrupts", "pci=nomsi"},
      {{"--numa-node", "1"}, "numa", "move the card to a slot"},
      {{"--reads", "c2h_1=e31"}, "c2h_1", "system log"},
      {{"--all-ones"}, "registers", "rescan"},
  };
  for (const auto& c : cases) {
    ToolRun run = RunPerf(With(kLink, c.card), {"doctor", "--quick"});
    EXPECT_NE(AdviceOf(run.out, c.check).find(c.holds), std::string::npos)
        << c.check << ": " << run.out;
  }
  EXPECT_EQ(AdviceOf(RunPerf(kLink, {"doctor", "--quick"}).out, "link"), "");
}

// The throughput's share of the link is exact on a simulated link: 3000
// MB/s of the 3938.5 an 8 GT/s x4 link carries.
TEST_F(Doctor, ThroughputIsASweepsBandwidthAsAShareOfTheLink) {
  std::string dir = TestDir();
  // No --pcie-max is given here, and no --quick either, since the sweep under test would then not
  // run.
  ToolRun run = RunPerf({"--rate", "3000", "--latency-us", "5", "--pcie", "8:4"},
                        {"doctor", "--json", dir + "/doctor.json"});
  EXPECT_EQ(LineOf(run.out, "throughput"),
            "PASS throughput h2c_0 t0 5.0 us, B 3000.0 MB/s, 76% of the link's 3938.5 MB/s; c2h_0 "
            "t0 5.0 us, B 3000.0 MB/s, 76% of the link's 3938.5 MB/s");
  Json doc = Json::parse(ReadBytes(dir + "/doctor.json"));
  // Stays null when no check has that name. The assertion after the loop then ends the test with a
  // clear failure, instead of an exception from reading a number out of null.
  Json throughput;
  for (const Json& check : doc["checks"])
    if (check["name"] == "throughput") throughput = check;
  ASSERT_FALSE(throughput.is_null());
  for (const char* way : {"h2c", "c2h"}) {
    // 3938.4615 is the unrounded limit of 8 GT/s x4: 4000 MB/s times 128/130. The rounded figure
    // of the printed line is not used, so the JSON is held to the exact share, about 0.7617.
    EXPECT_NEAR(throughput["figures"][way]["link_share"].get<double>(), 3000 / 3938.4615, 1e-4);
    EXPECT_NEAR(throughput["figures"][way]["t0_us"].get<double>(), 5.0, 1e-3);
  }
  EXPECT_EQ(throughput["figures"]["h2c"]["node"], "h2c_0");
  EXPECT_EQ(throughput["figures"]["c2h"]["node"], "c2h_0");

  // Below half the link, the half-bandwidth size is named.
  run = RunPerf({"--rate", "1000", "--latency-us", "5", "--pcie", "8:4"}, {"doctor"});
  // A transfer of n bytes takes t0 + n/B, so it reaches half of B when n is t0 times B: 5 us at
  // 1000 MB/s is 5000 bytes, or 4.88 KiB.
  EXPECT_EQ(LineOf(run.out, "throughput"),
            "WARN throughput h2c_0 t0 5.0 us, B 1000.0 MB/s, 25% of the link's 3938.5 MB/s; "
            "transfers below 4.88 KiB get less than half of B; c2h_0 t0 5.0 us, B 1000.0 MB/s, 25% "
            "of the link's 3938.5 MB/s; transfers below 4.88 KiB get less than half of B");
  // A slow link is a warning, so the run still ends with 0.
  EXPECT_EQ(run.status, 0);
}

// A channel that never completes fails within the time limit, in a
// process of its own, bounded: the others still pass.
TEST_F(Doctor, AHungChannelFailsWithinTheTimeLimitAndTheRestRun) {
  ToolRun run = RunPerfChild(With(kLink, {"--reads", "c2h_1=hang"}),
                             {"doctor", "--timeout", "200", "--quick"}, 30000);
  EXPECT_EQ(LineOf(run.out, "c2h_1"),
            "FAIL c2h_1 the read did not complete within 200 ms and was cancelled");
  for (const char* node : {"h2c_0", "h2c_3", "c2h_0", "c2h_2", "c2h_3"})
    EXPECT_EQ(LineOf(run.out, node).substr(0, 4), "PASS") << node;
  EXPECT_EQ(LineOf(run.out, "numa").substr(0, 4), "PASS");
  EXPECT_NE(run.out.find("doctor: 14 passed, 0 warnings, 1 failed, 0 skipped\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.status, 1);
}

// A request that stays in the driver ends the process from the guard:
// the checks it keeps from running still have their lines, SKIP and why,
// in the output, the JSON and the JUnit report.
TEST_F(Doctor, AStuckChannelLeavesEveryCheckWithItsLine) {
  const std::string dir = TestDir();
  ToolRun run = RunPerfChild(
      With(kLink, {"--reads", "c2h_1=stuck"}),
      {"doctor", "--timeout", "200", "--json", dir + "/d.json", "--junit", dir + "/d.xml"}, 30000);
  EXPECT_EQ(Verdicts(run.out), (std::vector<std::string>{
                                   "PASS device", "PASS pci", "PASS link", "PASS bus",
                                   "PASS interrupts", "PASS registers", "PASS h2c_0", "PASS h2c_1",
                                   "PASS h2c_2", "PASS h2c_3", "PASS c2h_0", "FAIL c2h_1",
                                   "SKIP c2h_2", "SKIP c2h_3", "SKIP throughput", "SKIP numa"}))
      << run.out;
  EXPECT_EQ(LineOf(run.out, "c2h_1"), "FAIL c2h_1 a request stayed in the driver after its cancel");
  EXPECT_EQ(LineOf(run.out, "throughput"),
            "SKIP throughput a request stayed in the driver at c2h_1");
  EXPECT_NE(run.out.find("doctor: 11 passed, 0 warnings, 1 failed, 4 skipped\n"),
            std::string::npos);
  ExpectAdviceUnderEachWarningAndFailure(run.out);
  EXPECT_EQ(run.status, 1);
  Json doc = Json::parse(ReadBytes(dir + "/d.json"));
  EXPECT_EQ(doc["checks"].size(), 16u);
  EXPECT_EQ(doc["stuck"], true);
  EXPECT_EQ(doc["checks"][15]["status"], "SKIP");
  EXPECT_NE(
      ReadBytes(dir + "/d.xml").find("tests=\"16\" failures=\"1\" errors=\"0\" skipped=\"4\""),
      std::string::npos);
}

TEST_F(Doctor, NoDeviceFailsAndSkipsTheRest) {
  ToolRun run = RunPerf({"--devices", "0"}, {"doctor", "--quick"});
  EXPECT_EQ(run.out,
            "FAIL device no device found: is the driver loaded, and is the card in the system?\n"
            "  what to do: check that the card's driver is loaded and that the system lists the "
            "card (lspci on Linux, the Device Manager on Windows), and that its nodes are where "
            "KDMA_DEVICE_DIR or /dev says\n"
            "SKIP pci no device to look at\n"
            "SKIP link no device to look at\n"
            "SKIP bus no device to look at\n"
            "SKIP interrupts no device to look at\n"
            "SKIP registers no device to look at\n"
            "SKIP channels no device to look at\n"
            "SKIP numa no device to look at\n"
            "doctor: 0 passed, 0 warnings, 1 failed, 7 skipped\n");
  EXPECT_EQ(run.status, 1);
  run = RunPerf({"--devices", "2"}, {"doctor", "--quick", "--device", "5"});
  EXPECT_EQ(LineOf(run.out, "device"), "FAIL device 2 found, no device 5 (they count from 0)");
  EXPECT_EQ(AdviceOf(run.out, "device"), "give --device from 0 to 1; kdma_perf devices lists them");
}

TEST_F(Doctor, JsonAndJunitReports) {
  std::string dir = TestDir();
  ToolRun run =
      RunPerf(With(kLink, {"--pcie", "8:4", "--pcie-max", "8:8", "--aer", "0:0:1"}),
              {"doctor", "--quick", "--json", dir + "/d.json", "--junit", dir + "/d.xml"});
  EXPECT_EQ(run.status, 1);
  Json doc = Json::parse(ReadBytes(dir + "/d.json"));
  EXPECT_EQ(doc["command"], "doctor");
  EXPECT_EQ(doc["verdict"], "FAIL");
  EXPECT_EQ(doc["status"], 1);
  EXPECT_EQ(doc["passed"], 13);
  EXPECT_EQ(doc["warnings"], 1);
  EXPECT_EQ(doc["failed"], 1);
  EXPECT_EQ(doc["skipped"], 0);
  std::vector<std::string> names, statuses;
  for (const Json& check : doc["checks"]) {
    names.push_back(check["name"]);
    statuses.push_back(check["status"]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"device", "pci", "link", "bus", "interrupts",
                                             "registers", "h2c_0", "h2c_1", "h2c_2", "h2c_3",
                                             "c2h_0", "c2h_1", "c2h_2", "c2h_3", "numa"}));
  EXPECT_EQ(statuses[1], "FAIL");
  EXPECT_EQ(statuses[2], "WARN");
  const Json& link = doc["checks"][2];
  EXPECT_EQ(link["figures"]["width"], 4);
  EXPECT_EQ(link["figures"]["max_width"], 8);
  EXPECT_NEAR(link["figures"]["limit_mbps"].get<double>(), 3938.46, 0.01);
  EXPECT_EQ(doc["checks"][1]["figures"]["fatal_errors"], 1);
  EXPECT_NE(doc["checks"][2]["advice"].get<std::string>().find("slot is wired for x8"),
            std::string::npos);
  EXPECT_TRUE(doc["checks"][0]["advice"].is_null());
  const Json& bus = doc["checks"][3]["figures"];
  EXPECT_EQ(bus["bus_master"], true);
  EXPECT_EQ(bus["max_payload"], 256);
  EXPECT_EQ(bus["max_read_request"], 512);
  EXPECT_EQ(bus["bars"][1]["size"], 1048576);
  EXPECT_EQ(doc["checks"][4]["figures"]["kind"], "msix");
  EXPECT_EQ(doc["checks"][4]["figures"]["vectors"], 8);
  std::string xml = ReadBytes(dir + "/d.xml");
  EXPECT_NE(xml.find("tests=\"15\" failures=\"1\" errors=\"0\""), std::string::npos) << xml;
  // A failure holds what to do; a warning passes, its line and advice in
  // the case's output.
  const std::string pci_advice =
      "transactions were lost: read the AER reports in the system log, then reset or "
      "power-cycle the machine before trusting any figure; errors that come back point at the "
      "card&apos;s logic or its slot";
  EXPECT_NE(
      xml.find("<testcase name=\"pci\" classname=\"kdma_perf.doctor\" time=\"0.000000\">\n"
               "      <failure message=\"vendor 0x6b64 device 0x0001, driver kdma_sim, NUMA node "
               "0, errors: 0 correctable, 0 non-fatal, 1 fatal\">vendor 0x6b64 device 0x0001, "
               "driver kdma_sim, NUMA node 0, errors: 0 correctable, 0 non-fatal, 1 fatal\nwhat "
               "to do: " +
               pci_advice + "</failure>\n    </testcase>"),
      std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<testcase name=\"link\" classname=\"kdma_perf.doctor\" time=\"0.000000\">\n"
                     "      <system-out>WARN link 8.0 GT/s x4; the card can do 8.0 GT/s x8: half "
                     "its bandwidth; limit 3938.5 MB/s per direction\n  what to do: check that "
                     "the slot is wired for x8"),
            std::string::npos)
      << xml;
  const size_t link_case = xml.find("<testcase name=\"link\"");
  EXPECT_EQ(xml.substr(link_case, xml.find("</testcase>", link_case) - link_case).find("<failure"),
            std::string::npos);

  // Skipped checks are skipped cases; the document on standard output
  // sends the lines to standard error.
  run = RunPerf({"--devices", "0"}, {"doctor", "--quick", "--junit", "-"});
  EXPECT_NE(run.out.find("tests=\"8\" failures=\"1\" errors=\"0\" skipped=\"7\""),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("<testcase name=\"numa\" classname=\"kdma_perf.doctor\" "
                         "time=\"0.000000\">\n      <skipped message=\"no device to look at\"/>"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find("doctor: 0 passed, 0 warnings, 1 failed, 7 skipped\n"), std::string::npos);
}

// What ends the doctor before or between its checks is told as every
// command tells it: a result file that cannot be written before the card
// is touched (status 2); an interrupt, also while the log's named pipe
// waits for its reader, in the documents, the JUnit as a failed case.
TEST_F(Doctor, AnUnwritableResultFileOrAnInterruptIsToldInEveryReport) {
  const std::string dir = TestDir();
  ToolRun refused = RunPerf(kLink, {"doctor", "--quick", "--json", dir + "/none/d.json"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "Error: cannot open " + dir +
                             "/none/d.json for writing: error 3 (the folder does not exist)\n");

  const std::string pipe = dir + "/log.fifo", json = dir + "/d.json", xml = dir + "/d.xml";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string waiting = "Waiting for a reader of " + pipe + ", the log's named pipe\n";
  Child child = StartPerfChild(kLink, {"doctor", "--log", pipe, "--json", json, "--junit", xml});
  ASSERT_TRUE(InterruptWhen(&child, OutputHolds(waiting), SIGINT));
  EXPECT_EQ(child.status, 1);
  EXPECT_EQ(child.out, waiting + "doctor: 0 passed, 0 warnings, 0 failed, 0 skipped\n");
  EXPECT_EQ(child.err, "Interrupted during the set-up, before the first transfer\n");
  Json doc = Json::parse(ReadBytes(json));
  EXPECT_EQ(doc["status"], 1);
  EXPECT_EQ(doc["checks"], Json::array());
  std::string junit = ReadBytes(xml);
  EXPECT_NE(junit.find("tests=\"1\" failures=\"1\""), std::string::npos) << junit;
  EXPECT_NE(junit.find("<testcase name=\"set-up\" classname=\"kdma_perf.doctor\" "
                       "time=\"0.000000\">\n      <failure message=\"interrupted during the "
                       "set-up, before the first transfer\"/>"),
            std::string::npos)
      << junit;

  // Between two checks: those done pass, the interrupt fails the suite.
  child = StartPerfChild(With(kLink, {"--reads", "c2h_0=hang"}),
                         {"doctor", "--quick", "--timeout", "0", "--junit", xml});
  ASSERT_TRUE(InterruptWhen(&child, OutputHolds("PASS h2c_3 "), SIGINT, kRequestSettleMs));
  EXPECT_EQ(child.status, 1);
  junit = ReadBytes(xml);
  EXPECT_NE(junit.find("<testcase name=\"interrupted\" classname=\"kdma_perf.doctor\" "
                       "time=\"0.000000\">\n      <failure message=\"interrupted at c2h_0\">"),
            std::string::npos)
      << junit;
  // The checks it kept from running are there, skipped.
  EXPECT_EQ(LineOf(child.out, "c2h_3"), "SKIP c2h_3 interrupted at c2h_0");
  EXPECT_EQ(LineOf(child.out, "numa"), "SKIP numa interrupted at c2h_0");
  EXPECT_NE(junit.find("<testcase name=\"numa\" classname=\"kdma_perf.doctor\" "
                       "time=\"0.000000\">\n      <skipped message=\"interrupted at c2h_0\"/>"),
            std::string::npos)
      << junit;
}

// As every command's, the documents of a set-up that could not start are
// written all the same, and --metrics follows the doctor as it goes.
TEST_F(Doctor, EveryDocumentIsWrittenOnEveryEnding) {
  const std::string dir = TestDir();
  ToolRun run = RunPerf(kLink, {"doctor", "--quick", "--json", dir + "/d.json", "--junit",
                                dir + "/none/d.xml", "--metrics", dir + "/d.prom"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "Error: cannot open " + dir +
                         "/none/d.xml for writing: error 3 (the folder does not exist)\n");
  Json doc = Json::parse(ReadBytes(dir + "/d.json"));
  EXPECT_EQ(doc["status"], 2);
  EXPECT_EQ(doc["checks"], Json::array());
  EXPECT_EQ(doc["error"],
            "cannot open " + dir + "/none/d.xml for writing: error 3 (the folder does not exist)");

  run = RunPerf(With(kLink, {"--reads", "c2h_2=e31"}),
                {"doctor", "--quick", "--metrics", dir + "/d.prom"});
  EXPECT_EQ(run.status, 1);
  const std::string prom = dir + "/d.prom";
  EXPECT_NE(ReadBytes(prom).find("kdma_perf_run_info{command=\"doctor\",node=\"c2h_2\","),
            std::string::npos)
      << ReadBytes(prom);
  EXPECT_EQ(MetricOf(prom, "kdma_perf_failed_total", "c2h_2"), "1");
  EXPECT_EQ(MetricOf(prom, "kdma_perf_transfers_total", "c2h_0"), "1");
  EXPECT_EQ(MetricOf(prom, "kdma_perf_bytes_total", "h2c_3"), "4096");
  EXPECT_EQ(MetricOf(prom, "kdma_perf_running", "h2c_0"), "0");
  EXPECT_EQ(MetricOf(prom, "kdma_perf_exit_status", "h2c_0"), "1");
}

// The suite's time is the run's, as every command's: the checks' own
// times are on the simulated card's clock (the throughput sweep's some
// seconds of it pass in a fraction of one).
TEST_F(Doctor, TheJunitSuitesTimeIsTheRunsElapsedTime) {
  const std::string xml = TestDir() + "/d.xml";
  // The clock is read before and after the run, so the span holds all of it and the suite's time
  // can be at most that long. Simulated seconds in its place would exceed it.
  const auto start = std::chrono::steady_clock::now();
  ToolRun run = RunPerf(kLink, {"doctor", "--junit", xml, "--quiet"});
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string junit = ReadBytes(xml);
  // The space after the name keeps the search from stopping at the enclosing "<testsuites>".
  // Starting the next search from here finds the suite's own time, ahead of those of its cases.
  const size_t at = junit.find("<testsuite ");
  ASSERT_NE(at, std::string::npos);
  const size_t time_at = junit.find(" time=\"", at);
  ASSERT_NE(time_at, std::string::npos);
  // The 7 skips the space, the word time, the equals sign and the opening quote; stod stops by
  // itself at the closing quote.
  const double suite = std::stod(junit.substr(time_at + 7));
  EXPECT_LE(suite, elapsed) << junit;
  EXPECT_NE(junit.find("<testcase name=\"throughput\""), std::string::npos);
}

TEST_F(Doctor, UsageErrors) {
  // An unknown option, an argument the doctor does not take, two documents both sent to standard
  // output, and a negative time limit.
  const std::vector<std::vector<std::string>> lines = {
      {"doctor", "--bogus"},
      {"doctor", "c2h_0"},
      {"doctor", "--json", "-", "--junit", "-"},
      {"doctor", "--timeout", "-1"},
  };
  for (const auto& line : lines) {
    ToolRun run = RunPerf({}, line);
    // Status 2 sets a wrong command line apart from a failed check, which gives 1. The last word
    // of the line is printed to tell which case failed.
    EXPECT_EQ(run.status, 2) << line.back();
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
