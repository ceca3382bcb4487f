// The JUnit report: counts of each outcome, the suite's time, timestamp,
// host and properties, failures and errors with their message, and text
// that could break the markup.
#include "report/junit.h"

#include <gtest/gtest.h>

namespace {

// One expected string pins the whole document, so a change of attribute order, indentation or
// number format fails here. The counts follow from the outcomes: four cases, one each of failure,
// error and skipped, give tests 4 and 1 for each of the others.
TEST(Junit, DocumentOfEachOutcome) {
  JunitSuite suite;
  suite.name = "kdma_perf memtest user";
  // Written as it stands, not summed from the cases, whose times add up to 0.75.
  suite.seconds = 0.5;
  suite.timestamp = "2026-12-24T19:00:00";
  suite.hostname = "bench";
  suite.properties = {{"command_line", "kdma_perf memtest user"}, {"seed", "0x1"}};
  suite.cases.resize(4);
  // No outcome is set: the default counts as none of the three and gives a testcase element
  // without a child.
  suite.cases[0].name = "walking-ones";
  suite.cases[0].class_name = "kdma_perf.memtest";
  suite.cases[0].seconds = 0.25;
  suite.cases[1].name = "address <user>";
  suite.cases[1].class_name = "kdma_perf.memtest";
  suite.cases[1].seconds = 0.5;
  suite.cases[1].outcome = JunitOutcome::kFailure;
  suite.cases[1].message = "offset 0x10: expected 0x10, got 0x00 & \"more\"";
  // Details become the text of the failure element; the error and skipped cases have none, so
  // their elements close at once.
  suite.cases[1].details = "1 mismatching byte\n";
  suite.cases[2].name = "random";
  suite.cases[2].outcome = JunitOutcome::kError;
  suite.cases[2].message = "the read failed";
  suite.cases[3].name = "walking-zeros";
  suite.cases[3].outcome = JunitOutcome::kSkipped;
  suite.cases[3].message = "not reached: interrupted";
  EXPECT_EQ(JunitDocument(suite),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites>\n"
            "  <testsuite name=\"kdma_perf memtest user\" tests=\"4\" failures=\"1\" errors=\"1\" "
            "skipped=\"1\" time=\"0.500000\" timestamp=\"2026-12-24T19:00:00\" "
            "hostname=\"bench\">\n"
            "    <properties>\n"
            "      <property name=\"command_line\" value=\"kdma_perf memtest user\"/>\n"
            "      <property name=\"seed\" value=\"0x1\"/>\n"
            "    </properties>\n"
            "    <testcase name=\"walking-ones\" classname=\"kdma_perf.memtest\" "
            "time=\"0.250000\"/>\n"
            "    <testcase name=\"address &lt;user&gt;\" classname=\"kdma_perf.memtest\" "
            "time=\"0.500000\">\n"
            "      <failure message=\"offset 0x10: expected 0x10, got 0x00 &amp; "
            "&quot;more&quot;\">1 mismatching byte\n</failure>\n"
            "    </testcase>\n"
            "    <testcase name=\"random\" classname=\"\" time=\"0.000000\">\n"
            "      <error message=\"the read failed\"/>\n"
            "    </testcase>\n"
            "    <testcase name=\"walking-zeros\" classname=\"\" time=\"0.000000\">\n"
            "      <skipped message=\"not reached: interrupted\"/>\n"
            "    </testcase>\n"
            "  </testsuite>\n"
            "</testsuites>\n");
}

TEST(Junit, ControlCharactersCannotBreakTheDocument) {
  JunitSuite suite;
  suite.name = "s";
  JunitCase c;
  // Joined from two literals because a hex escape takes every hex digit after it: \x01b would be
  // the single character 0x1b.
  c.name = std::string("a\x01") + "b'";
  c.outcome = JunitOutcome::kFailure;
  c.message = "\x1b[31mred";
  suite.cases = {c};
  suite.properties = {{"command_line", "kdma_perf run \"a<b\""}};
  std::string xml = JunitDocument(suite);
  EXPECT_NE(xml.find("name=\"a?b&apos;\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("message=\"?[31mred\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("value=\"kdma_perf run &quot;a&lt;b&quot;\""), std::string::npos) << xml;

  // A name that is not UTF-8 (a path in another encoding), or that holds a
  // line end or a tab: the document still parses, and an attribute keeps
  // them as a reader reads them back.
  suite.properties = {{"command_line", "kdma_perf run --json u\xFF.json"},
                      {"device", "/dev/a\nb\tc"}};
  // The case is kept from above and now has details. Line ends stay raw in element text, but a
  // parser turns a raw one in an attribute into a space, so there it must be a character
  // reference.
  suite.cases[0].details = "line 1\nline 2\n";
  xml = JunitDocument(suite);
  // The byte 0xFF occurs nowhere in UTF-8; it comes out as U+FFFD, the three bytes EF BF BD.
  EXPECT_NE(xml.find("value=\"kdma_perf run --json u\xEF\xBF\xBD.json\""), std::string::npos)
      << xml;
  EXPECT_NE(xml.find("value=\"/dev/a&#10;b&#9;c\""), std::string::npos) << xml;
  EXPECT_NE(xml.find(">line 1\nline 2\n</failure>"), std::string::npos) << xml;
}

TEST(Junit, TimestampsAreUtcCalendarDates) {
  // The epoch itself, the leap day of a century year divisible by 400, the last second of a day,
  // and a time past the range of a signed 32-bit count.
  const std::pair<long long, const char*> cases[] = {
      {0, "1970-01-01T00:00:00"},
      {951782400, "2000-02-29T00:00:00"},
      {1798156799, "2026-12-24T23:59:59"},
      {4102444800, "2100-01-01T00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(JunitTimestamp(c.first), c.second) << c.first;
}

}  // namespace
