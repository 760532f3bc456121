#!/usr/bin/env python3
"""Compares the tests ctest skipped in one run with the skips this release expects.

    check.py JUNIT DRIVER LIST...

JUNIT is the file of `ctest --output-junit`, each LIST a list of expected skips: the
release's (tests/skips/debian-N.txt), and the build's where it has one (sanitize.txt). A skip the list does not name, or names with other words than
the test said, fails (status 1); a listed test that ran is printed, so the list can be
brought up to date. Only the tests that ran under this driver are weighed. The tests
that failed are named on a line of their own, so that the end of a long log says which.
"""
import fnmatch
import re
import sys
import xml.etree.ElementTree as ET


def read_list(path):
    """(pattern, words the skip message must hold, reason) for each line of the list."""
    entries = []
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = [field.strip() for field in line.split(" | ")]
            if len(fields) != 3 or not all(fields):
                sys.exit(f"{path}:{number}: want PATTERN | WORDS | REASON, got: {line}")
            entries.append((fields[0], fields[1], fields[2], f"{path}:{number}"))
    return entries


# GoogleTest's "FILE:LINE: Skipped" line, then the message up to its own summary line.
SKIPPED = re.compile(r"^[^\n]*: Skipped\n(.*?)\n\[  SKIPPED \]", re.S | re.M)


def read_run(path):
    """{test name: (ran, skip message)} of one ctest run, and the names that failed."""
    tests = {}
    failed = []
    for case in ET.parse(path).getroot().iter("testcase"):
        # CMake's GoogleTest discovery names a parameterised test with its value after it.
        name = case.get("name").split("  # GetParam() = ")[0]
        output = case.findtext("system-out") or ""
        said = SKIPPED.search(output)
        message = " ".join(said.group(1).split()) if said else ""
        tests[name] = (case.get("status") != "notrun", message)
        if case.get("status") == "fail":
            failed.append(name)
    return tests, failed


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    junit, driver, *list_paths = sys.argv[1:]
    list_path = " and ".join(list_paths)
    entries = [entry for path in list_paths for entry in read_list(path)]
    tests, failed = read_run(junit)
    unexpected = []
    now_run = []
    expected = 0
    for name, (ran, message) in sorted(tests.items()):
        listed = [e for e in entries if fnmatch.fnmatchcase(name, e[0])]
        if ran:
            now_run += [(name, e) for e in listed[:1]]
            continue
        if any(words in message for _, words, _, _ in listed):
            expected += 1
            continue
        unexpected.append((name, message, listed))
    for name, message, listed in unexpected:
        print(f"UNEXPECTED SKIP ({driver}): {name}")
        print(f"    it said: {message or '(no message)'}")
        for pattern, words, reason, where in listed:
            print(f"    {where} expects the words \"{words}\" ({reason})")
        if not listed:
            print(f"    {list_path} does not list it")
    for name, (pattern, _, reason, where) in now_run:
        print(f"LISTED SKIP NOW RUNS ({driver}): {name}")
        print(f"    {where} ({pattern}): {reason}; take it off the list if it is to stay")
    skipped = expected + len(unexpected)
    summary = f"skips ({driver}): {skipped} skipped, "
    summary += f"{len(unexpected)} not expected" if unexpected else "all expected"
    if now_run:
        summary += f"; {len(now_run)} listed skip(s) now run"
    if failed:
        print(f"failed ({driver}): " + ", ".join(sorted(failed)))
    print(summary + f" ({list_path})")
    return 1 if unexpected else 0


if __name__ == "__main__":
    sys.exit(main())
