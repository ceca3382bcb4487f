// kdma_perf doctor as built on Linux cards: character-device nodes (copies
// of /dev/zero and /dev/null) whose PCI function is a tree shaped like
// sysfs (KDMA_SYSFS_ROOT), its `config` holding a configuration space's
// bytes; the same nodes in front of a real PCI function of this machine;
// and the card of regular files, which has no PCI function to ask about.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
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

// A configuration space as a card's leaves it: memory space and bus
// mastering on, then a capability list of PCI Express (512-byte payload,
// 4096-byte read requests), MSI (8 vectors, off) and MSI-X (16, on).
// `command` replaces the command register; `msix_on` false leaves MSI-X
// off; `size` cuts the bytes, as sysfs shows a space to a user.
std::string ConfigSpace(uint16_t command = 0x0006, bool msix_on = true, size_t size = 256) {
  std::string bytes(256, '\0');
  auto word = [&](size_t at, uint16_t value) {
    bytes[at] = (char)(value & 0xff);
    bytes[at + 1] = (char)(value >> 8);
  };
  word(0x00, 0x6b64);
  word(0x02, 0x0002);
  word(0x04, command);
  word(0x06, 0x0010);  // a capability list
  bytes[0x34] = 0x40;
  bytes[0x3d] = 1;  // INTA
  bytes[0x40] = 0x10;
  bytes[0x41] = 0x50;
  word(0x48, 2u << 5 | 5u << 12);
  bytes[0x50] = 0x05;
  bytes[0x51] = 0x70;
  word(0x52, 3u << 1);
  bytes[0x70] = 0x11;
  bytes[0x71] = 0x00;
  word(0x72, (uint16_t)(15u | (msix_on ? 0x8000u : 0)));
  return bytes.substr(0, size);
}

