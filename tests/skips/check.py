#!/usr/bin/env python3
"""Holds the tests ctest skipped in one run to the skips this release expects.

    check.py [--suite SUITE.json] [--table OUT.tsv] JUNIT DRIVER LIST...
    check.py outcomes JUNIT OUT.tsv

JUNIT is the file of `ctest --output-junit`, each LIST a list of expected skips: the
release's (tests/skips/debian-N.txt), and the build's where it has one (sanitize.txt).
SUITE.json is the whole suite as `ctest --show-only=json-v1` gives it. Status 1 when
any of these is found, each printed with the list's line:
- UNEXPECTED SKIP: a skip no line names with the test's whole message;
- LISTED SKIP NOW RUNS: a test a line names passed (and LIST LINE TOO WIDE or LIST
  LINE STALE for the line, as some or all of the tests it names here ran);
- SKIP THAT FAILED: ctest took a test for skipped, by GoogleTest's mark in its output
  (CMake's SKIP_REGULAR_EXPRESSION, which outweighs the exit status), but GoogleTest
  also reported a failure, never said the test skipped, or the output goes on after
  GoogleTest's closing lines (a sanitizer's report at exit, say);
- DISABLED CASE: a case ctest did not run as it is disabled (GoogleTest's DISABLED_
  prefix, ctest's DISABLED property): a case gone without a word;
- LIST LINE MATCHES NOTHING: with SUITE.json, a line whose pattern names no case of
  the whole suite;
- a test that failed.
Only the tests that ran under this driver are weighed. The tests that failed are named
on a line of their own, so that the end of a long log says which. OUT.tsv gets the
same as data: a header row (subject, finding, detail), then a row per case (passed,
expected skip, unexpected skip, listed skip runs, skip that failed, disabled, failed)
and per list line at fault (line too wide, line stale, line matches nothing), the
subject a case's name or a line's FILE:NUMBER, tab-separated, the detail on one line.

`outcomes` writes OUT.tsv: a header row (case, outcome, detail), then a row per case of
JUNIT, tab-separated. The outcome is passed, failed, skipped or disabled (ctest did not
run it); a case ctest took for skipped that did not skip cleanly is failed. The detail
is the skip message, or why the case failed, on one line.
"""
import fnmatch
import json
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


def bare(name):
    """A ctest name without the value CMake's GoogleTest discovery puts after a
    parameterised test's."""
    return name.split("  # GetParam() = ")[0]


def read_run(path):
    """{test name: (status, skip message or None, why the skip is not clean)}."""
    tests = {}
    for case in ET.parse(path).getroot().iter("testcase"):
        message, unclean = skip_of(case.findtext("system-out") or "")
        tests[bare(case.get("name"))] = (case.get("status"), message, unclean)
    return tests


# A GoogleTest failure: "FILE:LINE: Failure" and its message, up to the next failure or
# the test's result.
FAILURE = re.compile(r"^([^\n]*: Failure\n.*?)(?=^[^\n]*: Failure$|^\[  FAILED  \] |\Z)",
                     re.S | re.M)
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


def read_cases(path):
    """{test name: (ctest's status, skip message or None, outcome, detail)}."""
    cases = {}
    for case in ET.parse(path).getroot().iter("testcase"):
        output = case.findtext("system-out") or ""
        message, unclean = skip_of(output)
        skipped = case.find("skipped")
        said = skipped.get("message", "") if skipped is not None else ""
        status = case.get("status")
        cases[bare(case.get("name"))] = (status, message) + outcome_of(status, message, unclean,
                                                                         output, said)
    return cases


def read_outcomes(path):
    """{test name: (outcome, detail)} for each case of ctest's JUnit file."""
    return {name: case[2:] for name, case in read_cases(path).items()}


def read_suite(path):
    """The names of every case of the suite, from `ctest --show-only=json-v1`."""
    with open(path, encoding="utf-8") as listing:
        return [bare(test["name"]) for test in json.load(listing)["tests"]]


def write_outcomes(junit, out):
    with open(out, "w", encoding="utf-8") as table:
        table.write("case\toutcome\tdetail\n")
        for name, (outcome, detail) in sorted(read_outcomes(junit).items()):
            table.write(f"{name}\t{outcome}\t{folded(detail)}\n")
    return 0


def write_table(path, rows):
    """The rows (subject, finding, detail) under their header, tab-separated."""
    with open(path, "w", encoding="utf-8") as table:
        table.write("subject\tfinding\tdetail\n")
        for subject, finding, detail in rows:
            table.write(f"{subject}\t{finding}\t{folded(detail)}\n")


