#!/usr/bin/env python3
"""Runs a libFuzzer target in fork mode and fails on every finding but those made inside a
library that is known to fail on damaged input and that no caller can guard against.

    tolerate_crashes.py --tolerate REGEX --artifacts DIR -- FUZZER [libFuzzer flags...]

The fuzzer keeps going after each stop (-fork=1 -ignore_crashes=1), writing each input that
stopped it to DIR and each report (the sanitizers' and the stacks libFuzzer prints, every frame
naming its module) to DIR/report.<pid>. A report passes only when it names the module matching
REGEX, and nothing of ours, as the one at fault:

- a crash, when the first frame outside the sanitizer, libFuzzer and the C/C++ runtime lies in
  the module and the memory it touched, where the report says whose it is (a heap block's
  "allocated by" stack; a stack frame or a global, which only our instrumented code has), is
  the module's too: the module writing past a buffer we (or its C++ wrapper) made is our fault.
  A block or global counts as touched only when the access lies inside it or begins at its edge
  (0 bytes to its right, or within the access's size to its left): a run past a buffer starts
  there, as the uninstrumented module only faults in the sanitizer's interceptors, which report
  an access's first bad byte. An access farther off is a wild pointer of the faulting frame,
  and the block the sanitizer names is merely the nearest one, which depends on the heap's
  layout, that is on the inputs run before;
- a stop on -malloc_limit_mb (one allocation too large), when the allocating frame lies in the
  module. A stop on -rss_limit_mb comes from libFuzzer's watcher thread, which looks once a
  second at the peak: it keeps whatever input runs then and lists the live heap of that moment.
  It passes when every allocation site listed outside libFuzzer lies in the module; a list that
  names none (the culprit's memory is gone) fails. Each kept out-of-memory input is run again
  on its own: one that stops on no limit alone is not the culprit and is set aside;
- a timeout, when the alarm caught the module and the input, run again alone, is inside one
  call into the module after a timeout's time and that call does not return within another
  (gdb attaches and waits for it). A loop of ours around calls into the module returns and
  calls again;
- a leak, when its input, run again alone with full allocation stacks (the run itself records
  them with the fast unwinder, which stops in libraries built without frame pointers), leaks
  nothing but what the suppressions in LSAN_OPTIONS name.

A timeout or leak that does not repeat when its input runs alone (a leak that depends on what
libhdf5 kept from earlier inputs, a slow input under load) is a warning, its input kept, when
its report names nothing of ours: for a leak, no frame of its stacks; for a timeout, the alarm
caught the module. One whose report names our code fails. Each leak or timeout report is
judged by the rerun of its own input, the one its job kept (pair).

Anything else fails: our code, a crash without a report, an input without a report, a failed run.
A target that stops an input itself (a check of its own, then abort) writes why into the report,
just above the stack: the fork-mode jobs' own output is never shown, so the verdict quotes it.
"""
import argparse
import collections
import concurrent.futures
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

# Frames print as "#<n> <pc> <module> <location> in <function>": the function last, because a
# demangled name may hold spaces and parentheses, and "<null>" where it is unknown.
STACK_FORMAT = "    #%n %p <%m> %L in %f"
FRAME = re.compile(r"^\s*#\d+ 0x[0-9a-f]+ <(?P<module>[^<>]*)> (?P<location>.*?) in (?P<function>.*)$")
RUNTIME_MODULES = re.compile(r"/(libc|libm|libstdc\+\+|libgcc_s|ld-linux[^/]*)\.so[.\d]*$|^linux-vdso\.so\.1$")
RUNTIME_FUNCTIONS = re.compile(
    r"^(__asan|__lsan|__ubsan|__sanitizer|__interceptor_|___interceptor_|__interception|fuzzer::|"
    r"(malloc|calloc|realloc|free|memalign|posix_memalign|aligned_alloc|valloc|pvalloc|strdup|strndup)$|"
    r"operator new|operator delete|(main|_start)$)")
