#!/usr/bin/env python3
"""Runs a libFuzzer target in fork mode and fails on every crash but those inside a library
that is known to crash on damaged input and that no caller can guard against.

    tolerate_crashes.py --tolerate REGEX --artifacts DIR -- FUZZER [libFuzzer flags...]

The fuzzer keeps going after a crash (-fork=1 -ignore_crashes=1), writing each crashing
input to DIR and each sanitizer report (with its stack, every frame naming its module) to
DIR/report.<pid>. A crash is tolerated when the first frame of its first stack that is
neither the sanitizer, libFuzzer nor the C/C++ runtime lies in a module matching REGEX;
anything else (our code, a crash without a report, a failed run) fails. Timeouts and
out-of-memory stops are judged the same way by the stack they print.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

FRAME = re.compile(r"^\s*#\d+ 0x[0-9a-f]+ (?:in (?P<function>.*?) )?.*<(?P<module>[^<>]*)>\s*$")
RUNTIME_MODULES = re.compile(r"/(libc|libm|libstdc\+\+|libgcc_s|ld-linux[^/]*)\.so[.\d]*$")
RUNTIME_FUNCTIONS = re.compile(
    r"^(__asan|__lsan|__ubsan|__sanitizer|__interceptor_|___interceptor_|__interception|fuzzer::|"
    r"(malloc|calloc|realloc|free|memalign|posix_memalign|aligned_alloc)$|operator new|operator delete)")
ARTIFACT = re.compile(r"^(crash|oom|timeout|leak)-")


def first_stack(lines):
    """The frames of the first stack in a report: (function, module) pairs."""
    frames = []
    for line in lines:
        m = FRAME.match(line)
        if m:
            frames.append((m.group("function") or "", m.group("module")))
        elif frames:
            break
    return frames


def faulting_frame(frames, fuzzer):
    for function, module in frames:
        if RUNTIME_MODULES.search(module):
            continue
        if os.path.realpath(module) == fuzzer and RUNTIME_FUNCTIONS.match(function):
            continue
        return function, module
    return None


def judge(report, fuzzer, tolerate):
    """'tolerated', 'failed' or None (no stack: a warning, not a crash)."""
    with open(report, errors="replace") as f:
        lines = f.read().splitlines()
    frames = first_stack(lines)
    if not frames:
        return None, lines
    frame = faulting_frame(frames, fuzzer)
    return ("tolerated" if frame and tolerate.search(frame[1]) else "failed"), lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tolerate", required=True, help="regex of the module whose crashes pass")
    parser.add_argument("--artifacts", required=True, help="folder for crashing inputs and reports")
    parser.add_argument("command", nargs=argparse.REMAINDER, help="-- FUZZER [flags...]")
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no fuzzer given")
    fuzzer = os.path.realpath(command[0])
    tolerate = re.compile(args.tolerate)
    artifacts = os.path.abspath(args.artifacts)
    shutil.rmtree(artifacts, ignore_errors=True)
    os.makedirs(artifacts)

    env = dict(os.environ)
    report = "log_path=" + os.path.join(artifacts, "report")
    frame = "stack_trace_format='    #%n %p %F %L <%m>'"
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), report, frame]))
    env["UBSAN_OPTIONS"] = ":".join(filter(None, [env.get("UBSAN_OPTIONS"), report, frame, "print_stacktrace=1"]))
    run = subprocess.run(command + ["-fork=1", "-ignore_crashes=1", "-artifact_prefix=" + artifacts + "/"], env=env)

    names = sorted(os.listdir(artifacts))
    inputs = [n for n in names if ARTIFACT.match(n)]
    verdicts = {"tolerated": [], "failed": []}
    for name in names:
        if name.startswith("report."):
            verdict, lines = judge(os.path.join(artifacts, name), fuzzer, tolerate)
            if verdict:
                verdicts[verdict].append((name, lines))
    for name, lines in verdicts["failed"]:
        print("---- %s (not inside a tolerated module) ----" % name)
        print("\n".join(lines))
    for name, lines in verdicts["tolerated"]:
        kind = next((line for line in lines if "ERROR:" in line), "stack only (timeout or out of memory)")
        print("tolerated %s: %s" % (name, kind.strip()))
    crashes = len(verdicts["tolerated"]) + len(verdicts["failed"])
    print("tolerate_crashes: %d crash(es), %d tolerated, %d failed; inputs kept in %s: %s"
          % (crashes, len(verdicts["tolerated"]), len(verdicts["failed"]), artifacts, " ".join(inputs) or "none"))
    # Under -ignore_crashes the fork-mode parent exits with the code of its last job, so a
    # non-zero code means something only when no job crashed.
    if run.returncode != 0 and not inputs:
        print("tolerate_crashes: the fuzzer exited with %d without a crashing input" % run.returncode)
        return 1
    if len(inputs) > crashes:
        print("tolerate_crashes: %d crashing input(s) but only %d sanitizer report(s)" % (len(inputs), crashes))
        return 1
    return 1 if verdicts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