// The function's regions (BAR0 64 KiB, BAR2 1 MiB, a ROM), vectors and
// IOMMU group, beside its configuration space.
void MakeBusFiles(const std::string& function, const std::string& config, int vectors) {
  WriteBytes(function + "/config", config);
  WriteBytes(function + "/resource",
             "0x00000000fe000000 0x00000000fe00ffff 0x0000000000040200\n"
             "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
             "0x00000000fd000000 0x00000000fd0fffff 0x000000000014220c\n"
             "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
             "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
             "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
             "0x00000000fc000000 0x00000000fc00ffff 0x0000000000046200\n");
  const std::string dir = function + "/msi_irqs";
  if (DIR* old = opendir(dir.c_str())) {
    while (struct dirent* entry = readdir(old))
      if (entry->d_name[0] != '.') unlink((dir + "/" + entry->d_name).c_str());
    closedir(old);
    rmdir(dir.c_str());
  }
  if (vectors > 0) {
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    for (int i = 0; i < vectors; i++) WriteBytes(dir + "/" + std::to_string(40 + i), "msix\n");
  }
  unlink((function + "/iommu_group").c_str());
  ASSERT_EQ(symlink("../../../kernel/iommu_groups/7", (function + "/iommu_group").c_str()), 0);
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
  EXPECT_NE(run.out.find("doctor: 3 passed, 4 warnings, 0 failed, 2 skipped\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.status, 0);

  // The configuration space's bytes, read as a card's: each case a space,
  // its vectors and the lines of the bus and interrupts checks.
  const std::string function = root + "/devices/pci0000:00/0000:00:01.0";
  const std::string bars = "BAR0 64 KiB, BAR2 1 MiB; IOMMU group 7";
  const struct {
    std::string config;
    int vectors;
    std::string bus, interrupts;
    int status;
  } spaces[] = {
      {ConfigSpace(), 3,
       "PASS bus memory space and bus mastering on; max payload 512 bytes, max read request 4096 "
       "bytes; " +
           bars,
       "PASS interrupts MSI-X, 3 vectors", 0},
      {ConfigSpace(0x0002, false), 0,
       "FAIL bus bus mastering off in the command register: it can do no DMA; max payload 512 "
       "bytes, max read request 4096 bytes; " +
           bars,
       "WARN interrupts legacy INTx only (INTA); the card offers MSI-X (16 vectors) and MSI (8 "
       "vectors) but the driver did not enable them",
       1},
      // A user reads the header alone: the vectors still tell.
      {ConfigSpace(0x0006, true, 64), 2,
       "PASS bus memory space and bus mastering on; the system does not say the payload sizes; " +
           bars,
       "PASS interrupts MSI-X, 2 vectors", 0},
      {ConfigSpace(0x0006, true, 64), 0,
       "PASS bus memory space and bus mastering on; the system does not say the payload sizes; " +
           bars,
       "SKIP interrupts the system does not say which interrupts the card uses", 0},
      {std::string(256, '\xff'), 0,
       "FAIL bus the configuration space reads 0xffffffff: the card does not answer",
       "SKIP interrupts the card does not answer (see bus)", 1},
  };
  for (const auto& space : spaces) {
    MakeBusFiles(function, space.config, space.vectors);
    run = RunProgram(KdmaPerfPath(), {"doctor", "--quick"});
    EXPECT_EQ(LineOf(run.out, "bus"), space.bus) << run.out;
    EXPECT_EQ(LineOf(run.out, "interrupts"), space.interrupts);
    EXPECT_EQ(run.status, space.status) << space.bus;
  }

  // A node whose numbers sysfs does not know has no PCI function either.
  const std::string nothing = TestDir() + "/nothing";
  ScopedEnvironment empty_root("KDMA_SYSFS_ROOT", nothing);
  run = RunProgram(KdmaPerfPath(), {"doctor", "--quick"});
  const std::string numbers =
      std::to_string(major(zero.st_rdev)) + ":" + std::to_string(minor(zero.st_rdev));
  const std::string why = folder + "/card0_control (" + numbers +
                          ") has no device folder in sysfs (" + nothing + "/dev/char/" + numbers +
                          "/device): not a PCI function's node";
  for (const char* check : {"pci", "link", "bus", "interrupts", "numa"})
    EXPECT_EQ(LineOf(run.out, check), std::string("SKIP ") + check + " " + why) << run.out;
}

// A smoke test on this machine's own hardware: the nodes' PCI function is
// a real one of /sys/bus/pci/devices, reached through a link, and its
// configuration space, regions and interrupts make well-formed lines.
TEST(LinuxDoctor, ARealPciFunctionOfThisMachineGivesItsBusAndInterrupts) {
  const std::string devices = "/sys/bus/pci/devices";
  std::string real;
  if (DIR* dir = opendir(devices.c_str())) {
    while (struct dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') {
        real = devices + "/" + entry->d_name;
        break;
      }
    closedir(dir);
  }
  if (real.empty()) GTEST_SKIP() << "this machine shows no PCI function in " << devices;
  if (geteuid() != 0) GTEST_SKIP() << "copies of /dev/zero and /dev/null need root for mknod";
  const std::string folder = TestDir() + "/dev";
  const std::string root = TestDir() + "/sys";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  for (const std::string& made : {root, root + "/dev", root + "/dev/char"})
    ASSERT_EQ(mkdir(made.c_str(), 0755), 0);
  for (const char* node : {"control", "user", "c2h_0"})
    ASSERT_TRUE(CopyNode("/dev/zero", folder + "/card0_" + node)) << node;
  ASSERT_TRUE(CopyNode("/dev/null", folder + "/card0_h2c_0"));
  struct stat zero;
  ASSERT_EQ(stat("/dev/zero", &zero), 0);
  const std::string numbers =
      std::to_string(major(zero.st_rdev)) + ":" + std::to_string(minor(zero.st_rdev));
  ASSERT_EQ(mkdir((root + "/dev/char/" + numbers).c_str(), 0755), 0);
  ASSERT_EQ(symlink(real.c_str(), (root + "/dev/char/" + numbers + "/device").c_str()), 0);

  ScopedEnvironment device_dir("KDMA_DEVICE_DIR", folder);
  ScopedEnvironment sysfs("KDMA_SYSFS_ROOT", root);
  const std::string json = TestDir() + "/d.json";
  ToolRun run = RunProgram(KdmaPerfPath(), {"doctor", "--quick", "--json", json});
  const std::string bus = LineOf(run.out, "bus"), interrupts = LineOf(run.out, "interrupts");
  ASSERT_GE(bus.size(), 9u) << real << "\n" << run.out << run.err;
  ASSERT_GE(interrupts.size(), 16u) << run.out;
  // Root reads the whole space: the command register is known.
  EXPECT_NE(bus.substr(0, 4), "SKIP") << bus;
  EXPECT_EQ(bus.find("the system does not say the command register"), std::string::npos) << bus;
  nlohmann::json doc = nlohmann::json::parse(ReadBytes(json));
  for (const nlohmann::json& check : doc["checks"])
    if (check["name"] == "bus" && check["status"] != "FAIL") {
      EXPECT_TRUE(check["figures"]["memory_space"].is_boolean()) << check;
      EXPECT_TRUE(check["figures"]["bars"].is_array()) << check;
    }
  EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status;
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
  EXPECT_EQ(LineOf(run.out, "bus"), "SKIP bus " + why);
  EXPECT_EQ(LineOf(run.out, "interrupts"), "SKIP interrupts " + why);
  EXPECT_NE(run.out.find("doctor: 3 passed, 1 warnings, 0 failed, 5 skipped\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.status, 0);
}

}  // namespace