ARTIFACT = re.compile(r"^(crash|oom|timeout|leak)-")
# What libFuzzer was doing when it printed a stack of its own.
LIBFUZZER_STOPS = {
    "fuzzer::Fuzzer::HandleMalloc": "out of memory (-malloc_limit_mb)",
    "fuzzer::Fuzzer::AlarmCallback": "timeout",
    "fuzzer::Fuzzer::CrashCallback": "deadly signal",
    "fuzzer::Fuzzer::ExitCallback": "fuzz target exited",
}
HEAP_CONTEXT = re.compile(r"^(\d+) byte\(s\) \(\d+%\) in \d+ allocation\(s\)$")
OWNED = re.compile(r"(previously )?allocated by thread")
OURS = re.compile(r"is located in stack of thread|is located .* global variable")
ACCESS = re.compile(r"^(READ|WRITE) of size (\d+)")
NEAR = re.compile(r"is located (\d+) bytes (inside of|to the right of|to the left of) "
                  r"(\d+-byte region|global variable)")
SUMMARY = re.compile(r"^SUMMARY: AddressSanitizer: ([\w-]+)")
SANITIZER_LINE = re.compile(r"^==\d+==")

# source: the frame's file and line, which every frame of our code has (it is built with debug
# information) and the sanitizer's and libFuzzer's frames in the fuzzer do not.
Frame = collections.namedtuple("Frame", "function module source", defaults=("",))
Verdict = collections.namedtuple("Verdict", "kind outcome reason")  # outcome: passed, failed, timeout, leak


def frame_of(line):
    m = FRAME.match(line)
    if not m:
        return None
    function = m.group("function").strip()
    location = m.group("location")
    return Frame("" if function == "<null>" else function, m.group("module"), "" if location.startswith("(") else location)


def stacks(lines):
    """The stacks of a report in order, each with the last line of text above it."""
    found, heading, frames = [], "", None
    for line in lines:
        frame = frame_of(line)
        if frame:
            if frames is None:
                frames = []
                found.append((heading, frames))
            frames.append(frame)
        else:
            frames = None
            if line.strip():
                heading = line.strip()
    return found


def said_before(lines):
    """The line the target wrote into the report just before its first stack, or None. The
    sanitizer's own lines (a refused allocation's warning) begin with its ==pid==."""
    said = None
    for line in lines:
        if frame_of(line):
            return said
        if line.strip():
            said = None if SANITIZER_LINE.match(line) else line.strip()
    return None


def is_runtime(frame, fuzzer):
    """The sanitizer, libFuzzer and the C/C++ runtime. In the fuzzer, the sanitizer's
    interceptors of libc may show under libc's own names (strcspn, as gdb names it)."""
    if RUNTIME_MODULES.search(frame.module):
        return True
    in_fuzzer = os.path.realpath(frame.module) == fuzzer
    return in_fuzzer and (not frame.source or bool(RUNTIME_FUNCTIONS.match(frame.function)))


def first_own_frame(frames, fuzzer):
    """The first frame outside the sanitizer, libFuzzer and the C/C++ runtime."""
    return next((f for f in frames if not is_runtime(f, fuzzer)), None)


def describe(frame):
    return "%s in %s" % (frame.function or "?", frame.module) if frame else "no frame outside the runtime"


def entry_call(frames, fuzzer, tolerate):
    """Index of the outermost frame of the innermost run of calls into the module (runtime
    frames within the run count with it), or None when the innermost frame outside the runtime
    is not the module's."""
    entry = None
    for i, frame in enumerate(frames):
        if is_runtime(frame, fuzzer):
            continue
        if not tolerate.search(frame.module):
            break
        entry = i
    return entry


def wild_access(lines):
    """Where the report places the access beside a heap block or global without it touching
    that memory (inside it, 0 bytes to its right, or within the access's size to its left):
    the line saying so, or None."""
    size = next((int(m.group(2)) for m in map(ACCESS.search, lines) if m), 1)
    for line in lines:
        m = NEAR.search(line)
        if m:
            offset, where = int(m.group(1)), m.group(2)
            touched = (where == "inside of" or (where == "to the right of" and offset == 0)
                       or (where == "to the left of" and offset <= size))
            return None if touched else line.strip()
    return None


def judge_crash(kind, lines, fuzzer, tolerate):
    """A crash report's lines from its first stack on: the faulting frame and, where the report
    says, whose memory it touched."""
    found = stacks(lines)
    frame = first_own_frame(found[0][1], fuzzer) if found else None
    if not frame or not tolerate.search(frame.module):
        return Verdict(kind, "failed", "faults in " + describe(frame))
    wild = wild_access(lines)
    if wild:
        return Verdict(kind, "passed", "%s, a wild access: %s" % (describe(frame), wild))
    for heading, frames in found[1:]:
        if OWNED.search(heading):
            site = first_own_frame(frames, fuzzer)
            if not site or not tolerate.search(site.module):
                return Verdict(kind, "failed", "%s touched a block allocated by %s" % (describe(frame), describe(site)))
    # Only instrumented code, ours, has stack frames and globals that ASan can name.
    ours = next((l.strip() for l in lines if OURS.search(l)), None)
    if ours:
        return Verdict(kind, "failed", "%s touched memory of our code: %s" % (describe(frame), ours))
    return Verdict(kind, "passed", describe(frame))


