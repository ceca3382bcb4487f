/*
 * Describes the nodes in one static table and finds them by a linear scan over the names. Lookups
 * hand out pointers into that table, so they stay valid for the whole run and NodeIndex can turn
 * them back into positions.
 */
#include "core/nodes.h"

#include <cstring>

#include "core/ascii.h"

const NodeInfo kNodeTable[kNodeTableSize] = {
    {"control", NodeKind::kMemory, NodeFlow::kBoth, -1},
    {"user", NodeKind::kMemory, NodeFlow::kBoth, -1},
    {"h2c_0", NodeKind::kChannel, NodeFlow::kHostToCard, 0},
    {"h2c_1", NodeKind::kChannel, NodeFlow::kHostToCard, 1},
    {"h2c_2", NodeKind::kChannel, NodeFlow::kHostToCard, 2},
    {"h2c_3", NodeKind::kChannel, NodeFlow::kHostToCard, 3},
    {"c2h_0", NodeKind::kChannel, NodeFlow::kCardToHost, 0},
    {"c2h_1", NodeKind::kChannel, NodeFlow::kCardToHost, 1},
    {"c2h_2", NodeKind::kChannel, NodeFlow::kCardToHost, 2},
    {"c2h_3", NodeKind::kChannel, NodeFlow::kCardToHost, 3},
};

const NodeInfo* FindNodeInfo(const char* name, bool ignore_case) {
  for (const NodeInfo& node : kNodeTable) {
    if (ignore_case ? EqualsIgnoringCase(name, node.name) : strcmp(name, node.name) == 0)
      return &node;
  }
  return nullptr;
}

// The subtraction needs an entry of kNodeTable itself, not a copy or the null of a failed lookup;
// h2c_1 gives 3.
int NodeIndex(const NodeInfo* node) { return (int)(node - kNodeTable); }
