// Results as JUnit XML, the report every CI server reads: one test suite,
// a test case per size, job, pattern or loopback run. A case passes only
// when it ran to its end with every transfer or block right; one that did
// not says what happened and what ran, as a failure, or as an error for a
// request that failed or a run that could not start.
#ifndef KDMA_REPORT_JUNIT_H
#define KDMA_REPORT_JUNIT_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

enum class JunitOutcome { kPassed, kFailure, kError, kSkipped };

struct JunitCase {
  std::string name;
  std::string class_name;  // the suite's group, e.g. "kdma_perf.memtest"
  double seconds = 0;
  JunitOutcome outcome = JunitOutcome::kPassed;
  std::string message;  // what happened, in one line
  std::string details;  // what ran, if anything
  // What the case printed that a reader of a passed case should see too
  // (a warning); empty: none.
  std::string system_out;
};

struct JunitSuite {
  std::string name;
  double seconds = 0;     // the run's elapsed time, from its start
  std::string timestamp;  // when it started, UTC: 2026-01-31T12:00:00
  std::string hostname;
  std::vector<std::pair<std::string, std::string>> properties;  // in order
  std::vector<JunitCase> cases;
};

// The document of the suite; every text is escaped.
std::string JunitDocument(const JunitSuite& suite);

// A time as the suite's timestamp (UTC, no zone: the form the format's
// schema takes).
std::string JunitTimestamp(long long seconds_since_1970);

#endif
