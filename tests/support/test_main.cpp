// The test program's entry. The tests share one process (a CTest shard
// runs many of them), so each starts from what a process of its own would
// give it.
#include <gtest/gtest.h>

#include "support/tool_run.h"
#include "sys/sys.h"

namespace {

class FreshStart : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { StartAfresh(); }
};

}  // namespace

int main(int argc, char** argv) {
  // The counter kdma_perf reads, before any test reads one.
  SysPreferProcessorCounter();
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new FreshStart);
  return RUN_ALL_TESTS();
}
