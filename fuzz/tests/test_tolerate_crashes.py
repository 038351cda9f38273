"""Tests of fuzz/tolerate_crashes.py. Whole runs over canned reports (taken from real runs of
the HDF5 fuzzer and replayed by fake_fuzzer.py), the frames gdb's watch picks, and, given the
HDF5 fuzzer in ORVAN_FUZZ_ABR_HDF5 (its flags in ORVAN_FUZZ_ABR_HDF5_FLAGS), the damaged
recordings on which libhdf5 fails by itself."""
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.dont_write_bytecode = True
import tolerate_crashes as tc  # noqa: E402

CLASSIFIER = os.path.join(os.path.dirname(HERE), "tolerate_crashes.py")
FAKE = os.path.join(HERE, "fake_fuzzer.py")
HDF5 = "/lib(hdf5(_serial)?|aec|sz)[.]so"  # as fuzz/CMakeLists.txt gives it
LIB = "/lib/x86_64-linux-gnu/libhdf5_serial.so.103"
CPP = "/lib/x86_64-linux-gnu/libhdf5_serial_cpp.so.103"
LIBC = "/lib/x86_64-linux-gnu/libc.so.6"


def classify(run, fuzzer=FAKE, flags=("-timeout=1",), env=None):
    """Runs the classifier over a fake run: (exit code, its output, kept inputs, inputs set aside)."""
    with tempfile.TemporaryDirectory() as tmp:
        art = os.path.join(tmp, "art")
        env = dict(env or os.environ, FAKE_RUN=json.dumps(run))
        out = subprocess.run([sys.executable, CLASSIFIER, "--tolerate", HDF5, "--artifacts", art, "--", fuzzer,
                              *flags], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        aside = os.path.join(art, "not-the-culprit")
        kept = sorted(n for n in os.listdir(art) if not n.startswith("report.") and n != "not-the-culprit")
        return out.returncode, out.stdout, kept, sorted(os.listdir(aside)) if os.path.isdir(aside) else []


# The wild read of a fork run (libhdf5_wild_read.txt), 8 bytes 416 bytes past a block that
# LibTorch allocated, moved to the block's edge and given to our code.
TORCH_ALLOCATES = ("</lib/x86_64-linux-gnu/libtorch_cpu.so.1.13> (/lib/x86_64-linux-gnu/libtorch_cpu.so.1.13+0xf72c5a) "
                   "(BuildId: feaefbc559e74298c67a4aca95dd5e2c49a4c739) in <null>")
WE_ALLOCATE = [TORCH_ALLOCATES, "<@FUZZER@> src/orvan/cabr/vault_reader.cpp:180:25 in "
               "orvan::cabr::(anonymous namespace)::read_fs(H5::DataSet const&)"]
WILD = "416 bytes to the right of"


def at(where):
    return [WILD, where]


class WholeRuns(unittest.TestCase):
    # (canned report, kept input, what the input does when run alone, whether the run passes)
    CASES = [
        # libhdf5 copies from a null pointer after a failed allocation of its own.
        ("libhdf5_segv.txt", "crash-1", "", True),
        # libhdf5 reads a block that its szip codec, libaec, allocated and freed.
        ("libaec_use_after_free.txt", "crash-1", "", True),
        # libhdf5 writes past the vector our read handed it, or past a number on our stack.
        ("libhdf5_writes_our_vector.txt", "crash-1", "", False),
        ("libhdf5_writes_our_stack.txt", "crash-1", "", False),
        # libhdf5 asks for 256 MB while it opens the file: stopped with its allocating stack.
        ("malloc_limit_libhdf5.txt", "oom-1", "oom:again", True),
        ("malloc_limit_ours.txt", "oom-1", "oom:again", False),
        # The RSS watcher: the live heap held by libhdf5's allocation, or by nothing but
        # libFuzzer's own memory (the culprit is gone, and the empty input was kept).
        ("rss_libhdf5.txt", "oom-1", "oom:again", True),
        ("rss_culprit_gone.txt", "oom-1", "oom:again", False),
        # A leak below libhdf5, its stack cut by the fast unwinder: run again with full stacks.
        ("leak_fast.txt", "leak-1", "leak:suppressed", True),
        ("leak_fast.txt", "leak-1", "leak:ours", False),
        # One that leaks nothing alone: after other inputs, libhdf5's or ours, in which case the
        # report names our code.
        ("leak_fast.txt", "leak-1", "", True),
        ("leak_in_sequence.txt", "leak-1", "", True),
        ("leak_ours_full.txt", "leak-1", "", False),
        # A timeout inside libhdf5 whose input finishes when run alone: a slow input under load.
        ("timeout_libhdf5.txt", "timeout-1", "", True),
        # A warning without a stack is no finding.
        ("warning_only.txt", None, "", True),
    ]

    # (canned report, its text replaced, whether the run passes)
    VARIANTS = [
        # The same timeout, the alarm catching our code.
        ("timeout_libhdf5.txt", [["</lib/x86_64-linux-gnu/libhdf5_serial.so.103> (/lib/x86_64-linux-gnu/libhdf5_serial"
                                  ".so.103+0x169978) in <null>", WE_ALLOCATE[1]]], False),
        # libhdf5 reads far from any block: the nearest one, whoever allocated it, was not
        # touched. Moved inside, to its edge, or within the read's size before it, it was.
        ("libhdf5_wild_read.txt", [], True),
        ("libhdf5_wild_read.txt", [WE_ALLOCATE], True),
        ("libhdf5_wild_read.txt", [WE_ALLOCATE, at("0 bytes to the right of")], False),
        ("libhdf5_wild_read.txt", [at("0 bytes to the right of")], False),
        ("libhdf5_wild_read.txt", [WE_ALLOCATE, at("8 bytes to the right of")], True),
        ("libhdf5_wild_read.txt", [WE_ALLOCATE, at("100 bytes inside of")], False),
        ("libhdf5_wild_read.txt", [WE_ALLOCATE, at("8 bytes to the left of")], False),
        ("libhdf5_wild_read.txt", [WE_ALLOCATE, at("32 bytes to the left of")], True),
    ]

    def test_verdicts(self):
        for report, name, content, passes in self.CASES:
            with self.subTest(report=report, content=content):
                code, output, _, _ = classify([{"report": report, "input": name, "content": content}])
                self.assertEqual(code, 0 if passes else 1, output)
        for report, replace, passes in self.VARIANTS:
            with self.subTest(report=report, replace=replace):
                name = "timeout-1" if report.startswith("timeout") else "crash-1"
                code, output, _, _ = classify([{"report": report, "input": name, "replace": replace}])
                self.assertEqual(code, 0 if passes else 1, output)

    def test_a_stop_of_the_target_says_why(self):
        # The target's own check writes its reason just above the stack; a warning of the
        # sanitizer's there is no reason.
        reason = "reading a recording of 8196 bytes left libhdf5 objects open: 1 dataset"
        heading = r"(?m)^---- report[.]\d+: deadly signal: stopped in [(]anonymous namespace[)]::stop[(].*[)] in \S+"
        for replace, said in (([], ": " + reason), ([[reason, "==1==WARNING: AddressSanitizer failed to allocate"]], "")):
            with self.subTest(said=said):
                code, output, _, _ = classify([{"report": "open_objects_ours.txt", "input": "crash-1",
                                                "replace": replace}])
                self.assertEqual(code, 1, output)
                self.assertRegex(output, heading + re.escape(said) + " ----$")

    def test_a_wild_read_is_judged_by_its_frame(self):
        code, output, _, _ = classify([{"report": "libhdf5_wild_read.txt", "input": "crash-1"}])
        self.assertEqual(code, 0, output)
        self.assertIn("? in /lib/x86_64-linux-gnu/libhdf5_serial.so.103, a wild access: "
                      "0x6120000463a0 is located 416 bytes to the right of 320-byte region", output)
        code, output, _, _ = classify([{"report": "libhdf5_wild_read.txt", "input": "crash-1",
                                        "replace": [WE_ALLOCATE, at("0 bytes to the right of")]}])
        self.assertEqual(code, 1, output)
        self.assertIn("touched a block allocated by orvan::cabr::(anonymous namespace)::read_fs", output)

    def test_what_does_not_repeat_alone_is_a_warning_naming_its_input(self):
        for report, name, warning in (
                ("leak_in_sequence.txt", "leak-1", "leak: leak-1, run alone: leaks nothing, and its stacks name "
                                                   "nothing of ours"),
                ("timeout_libhdf5.txt", "timeout-1", "timeout: timeout-1, run alone: finished within 1 s, and the "
                                                     "alarm caught ? in " + LIB)):
            with self.subTest(report=report):
                code, output, kept, _ = classify([{"report": report, "input": name, "content": ""}])
                self.assertEqual((code, kept), (0, [name]), output)
                self.assertRegex(output, r"(?m)^warning: report[.]\d+: " + re.escape(warning))
                self.assertIn("0 tolerated, 1 warning(s), 0 failed", output)

    def test_each_leak_is_judged_by_its_own_input(self):
        # Written in the order listed; the names sort the other way.
        ours_then_libhdf5 = [{"report": "leak_ours_full.txt", "input": "leak-2"},
                             {"report": "leak_fast.txt", "input": "leak-1"}]
        for alone, passes in (({"leak-2": "leak:suppressed", "leak-1": ""}, True),
                              ({"leak-2": "", "leak-1": "leak:suppressed"}, False)):
            with self.subTest(alone=alone):
                run = [dict(item, content=alone[item["input"]]) for item in ours_then_libhdf5]
                code, output, kept, _ = classify(run)
                self.assertEqual((code, kept), (0 if passes else 1, ["leak-1", "leak-2"]), output)

    def test_an_input_kept_again_answers_for_each_of_its_reports(self):
        # A seed that leaks in every job that runs it is written again under its name.
        for alone, code, summary in (("leak:suppressed", 0, "2 tolerated, 0 warning(s), 0 failed"),
                                     ("", 0, "0 tolerated, 2 warning(s), 0 failed"),
                                     ("leak:ours", 1, "0 tolerated, 0 warning(s), 2 failed")):
            with self.subTest(alone=alone):
                run = [{"report": "leak_fast.txt", "input": "leak-1", "content": alone}] * 2
                got, output, kept, _ = classify(run)
                self.assertEqual((got, kept), (code, ["leak-1"]), output)
                self.assertIn("2 report(s): " + summary, output)

    def test_the_summary_counts_each_report_once(self):
        run = [{"report": "libhdf5_segv.txt", "input": "crash-1"},
               {"report": "leak_fast.txt", "input": "leak-1", "content": ""},
               {"report": "leak_fast.txt", "input": "leak-2", "content": "leak:suppressed"},
               {"report": "libhdf5_writes_our_vector.txt", "input": "crash-2"},
               {"report": "warning_only.txt"}]
        code, output, _, _ = classify(run)
        self.assertEqual(code, 1, output)
        self.assertIn("tolerate_crashes: 4 report(s): 2 tolerated, 1 warning(s), 1 failed", output)

    def test_an_input_that_stops_nothing_alone_is_set_aside(self):
        code, output, kept, aside = classify([{"report": "rss_libhdf5.txt", "input": "oom-1", "content": ""}])
        self.assertEqual((code, kept, aside), (0, [], ["oom-1"]), output)
        code, output, kept, aside = classify([{"report": "malloc_limit_libhdf5.txt", "input": "oom-2",
                                               "content": "oom:again"}])
        self.assertEqual((code, kept, aside), (0, ["oom-2"], []), output)

    def test_one_failed_report_fails_the_run(self):
        run = [{"report": "malloc_limit_libhdf5.txt", "input": "oom-1", "content": "oom:again"},
               {"report": "libhdf5_writes_our_vector.txt", "input": "crash-1"}]
        code, output, kept, _ = classify(run)
        self.assertEqual((code, kept), (1, ["crash-1", "oom-1"]), output)
        self.assertIn("touched a block allocated by std::allocator<double>::allocate", output)


def frames(*items):
    return [tc.Frame(*item) for item in items]


class Frames(unittest.TestCase):
    def test_names_are_read_whole(self):
        line = "    #7 0x55 <@FUZZER@> (@FUZZER@+0x161ead) in operator new(unsigned long)"
        self.assertEqual(tc.frame_of(line), tc.Frame("operator new(unsigned long)", "@FUZZER@", ""))
        line = ("    #9 0x56 <@FUZZER@> src/orvan/core/json_writer.cpp:100:59 in "
                "orvan::json::Writer::Writer(std::function<void (std::basic_string_view<char> )>)")
        self.assertEqual(tc.frame_of(line), tc.Frame(
            "orvan::json::Writer::Writer(std::function<void (std::basic_string_view<char> )>)", "@FUZZER@",
            "src/orvan/core/json_writer.cpp:100:59"))
        line = "    #1 0x7f <%s> (%s+0x1233e4) in <null>" % (LIB, LIB)
        self.assertEqual(tc.frame_of(line), tc.Frame("", LIB, ""))

    def test_the_runtime_is_skipped(self):
        fuzzer = os.path.realpath(FAKE)
        # Interceptors go by libc's names too, but have no source line: our code has one. The
        # kernel's vDSO answers the clock.
        stack = frames(("", "linux-vdso.so.1"), ("operator new(unsigned long)", fuzzer),
                       ("__interceptor_realloc", fuzzer),
                       ("fuzzer::Fuzzer::HandleMalloc(unsigned long)", fuzzer), ("", LIBC), ("strcspn", fuzzer),
                       ("std::allocator<double>::allocate(unsigned long)", fuzzer, "allocator.h:188:32"))
        self.assertEqual(tc.first_own_frame(stack, fuzzer).function, "std::allocator<double>::allocate(unsigned long)")

    def test_the_call_gdb_waits_for(self):
        fuzzer = "/build/bin/fuzz_abr_hdf5"
        ours = ("orvan::cabr::(anonymous namespace)::read(std::string const&, double)", fuzzer, "vault_reader.cpp:262")
        driver = ("fuzzer::Fuzzer::ExecuteCallback(unsigned char const*, unsigned long)", fuzzer)
        cases = [
            # libhdf5's own hang, entered from the C++ wrapper: the outermost call into libhdf5.
            (frames(("", LIB), ("H5C_protect", LIB), ("H5HG_read", LIB), ("H5Dopen2", LIB),
                    ("H5::H5Location::openDataSet(char const*) const", CPP), ours, driver), 3),
            # Runtime frames inside the run count with it.
            (frames(("strcspn", fuzzer), ("H5D__scatter_mem", LIB), ("H5Dread", LIB),
                    ("H5::DataSet::read(void*) const", CPP), ours, driver), 2),
            (frames(("", LIBC), ("H5G_traverse", LIB), ("H5Lexists", LIB),
                    ("H5::H5Location::nameExists(char const*) const", CPP), ours, driver), 2),
            # Caught in the wrapper or in our code: no call into libhdf5 to wait for.
            (frames(("H5::H5Location::nameExists(char const*) const", CPP), ours, driver), None),
            (frames(ours, driver), None),
        ]
        for stack, entry in cases:
            with self.subTest(stack=stack[0]):
                self.assertEqual(tc.entry_call(stack, fuzzer, tc.re.compile(HDF5)), entry)


@unittest.skipUnless(os.environ.get("ORVAN_FUZZ_ABR_HDF5"), "needs the HDF5 fuzzer (ORVAN_FUZZ_ABR_HDF5)")
class KnownFaults(unittest.TestCase):
    """Recordings on which libhdf5 fails by itself (hdf5/README.md): each passes, and what is kept
    is the input that caused it."""

    def test_libhdf5_alone(self):
        corpus = os.path.join(HERE, "hdf5")
        kept_as = {}
        for name, kind in (("superblock_realloc_256MB.h5", "oom"), ("superblock_realloc_3_7GB.h5", "oom"),
                           ("global_heap_hang.h5", "timeout")):
            with open(os.path.join(corpus, name), "rb") as f:
                kept_as[name] = "%s-%s" % (kind, hashlib.sha1(f.read()).hexdigest())
        with tempfile.TemporaryDirectory() as work:
            # The seeds alone: the run ends once their merge is over.
            flags = shlex.split(os.environ.get("ORVAN_FUZZ_ABR_HDF5_FLAGS", "")) + [
                "-timeout=5", "-max_total_time=1", work, corpus]
            code, output, kept, aside = classify([], fuzzer=os.environ["ORVAN_FUZZ_ABR_HDF5"], flags=flags)
        print(output)
        self.assertEqual(code, 0, output)
        self.assertEqual(aside, [], output)
        # libhdf5's 256 MB request stops on the malloc limit; its 3.7 GB one, larger than the RSS
        # limit, is refused and the file fails to open, leaving nothing to keep.
        self.assertIn(kept_as["superblock_realloc_256MB.h5"], kept, output)
        self.assertNotIn(kept_as["superblock_realloc_3_7GB.h5"], kept, output)
        self.assertIn(kept_as["global_heap_hang.h5"], kept, output)
        self.assertIn("out of memory (-malloc_limit_mb): allocated by H5MM_realloc", output)
        self.assertRegex(output, r"%s, run alone under gdb: stayed inside H5Dopen2" % kept_as["global_heap_hang.h5"])

    def test_faults_that_depend_on_the_inputs_before(self):
        """Recordings whose fault in a run depended on the inputs before (unsteady/README.md),
        run alone: the leak is not there, and the over-read lies away from any block."""
        fuzzer = os.environ["ORVAN_FUZZ_ABR_HDF5"]
        flags = shlex.split(os.environ.get("ORVAN_FUZZ_ABR_HDF5_FLAGS", ""))
        unsteady = os.path.join(HERE, "unsteady")
        outcome, reason, report = tc.check_leak(fuzzer, flags, os.path.join(unsteady, "leak_only_in_sequence.h5"),
                                                os.environ)
        self.assertEqual((outcome, reason), ("unrepeated", "leaks nothing"), "\n".join(report))
        _, _, output, report = tc.run_alone(fuzzer, flags, os.path.join(unsteady, "fork_wild_read.h5"), os.environ)
        verdict = tc.judge(report, os.path.realpath(fuzzer), tc.re.compile(HDF5))
        self.assertEqual(verdict.outcome, "passed", "\n".join(report))
        self.assertIn("H5O__msg_iterate_real", "\n".join(report))
        self.assertIn("a wild access", verdict.reason)


if __name__ == "__main__":
    unittest.main()
