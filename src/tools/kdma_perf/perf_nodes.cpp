/*
 * Reads a node name against the node table, first whole, then by channel prefix. The public
 * functions all rest on ChannelLike, so flow and channel tests agree on a name.
 */
#include "tools/kdma_perf/perf_nodes.h"

#include <cstring>

#include "core/ascii.h"

namespace {

// The length of a channel name's prefix in the table, "c2h_".
size_t PrefixLength(const NodeInfo& info) {
  const char* underscore = strchr(info.name, '_');
  return underscore ? (size_t)(underscore - info.name) + 1 : 0;
}

// The table's channel whose prefix `node` starts with, or null.
const NodeInfo* ChannelLike(const std::string& node) {
  // A whole-name match settles it: a node of another kind gives null without the prefix search.
  if (const NodeInfo* info = FindNodeInfo(node.c_str(), true))
    return info->kind == NodeKind::kChannel ? info : nullptr;
  for (const NodeInfo& info : kNodeTable) {
    size_t prefix = PrefixLength(info);
    if (info.kind == NodeKind::kChannel && prefix > 0 && node.size() >= prefix &&
        EqualsIgnoringCaseN(node.c_str(), info.name, prefix))
      return &info;
  }
  return nullptr;
}

}  // namespace

NodeFlow ChannelFlowOf(const std::string& node) {
  const NodeInfo* info = ChannelLike(node);
  return info ? info->flow : NodeFlow::kBoth;
}

bool IsChannelName(const std::string& node) {
  const NodeInfo* info = ChannelLike(node);
  // Refuses a bare prefix: c2h_ has 4 characters, which is not more than 4.
  return info && node.size() > PrefixLength(*info);
}

bool IsChannelName(const std::string& node, NodeFlow flow) {
  return IsChannelName(node) && ChannelFlowOf(node) == flow;
}
