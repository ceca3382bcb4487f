// The card's memory kept in files from run to run (--memory-dir), as a real
// card keeps its memory between two runs of the tool: control and user are
// read from their files when first used and written back when closed, and
// each h2c channel appends what it takes to its file. Device 0's nodes are
// DIR/<node>, device K's DIR/<node>-K.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "backends/sim/card_state.h"

namespace sim {
namespace {

std::string NodeFile(uint32_t device, int node) {
  std::string path = Card().config.memory_dir + "/" + kNodeTable[node].name;
  if (device > 0) path += "-" + std::to_string(device);
  return path;
}

bool Kept(void) { return !Card().config.memory_dir.empty(); }

// The folder's name comes from the command line, as UTF-8 (Windows' active
// code page is UTF-8 for the programs), the same bytes fopen is given.
std::filesystem::path PathOf(const std::string& text) { return std::filesystem::u8path(text); }

// Missing: zero-filled at the node's size.
bool MakeZeroFilled(const std::string& path, uint64_t size) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file || fclose(file) != 0) return false;
  std::error_code error;
  std::filesystem::resize_file(PathOf(path), size, error);
  return !error;
}

}  // namespace

bool PrepareMemoryDir(std::string* error) {
  if (!Kept()) return true;
  const std::string& dir = Card().config.memory_dir;
  // A folder already there is the card's memory from an earlier run; one
  // that cannot be made shows in the first file that cannot.
  std::error_code ignored;
  std::filesystem::create_directory(PathOf(dir), ignored);
  for (uint32_t device = 0; device < Card().config.devices; device++) {
    for (int node = 0; node < kNodeTableSize; node++) {
      if (kNodes[node].kind != NodeKind::kMemory) continue;
      std::string path = NodeFile(device, node);
      std::error_code unknown;
      if (std::filesystem::exists(PathOf(path), unknown)) continue;
      if (!MakeZeroFilled(path, kNodes[node].size)) {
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