def frame_of_ours(lines, fuzzer, tolerate):
    """The first frame of a leak report's stacks outside the runtime and the module, or None.
    Frames of no known module (the fast unwinder's guesses past the module) are nobody's."""
    for _, frames in stacks(lines):
        for frame in frames:
            if frame.module not in ("", "<null>", "(null)") and not is_runtime(frame, fuzzer) \
                    and not tolerate.search(frame.module):
                return frame
    return None


def judge_live_heap(found, fuzzer, tolerate):
    kind = "out of memory (-rss_limit_mb)"
    sites = []
    for heading, frames in found:
        m = HEAP_CONTEXT.match(heading)
        site = first_own_frame(frames, fuzzer) if m else None
        if site:  # none: libFuzzer's own memory
            sites.append((int(m.group(1)), site))
    if not sites:
        return Verdict(kind, "failed", "the live heap lists nothing outside libFuzzer: the culprit is unknown")
    other = [(n, s) for n, s in sites if not tolerate.search(s.module)]
    if other:
        return Verdict(kind, "failed", "the live heap holds %d bytes allocated by %s" % (other[0][0], describe(other[0][1])))
    return Verdict(kind, "passed", "the live heap is held by " + describe(sites[0][1]))


def judge(lines, fuzzer, tolerate):
    """The verdict on one report, or None for a report without a stack (a warning)."""
    for i, line in enumerate(lines):
        if "ERROR: LeakSanitizer" in line:
            return Verdict("leak", "leak", "judged by running its input again")
        m = re.search(r"ERROR: AddressSanitizer: ([\w-]+)|runtime error: (.*)", line)
        if m:
            # The summary names the kind where the first line describes it ("requested allocation size").
            summary = [s.group(1) for s in map(SUMMARY.search, lines) if s]
            kind = summary[0] if summary else m.group(1) or "undefined behaviour: " + m.group(2)
            return judge_crash(kind, lines[i + 1:], fuzzer, tolerate)
        if line.startswith("Live Heap Allocations:"):
            return judge_live_heap(stacks(lines[i + 1:]), fuzzer, tolerate)
    found = stacks(lines)
    if not found:
        return None
    frames = found[0][1]
    kind = next((LIBFUZZER_STOPS[f.function.split("(")[0]] for f in frames
                 if f.function.split("(")[0] in LIBFUZZER_STOPS), "stack without a report")
    frame = first_own_frame(frames, fuzzer)
    if not frame or not tolerate.search(frame.module):
        said = said_before(lines)
        return Verdict(kind, "failed", "stopped in " + describe(frame) + (": " + said if said else ""))
    if kind == "timeout":
        return Verdict(kind, "timeout", "the alarm caught " + describe(frame))
    if kind == "out of memory (-malloc_limit_mb)":
        return Verdict(kind, "passed", "allocated by " + describe(frame))
    return judge_crash(kind, lines, fuzzer, tolerate)


# ---- running one input again ----------------------------------------------------------------

def limit_flags(command):
    return [a for a in command[1:] if a.startswith(("-rss_limit_mb=", "-malloc_limit_mb="))]


def flag_value(command, name, default):
    values = [a.split("=", 1)[1] for a in command[1:] if a.startswith(name + "=")]
    return int(values[-1]) if values else default


