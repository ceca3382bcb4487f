// kdma_perf doctor as built on Linux cards: character-device nodes (copies
// of /dev/zero and /dev/null) whose PCI function is a tree shaped like
// sysfs (KDMA_SYSFS_ROOT), and the same card of regular files, which has
// no PCI function to ask about.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "backends/linux/node_files.h"
#include "support/perf_run.h"
#include "support/tool_run.h"
#include "sys/sys.h"
#include "testkit/files.h"
#include "tools/kdma_perf/doctor_figures.h"

namespace {

// The line of check `name`, without its line end; "" when there is none.
std::string LineOf(const std::string& out, const std::string& name) {
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    std::string line = out.substr(at, end - at);
    if (line.size() > 5 && line.compare(5, name.size() + 1, name + " ") == 0) return line;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "";
}

std::string AllowedCpus(void) {
  uint64_t mask = 0;
  EXPECT_TRUE(SysAllowedProcessors(&mask));
  return CpuListText(CpusOfMask(mask));
}

// The PCI function's folder of a character device, as sysfs lays it out:
// a card trained to 8 GT/s x4 of 16 GT/s x8, on node 1 with processors
// this machine lacks, with two correctable errors.
void MakeSysfsFunction(const std::string& root, unsigned major_number, unsigned minor_number) {
  const std::string function = root + "/devices/pci0000:00/0000:00:01.0";
  for (const std::string& folder :
       {root + "/devices", root + "/devices/pci0000:00", function, root + "/dev",
        root + "/dev/char", root + "/bus", root + "/bus/pci", root + "/bus/pci/drivers",
        root + "/bus/pci/drivers/kdma"})
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder;
  const struct {
    const char* name;
    const char* text;
  } files[] = {
      {"vendor", "0x6b64\n"},
      {"device", "0x0002\n"},
      {"numa_node", "1\n"},
      {"local_cpulist", "200-203\n"},
      {"current_link_speed", "8.0 GT/s PCIe\n"},
      {"current_link_width", "4\n"},
      {"max_link_speed", "16.0 GT/s PCIe\n"},
      {"max_link_width", "8\n"},
      {"aer_dev_correctable", "RxErr 2\nBadTLP 0\nTOTAL_ERR_COR 2\n"},
      {"aer_dev_nonfatal", "Undefined 0\nDLP 0\nTOTAL_ERR_NONFATAL 0\n"},
      {"aer_dev_fatal", "Undefined 0\nDLP 0\nTOTAL_ERR_FATAL 0\n"},
  };
  for (const auto& file : files) WriteBytes(function + "/" + file.name, file.text);
  ASSERT_EQ(symlink("../../../../bus/pci/drivers/kdma", (function + "/driver").c_str()), 0);
  const std::string numbers = std::to_string(major_number) + ":" + std::to_string(minor_number);
  ASSERT_EQ(mkdir((root + "/dev/char/" + numbers).c_str(), 0755), 0);
  ASSERT_EQ(symlink("../../../devices/pci0000:00/0000:00:01.0",
                    (root + "/dev/char/" + numbers + "/device").c_str()),
            0);
}

// A copy of the character device at `of`; false when it cannot be made.
bool CopyNode(const std::string& of, const std::string& path) {
  struct stat status;
  return stat(of.c_str(), &status) == 0 && mknod(path.c_str(), S_IFCHR | 0600, status.st_rdev) == 0;
}

TEST(LinuxDoctor, AKernelNodesFunctionIsReadFromSysfs) {
  if (geteuid() != 0) {
    printf("not checked: copies of /dev/zero and /dev/null need root for mknod\n");
    return;
  }
  const std::string folder = TestDir() + "/dev";
  const std::string root = TestDir() + "/sys";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  for (const char* node : {"control", "user", "c2h_0"})
    ASSERT_TRUE(CopyNode("/dev/zero", folder + "/card0_" + node)) << node;
  ASSERT_TRUE(CopyNode("/dev/null", folder + "/card0_h2c_0"));
  struct stat zero;
  ASSERT_EQ(stat("/dev/zero", &zero), 0);
  MakeSysfsFunction(root, major(zero.st_rdev), minor(zero.st_rdev));

  ScopedEnvironment device_dir("KDMA_DEVICE_DIR", folder);
  ScopedEnvironment sysfs("KDMA_SYSFS_ROOT", root);
  ToolRun run = RunProgram(KdmaPerfPath(), {"doctor", "--quick"});
  EXPECT_EQ(
      LineOf(run.out, "pci"),
      "WARN pci vendor 0x6b64 device 0x0002, driver kdma, NUMA node 1, errors: 2 correctable, "
      "0 non-fatal, 0 fatal")
      << run.out << run.err;
  EXPECT_EQ(LineOf(run.out, "link"),
            "WARN link 8.0 GT/s x4; the card can do 16.0 GT/s x8: 25% of its bandwidth; limit "
            "3938.5 MB/s per direction");
  EXPECT_EQ(LineOf(run.out, "numa"),
            "WARN numa the card is on node 1, far from every processor this process may run on (" +
                AllowedCpus() +
                "): run it on 200-203 (taskset -c 200-203), then pin with kdma_rw -P 200 or "
                "kdma_perf --cpu 200");
  EXPECT_EQ(LineOf(run.out, "registers"),
            "PASS registers user reads 0x00000000, control reads 0x00000000");
  EXPECT_EQ(LineOf(run.out, "h2c_0").substr(0, 24), "PASS h2c_0 4 KiB written");
  // /dev/zero moves data, but nothing a card would send.
  EXPECT_NE(LineOf(run.out, "c2h_0").find(", but every byte is 0x00"), std::string::npos);
  EXPECT_EQ(LineOf(run.out, "c2h_1"), "");  // not offered: no line
  EXPECT_NE(run.out.find("doctor: 3 passed, 4 warnings, 0 failed, 0 skipped\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.status, 0);

  // A node whose numbers sysfs does not know has no PCI function either.
  const std::string nothing = TestDir() + "/nothing";
  ScopedEnvironment empty_root("KDMA_SYSFS_ROOT", nothing);
  run = RunProgram(KdmaPerfPath(), {"doctor", "--quick"});
  const std::string numbers =
      std::to_string(major(zero.st_rdev)) + ":" + std::to_string(minor(zero.st_rdev));
  const std::string why = folder + "/card0_control (" + numbers +
                          ") has no device folder in sysfs (" + nothing + "/dev/char/" + numbers +
                          "/device): not a PCI function's node";
  for (const char* check : {"pci", "link", "numa"})
    EXPECT_EQ(LineOf(run.out, check), std::string("SKIP ") + check + " " + why) << run.out;
}

TEST(LinuxDoctor, ACardOfRegularFilesHasNoPciFunction) {
  const std::string folder = TestDir();
  MakeFileCard(folder, "card0");
  ScopedEnvironment device_dir("KDMA_DEVICE_DIR", folder);
  ToolRun run = RunProgram(KdmaPerfPath(), {"doctor", "--quick"});
  const std::string why =
      folder + "/card0_control is a regular file, not a driver's node: no PCI function behind it";
  EXPECT_EQ(LineOf(run.out, "pci"), "SKIP pci " + why) << run.out << run.err;
  EXPECT_EQ(LineOf(run.out, "link"), "SKIP link " + why);
  EXPECT_EQ(LineOf(run.out, "numa"), "SKIP numa " + why);
  EXPECT_EQ(LineOf(run.out, "registers"),
            "PASS registers user reads 0x00000000, control reads 0x00000000");
  EXPECT_EQ(LineOf(run.out, "h2c_0").substr(0, 24), "PASS h2c_0 4 KiB written");
  EXPECT_NE(run.out.find("doctor: 3 passed, 1 warnings, 0 failed, 3 skipped\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.status, 0);
}

}  // namespace
