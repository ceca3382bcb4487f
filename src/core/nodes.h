// The card's nodes, one table for every program and the simulated card:
// two memory spaces and the DMA channels, host to card (written) and card
// to host (read).
#ifndef KDMA_CORE_NODES_H
#define KDMA_CORE_NODES_H

#include <cstddef>

enum class NodeKind { kMemory, kChannel };
// Which way a channel's data goes; memory nodes go both ways.
enum class NodeFlow { kBoth, kCardToHost, kHostToCard };

struct NodeInfo {
  const char* name;
  NodeKind kind;
  NodeFlow flow;
  int channel;  // the channel's number; -1 for a memory node
};

// control, user, h2c_0 .. h2c_3, c2h_0 .. c2h_3, in this order.
constexpr int kNodeTableSize = 10;
extern const NodeInfo kNodeTable[kNodeTableSize];

// The node of that name (`ignore_case`: as Windows paths match), or null.
const NodeInfo* FindNodeInfo(const char* name, bool ignore_case);
// The index of `node` in kNodeTable.
int NodeIndex(const NodeInfo* node);

inline bool IsReadChannel(const NodeInfo* node) {
  return node && node->flow == NodeFlow::kCardToHost;
}
inline bool IsWriteChannel(const NodeInfo* node) {
  return node && node->flow == NodeFlow::kHostToCard;
}

#endif
