#!/usr/bin/python3
"""Reads a run's machine results as CI would: the JSON summary against docs/summary.schema.json,
and the JUnit file with a JUnit reader's required fields. Prints one line per problem and exits 1
when there is any, 0 when both read cleanly."""
import json
import sys
import xml.etree.ElementTree as ET

import jsonschema


def check_summary(path, schema_path, problems):
    with open(schema_path) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    with open(path) as f:
        summary = json.load(f)
    for e in jsonschema.Draft202012Validator(schema).iter_errors(summary):
        problems.append(f"summary: {'/'.join(map(str, e.path))}: {e.message}")
    return summary


def check_junit(path, problems):
    root = ET.parse(path).getroot()
    suites = [root] if root.tag == "testsuite" else root.findall("testsuite")
    if root.tag not in ("testsuites", "testsuite") or not suites:
        problems.append(f"junit: root <{root.tag}> holds no <testsuite>")
    cases = []
    for s in suites:
        for attr in ("name", "tests", "failures"):
            if attr not in s.attrib:
                problems.append(f"junit: <testsuite> without '{attr}'")
        found = s.findall("testcase")
        if int(s.get("tests", "-1")) != len(found):
            problems.append(f"junit: tests={s.get('tests')} but {len(found)} <testcase>")
        failed = sum(1 for c in found if c.find("failure") is not None)
        if int(s.get("failures", "-1")) != failed:
            problems.append(f"junit: failures={s.get('failures')} but {failed} failed")
        for c in found:
            for attr in ("name", "classname"):
                if not c.get(attr):
                    problems.append(f"junit: <testcase> without '{attr}'")
            f = c.find("failure")
            if f is not None and "message" not in f.attrib:
                problems.append("junit: <failure> without 'message'")
            cases.append((c.get("name"), f is None))
    return cases


def main():
    summary_path, schema_path, junit_path = sys.argv[1:4]
    problems = []
    summary = check_summary(summary_path, schema_path, problems)
    cases = check_junit(junit_path, problems)
    # Both files tell the same story: each expectation is a case with the same verdict.
    expected = [(e["name"], e["pass"]) for e in summary.get("expectations", [])]
    if [c for c in cases if c[0] != "the run reaches its end"] != expected:
        problems.append(f"junit cases {cases} differ from the summary's {expected}")
    for p in problems:
        print(p)
    print(f"{len(cases)} test cases, {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
