// The card's node names as both programs list them after a node the driver
// does not offer: the backend's, in its order, or "none".
#include "core/node_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> found;

std::vector<std::string> NodesFound(const char*) { return found; }

TEST(CardNodeNames, TheBackendsNodesInItsOrderOrNone) {
  const struct {
    std::vector<std::string> nodes;
    std::string text;
  } cases[] = {
      {{}, "none"},
      {{"c2h_0"}, "c2h_0"},
      {{"control", "user", "h2c_1", "c2h_0"}, "control, user, h2c_1, c2h_0"},
  };
  Backend backend{};
  backend.nodes_of = NodesFound;
  for (const auto& c : cases) {
    found = c.nodes;
    EXPECT_EQ(CardNodeNames(backend, "\\\\?\\sim#kdma#0"), c.text);
  }
}

}  // namespace
