#!/usr/bin/env python3
"""Every ctest test has a limit of its own (TIMEOUT): ctest's --timeout reaches only the tests that have none, and
scripts/test passes none, so a test without one could hang a run for ever.

check_limits.py CTEST BUILD_DIR: lists BUILD_DIR's tests (as ctest sees them, each test program's suites
included) and fails naming each test without a limit. check_limits.py --self-test: the check on a listing."""
import json
import subprocess
import sys


def without_limit(listing):
    """The names of the tests in a ctest --show-only=json-v1 listing that have no TIMEOUT above zero."""
    missing = []
    for test in listing.get("tests", []):
        limits = [p.get("value") for p in test.get("properties", []) if p.get("name") == "TIMEOUT"]
        if not limits or not all(isinstance(v, (int, float)) and v > 0 for v in limits):
            missing.append(test.get("name", "?"))
    return missing


def self_test():
    listing = {"tests": [
        {"name": "has", "properties": [{"name": "TIMEOUT", "value": 300}]},
        {"name": "none", "properties": [{"name": "ENVIRONMENT", "value": ["A=1"]}]},
        {"name": "bare"},
        {"name": "zero", "properties": [{"name": "TIMEOUT", "value": 0}]},
    ]}
    got = without_limit(listing)
    if got != ["none", "bare", "zero"]:
        print(f"FAILED: the check named {got}")
        return 1
    print("the check names the tests without a limit")
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    ctest, build = sys.argv[1:3]
    run = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], capture_output=True, text=True,
                         timeout=600)
    if run.returncode != 0:
        print(run.stdout, run.stderr)
        return 1
    listing = json.loads(run.stdout)
    count = len(listing.get("tests", []))
    missing = without_limit(listing)
    for name in missing:
        print(f"no limit of its own: {name}")
    if count == 0:
        print("no tests listed")
        return 1
    print(f"{count - len(missing)} of {count} tests have a limit of their own")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
