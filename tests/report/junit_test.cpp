// The JUnit report: counts, times, failures with their message, and text
// that could break the markup.
#include "report/junit.h"

#include <gtest/gtest.h>

namespace {

TEST(Junit, DocumentOfPassingAndFailingCases) {
  std::vector<JunitCase> cases(2);
  cases[0].name = "walking-ones";
  cases[0].class_name = "kdma_perf.memtest";
  cases[0].seconds = 0.25;
  cases[1].name = "address <user>";
  cases[1].class_name = "kdma_perf.memtest";
  cases[1].seconds = 0.5;
  cases[1].failed = true;
  cases[1].message = "offset 0x10: expected 0x10, got 0x00 & \"more\"";
  cases[1].details = "1 mismatching byte\n";
  EXPECT_EQ(JunitDocument("kdma_perf memtest user", cases),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites>\n"
            "  <testsuite name=\"kdma_perf memtest user\" tests=\"2\" failures=\"1\" errors=\"0\" "
            "time=\"0.750000\">\n"
            "    <testcase name=\"walking-ones\" classname=\"kdma_perf.memtest\" "
            "time=\"0.250000\"/>\n"
            "    <testcase name=\"address &lt;user&gt;\" classname=\"kdma_perf.memtest\" "
            "time=\"0.500000\">\n"
            "      <failure message=\"offset 0x10: expected 0x10, got 0x00 &amp; "
            "&quot;more&quot;\">1 mismatching byte\n</failure>\n"
            "    </testcase>\n"
            "  </testsuite>\n"
            "</testsuites>\n");
}

TEST(Junit, ControlCharactersCannotBreakTheDocument) {
  JunitCase c;
  c.name = std::string("a\x01") + "b'";
  c.failed = true;
  c.message = "\x1b[31mred";
  std::string xml = JunitDocument("s", {c});
  EXPECT_NE(xml.find("name=\"a?b&apos;\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("message=\"?[31mred\""), std::string::npos) << xml;
  EXPECT_NE(JunitDocument("s", {}).find("<testsuite name=\"s\" tests=\"0\" failures=\"0\""),
            std::string::npos);
}

}  // namespace
