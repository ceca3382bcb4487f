// The one writer of result files: every document asked for is written
// whole, one not asked for (no path) is left alone, and those that could
// not be written are named in order for the program to say so.
#include "report/result_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tool_run.h"
#include "testkit/files.h"

namespace {

TEST(ResultFiles, WrittenWholeOrNamedInOrder) {
  const std::string written = TestDir() + "/results.json";
  const std::string nowhere = TestDir() + "/no/such/folder/results.xml";
  std::vector<std::string> failed = {"left over"};
  EXPECT_FALSE(WriteResultDocuments(
      {{written, "{}\n"}, {"", "not asked for"}, {"/dev/full", "<x/>\n"}, {nowhere, "<y/>\n"}},
      &failed));
  EXPECT_EQ(failed, (std::vector<std::string>{"/dev/full", nowhere}));
  EXPECT_EQ(ReadBytes(written), "{}\n");

  EXPECT_TRUE(WriteResultDocuments({{written, "[]\n"}, {"", ""}}, &failed));
  EXPECT_TRUE(failed.empty());
  EXPECT_EQ(ReadBytes(written), "[]\n");
}

}  // namespace
