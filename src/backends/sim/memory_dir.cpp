// The card's memory kept in files from run to run (--memory-dir), as a real
// card keeps its memory between two runs of the tool: control and user are
// read from their files when first used and written back when closed, and
// each h2c channel appends what it takes to its file. Device 0's nodes are
// DIR/<node>, device K's DIR/<node>-K. A run holds the folder's lock file,
// DIR/.lock, from the card's set-up to its next one or the process's end,
// so that runs side by side take their turns at it, each reading what the
// last one wrote back; a memory file is written back whole (a new file
// renamed over it), so that one killed while writing leaves the old one.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "backends/sim/card_state.h"
#include "sys/sys.h"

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
  uint32_t lock_error = 0;
  Card().memory_lock = SysLockFile((dir + "/.lock").c_str(), &lock_error);
  if (!Card().memory_lock) {
    *error = "kdma_sim: cannot keep the card's memory in " + dir;
    return false;
  }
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
  const std::string path = NodeFile(device, node);
  const std::string written = path + ".new";
  FILE* file = fopen(written.c_str(), "wb");
  if (!file) return;
  bool whole = fwrite(memory.data(), 1, memory.size(), file) == memory.size();
  if (fclose(file) != 0) whole = false;
  std::error_code error;
  if (whole) std::filesystem::rename(PathOf(written), PathOf(path), error);
  if (!whole || error) std::filesystem::remove(PathOf(written), error);
}

void ReleaseMemoryDir(void) {
  SysUnlockFile(Card().memory_lock);
  Card().memory_lock = nullptr;
}

void AppendTaken(uint32_t device, int node, const uint8_t* bytes, uint64_t count) {
  if (!Kept() || count == 0) return;
  FILE* file = fopen(NodeFile(device, node).c_str(), "ab");
  if (!file) return;
  fwrite(bytes, 1, (size_t)count, file);
  fclose(file);
}

}  // namespace sim
