#!/usr/bin/env python3
"""Stands in for a libFuzzer target under tolerate_crashes.py, replaying canned reports.

In a fork-mode run (-fork=1) it writes each report named in FAKE_RUN (a JSON list of
{"report": file, "input": name, "content": text, "replace": [[old, new], ...]}) where ASan
would, log_path.<pid>, with its frames printed in the stack_trace_format asked for in
ASAN_OPTIONS, "@FUZZER@" standing for this program and each old text replaced by its new one,
and keeps each input under -artifact_prefix, as the fuzzer keeps what stopped it: one job
after another, each writing its report, then its input, a second after the last job. Run on
one input, it does what the input's text says:
    leak:ours        leaks, reporting the canned full-stack report reports/leak_ours_full.txt
    leak:suppressed  leaks only what a suppression names
    oom:again        stops on the malloc limit again
anything else: runs it and exits 0.
"""
import json
import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CANNED_FRAME = re.compile(r"^(?P<indent>\s*)#(?P<n>\d+) (?P<pc>0x[0-9a-f]+) <(?P<module>[^<>]*)> (?P<location>.*?) "
                          r"in (?P<function>.*)$")


def option(name):
    found = re.findall(r"(?:^|:)%s=('[^']*'|[^:]*)" % name, os.environ.get("ASAN_OPTIONS", ""))
    return found[-1].strip("'") if found else None


def render(text):
    """The canned report as ASan would print it with the requested frame format."""
    me = os.path.realpath(sys.argv[0])
    text = text.replace("@FUZZER@", me)
    form = option("stack_trace_format")
    out = []
    for line in text.splitlines():
        m = CANNED_FRAME.match(line)
        if m and form:
            function = m.group("function")
            known = function != "<null>"
            fields = {"n": m.group("n"), "p": m.group("pc"), "m": m.group("module"), "L": m.group("location"),
                      "f": function, "F": "in " + function if known else ""}
            line = re.sub(r"%([npmLfF])", lambda f: fields[f.group(1)], form)
        out.append(line)
    return "\n".join(out) + "\n"


def write_report(text, serial=0):
    log = option("log_path")
    if log:
        path = "%s.%d" % (log, os.getpid() * 100 + serial)
        with open(path, "w") as f:
            f.write(render(text))
        return path
    return None


def main():
    args = sys.argv[1:]
    if "-fork=1" in args:
        prefix = next(a.split("=", 1)[1] for a in args if a.startswith("-artifact_prefix="))
        start = int(time.time()) - 1000
        for i, item in enumerate(json.loads(os.environ.get("FAKE_RUN", "[]"))):
            with open(os.path.join(HERE, "reports", item["report"])) as f:
                text = f.read()
            for old, new in item.get("replace", []):
                if old not in text:
                    raise SystemExit("fake_fuzzer: %r is not in %s" % (old, item["report"]))
                text = text.replace(old, new)
            written = [write_report(text, i)]
            if item.get("input"):
                written.append(prefix + item["input"])
                with open(written[-1], "w") as f:
                    f.write(item.get("content", ""))
            for path in filter(None, written):
                os.utime(path, (start + i, start + i))
        return 0
    with open(args[-1]) as f:
        what = f.read().strip()
    if what == "leak:ours":
        with open(os.path.join(HERE, "reports", "leak_ours_full.txt")) as f:
            write_report(f.read())
        return 1
    if what == "leak:suppressed":
        write_report("Suppressions used:\n  count      bytes template\n      1        424 H5Fopen\n")
    if what == "oom:again":
        print("==1== ERROR: libFuzzer: out-of-memory (malloc(3758096384))", file=sys.stderr)
        return 71
    return 0


if __name__ == "__main__":
    sys.exit(main())
