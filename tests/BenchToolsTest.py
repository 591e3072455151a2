#!/usr/bin/env python3
"""Failure handling of bench/run and bench/compare, against a fake calmora and a fake probe.

Nothing here measures: the fakes print fixed reports at once. Each tool runs with TMPDIR set to a
directory of the test, so that scratch directories it leaves behind show.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUN = os.path.join(ROOT, "bench", "run")
COMPARE = os.path.join(ROOT, "bench", "compare")
N_CPUS = len(os.sched_getaffinity(0))

# Kernel "good" reports a run, "silent" ends with status 0 and no report, any other name is
# unknown; -dims without a Z part is refused. FAKE_CALMORA=broken refuses to start at all.
FAKE_CALMORA = r'''
import os, sys
args = sys.argv[1:]
if os.environ.get("FAKE_CALMORA") == "broken":
    print("ERROR: this build needs a processor with AVX512F.")
    sys.exit(1)
if args == ["-list"]:
    print("Available kernels to benchmark:\n   good")
    sys.exit(0)
opt = dict(zip(args[::2], args[1::2]))
if opt.get("-dims", "").count("x") < 2:
    print("ERROR: parameter for Z dimension is missing.")
    sys.exit(1)
kernel = opt.get("-kernel")
if kernel == "good":
    print("#   nodes fluid:             8000 (including inlet & outlet)")
    print("#   iterations:        \t10  ")
    print("#   MEM data vol.:     \t1.00 GByte")
    print("P:   10.000000 MFLUP/s  t: 1  d: 0.008 s  iter: 10  fnodes: 0.008 x1e6")
elif kernel != "silent":
    print('ERROR: requested kernel "%s" not found.' % kernel)
    sys.exit(1)
'''

# FAKE_PROBE: unset prints the three results; "fail" ends with an error; "empty" prints nothing;
# "hang" writes its process id to FAKE_PROBE_MARK and sleeps.
FAKE_PROBE = r'''
import os, sys, time
mode = os.environ.get("FAKE_PROBE", "")
if mode == "fail":
    sys.exit("bwprobe: posix_memalign: Cannot allocate memory")
if mode == "hang":
    with open(os.environ["FAKE_PROBE_MARK"], "w") as f:
        f.write(str(os.getpid()))
    time.sleep(60)
if mode != "empty":
    for kind in ("copy", "copy-nt", "inplace"):
        print("  %-8s %8.2f %8.2f GB/s" % (kind, 20.0, 20.0))
'''


class ToolTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="bench-tools-test-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.tmp = os.path.join(self.dir, "tmp")
        os.mkdir(self.tmp)
        self.calmora = self.script("calmora", FAKE_CALMORA)
        self.probe = self.script("probe", FAKE_PROBE)

    def script(self, name, body):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(f"#!{sys.executable}\n{body}")
        os.chmod(path, 0o755)
        return path

    def env(self, **extra):
        env = dict(os.environ, TMPDIR=self.tmp, **extra)
        for name in ("FAKE_CALMORA", "FAKE_PROBE"):
            if name not in extra:
                env.pop(name, None)
        return env

    def tool(self, tool, args, **env):
        return subprocess.run([sys.executable, tool] + args, cwd=self.dir, env=self.env(**env),
                              capture_output=True, text=True, timeout=120)

    def assertNoScratch(self):
        self.assertEqual(os.listdir(self.tmp), [], "scratch directories left behind")

    def assertSucceeds(self, p, row):
        """Status 0, a table row matching row, nothing on standard error."""
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertRegex(p.stdout, row)
        self.assertEqual(p.stderr, "")
        self.assertNoScratch()

    def assertFailsAfterTable(self, p, table_head, message):
        """Status 1, the table printed, one line on standard error, no traceback."""
        self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
        self.assertIn(table_head, p.stdout)
        self.assertNotIn("Traceback", p.stderr)
        self.assertEqual(p.stderr.strip().splitlines(), [message])

    def assertUsageError(self, p, prog, text):
        """Status 2 from an argparse-style error line naming text; nothing ran."""
        self.assertEqual(p.returncode, 2, p.stdout + p.stderr)
        self.assertNotIn("Traceback", p.stderr)
        self.assertEqual(p.stdout, "")
        last = p.stderr.strip().splitlines()[-1]
        self.assertTrue(last.startswith(f"{prog}: error: "), last)
        self.assertIn(text, last)

    def bad_arguments(self):
        """(arguments, text of the error line) that both tools refuse."""
        return [
            (["--iterations", "0"], "--iterations: '0'"),
            (["--iterations", "ten"], "--iterations: 'ten'"),
            (["--threads", "0"], "--threads: '0'"),
            (["--threads", "1,x"], "--threads: 'x'"),
            (["--threads", str(N_CPUS + 1)], f"{N_CPUS + 1} threads requested, but only {N_CPUS} CPUs"),
            (["--calmora", os.path.join(self.dir, "missing")], "missing: no executable file"),
            (["--calmora", self.tmp], "tmp: no executable file"),
        ]


class BenchRunTest(ToolTest):
    HEAD = "kernel                         dims         threads     median"

    def run_tool(self, args, **env):
        return self.tool(RUN, ["--calmora", self.calmora, "--threads", "1", "--reps", "2",
                               "--dims", "20x20x20"] + args, **env)

    def test_successful_runs_end_with_status_0(self):
        self.assertSucceeds(self.run_tool(["--kernels", "good"]), r"\ngood +20x20x20 +1 +10\.0 +10\.0 +10\.0 ")

    def test_a_skipped_run_fails_after_the_table(self):
        cases = [
            (["--kernels", "good", "--dims", "20x20"], "skipped: ERROR: parameter for Z dimension is missing.",
             "1 of 1"),
            (["--kernels", "nope"], 'skipped: ERROR: requested kernel "nope" not found.', "1 of 1"),
            (["--kernels", "silent"], "skipped: exit status 0", "1 of 1"),
            (["--kernels", "good,nope,silent"], 'skipped: ERROR: requested kernel "nope"', "2 of 3"),
        ]
        for args, row, counts in cases:
            with self.subTest(args=args):
                p = self.run_tool(args)
                self.assertFailsAfterTable(p, self.HEAD, f"bench/run: {counts} combinations skipped")
                self.assertIn(row, p.stdout)
                self.assertNoScratch()

    def test_a_skipped_run_keeps_the_others_in_the_csv(self):
        out = os.path.join(self.dir, "out.csv")
        p = self.run_tool(["--kernels", "nope,good", "--csv", out])
        self.assertFailsAfterTable(p, self.HEAD, "bench/run: 1 of 2 combinations skipped")
        with open(out) as f:
            rows = f.read().splitlines()
        self.assertEqual(len(rows), 2)
        self.assertTrue(rows[1].startswith("good,20x20x20,1,10.000,"), rows)

    def test_bad_arguments_give_a_usage_error(self):
        cases = self.bad_arguments() + [
            (["--reps", "0"], "--reps: '0'"),
            (["--reps", "-1"], "--reps: '-1'"),
            (["--csv", os.path.join(self.dir, "no-such-dir", "out.csv")], "No such file or directory"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                self.assertUsageError(self.run_tool(["--kernels", "good"] + args), "bench/run", text)

    def test_a_binary_that_cannot_list_its_kernels_ends_with_one_line(self):
        p = self.run_tool([], FAKE_CALMORA="broken")
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout, "")
        self.assertEqual(p.stderr.strip().splitlines(),
                         [f"bench/run: {self.calmora} -list failed: ERROR: this build needs a processor with AVX512F."])


class BenchCompareTest(ToolTest):
    HEAD = "# median over rounds"

    def compare(self, args, **env):
        return self.tool(COMPARE, ["--probe", self.probe, "--calmora", self.calmora, "--threads", "1",
                                   "--rounds", "2", "--mib", "1", "--dims", "20x20x20"] + args, **env)

    def test_successful_runs_end_with_status_0_and_remove_the_scratch_directory(self):
        self.assertSucceeds(self.compare(["--kernels", "good"]), r"\ngood +1 copy +")

    def test_a_failed_run_fails_after_the_table(self):
        for kernels, counts in (("nope", "2 of 2"), ("good,nope", "2 of 4"), ("silent", "2 of 2")):
            with self.subTest(kernels=kernels):
                p = self.compare(["--kernels", kernels])
                self.assertFailsAfterTable(p, self.HEAD, f"bench/compare: {counts} kernel runs failed")
                self.assertIn("failed: ", p.stdout)
                self.assertNoScratch()

    def test_bad_arguments_give_a_usage_error(self):
        cases = self.bad_arguments() + [
            (["--probe", "MISSING"], "--probe MISSING: no executable file"),
            (["--rounds", "0"], "--rounds: '0'"),
            (["--mib", "0"], "--mib: '0'"),
            (["--chunk", "0"], "--chunk: '0'"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                p = self.compare(["--kernels", "good"] + args)
                self.assertUsageError(p, "bench/compare", text)
                self.assertNoScratch()

    def test_a_failed_probe_ends_with_one_line(self):
        for mode, detail in (("fail", "bwprobe: posix_memalign: Cannot allocate memory"), ("empty", "exit status 0")):
            with self.subTest(mode=mode):
                p = self.compare(["--kernels", "good"], FAKE_PROBE=mode)
                self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
                self.assertEqual(p.stderr.strip().splitlines(), [f"bench/compare: probe {self.probe} failed: {detail}"])
                self.assertNoScratch()

    def test_an_interrupted_run_removes_the_scratch_directory_and_its_child(self):
        # Ctrl-C reaches the whole process group; kill only the tool.
        for sig, group in ((signal.SIGINT, True), (signal.SIGTERM, False)):
            with self.subTest(signal=sig.name):
                mark = os.path.join(self.dir, "probe-started")
                args = [sys.executable, COMPARE, "--probe", self.probe, "--calmora", self.calmora,
                        "--threads", "1", "--kernels", "good"]
                p = subprocess.Popen(args, cwd=self.dir, env=self.env(FAKE_PROBE="hang", FAKE_PROBE_MARK=mark),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
                try:
                    deadline = time.monotonic() + 60
                    while not (os.path.exists(mark) and os.path.getsize(mark) > 0):
                        self.assertLess(time.monotonic(), deadline, "the probe did not start")
                        self.assertIsNone(p.poll(), "bench/compare ended before its probe ran")
                        time.sleep(0.02)
                    with open(mark) as f:
                        probe_pid = int(f.read())
                    if group:
                        os.killpg(p.pid, sig)
                    else:
                        p.send_signal(sig)
                    self.assertNotEqual(p.wait(timeout=60), 0)
                    self.assertNoScratch()
                    with self.assertRaises(ProcessLookupError, msg="the probe outlived bench/compare"):
                        os.kill(probe_pid, 0)
                finally:
                    try:
                        os.killpg(p.pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                    p.wait()
                    if os.path.exists(mark):
                        os.remove(mark)


if __name__ == "__main__":
    unittest.main()