def sanitizer_env(env, report, extra=()):
    options = [report and "log_path=" + report, "stack_trace_format='%s'" % STACK_FORMAT]
    out = dict(env)
    out["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), *options, *extra]))
    out["UBSAN_OPTIONS"] = ":".join(filter(None, [env.get("UBSAN_OPTIONS"), *options, "print_stacktrace=1"]))
    return out


def run_alone(fuzzer, flags, path, env, extra=()):
    """Runs one input in a fresh process: (exit code, peak RSS in MB, output, report lines)."""
    with tempfile.TemporaryDirectory() as tmp:
        proc = subprocess.Popen([fuzzer] + flags + [path], env=sanitizer_env(env, os.path.join(tmp, "report"), extra),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
        output = proc.stdout.read()
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        report = []
        for name in sorted(os.listdir(tmp)):
            with open(os.path.join(tmp, name), errors="replace") as f:
                report += f.read().splitlines()
        return proc.returncode, usage.ru_maxrss // 1024, output, report


def check_leak(fuzzer, flags, path, env):
    """Whether the input leaks anything the suppressions do not name, run alone with full stacks."""
    _, _, output, report = run_alone(fuzzer, flags, path, env, ["detect_leaks=1", "leak_check_at_exit=1",
                                                                "fast_unwind_on_malloc=0"])
    text = report + output.splitlines()
    if any("ERROR: LeakSanitizer" in line for line in text):
        return "failed", "leaks with full stacks too", report
    if any(line.startswith("Suppressions used:") for line in text):
        return "passed", "leaks only what the suppressions name", report
    return "unrepeated", "leaks nothing", report


def check_culprit(fuzzer, flags, path, env, rss_limit):
    """Whether the input alone stops on a memory limit (or passes the RSS limit before the watcher looks)."""
    _, peak, output, _ = run_alone(fuzzer, flags, path, env)
    return "ERROR: libFuzzer: out-of-memory" in output or (rss_limit > 0 and peak > rss_limit), peak


GDB_SCRIPT = ("import sys; sys.dont_write_bytecode = True; sys.path.insert(0, %r); import tolerate_crashes; "
              "tolerate_crashes.watch_in_gdb(%r, %r)")


def watch_in_gdb(pattern, fuzzer):
    """Inside gdb, attached to the fuzzer running one input: picks the call into the module that
    the main thread is in and waits for it to return. Prints "watch: inside ...", then
    "watch: returned" if it does; the caller interrupts the wait."""
    import gdb
    inferior = gdb.selected_inferior()
    for thread in inferior.threads():
        if thread.ptid[1] == inferior.pid:
            thread.switch()
    frames, objects, f = [], [], gdb.newest_frame()
    while f is not None and len(frames) < 4096:
        symtab = f.find_sal().symtab
        frames.append(Frame(f.name() or "", gdb.solib_name(f.pc()) or fuzzer, symtab.filename if symtab else ""))
        objects.append(f)
        f = f.older()
    entry = entry_call(frames, fuzzer, re.compile(pattern))
    if entry is None:
        gdb.write("watch: outside: %s\n" % describe(first_own_frame(frames, fuzzer)))
        gdb.flush()
        return

    class Returned(gdb.FinishBreakpoint):
        def stop(self):
            gdb.write("watch: returned\n")
            gdb.flush()
            return True

        def out_of_scope(self):
            gdb.write("watch: returned\n")
            gdb.flush()

    Returned(objects[entry], internal=True)
    gdb.write("watch: inside %s (frame #%d)\n" % (describe(frames[entry]), entry))
    gdb.flush()
    gdb.execute("continue")


def watch_hang(fuzzer, flags, path, env, tolerate, seconds):
    """Runs a timed-out input alone; after `seconds` (its timeout) attaches gdb to see which call
    into the module it is in, and waits `seconds` more for that call to return. A call that
    returns passes only when the input then finishes within the time the call was watched (or
    a second, the rest of one input): one slow call of the module took the time, not a loop of
    ours around its calls."""
    if not shutil.which("gdb"):
        return "failed", "gdb, which watches it, is not installed (scripts/install-deps.sh)"
    here = os.path.dirname(os.path.abspath(__file__))
    # The input once: libFuzzer runs an input that frees less than it allocates a second time,
    # to look for a leak, and the call gdb watches would seem followed by more.
    with open(os.devnull, "w") as null:
        proc = subprocess.Popen([fuzzer] + flags + ["-timeout=0", "-detect_leaks=0", path],
                                env=sanitizer_env(env, None, ["leak_check_at_exit=0"]), stdout=null, stderr=null)
    gdb = None
    try:
        try:
            proc.wait(seconds)
            return "unrepeated", "finished within %d s" % seconds
        except subprocess.TimeoutExpired:
            pass
        gdb = subprocess.Popen(["gdb", "-nx", "-batch", "-p", str(proc.pid), "-ex", "set pagination off",
                                "-ex", "python " + GDB_SCRIPT % (here, tolerate.pattern, fuzzer)],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
        lines = queue.Queue()

        def forward():
            for line in gdb.stdout:
                lines.put(line)
            lines.put(None)

        threading.Thread(target=forward, daemon=True).start()

        def next_watch(timeout):
            while True:
                line = lines.get(timeout=timeout)
                if line is None or line.startswith("watch: "):
                    return line and line.strip()

        try:
            seen = next_watch(120)  # gdb reads the libraries' symbols first
        except queue.Empty:
            seen = None
        if not seen or not seen.startswith("watch: inside"):
            return "failed", seen[len("watch: "):] if seen else "gdb could not look at the process"
        resumed = time.monotonic()
        try:
            returned = next_watch(seconds) == "watch: returned"
        except queue.Empty:
            returned = False
        where = seen[len("watch: inside "):]
        if not returned:
            return "passed", "stayed inside %s for %d s" % (where, seconds)
        watched = max(time.monotonic() - resumed, 1.0)
        try:
            gdb.wait(60)  # gdb quits, detaching: the process goes on
            proc.wait(watched)
        except subprocess.TimeoutExpired:
            return "failed", "%s returned within %d s and the input went on: the time goes to the calls around it" % (
                where, seconds)
        return "passed", "%s returned after %.1f s, and the input finished within as long" % (where, watched)
    finally:
        proc.kill()
        proc.wait()
        if gdb:
            gdb.kill()
            gdb.wait()


RERUN_WORDS = {"passed": "tolerated", "failed": "FAILED", "unrepeated": "not repeated:"}


def pair(artifacts, reports, inputs):
    """The inputs that may be each leak or timeout report's, {report: [input, ...]}, given
    (report, kind) pairs. Fork mode runs one job at a time, and a job writes its report and
    the input it keeps moments apart (a leak's report first, a timeout's input first) while a
    job takes at least a process's start: each input goes with the report of its kind written
    nearest to it. A job that keeps an input kept before (a seed that leaks in every job that
    runs it) writes it again under the same name: a report left without an input may be that
    of any input of its kind written after it (or, with none after it, of any of its kind)."""
    def written(name):
        return os.stat(os.path.join(artifacts, name)).st_mtime_ns

    pending = [(r, kind) for r, kind in reports if kind in ("leak", "timeout")]
    gaps = sorted((abs(written(r) - written(i)), r, i) for r, kind in pending for i in inputs
                  if i.startswith(kind + "-"))
    paired = {}
    for _, report, kept in gaps:
        if report not in paired and [kept] not in paired.values():
            paired[report] = [kept]
    for report, kind in pending:
        if report not in paired:
            same = [i for i in inputs if i.startswith(kind + "-")]
            paired[report] = [i for i in same if written(i) >= written(report)] or same
    return paired


# ---- the run ----------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tolerate", required=True, help="regex of the module whose faults pass")
    parser.add_argument("--artifacts", required=True, help="folder for kept inputs and reports")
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

    # Leaks are judged by running their input again, which libFuzzer keeps for every leak it
    # finds after an input; the check at exit would report leaks of no known input.
    env = sanitizer_env(os.environ, os.path.join(artifacts, "report"), ["leak_check_at_exit=0"])
    # libFuzzer's time limit does not cover the merge of the seeds that starts a fork-mode run,
    # where each hanging seed costs a timeout; past a few of those the run is stopped.
    seconds = flag_value(command, "-timeout", 1200)
    bound = flag_value(command, "-max_total_time", 0) + 2 * seconds + 60
    run = subprocess.Popen(command + ["-fork=1", "-ignore_crashes=1", "-artifact_prefix=" + artifacts + "/"], env=env,
                           start_new_session=True)
    try:
        run.wait(bound)
    except subprocess.TimeoutExpired:
        os.killpg(run.pid, signal.SIGKILL)
        run.wait()
        run.returncode = 0
        print("tolerate_crashes: stopped the fuzzer after %d s" % bound)

    names = sorted(os.listdir(artifacts))
    inputs = [n for n in names if ARTIFACT.match(n)]
    reports = []
    for name in names:
        if name.startswith("report."):
            with open(os.path.join(artifacts, name), errors="replace") as f:
                lines = f.read().splitlines()
            verdict = judge(lines, fuzzer, tolerate)
            if verdict:
                reports.append((name, verdict, lines))
    paired = pair(artifacts, [(n, v.kind) for n, v, _ in reports], inputs)
    pending = {n: paired[n] for n, v, _ in reports if v.outcome in ("leak", "timeout")}

    # Inputs that need running again; every rerun sees the run's limits.
    flags, aside = limit_flags(command), []
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        hangs = {n: pool.submit(watch_hang, fuzzer, flags, os.path.join(artifacts, n), os.environ, tolerate, seconds)
                 for n in inputs if n.startswith("timeout-") and any(n in kept for kept in pending.values())}
        leaks = {n: pool.submit(check_leak, fuzzer, flags, os.path.join(artifacts, n), os.environ)
                 for n in inputs if n.startswith("leak-")}
        rss_limit = flag_value(command, "-rss_limit_mb", 2048)
        culprits = {n: pool.submit(check_culprit, fuzzer, flags, os.path.join(artifacts, n), os.environ, rss_limit)
                    for n in inputs if n.startswith("oom-")}
        hangs = {n: f.result()[:2] for n, f in hangs.items()}
        leaks = {n: f.result() for n, f in leaks.items()}
        culprits = {n: f.result() for n, f in culprits.items()}

    reruns = dict(hangs, **{n: r[:2] for n, r in leaks.items()})
    how = {n: "under gdb" for n in hangs}
    how.update((n, "with full stacks") for n in leaks)
    for name, (outcome, reason) in sorted(reruns.items()):
        print("%s %s, run alone %s: %s" % (RERUN_WORDS[outcome], name, how[name], reason))
        if outcome == "failed" and name in leaks:
            print("\n".join(leaks[name][2]))
    for name, (culprit, peak) in culprits.items():
        if not culprit:
            os.makedirs(os.path.join(artifacts, "not-the-culprit"), exist_ok=True)
            os.rename(os.path.join(artifacts, name), os.path.join(artifacts, "not-the-culprit", name))
            print("set aside %s: alone it stops on no memory limit (peak %d MB), so it is not the culprit"
                  % (name, peak))
            aside.append(name)

    def final(name, verdict, lines):
        """A report's outcome (passed, warning or failed) and why: timeouts and leaks by the
        rerun of their input."""
        if verdict.outcome not in ("leak", "timeout"):
            return verdict.outcome, verdict.reason
        kept = pending[name]
        if not kept:
            return "failed", "no %s input was kept for it" % verdict.outcome
        # A report that may be any of several inputs' is judged by the worst of them.
        outcome = next(o for o in ("failed", "unrepeated", "passed") if any(reruns[n][0] == o for n in kept))
        found = [n for n in kept if reruns[n][0] == outcome]
        reason = "%s, run alone: %s" % (" or ".join(found), reruns[found[0]][1])
        if outcome != "unrepeated":
            return outcome, reason
        if verdict.outcome == "timeout":  # the alarm caught the module: the frames below are callers
            return "warning", "%s, and %s: kept, not a failure" % (reason, verdict.reason)
        ours = frame_of_ours(lines, fuzzer, tolerate)
        if ours:
            return "failed", "%s, and its report names %s" % (reason, describe(ours))
        return "warning", "%s, and its stacks name nothing of ours: kept, not a failure" % reason

    judged = [(n, v, l) + final(n, v, l) for n, v, l in reports]
    count = collections.Counter(outcome for _, _, _, outcome, _ in judged)
    for name, verdict, lines, outcome, reason in judged:
        if outcome == "failed":
            print("---- %s: %s: %s ----" % (name, verdict.kind, reason))
            print("\n".join(lines))
    for name, verdict, _, outcome, reason in judged:
        if outcome == "warning":
            print("warning: %s: %s: %s" % (name, verdict.kind, reason))
    for name, verdict, _, outcome, reason in judged:
        if outcome == "passed":
            print("tolerated %s: %s: %s" % (name, verdict.kind, reason))
    kept = [n for n in inputs if n not in aside]
    print("tolerate_crashes: %d report(s): %d tolerated, %d warning(s), %d failed; inputs kept in %s: %s"
          % (len(judged), count["passed"], count["warning"], count["failed"], artifacts, " ".join(kept) or "none"))
    # Under -ignore_crashes the fork-mode parent exits with the code of its last job, so a
    # non-zero code means something only when no job stopped.
    if run.returncode != 0 and not inputs:
        print("tolerate_crashes: the fuzzer exited with %d without a kept input" % run.returncode)
        return 1
    if len(inputs) > len(reports):
        print("tolerate_crashes: %d kept input(s) but only %d report(s)" % (len(inputs), len(reports)))
        return 1
    reruns_failed = [n for n, (outcome, _) in reruns.items() if outcome == "failed"]
    return 1 if count["failed"] or reruns_failed else 0


if __name__ == "__main__":
    sys.exit(main())
