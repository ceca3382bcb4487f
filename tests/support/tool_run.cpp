#include "support/tool_run.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "backends/sim/sim_backend.h"
#include "tools/kdma_rw/run.h"

namespace {

// Redirects a standard stream's descriptor into a temporary file for the
// life of the object.
class Capture {
 public:
  // Text already buffered is flushed to the real stream first, so that it does not end up in the
  // capture. Redirecting the descriptor, not just the FILE, also catches output written straight
  // to it.
  Capture(FILE* stream) : stream_(stream), fd_(fileno(stream)) {
    fflush(stream_);
    file_ = tmpfile();
    saved_ = dup(fd_);
    dup2(fileno(file_), fd_);
  }
  // Puts the stream back and returns what was written meanwhile. Call it exactly once: it closes
  // both the saved descriptor and the temporary file.
  std::string Finish() {
    // Must come before the switch back, or text still buffered would go to the real stream.
    fflush(stream_);
    dup2(saved_, fd_);
    close(saved_);
    std::string text;
    // The redirected descriptor shares its offset with this file, so after the writes it stands at
    // the end.
    rewind(file_);
    char block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, file_)) > 0) text.append(block, n);
    fclose(file_);
    return text;
  }

 private:
  FILE* stream_;
  int fd_;
  int saved_ = -1;
  FILE* file_ = nullptr;
};

}  // namespace

// Each stream has its own file, so the order in which their lines were interleaved is not kept.
ToolRun Captured(const std::function<int()>& body) {
  ToolRun run;
  Capture out(stdout);
  Capture err(stderr);
  run.status = body();
  run.err = err.Finish();
  run.out = out.Finish();
  return run;
}

ToolRun RunTool(const std::vector<std::string>& args) {
  std::vector<std::string> words = {"kdma_rw"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers stay good only while words is left unchanged, which holds until RunMain returns.
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  return Captured([&] { return RunMain((int)words.size(), argv.data(), SimBackend()); });
}

ToolRun RunSim(const std::vector<std::string>& card_options, const std::vector<std::string>& args) {
  std::string error;
  // A bad option is recorded as a failure but does not stop the run.
  EXPECT_TRUE(sim::SetUpFromOptions(card_options, &error)) << error;
  sim::SetRecording(true);
  return RunTool(args);
}

std::string KdmaRwPath(void) { return KDMA_RW_PATH; }
std::string KdmaSimPath(void) { return KDMA_SIM_PATH; }

// A copy of the text kept apart from the tool, so a change to the tool's usage must be made here
// too.
std::string UsageText(const std::string& program) {
  return program + " usage:\n\n" + program +
         " <DEVNODE> <read|write> <ADDR> [OPTIONS] [DATA]\n"
         "- DEVNODE : One of: control | user | h2c_* | c2h_*, \n"
         "            where the * is a numeric wildcard (0-3 for h2c and c2h).\n"
         "- ADDR :    The target offset address of the read/write operation. \n"
         "            Can be in hex or decimal.\n"
         "- OPTIONS : \n"
         "            -a set alignment requirement for host-side buffer (default: PAGE_SIZE)\n"
         "            -b open file as binary\n"
         "            -e C2H: open with FILE_ATTRIBUTE_ARCHIVE for EOP flush (streaming),\n"
         "               each read returns on first EOP boundary\n"
         "            --verify C2H read: verify data matches 0x00..0xFF loopback\n"
         "                     pattern (data[i] == i % 256); exits 1 on mismatch\n"
         "            -n repeat the transfer N times (default 1); prints\n"
         "               per-round PASS/FAIL and a loop summary\n"
         "            -f use contents of file as input or write output into file.\n"
         "            -l length of data to read/write (default: 4 bytes or whole file if '-f' "
         "flag is used)\n"
         "            -P pin this process to a specific CPU core (e.g. -P 2); in MSI\n"
         "               interrupt mode keeps the busy DMA loop off the ISR core\n"
         "            -v more verbose output\n"
         "            -t limit each driver request to N ms (default: no limit)\n"
         "            -d use device N of those found, counted from 0 (default: the last one)\n"
         "            -h or -? (or --help alone) print this usage text\n"
         "            --version alone: print the program's version\n"
         "- DATA :    Space separated bytes (big endian) in decimal or hex, \n"
         "            e.g.: 17 34 51 68\n"
         "            or:   0x11 0x22 0x33 0x44\n";
}

namespace {

// The calling test's folder name: its suite and name, '/' (of a
// parameterised test) made '_'.
std::string TestDirName(void) {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  // Suite "All/Reads" with test "Works/0" gives All_Reads.Works_0. Outside a test there is no
  // info, and the name is "global".
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "global";
  for (char& c : name)
    if (c == '/') c = '_';
  return ScratchDir() + "/" + name;
}

}  // namespace

std::string TestDir(void) {
  std::string dir = TestDirName();
  // If the folder is already there mkdir just fails, so later calls within one test return the
  // same folder with its files kept.
  mkdir(dir.c_str(), 0700);
  return dir;
}

std::vector<sim::Call> CallsNamed(const std::string& name) {
  std::vector<sim::Call> found;
  for (const sim::Call& call : sim::Calls())
    if (call.name == name) found.push_back(call);
  return found;
}

std::string DevicePath(uint32_t device) { return sim::InterfacePath(device); }

void StartAfresh(void) {
  // Taken before the first test can pin the process (-P through RunMain).
  static const cpu_set_t started_with = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) abort();
    return set;
  }();
  sim::Reset();
  // Every thread: a pinned process pins each of its threads.
  sched_setaffinity(0, sizeof started_with, &started_with);
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks))
      if (atoi(entry->d_name) > 0)
        sched_setaffinity((pid_t)atoi(entry->d_name), sizeof started_with, &started_with);
    closedir(tasks);
  }
  // A repeated test (--gtest_repeat) must not find its last run's files:
  // the card's trace file, for one, is appended to.
  std::error_code ignored;
  std::filesystem::remove_all(TestDirName(), ignored);
}
