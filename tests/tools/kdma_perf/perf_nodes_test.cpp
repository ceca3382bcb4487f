// kdma_perf's reading of node names from the node table: a channel's flow
// by its prefix, whatever its number (the driver says whether the card
// has it), and what counts as a channel name.
#include "tools/kdma_perf/perf_nodes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PerfNodes, ChannelsByTheTablesPrefixes) {
  const struct {
    const char* name;
    NodeFlow flow;
    bool channel;
  } cases[] = {
      {"c2h_0", NodeFlow::kCardToHost, true},  {"C2H_3", NodeFlow::kCardToHost, true},
      {"c2h_7", NodeFlow::kCardToHost, true},  {"h2c_0", NodeFlow::kHostToCard, true},
      {"H2c_12", NodeFlow::kHostToCard, true}, {"c2h_", NodeFlow::kCardToHost, false},
      {"h2c", NodeFlow::kBoth, false},         {"user", NodeFlow::kBoth, false},
      {"control", NodeFlow::kBoth, false},     {"", NodeFlow::kBoth, false},
      {"x2h_0", NodeFlow::kBoth, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChannelFlowOf(c.name), c.flow);
    EXPECT_EQ(IsChannelName(c.name), c.channel);
    EXPECT_EQ(IsReadChannelName(c.name), c.flow == NodeFlow::kCardToHost);
    EXPECT_EQ(IsChannelName(c.name, NodeFlow::kCardToHost),
              c.channel && c.flow == NodeFlow::kCardToHost);
  }
}

}  // namespace
