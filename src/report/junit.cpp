#include "report/junit.h"

#include "report/result_files.h"

namespace {

// Text and attribute values: the five markup characters escaped, and
// characters XML 1.0 cannot hold replaced.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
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
    else if (u < 0x20 && c != '\n' && c != '\t')
      out += '?';
    else
      out += c;
  }
  return out;
}

}  // namespace

std::string JunitDocument(const std::string& suite, const std::vector<JunitCase>& cases) {
  int failures = 0;
  double seconds = 0;
  for (const JunitCase& c : cases) {
    failures += c.failed;
    seconds += c.seconds;
  }
  char head[160];
  snprintf(head, sizeof head, "\" tests=\"%zu\" failures=\"%d\" errors=\"0\" time=\"%.6f\">\n",
           cases.size(), failures, seconds);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
  xml += "  <testsuite name=\"" + Escaped(suite) + head;
  for (const JunitCase& c : cases) {
    char time[48];
    snprintf(time, sizeof time, "\" time=\"%.6f\"", c.seconds);
    xml += "    <testcase name=\"" + Escaped(c.name) + "\" classname=\"" + Escaped(c.class_name) +
           time;
    if (!c.failed) {
      xml += "/>\n";
      continue;
    }
    xml += ">\n      <failure message=\"" + Escaped(c.message) + "\">" + Escaped(c.details) +
           "</failure>\n    </testcase>\n";
  }
  xml += "  </testsuite>\n</testsuites>\n";
  return xml;
}

bool WriteJunit(const std::string& path, const std::string& suite,
                const std::vector<JunitCase>& cases) {
  return WriteTextFile(path, JunitDocument(suite, cases));
}
