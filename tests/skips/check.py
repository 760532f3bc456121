#!/usr/bin/env python3
"""Holds the tests ctest skipped in one run to the skips this release expects.

    check.py JUNIT DRIVER LIST...
    check.py outcomes JUNIT OUT.tsv

JUNIT is the file of `ctest --output-junit`, each LIST a list of expected skips: the
release's (tests/skips/debian-N.txt), and the build's where it has one (sanitize.txt).
Status 1 when any of these is found, each printed with the list's line:
- UNEXPECTED SKIP: a skip no line names with the test's whole message;
- LISTED SKIP NOW RUNS: a test a line names passed (and LIST LINE TOO WIDE or LIST
  LINE STALE for the line, as some or all of the tests it names here ran);
- SKIP THAT FAILED: ctest took a test for skipped, by GoogleTest's mark in its output
  (CMake's SKIP_REGULAR_EXPRESSION, which outweighs the exit status), but GoogleTest
  also reported a failure, never said the test skipped, or the output goes on after
  GoogleTest's closing lines (a sanitizer's report at exit, say);
- a test that failed.
Only the tests that ran under this driver are weighed. The tests that failed are named
on a line of their own, so that the end of a long log says which.

`outcomes` writes OUT.tsv: a header row (case, outcome, detail), then a row per case of
JUNIT, tab-separated. The outcome is passed, failed, skipped or disabled (ctest did not
run it); a case ctest took for skipped that did not skip cleanly is failed. The detail
is the skip message, or why the case failed, on one line.
"""
import fnmatch
import re
import sys
import xml.etree.ElementTree as ET


def folded(text):
    """The text with each run of white space one space, and none at its ends."""
    return " ".join(text.split())


def read_list(path):
    """(pattern, the whole skip message, reason, where) for each line of the list."""
    entries = []
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = [field.strip() for field in line.split(" | ")]
            if len(fields) != 3 or not all(fields):
                sys.exit(f"{path}:{number}: want PATTERN | MESSAGE | REASON, got: {line}")
            entries.append((fields[0], folded(fields[1]), fields[2], f"{path}:{number}"))
    return entries


# GoogleTest's lines for a skip: "FILE:LINE: Skipped", the message, and the test's
# result; at the end, its list of the skipped tests.
SKIPPED = re.compile(r"^[^\n]*: Skipped\n(.*?)\n\[  SKIPPED \] (\S+) \(\d+ ms\)$", re.S | re.M)
FAILED = re.compile(r"^\[  FAILED  \] ", re.M)


def skip_of(output):
    """(the skip message, or None where GoogleTest did not skip the test; why the skip
    is not a clean one, or "")."""
    said = SKIPPED.search(output)
    message = folded(said.group(1)) if said else None
    if FAILED.search(output):
        return message, "GoogleTest reported a failure ([  FAILED  ])"
    if not said:
        return None, "GoogleTest did not say that the test skipped"
    # The last line GoogleTest prints names the test in its list of skipped tests;
    # whatever follows came after the test program's main returned.
    closing = list(re.finditer(rf"^\[  SKIPPED \] {re.escape(said.group(2))}$", output, re.M))
    if not closing:
        return message, "GoogleTest's closing lines are missing"
    after = output[closing[-1].end():].strip()
    if after:
        # Its first line with words (a sanitizer's report opens with a rule of "=").
        lines = after.split("\n")
        first = next((line for line in lines if re.search(r"\w", line)), lines[0])
        return message, f"its output goes on after GoogleTest's closing lines: {first}"
    return message, ""


def read_run(path):
    """{test name: (status, skip message or None, why the skip is not clean)}."""
    tests = {}
    for case in ET.parse(path).getroot().iter("testcase"):
        # CMake's GoogleTest discovery names a parameterised test with its value after it.
        name = case.get("name").split("  # GetParam() = ")[0]
        message, unclean = skip_of(case.findtext("system-out") or "")
        tests[name] = (case.get("status"), message, unclean)
    return tests


# A GoogleTest failure: "FILE:LINE: Failure" and its message, up to the test's result.
FAILURE = re.compile(r"^([^\n]*: Failure\n.*?)(?:^\[  FAILED  \] |\Z)", re.S | re.M)
# tests/support/exit_status.sh's line after a program that ended with another status.
ENDED = re.compile(r"^the test program ended with status \d+$", re.M)


def failure_of(output):
    """Why a test ctest failed did: GoogleTest's first failure, the program's status, or
    the last line of its output, on one line."""
    said = FAILURE.search(output) or ENDED.search(output)
    if said:
        why = folded(said.group(1) if said.re is FAILURE else said.group(0))
    else:
        lines = [line for line in output.split("\n") if re.search(r"\w", line)]
        why = f"ctest failed it; its output ends: {folded(lines[-1])}" if lines else \
            "ctest failed it, with no output (a timeout or a signal)"
    return why if len(why) <= 300 else why[:299] + "…"


