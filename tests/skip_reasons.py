#!/usr/bin/python3
"""Prints why each test of the last CTest run in a build folder was skipped: CTest itself names
them only as "(Skipped)". Reads the run's log, Testing/Temporary/LastTest.log.

    tests/skip_reasons.py build/test
"""

import re
import sys
from pathlib import Path

# The reason a GoogleTest case gives (GTEST_SKIP() << ...) follows its "file:line: Skipped"
# line; an end-to-end case's is unittest's "... skipped 'reason'"; a script's (a check that
# exits with CTest's skip code) is a line "skipped: reason".
GTEST_REASON = re.compile(r"^\S+:\d+: Skipped\n(.*?)\n\[  SKIPPED \]", re.M | re.S)
UNITTEST_REASON = re.compile(r"\.\.\. skipped (['\"])(.*)\1$", re.M)
SCRIPT_REASON = re.compile(r"^skipped: (.*)$", re.M)


def main() -> int:
    log = Path(sys.argv[1]) / "Testing" / "Temporary" / "LastTest.log"
    if not log.exists():
        return 0
    text = log.read_text(errors="replace")
    found = []
    for block in re.split(r"\n(?=\d+/\d+ Testing: )", text):
        m = re.match(r"\d+/\d+ Testing: (\S+)", block)
        if not m:
            continue
        gtest = GTEST_REASON.search(block) if "Skip regular expression found" in block else None
        unit = UNITTEST_REASON.search(block) or SCRIPT_REASON.search(block)
        if gtest:
            found.append((m.group(1), " ".join(gtest.group(1).split()) or "(no reason given)"))
        elif unit:
            found.append((m.group(1), unit.group(unit.lastindex)))
    if found:
        print(f"Skipped, and why ({len(found)}):")
        for name, reason in sorted(found):
            print(f"  {name}: {reason}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
