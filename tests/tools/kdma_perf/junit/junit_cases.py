#!/usr/bin/env python3
# A JUnit report as a CI server's reader (junitparser) sees it: a line for
# the suite (its counts and the properties' names), then a line per case,
# "name | outcome | message". The counts are checked against the cases, as
# a server would show them.
import sys

from junitparser import Error, Failure, JUnitXml, Skipped

xml = JUnitXml.fromfile(sys.argv[1])
for suite in xml:
    outcomes = {"failure": 0, "error": 0, "skipped": 0}
    lines = []
    for case in suite:
        outcome, message = "passed", ""
        for result in case.result:
            if isinstance(result, Failure):
                outcome = "failure"
            elif isinstance(result, Error):
                outcome = "error"
            elif isinstance(result, Skipped):
                outcome = "skipped"
            message = result.message or ""
        if outcome in outcomes:
            outcomes[outcome] += 1
        lines.append("%s | %s | %s" % (case.name, outcome, message))
    counted = (suite.tests, suite.failures, suite.errors, suite.skipped)
    if counted != (len(lines), outcomes["failure"], outcomes["error"], outcomes["skipped"]):
        print("counts %r do not match the cases" % (counted,))
    names = ",".join(p.name for p in suite.properties())
    print("suite %s: %d tests, properties %s" % (suite.name, suite.tests, names))
    for line in lines:
        print(line)
