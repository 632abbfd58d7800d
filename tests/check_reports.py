#!/usr/bin/env python3
"""The parses of scripts/report and scripts/steps that could go wrong
without a word: a desktop case's name taken apart into desktop, path and
change; a capture written as PNG; and a run's steps kept and printed, with
CI's verdict over its lanes.

    check_reports.py SOURCE_FOLDER
"""

import json
import os
import subprocess
import sys
import tempfile
import zlib

failures = []


def check(what, got, wanted):
    if got != wanted:
        failures.append(f"{what}:\n  got    {got!r}\n  wanted {wanted!r}")


def report_of(cases):
    """A GoogleTest JSON report of CASES: (name, properties)."""
    return {"testsuites": [{"name": "Changes/WhileOutputsChange", "testsuite": [
        dict({"name": name, "status": "RUN", "result": "COMPLETED"}, **properties) for name, properties in cases]}]}


def png_pixels(path):
    """The RGB bytes of a PNG that scripts/report wrote: one IDAT, filter 0."""
    with open(path, "rb") as f:
        data = f.read()
    idat = data.index(b"IDAT")
    length = int.from_bytes(data[idat - 4:idat], "big")
    width = int.from_bytes(data[16:20], "big")
    rows = zlib.decompress(data[idat + 4:idat + 4 + length])
    return b"".join(rows[i + 1:i + 1 + width * 3] for i in range(0, len(rows), width * 3 + 1))


def main(source):
    report = os.path.join(source, "scripts", "report")
    steps = os.path.join(source, "scripts", "steps")
    with tempfile.TemporaryDirectory() as folder:
        results = os.path.join(folder, "results")
        os.makedirs(os.path.join(results, "captures"))
        with open(os.path.join(results, "commit"), "w") as f:
            f.write("0123abc\n")
        cases = [
            ("KeepsShowingThePicture/sway_xwayland_own_output_removed", {}),
            ("KeepsShowingThePicture/sway_xwayland_scale_changed", {"result": "SKIPPED"}),
            ("KeepsShowingThePicture/mutter_wayland_refresh_changed", {"known_sdl_fault": "yes", "end": "SIGSEGV"}),
            ("MidPressEndsOnTheNextEscape/mutter_wayland", {"failures": [{"failure": "x.cpp:1\nwrong"}]}),
        ]
        with open(os.path.join(results, "desktop_tests.json"), "w") as f:
            json.dump(report_of(cases), f)
        # A 2x1 capture, its header with a comment.
        with open(os.path.join(results, "captures", "sway_xwayland.ppm"), "wb") as f:
            f.write(b"P6\n# made by a driver\n2 1\n255\n\x01\x02\x03\xfa\xfb\xfc")
        lines = subprocess.run([report, "desktops", results], check=True, capture_output=True,
                               text=True).stdout.splitlines()
        check("the from line", lines[0], "From `desktop_tests` at 0123abc: `WhileOutputsChange.KeepsShowingThePicture`,"
              " `WhileOutputsChange.MidPressEndsOnTheNextEscape`")
        check("the changes' rows", lines[-2:], [
            "| mutter | wayland | – | – | SDL crash (SIGSEGV) | – | FAILED |",
            "| sway | xwayland | – | passed | – | cannot | – |"])
        check("the capture as PNG", png_pixels(os.path.join(results, "captures", "sway_xwayland.png")),
              b"\x01\x02\x03\xfa\xfb\xfc")

        # A system's steps, a lane of them, and CI over two lanes, one cut short.
        system, lane, run = (os.path.join(folder, name) for name in ("system.json", "lane.json", "ci.json"))
        for arguments in (["add", system, "base", "3", "passed", "--details", "cached"],
                          ["add", system, "a step with a long name", "40", "0", "--cpu", "12"],
                          ["add", system, "nothing left", "0", "2", "--cpu", "0"],
                          ["set", system, "style=columns", "seconds:=43"],
                          ["add", lane, "Debian sid", "45", "2", "--parts", system],
                          ["set", run, "title=CI of 0123abc", "style=ci", "seconds:=50", "budget_seconds:=5400"],
                          ["add", run, "one lane", "-", "passed", "--parts", lane],
                          ["add", run, "the other lane", "-", "did not run to its end"]):
            subprocess.run([steps] + arguments, check=True)
        table = subprocess.run([steps, "table", run], check=True, capture_output=True, text=True).stdout
        check("CI's table", table.splitlines(), [
            "CI of 0123abc:",
            "one lane:",
            "Debian sid                        45 s  FAILED (status 2)",
            "    base                        3 s  cached",
            "    a step with a long name    40 s  passed, 12 s of CPU time",
            "    nothing left                0 s  FAILED (status 2), 0 s of CPU time",
            "    total                      43 s",
            "the other lane:",
            "total                             50 s  (1 min), 0% of the 90 min that CI has",
            "the other lane: did not run to its end"])
        verdict = subprocess.run([steps, "summary", run], capture_output=True, text=True)
        check("CI's verdict", (verdict.returncode, verdict.stdout), (1, "ci: 0 passed, 2 failed\n"))
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
