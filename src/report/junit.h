// Results as JUnit XML, the report every CI server reads: one test suite,
// one test case per pattern, loopback run or job.
#ifndef KDMA_REPORT_JUNIT_H
#define KDMA_REPORT_JUNIT_H

#include <cstdio>
#include <string>
#include <vector>

struct JunitCase {
  std::string name;
  std::string class_name;  // the suite's group, e.g. "kdma_perf.memtest"
  double seconds = 0;
  bool failed = false;
  std::string message;  // a failure's one line: its first mismatch or failed request
  std::string details;  // the failure's text, if any
};

// The document for suite `suite`; every text is escaped.
std::string JunitDocument(const std::string& suite, const std::vector<JunitCase>& cases);

// Writes it to `path` ("-": standard output); false when it could not be
// written whole.
bool WriteJunit(const std::string& path, const std::string& suite,
                const std::vector<JunitCase>& cases);

#endif
