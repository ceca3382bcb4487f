// The card's memory kept in files from run to run (--memory-dir), as a real
// card keeps its memory between two runs of the tool: control and user are
// read from their files when first used and written back when closed, and
// each h2c channel appends what it takes to its file. Device 0's nodes are
// DIR/<node>, device K's DIR/<node>-K.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "backends/sim/card_state.h"

namespace sim {
namespace {

std::string NodeFile(uint32_t device, int node) {
  std::string path = Card().config.memory_dir + "/" + kNodeTable[node].name;
  if (device > 0) path += "-" + std::to_string(device);
  return path;
}

bool Kept(void) { return !Card().config.memory_dir.empty(); }

}  // namespace

bool PrepareMemoryDir(std::string* error) {
  if (!Kept()) return true;
  const std::string& dir = Card().config.memory_dir;
  mkdir(dir.c_str(), 0777);
  for (uint32_t device = 0; device < Card().config.devices; device++) {
    for (int node = 0; node < kNodeTableSize; node++) {
      if (kNodes[node].kind != NodeKind::kMemory) continue;
      std::string path = NodeFile(device, node);
      struct stat info;
      if (stat(path.c_str(), &info) == 0) continue;
      // Missing: zero-filled at the node's size.
      FILE* file = fopen(path.c_str(), "wb");
      bool made =
          file &&
          (kNodes[node].size == 0 ||
           (fseek(file, (long)kNodes[node].size - 1, SEEK_SET) == 0 && fputc(0, file) != EOF));
      if (file && fclose(file) != 0) made = false;
      if (!made) {
        *error = "kdma_sim: cannot keep the card's memory in " + dir;
        return false;
      }
    }
  }
  return true;
}

void LoadMemory(uint32_t device, int node, std::vector<uint8_t>* memory) {
  memory->assign(kNodes[node].size, 0);
  if (!Kept()) return;
  FILE* file = fopen(NodeFile(device, node).c_str(), "rb");
  if (!file) return;
  // A shorter file leaves the rest zero; a longer one gives its start.
  size_t got = fread(memory->data(), 1, memory->size(), file);
  (void)got;
  fclose(file);
}

void StoreMemory(uint32_t device, int node, const std::vector<uint8_t>& memory) {
  if (!Kept() || memory.empty()) return;
  FILE* file = fopen(NodeFile(device, node).c_str(), "wb");
  if (!file) return;
  fwrite(memory.data(), 1, memory.size(), file);
  fclose(file);
}

void AppendTaken(uint32_t device, int node, const uint8_t* bytes, uint64_t count) {
  if (!Kept() || count == 0) return;
  FILE* file = fopen(NodeFile(device, node).c_str(), "ab");
  if (!file) return;
  fwrite(bytes, 1, (size_t)count, file);
  fclose(file);
}

}  // namespace sim
