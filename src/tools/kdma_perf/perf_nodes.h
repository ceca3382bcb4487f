// kdma_perf's reading of a node's name, from the node table (core/nodes.h).
// A channel name with a number the table does not hold (c2h_7) still
// names a channel, of the flow of those named alike: the driver, not the
// command line, says whether the card has it.
#ifndef KDMA_PERF_PERF_NODES_H
#define KDMA_PERF_PERF_NODES_H

#include <string>

#include "core/nodes.h"

// The flow of the channels whose names start as `node`'s does, up to and
// with the '_' (c2h_, h2c_); NodeFlow::kBoth when none does.
NodeFlow ChannelFlowOf(const std::string& node);

// Whether `node` names a channel: a channel prefix and a number after it.
bool IsChannelName(const std::string& node);
// Whether it is a channel of that flow, with a number after the prefix.
bool IsChannelName(const std::string& node, NodeFlow flow);

// A c2h channel: the job reads it.
inline bool IsReadChannelName(const std::string& node) {
  return ChannelFlowOf(node) == NodeFlow::kCardToHost;
}

#endif
