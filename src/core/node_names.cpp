#include "core/node_names.h"

#include <vector>

std::string CardNodeNames(const Backend& backend, const char* interface_path) {
  std::string names;
  for (const std::string& node : backend.nodes_of(interface_path))
    names += (names.empty() ? "" : ", ") + node;
  return names.empty() ? "none" : names;
}