def outcome_of(status, message, unclean, output, ctest_said=""):
    """(passed, failed, skipped or disabled; the skip message or why it failed).
    ctest_said is the reason ctest gave for not running it, if any."""
    if status == "disabled":
        return "disabled", "ctest did not run it: disabled (GoogleTest's DISABLED_ prefix " \
            "or ctest's DISABLED property)"
    if status == "fail":
        return "failed", failure_of(output)
    if status == "run" and message is None:
        return "passed", ""
    if status in ("run", "notrun"):
        if unclean:
            if ctest_said and ctest_said != "SKIP_REGULAR_EXPRESSION_MATCHED":
                return "failed", f"ctest did not run it: {ctest_said}"
            return "failed", f"taken for skipped, but {unclean}"
        return "skipped", message
    return "failed", f"ctest's status {status!r}"


def read_outcomes(path):
    """{test name: (outcome, detail)} for each case of ctest's JUnit file."""
    outcomes = {}
    for case in ET.parse(path).getroot().iter("testcase"):
        name = case.get("name").split("  # GetParam() = ")[0]
        output = case.findtext("system-out") or ""
        message, unclean = skip_of(output)
        skipped = case.find("skipped")
        said = skipped.get("message", "") if skipped is not None else ""
        outcomes[name] = outcome_of(case.get("status"), message, unclean, output, said)
    return outcomes


def write_outcomes(junit, out):
    with open(out, "w", encoding="utf-8") as table:
        table.write("case\toutcome\tdetail\n")
        for name, (outcome, detail) in sorted(read_outcomes(junit).items()):
            table.write(f"{name}\t{outcome}\t{folded(detail)}\n")
    return 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "outcomes":
        return write_outcomes(sys.argv[2], sys.argv[3])
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    junit, driver, *list_paths = sys.argv[1:]
    list_path = " and ".join(list_paths)
    entries = [entry for path in list_paths for entry in read_list(path)]
    unexpected = []
    now_run = []
    unclean = []
    failed = []
    expected = 0
    # Each line's tests in this run: those that passed and those that skipped.
    passed_by_line = {entry: [] for entry in entries}
    skipped_by_line = {entry: 0 for entry in entries}
    for name, (status, message, why) in sorted(read_run(junit).items()):
        if status not in ("run", "notrun", "fail"):
            continue  # disabled
        listed = [e for e in entries if fnmatch.fnmatchcase(name, e[0])]
        if status == "fail":
            failed.append(name)
            continue
        if status == "run" and message is None:
            for entry in listed:
                passed_by_line[entry].append(name)
            if listed:
                now_run.append((name, listed))
            continue
        if why:
            # Taken for skipped by ctest's skip expression (or passed with a skip in its
            # output), yet the test did not skip cleanly.
            unclean.append((name, why))
            failed.append(name)
            continue
        for entry in listed:
            skipped_by_line[entry] += 1
        if any(message == words for _, words, _, _ in listed):
            expected += 1
        else:
            unexpected.append((name, message, listed))
    for name, message, listed in unexpected:
        print(f"UNEXPECTED SKIP ({driver}): {name}")
        print(f"    it said: {message or '(no message)'}")
        for _, words, reason, where in listed:
            print(f"    {where} expects the message \"{words}\" ({reason})")
        if not listed:
            print(f"    {list_path} does not list it")
    for name, listed in now_run:
        print(f"LISTED SKIP NOW RUNS ({driver}): {name}")
        for pattern, _, reason, where in listed:
            print(f"    {where} ({pattern}): {reason}")
    for entry, passed in passed_by_line.items():
        pattern, _, _, where = entry
        if passed and skipped_by_line[entry]:
            print(f"LIST LINE TOO WIDE ({driver}): {where}: {pattern} names "
                  f"{len(passed)} test(s) that ran and {skipped_by_line[entry]} that skipped; "
                  "name only the ones that skip")
        elif passed:
            print(f"LIST LINE STALE ({driver}): {where}: {pattern}: each of its "
                  f"{len(passed)} test(s) here ran; take it off the list or narrow it")
    for name, why in unclean:
        print(f"SKIP THAT FAILED ({driver}): {name}")
        print(f"    {why}")
    summary = f"skips ({driver}): {expected + len(unexpected)} skipped, "
    summary += f"{len(unexpected)} not expected" if unexpected else "all expected"
    if now_run:
        summary += f"; {len(now_run)} listed skip(s) now run"
    if unclean:
        summary += f"; {len(unclean)} skip(s) that failed"
    if failed:
        print(f"failed ({driver}): " + ", ".join(sorted(failed)))
    print(summary + f" ({list_path})")
    return 1 if unexpected or now_run or failed else 0


if __name__ == "__main__":
    sys.exit(main())
