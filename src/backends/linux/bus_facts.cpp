#include "backends/linux/bus_facts.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/pci_config.h"

namespace linux_backend {
namespace {

// The regions' lines: six BARs, then the expansion ROM and what a bridge
// forwards, which are no BARs.
constexpr unsigned kBars = 6;
constexpr unsigned long long kResourceIo = 0x100;

void ReadConfig(const std::string& folder, DeviceFacts* facts) {
  FILE* file = fopen((folder + "/config").c_str(), "rb");
  if (!file) return;
  uint8_t bytes[kPciConfigBytes];
  size_t got = fread(bytes, 1, sizeof bytes, file);
  fclose(file);
  ReadPciConfig(bytes, got, facts);
}

void ReadResources(const std::string& folder, DeviceFacts* facts) {
  FILE* file = fopen((folder + "/resource").c_str(), "r");
  if (!file) return;
  char line[256];
  for (unsigned index = 0; index < kBars && fgets(line, sizeof line, file); index++) {
    unsigned long long start = 0, end = 0, flags = 0;
    if (sscanf(line, "%llx %llx %llx", &start, &end, &flags) != 3) break;
    facts->has_bars = true;
    if (end <= start) continue;  // not decoded
    PciBar bar;
    bar.index = index;
    bar.size = end - start + 1;
    bar.io = (flags & kResourceIo) != 0;
    facts->bars.push_back(bar);
  }
  fclose(file);
}

// The vectors the kernel gave the function: one file each, whose text is
// the kind.
void ReadVectors(const std::string& folder, DeviceFacts* facts) {
  const std::string vectors = folder + "/msi_irqs";
  DIR* dir = opendir(vectors.c_str());
  if (!dir) return;
  uint32_t count = 0;
  bool msix = false;
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    count++;
    FILE* file = fopen((vectors + "/" + entry->d_name).c_str(), "r");
    char kind[16] = "";
    if (file) {
      if (fgets(kind, sizeof kind, file)) msix = msix || strncmp(kind, "msix", 4) == 0;
      fclose(file);
    }
  }
  closedir(dir);
  if (count == 0) return;
  facts->has_interrupts = true;
  facts->interrupts = msix ? InterruptKind::kMsix : InterruptKind::kMsi;
  facts->vectors = count;
}

void ReadIommuGroup(const std::string& folder, DeviceFacts* facts) {
  char target[4096];
  ssize_t length = readlink((folder + "/iommu_group").c_str(), target, sizeof target - 1);
  if (length <= 0) return;
  target[length] = '\0';
  const char* slash = strrchr(target, '/');
  facts->has_iommu_group = true;
  facts->iommu_group = slash ? slash + 1 : target;
}

}  // namespace

void ReadBusFacts(const std::string& folder, DeviceFacts* facts) {
  ReadConfig(folder, facts);
  ReadResources(folder, facts);
  ReadVectors(folder, facts);
  ReadIommuGroup(folder, facts);
}

}  // namespace linux_backend
