#include "report/junit.h"

#include "report/utf8.h"

namespace {

// Text and attribute values: the five markup characters escaped, and
// characters XML 1.0 cannot hold replaced. In an attribute a line end or
// tab is a character reference, which a reader keeps (a plain one it reads
// as a space).
std::string Escaped(const std::string& raw, bool attribute = true) {
  const std::string text = ValidUtf8(raw);
  std::string out;
  for (char c : text) {
    // Unsigned, because where char is signed the bytes of a multi-byte character would be negative
    // and pass for control characters below 0x20.
    unsigned char u = (unsigned char)c;
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&quot;";
    else if (c == '\'')
      out += "&apos;";
    else if (attribute && c == '\n')
      out += "&#10;";
    else if (attribute && c == '\t')
      out += "&#9;";
    else if (u < 0x20 && c != '\n' && c != '\t')
      out += '?';
    else
      out += c;
  }
  return out;
}

std::string Seconds(double seconds) {
  char text[48];
  // A negative time and a NaN both fail the comparison and are written as 0.000000.
  snprintf(text, sizeof text, "%.6f", seconds > 0 ? seconds : 0.0);
  return text;
}

// A passed case has no element; JunitDocument closes its tag before it would ask for one.
const char* ElementOf(JunitOutcome outcome) {
  switch (outcome) {
    case JunitOutcome::kFailure:
      return "failure";
    case JunitOutcome::kError:
      return "error";
    case JunitOutcome::kSkipped:
      return "skipped";
    default:
      return "";
  }
}

}  // namespace

std::string JunitDocument(const JunitSuite& suite) {
  size_t failures = 0, errors = 0, skipped = 0;
  for (const JunitCase& c : suite.cases) {
    failures += c.outcome == JunitOutcome::kFailure;
    errors += c.outcome == JunitOutcome::kError;
    skipped += c.outcome == JunitOutcome::kSkipped;
  }
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
  xml += "  <testsuite name=\"" + Escaped(suite.name) + "\" tests=\"" +
         std::to_string(suite.cases.size()) + "\" failures=\"" + std::to_string(failures) +
         "\" errors=\"" + std::to_string(errors) + "\" skipped=\"" + std::to_string(skipped) +
         "\" time=\"" + Seconds(suite.seconds) + "\" timestamp=\"" + Escaped(suite.timestamp) +
         "\" hostname=\"" + Escaped(suite.hostname) + "\">\n";
  xml += "    <properties>\n";
  for (const auto& property : suite.properties)
    xml += "      <property name=\"" + Escaped(property.first) + "\" value=\"" +
           Escaped(property.second) + "\"/>\n";
  xml += "    </properties>\n";
  for (const JunitCase& c : suite.cases) {
    xml += "    <testcase name=\"" + Escaped(c.name) + "\" classname=\"" + Escaped(c.class_name) +
           "\" time=\"" + Seconds(c.seconds) + "\"";
    if (c.outcome == JunitOutcome::kPassed && c.system_out.empty()) {
      xml += "/>\n";
      continue;
    }
    xml += ">\n";
    if (c.outcome != JunitOutcome::kPassed) {
      xml +=
          "      <" + std::string(ElementOf(c.outcome)) + " message=\"" + Escaped(c.message) + "\"";
      if (c.details.empty())
        xml += "/>\n";
      else
        xml += ">" + Escaped(c.details, false) + "</" + ElementOf(c.outcome) + ">\n";
    }
    if (!c.system_out.empty())
      xml += "      <system-out>" + Escaped(c.system_out, false) + "</system-out>\n";
    xml += "    </testcase>\n";
  }
  xml += "  </testsuite>\n</testsuites>\n";
  return xml;
}

std::string JunitTimestamp(long long seconds_since_1970) {
  // Days to a civil date (proleptic Gregorian), without the C library's
  // calendar, which is not safe to call from several threads.
  long long days = seconds_since_1970 / 86400, rest = seconds_since_1970 % 86400;
  // Division truncates toward zero, so -1 gives day 0 and rest -1; this makes it day -1 and rest
  // 86399, the last second of 1969.
  if (rest < 0) {
    rest += 86400;
    days--;
  }
  // Counts days from 1 March of year 0 instead of 1970. With years starting in March, the leap day
  // comes last and shifts no other month.
  days += 719468;
  // An era is 400 years, or 146097 days; the adjustment rounds days before year 0 down rather than
  // toward zero.
  long long era = (days >= 0 ? days : days - 146096) / 146097;
  long long doe = days - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long year = yoe + era * 400;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. For 29 February 2000, doe is 146096, yoe 399 and doy 365, so mp
  // is 11, day 29 and month 2.
  long long mp = (5 * doy + 2) / 153;
  long long day = doy - (153 * mp + 2) / 5 + 1;
  long long month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the year that began the March before: 1999 becomes 2000 in that
  // example.
  if (month <= 2) year++;
  char text[96];
  snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", year, month, day,
           rest / 3600, rest / 60 % 60, rest % 60);
  return text;
}