def main():
    args = sys.argv[1:]
    if len(args) == 3 and args[0] == "outcomes":
        return write_outcomes(args[1], args[2])
    options = {"--suite": None, "--table": None}
    while len(args) >= 2 and args[0] in options:
        options[args[0]] = args[1]
        args = args[2:]
    if len(args) < 3:
        sys.exit(__doc__)
    junit, driver, *list_paths = args
    list_path = " and ".join(list_paths)
    entries = [entry for path in list_paths for entry in read_list(path)]
    rows = []
    unexpected = []
    now_run = []
    unclean = []
    disabled = []
    failed = []
    expected = 0
    # Each line's tests in this run: those that passed and those that skipped.
    passed_by_line = {entry: [] for entry in entries}
    skipped_by_line = {entry: 0 for entry in entries}
    for name, (status, message, outcome, detail) in sorted(read_cases(junit).items()):
        listed = [e for e in entries if fnmatch.fnmatchcase(name, e[0])]
        if outcome == "disabled":
            disabled.append((name, detail))
            rows.append((name, "disabled", detail))
        elif outcome == "failed" and status == "fail":
            failed.append(name)
            rows.append((name, "failed", detail))
        elif outcome == "failed":
            # Taken for skipped by ctest's skip expression (or passed with a skip in its
            # output), yet the test did not skip cleanly.
            unclean.append((name, detail))
            failed.append(name)
            rows.append((name, "skip that failed", detail))
        elif outcome == "passed":
            for entry in listed:
                passed_by_line[entry].append(name)
            if listed:
                now_run.append((name, listed))
                rows.append((name, "listed skip runs", "; ".join(
                    f"{where} ({pattern}): {reason}" for pattern, _, reason, where in listed)))
            else:
                rows.append((name, "passed", ""))
        else:
            for entry in listed:
                skipped_by_line[entry] += 1
            if any(message == words for _, words, _, _ in listed):
                expected += 1
                rows.append((name, "expected skip", message))
            else:
                unexpected.append((name, message, listed))
                rows.append((name, "unexpected skip", f"it said: {message or '(no message)'}; " + (
                    "; ".join(f"{where} expects \"{words}\"" for _, words, _, where in listed)
                    or f"{list_path} does not list it")))
    # Lines for cases the suite no longer has, wherever this run looked.
    unmatched = []
    if options["--suite"]:
        suite = read_suite(options["--suite"])
        unmatched = [e for e in entries
                     if not any(fnmatch.fnmatchcase(name, e[0]) for name in suite)]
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
            said = (f"{pattern} names {len(passed)} test(s) that ran and "
                    f"{skipped_by_line[entry]} that skipped; name only the ones that skip")
            print(f"LIST LINE TOO WIDE ({driver}): {where}: {said}")
            rows.append((where, "line too wide", said))
        elif passed:
            said = (f"{pattern}: each of its {len(passed)} test(s) here ran; "
                    "take it off the list or narrow it")
            print(f"LIST LINE STALE ({driver}): {where}: {said}")
            rows.append((where, "line stale", said))
    for pattern, _, _, where in unmatched:
        said = (f"{pattern}: no case of the suite has a name it matches; "
                "take it off the list or mend it")
        print(f"LIST LINE MATCHES NOTHING ({driver}): {where}: {said}")
        rows.append((where, "line matches nothing", said))
    for name, why in unclean:
        print(f"SKIP THAT FAILED ({driver}): {name}")
        print(f"    {why}")
    for name, why in disabled:
        print(f"DISABLED CASE ({driver}): {name}")
        print(f"    {why}; run it, or take it out of the suite")
    summary = f"skips ({driver}): {expected + len(unexpected)} skipped, "
    summary += f"{len(unexpected)} not expected" if unexpected else "all expected"
    if now_run:
        summary += f"; {len(now_run)} listed skip(s) now run"
    if unclean:
        summary += f"; {len(unclean)} skip(s) that failed"
    if disabled:
        summary += f"; {len(disabled)} disabled"
    if unmatched:
        summary += f"; {len(unmatched)} list line(s) matching nothing"
    if failed:
        print(f"failed ({driver}): " + ", ".join(sorted(failed)))
    print(summary + f" ({list_path})")
    if options["--table"]:
        write_table(options["--table"], rows)
    return 1 if unexpected or now_run or failed or disabled or unmatched else 0


if __name__ == "__main__":
    sys.exit(main())
