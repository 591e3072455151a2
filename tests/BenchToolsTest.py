#!/usr/bin/env python3
"""bench/run and bench/compare against a fake calmora, a fake probe and a fake cmake; and the
project's bandwidth-probe against bench/compare's parser.

Nothing here measures: the fakes print fixed reports. Each tool runs with TMPDIR set to a
directory of its own (a row of a table: its own one), so that scratch directories it leaves behind
show, and show where they were left.
"""
import fcntl
import importlib.machinery
import importlib.util
import os
import pty
import resource
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUN = os.path.join(ROOT, "bench", "run")
COMPARE = os.path.join(ROOT, "bench", "compare")
N_CPUS = len(os.sched_getaffinity(0))
ONE_RUN = {RUN: ["--reps", "1"], COMPARE: ["--rounds", "1"]}  # a combination measured once

# Kernels: "good" reports a run; "slow" and "stubborn" (which outlives SIGTERM, creating
# FAKE_MARK.term when one arrives) write "PID SCRATCH-DIRECTORY" to FAKE_MARK, sleep FAKE_SLEEP seconds (default 60) and report like
# good; "silent" ends with status 0 and no report; "badparam", "colour" and "crash" fail as
# calmora does: an ERROR line before a usage, a coloured ERROR line on standard error, a
# segmentation fault; "commas" and "nan-volume" report a P: and a data volume that cannot be read.
# Geometries other than channel and box, and kernel parameters other than "-blk 8", are refused as
# calmora refuses them. Every call is appended to FAKE_LOG when set. FAKE_CALMORA=broken refuses to
# start at all.
FAKE_CALMORA = r'''
import os, signal, sys, time
args = sys.argv[1:]
if os.environ.get("FAKE_LOG"):
    with open(os.environ["FAKE_LOG"], "a") as f:
        f.write(" ".join(args) + "\n")
if os.environ.get("FAKE_CALMORA") == "broken":
    print("ERROR: this build needs a processor with AVX512F.")
    sys.exit(1)
if args == ["-list"]:
    print("Available kernels to benchmark:")
    for k in ("good", "slow", "stubborn", "silent", "badparam", "colour", "crash", "commas", "nan-volume"):
        print("   " + k)
    sys.exit(0)
split = args.index("--") if "--" in args else len(args)
options, kernel_args = dict(zip(args[:split:2], args[1:split:2])), args[split + 1:]
kernel = options.get("-kernel", "").lower()
if options.get("-geometry", "channel") not in ("channel", "box"):
    print("ERROR: unknown geometry specified.")
    sys.exit(255)
if kernel_args not in ([], ["-blk", "8"]):
    print("ERROR: unknown kernel parameter.")
    sys.exit(1)
if kernel in ("slow", "stubborn"):
    if kernel == "stubborn":
        signal.signal(signal.SIGTERM, lambda *_: open(os.environ["FAKE_MARK"] + ".term", "w").close())
    with open(os.environ["FAKE_MARK"] + ".tmp", "w") as f:
        f.write("%d %s" % (os.getpid(), os.getcwd()))
    os.rename(os.environ["FAKE_MARK"] + ".tmp", os.environ["FAKE_MARK"])
    time.sleep(float(os.environ.get("FAKE_SLEEP", "60")))
    kernel = "good"
if kernel == "good":
    print("#   nodes fluid:             8000 (including inlet & outlet)")
    print("#   iterations:        \t10  ")
    print("#   MEM data vol.:     \t1.00 GByte")
    print("P:   10.000000 MFLUP/s  t: 1  d: 0.008 s  iter: 10  fnodes: 0.008 x1e6")
elif kernel == "badparam":
    print("ERROR: unknown kernel parameter.")
    print("Kernel parameters:")
    print("  -blk <n>   block size")
    sys.exit(1)
elif kernel == "colour":
    sys.stderr.write("\033[0;31mERROR: allocation of 64 bytes failed: 12 - Cannot allocate memory\n\033[0m")
    sys.exit(1)
elif kernel in ("commas", "nan-volume"):
    print("#   nodes fluid:             8000 (including inlet & outlet)")
    print("#   iterations:        \t10  ")
    print("#   MEM data vol.:     \t%s GByte" % ("n/a" if kernel == "nan-volume" else "1.00"))
    print("P:   %s MFLUP/s  t: 1" % ("1,234.5" if kernel == "commas" else "10.000000"))
elif kernel == "crash":
    print("# starting kernel...", flush=True)
    os.kill(os.getpid(), signal.SIGSEGV)
elif kernel != "silent":
    print('ERROR: requested kernel "%s" not found.' % kernel)
    sys.exit(1)
'''

# FAKE_PROBE: unset prints the three results; "fail" ends with an error; "empty" prints nothing;
# "text", "zero", "nan" print such a copy median.
FAKE_PROBE = r'''
import os, sys
mode = os.environ.get("FAKE_PROBE", "")
if mode == "fail":
    sys.exit("bwprobe: posix_memalign: Cannot allocate memory")
median = {"text": "fast", "zero": "0.00", "nan": "nan"}.get(mode, "20.00")
if mode != "empty":
    print("# a probe")
    for kind in ("copy", "copy-nt", "inplace"):
        print("  %-8s %8.2f %8s GB/s" % (kind, 21.0, median if kind == "copy" else "20.00"))
'''

# cmake: with FAKE_CMAKE=fail it fails at once with a message; otherwise it starts a child in its
# own process group (as make starts the compilers), writes "PID CHILD-PID" to FAKE_MARK and sleeps,
# and on SIGTERM says so on standard error, as make does.
FAKE_CMAKE = r'''
import os, signal, subprocess, sys, time
if os.environ.get("FAKE_CMAKE") == "fail":
    sys.exit("CMake Error: the fake build fails")
def terminated(*_):
    sys.stderr.write("gmake: *** [Makefile:213: calmora] Terminated\n")
    sys.exit(2)
signal.signal(signal.SIGTERM, terminated)
child = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(60)"])
with open(os.environ["FAKE_MARK"] + ".tmp", "w") as f:
    f.write("%d %d" % (os.getpid(), child.pid))
os.rename(os.environ["FAKE_MARK"] + ".tmp", os.environ["FAKE_MARK"])
time.sleep(60)
'''

# sitecustomize modules, loaded by every Python the tests start with their directory on PYTHONPATH.
# SLOW_IMPORT: while a tool loads argparse (after its first lines), writes FAKE_MARK and waits 2 s.
# FAULT: a tool's wait for a kernel run raises an error that no tool expects, once the run has
# written FAKE_MARK.
SLOW_IMPORT = r'''
import os, sys, time
def hook(event, args, seen=[]):
    if event == "import" and args[0] == "argparse" and not seen:
        seen.append(1)
        with open(os.environ["FAKE_MARK"] + ".tmp", "w") as f:
            f.write("%d loading" % os.getpid())
        os.rename(os.environ["FAKE_MARK"] + ".tmp", os.environ["FAKE_MARK"])
        time.sleep(2)
sys.addaudithook(hook)
'''
FAULT = r'''
import os, sys, time
if os.path.basename(sys.argv[0]) in ("run", "compare"):
    import subprocess
    communicate = subprocess.Popen.communicate
    def faulty(self, *args, **kwargs):
        if "-kernel" in self.args:
            while not os.path.exists(os.environ["FAKE_MARK"]):
                time.sleep(0.01)
            raise RuntimeError("injected fault")
        return communicate(self, *args, **kwargs)
    subprocess.Popen.communicate = faulty
'''

# The tools' CSV headers: a file limit just above one cuts the first row.
CSV_HEADERS = {
    "run": "kernel,dims,threads,median_mflups,min_mflups,max_mflups,loop_balance_bytes,bandwidth_gbs\n",
    "compare": "round,kernel,binary,calmora,threads,probe,mflups,bandwidth_gbs,probe_gbs,fraction,min_fraction,"
               "max_fraction\n",
}


def load_tool(name, path):
    """The tool as a module; the signal handlers its loading installs are put back."""
    handlers = {s: signal.getsignal(s) for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT,
                                                 signal.SIGTSTP)}
    spec = importlib.util.spec_from_loader(name, importlib.machinery.SourceFileLoader(name, path))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    for s, handler in handlers.items():
        signal.signal(s, handler)
    return module


def state(pid):
    """The process's state letter (R, S, T, Z...) from /proc, None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie is gone for our purposes.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class ToolTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="bench-tools-test-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.bin = os.path.join(self.dir, "bin")
        os.mkdir(self.bin)
        self.calmora = self.script("calmora", FAKE_CALMORA)
        self.probe = self.script("probe", FAKE_PROBE)
        self.script(os.path.join("bin", "cmake"), FAKE_CMAKE)
        self.rows = 0
        self.fresh()

    def fresh(self):
        """A TMPDIR, a mark file and a call log of their own for what runs next."""
        self.rows += 1
        row = os.path.join(self.dir, f"row-{self.rows}")
        os.mkdir(row)
        self.tmp = os.path.join(row, "tmp")
        os.mkdir(self.tmp)
        self.mark = os.path.join(row, "mark")
        self.log = os.path.join(row, "calls")
        self.csv = os.path.join(row, "out.csv")

    def script(self, name, body):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(f"#!{sys.executable}\n{body}")
        os.chmod(path, 0o755)
        return path

    def env(self, **extra):
        env = dict(os.environ, TMPDIR=self.tmp, FAKE_MARK=self.mark, FAKE_LOG=self.log,
                   PATH=self.bin + os.pathsep + os.environ.get("PATH", ""))
        env.update(extra)
        for name in ("FAKE_CALMORA", "FAKE_PROBE", "FAKE_CMAKE", "FAKE_SLEEP"):
            if name not in extra:
                env.pop(name, None)
        return env

    def args(self, tool, args):
        common = ["--calmora", self.calmora, "--threads", "1", "--dims", "20x20x20"]
        if tool == RUN:
            return common + ["--reps", "2"] + args
        return ["--probe", self.probe] + common + ["--rounds", "2", "--mib", "1"] + args

    def tool(self, tool, args, **env):
        return subprocess.run([sys.executable, tool] + self.args(tool, args), cwd=self.dir,
                              env=self.env(**env), capture_output=True, text=True, timeout=120)

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return f.read().splitlines()

    def csv_rows(self):
        if not os.path.exists(self.csv):
            return []
        with open(self.csv) as f:
            return f.read().splitlines()

    def assertNoScratch(self):
        if os.path.exists(self.tmp):  # a row may remove it
            self.assertEqual(os.listdir(self.tmp), [], "scratch directories left behind")

    def assertSucceeds(self, p, row):
        """Status 0, a table row matching row, nothing on standard error."""
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertRegex(p.stdout, row)
        self.assertEqual(p.stderr, "")
        self.assertNoScratch()

    def assertOneLine(self, stderr, message):
        """Standard error holds the message alone: no traceback, nothing else."""
        self.assertNotIn("Traceback", stderr)
        self.assertEqual(stderr.strip().splitlines(), [message], stderr)

    def assertFailsAfterTable(self, p, table_head, message):
        """Status 1, the table printed, one line on standard error."""
        self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
        self.assertIn(table_head, p.stdout)
        self.assertOneLine(p.stderr, message)

    def assertUsageError(self, p, prog, text):
        """Status 2 from an argparse-style error line naming text; nothing ran."""
        self.assertEqual(p.returncode, 2, p.stdout + p.stderr)
        self.assertNotIn("Traceback", p.stderr)
        self.assertEqual(p.stdout, "")
        last = p.stderr.strip().splitlines()[-1]
        self.assertTrue(last.startswith(f"{prog}: error: "), last)
        self.assertIn(text, last)
        self.assertEqual([c for c in self.calls() if c != "-list"], [], "a kernel ran")

    def bad_arguments(self):
        """(arguments, text of the error line) that both tools refuse before any run."""
        return [
            (["--iterations", "0"], "--iterations: '0'"),
            (["--iterations", "ten"], "--iterations: 'ten'"),
            (["--threads", "0"], "--threads: '0'"),
            (["--threads", "1,x"], "--threads: 'x'"),
            (["--threads", str(N_CPUS + 1)], f"{N_CPUS + 1} threads requested, but only {N_CPUS} CPUs"),
            (["--calmora", os.path.join(self.dir, "missing")], "missing: no executable file"),
            (["--calmora", self.tmp], "tmp: no executable file"),
            (["--kernels", "good,nope"], "--kernels: 'nope' not among the kernels of"),
            (["--kernels", "good,"], "--kernels: '' not among the kernels of"),
            (["--dims", "20x20"], "--dims: '20x20' is not XxYxZ"),
            (["--dims", "20x0x20"], "--dims: '20x0x20' is not XxYxZ"),
            (["--dims", "20x20x-4"], "--dims: '20x20x-4' is not XxYxZ"),
            (["--dims", "axbxc"], "--dims: 'axbxc' is not XxYxZ"),
            (["--csv", os.path.join(self.dir, "no-such-dir", "out.csv")], "No such file or directory"),
        ]

    def start(self, tool, args, stdout=subprocess.DEVNULL, prefix=(), group=None, **env):
        """Starts the tool in a session of its own, as a shell starts a job (group: in a process
        group of its own in this session, as a shell with job control does); prefix: the words
        before the tool's (nohup)."""
        where = {"start_new_session": True} if group is None else {"preexec_fn": os.setpgrp}
        p = subprocess.Popen(list(prefix) + [sys.executable, tool] + self.args(tool, args), cwd=self.dir,
                             env=self.env(**env), stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
                             text=True, **where)
        self.addCleanup(self.reap, p)
        return p

    def reap(self, p):
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        p.wait()
        for f in (p.stdout, p.stderr):
            if f:
                f.close()

    def wait_for_mark(self, p):
        """The two words of the mark file, once the fake calmora or cmake has written it."""
        deadline = time.monotonic() + 60
        while not os.path.exists(self.mark):
            self.assertLess(time.monotonic(), deadline, "the fake child did not start")
            self.assertIsNone(p.poll(), "the tool ended before its child ran")
            time.sleep(0.02)
        with open(self.mark) as f:
            first, second = f.read().split()
        os.remove(self.mark)
        return first, second

    def signal_tool(self, p, sig):
        # Ctrl-C reaches the terminal's foreground process group: the tool, whose children run in
        # groups of their own; other signals are sent to the tool alone.
        if sig == signal.SIGINT:
            os.killpg(p.pid, sig)
        else:
            p.send_signal(sig)

    def assertGone(self, pids, what):
        deadline = time.monotonic() + 10
        while any(alive(pid) for pid in pids) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(any(alive(pid) for pid in pids), f"{what} outlived the tool")


class EndsTest(ToolTest):
    """Every end of both tools: its status and its one line on standard error (none when it
    finished), the children stopped and no scratch directory left."""

    def interrupted_run(self, tool, sig, kernel="slow", second=None):
        if os.path.exists(self.mark + ".term"):
            os.remove(self.mark + ".term")
        p = self.start(tool, ["--kernels", kernel, "--quiet"])
        pid, scratch = self.wait_for_mark(p)
        self.assertTrue(os.path.isdir(scratch))
        self.signal_tool(p, sig)
        if second:  # arrives while the clean-up waits for the child that outlives SIGTERM
            deadline = time.monotonic() + 60
            while not os.path.exists(self.mark + ".term"):
                self.assertLess(time.monotonic(), deadline, "the clean-up sent no SIGTERM")
                time.sleep(0.02)
            self.signal_tool(p, second)
        status = p.wait(timeout=60)
        self.assertGone([int(pid)], "calmora")
        self.assertNoScratch()
        return status, p.stderr.read()

    def interrupted_build(self, tool, sig):
        # bench/run builds calmora, bench/compare without --probe its probe.
        args = ["--preset", "avx2"] if tool == RUN else ["--calmora", self.calmora, "--threads", "1"]
        p = subprocess.Popen([sys.executable, tool, "--kernels", "good", "--quiet"] + args, cwd=self.dir, env=self.env(), stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True, start_new_session=True)
        self.addCleanup(self.reap, p)
        cmake, compiler = self.wait_for_mark(p)
        self.signal_tool(p, sig)
        status = p.wait(timeout=60)
        self.assertGone([int(cmake), int(compiler)], "the build's process group")
        return status, p.stderr.read()

    def output_end(self, tool, how):
        args = [sys.executable, tool] + self.args(tool, ["--kernels", "slow", "--quiet"])
        env = self.env(FAKE_SLEEP="2")
        if how == "closed":
            p = subprocess.run(["sh", "-c", 'exec "$@" >&-', "sh"] + args, cwd=self.dir, env=env,
                               stderr=subprocess.PIPE, text=True, timeout=120)
            return p.returncode, p.stderr
        if how == "full help":
            args = [sys.executable, tool, "-h"]
        if how.startswith("full"):
            with open("/dev/full", "w") as full:
                p = subprocess.run(args, cwd=self.dir, env=env, stdout=full, stderr=subprocess.PIPE,
                                   text=True, timeout=120)
            return p.returncode, p.stderr
        # A reader that goes away after the first line, while calmora runs.
        p = subprocess.Popen(args, cwd=self.dir, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
        self.addCleanup(self.reap, p)
        p.stdout.readline()
        self.wait_for_mark(p)
        p.stdout.close()
        p.stdout = None
        return p.wait(timeout=60), p.stderr.read()

    def csv_kept(self, end):
        """end (a function of the CSV path that returns its status and standard error) leaves an
        existing CSV as it was."""
        with open(self.csv, "w") as f:
            f.write("kept\n")
        status, stderr = end(self.csv)
        with open(self.csv) as f:
            self.assertEqual(f.read(), "kept\n", "the CSV was touched")
        return status, stderr

    def finished_run(self, tool, sig=None, prefix=(), ignore=None):
        """One slow run with --csv that must finish: sig, when given, reaches the tool's process
        group during it (ignored at start with ignore, or by the prefix command). Returns the
        status and standard error, the CSV complete."""
        once = ONE_RUN[tool]
        old = signal.signal(ignore, signal.SIG_IGN) if ignore else None  # as a shell without job control
        try:  # starts a background job
            p = self.start(tool, ["--kernels", "slow", "--quiet", "--csv", self.csv] + once, prefix=prefix,
                           FAKE_SLEEP="1")
        finally:
            if ignore:
                signal.signal(ignore, old)
        self.wait_for_mark(p)
        if sig:
            os.killpg(p.pid, sig)
        status = p.wait(timeout=60)
        self.assertEqual(len(self.csv_rows()), 2 if tool == RUN else 3, "rows missing in the CSV")
        return status, p.stderr.read()

    def suspended_run(self, tool):
        """Ctrl-Z during a run stops calmora with the tool; SIGCONT resumes both, and the run ends."""
        once = ONE_RUN[tool]
        p = self.start(tool, ["--kernels", "slow", "--quiet"] + once, group=True, FAKE_SLEEP="3")
        calmora = int(self.wait_for_mark(p)[0])
        os.killpg(p.pid, signal.SIGTSTP)
        self.wait_until(lambda: state(p.pid) == "T" and state(calmora) == "T", "tool and calmora stopped")
        os.killpg(p.pid, signal.SIGCONT)
        self.wait_until(lambda: state(calmora) not in ("T", None) or state(p.pid) in ("Z", None),
                        "calmora resumed")
        return p.wait(timeout=60), p.stderr.read()

    def wait_until(self, condition, what, seconds=20):
        deadline = time.monotonic() + seconds
        while not condition():
            self.assertLess(time.monotonic(), deadline, f"not {what}")
            time.sleep(0.02)

    def blocked_output_run(self, tool):
        """Standard output a pipe whose reader stopped reading; SIGTERM once a finished row waits
        for it: the row is in the CSV, and the tool ends without its reader."""
        once = ONE_RUN[tool]
        fifo = os.path.join(self.dir, f"fifo-{self.rows}")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, reader)
        writer = os.open(fifo, os.O_WRONLY)
        try:
            p = self.start(tool, ["--kernels", "slow", "--quiet", "--csv", self.csv] + once, stdout=writer,
                           FAKE_SLEEP="2")
        finally:
            os.close(writer)
        self.wait_for_mark(p)
        filler = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        try:
            for size in (4096, 1):
                while True:
                    try:
                        os.write(filler, b"x" * size)
                    except BlockingIOError:
                        break
        finally:
            os.close(filler)
        self.wait_until(lambda: len(self.csv_rows()) >= 2, "the finished row in the CSV", seconds=60)
        time.sleep(0.3)  # into the write of its table line
        p.send_signal(signal.SIGTERM)
        try:
            return p.wait(timeout=20), p.stderr.read()
        except subprocess.TimeoutExpired:
            self.fail("the stopped tool still waits for its reader")

    def failed_csv_write(self, tool):
        """A file size limit just above the header: the first row cannot be written whole."""
        header = CSV_HEADERS[os.path.basename(tool)]
        limit = len(header) + 10
        p = subprocess.run([sys.executable, tool] + self.args(tool, ["--kernels", "good", "--quiet", "--csv", self.csv]),
                           cwd=self.dir, env=self.env(FAKE_LOG=""), capture_output=True, text=True, timeout=120,
                           preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
        with open(self.csv) as f:
            self.assertEqual(f.read(), header, "not cut back to the last complete row")
        return p.returncode, p.stderr

    def site_run(self, tool, module, args, sig=None):
        """The tool with module as its sitecustomize; sig, when given, reaches its process group
        once FAKE_MARK is written. Returns the status, standard error and the mark's words."""
        site = os.path.join(self.dir, f"site-{self.rows}")
        os.mkdir(site)
        with open(os.path.join(site, "sitecustomize.py"), "w") as f:
            f.write(module)
        p = self.start(tool, args + ["--quiet"], PYTHONPATH=site)
        if sig:
            words = self.wait_for_mark(p)
            os.killpg(p.pid, sig)
        status = p.wait(timeout=60)
        if not sig:  # the tool itself waits for the mark
            with open(self.mark) as f:
                words = f.read().split()
        return status, p.stderr.read(), words

    def early_signal(self, tool):
        status, stderr, _ = self.site_run(tool, SLOW_IMPORT, ["--kernels", "good"], signal.SIGINT)
        self.assertEqual(self.calls(), [], "it ran on")
        return status, stderr

    def unexpected_error(self, tool):
        status, stderr, (pid, _) = self.site_run(tool, FAULT, ["--kernels", "slow"])
        self.assertGone([int(pid)], "calmora")
        return status, stderr

    def vanished_tmpdir(self, tool):
        once = ONE_RUN[tool]
        p = self.start(tool, ["--kernels", "slow,good", "--quiet"] + once, FAKE_SLEEP="1")
        self.wait_for_mark(p)
        shutil.rmtree(self.tmp)
        return p.wait(timeout=60), p.stderr.read()

    def unreadable(self, tool, kernel, cause):
        p = self.tool(tool, ["--kernels", kernel, "--quiet"])
        self.assertIn(f"   {'skipped' if tool == RUN else 'failed'}: {cause}\n", p.stdout)
        return p.returncode, p.stderr

    def refused(self, tool, args):
        """A usage error with at most one short run of calmora, the check, before it."""
        status, stderr = self.ran(tool, ["--kernels", "good", "--quiet"] + args)
        runs = [c for c in self.calls() if c != "-list"]
        self.assertLessEqual(len(runs), 1, runs)
        self.assertTrue(all("-iterations 1 " in c for c in runs), runs)
        return status, stderr

    def test_every_end_gives_its_status_and_one_line(self):
        """Each row: (tool, end, function of the row's end returning the status and standard error,
        the status, the one line on standard error or None for none)."""
        lock = os.path.join(self.dir, "no-such-dir", "lock")
        cases = []
        for tool, prog in ((RUN, "bench/run"), (COMPARE, "bench/compare")):
            fail_word = "combinations skipped" if tool == RUN else "kernel runs failed"
            build = (["--preset", "avx2"] if tool == RUN else [])
            cases += [
                (prog, "Ctrl-C during a run", lambda t=tool: self.interrupted_run(t, signal.SIGINT),
                 130, f"{prog}: stopped by SIGINT"),
                (prog, "SIGTERM during a run", lambda t=tool: self.interrupted_run(t, signal.SIGTERM),
                 143, f"{prog}: stopped by SIGTERM"),
                (prog, "SIGHUP during a run", lambda t=tool: self.interrupted_run(t, signal.SIGHUP),
                 129, f"{prog}: stopped by SIGHUP"),
                (prog, "SIGQUIT (Ctrl-\\) during a run", lambda t=tool: self.interrupted_run(t, signal.SIGQUIT),
                 131, f"{prog}: stopped by SIGQUIT"),
                (prog, "SIGINT during the clean-up after SIGTERM",
                 lambda t=tool: self.interrupted_run(t, signal.SIGTERM, "stubborn", signal.SIGINT),
                 143, f"{prog}: stopped by SIGTERM"),
                (prog, "SIGTERM during the build", lambda t=tool: self.interrupted_build(t, signal.SIGTERM),
                 143, f"{prog}: stopped by SIGTERM"),
                (prog, "Ctrl-C during the build", lambda t=tool: self.interrupted_build(t, signal.SIGINT),
                 130, f"{prog}: stopped by SIGINT"),
                (prog, "SIGQUIT during the build", lambda t=tool: self.interrupted_build(t, signal.SIGQUIT),
                 131, f"{prog}: stopped by SIGQUIT"),
                (prog, "Ctrl-C while it loads", lambda t=tool: self.early_signal(t),
                 130, f"{prog}: stopped by SIGINT"),
                (prog, "SIGHUP under nohup", lambda t=tool: self.finished_run(t, signal.SIGHUP, prefix=["nohup"]),
                 0, None),
                (prog, "SIGINT in a background job",
                 lambda t=tool: self.finished_run(t, signal.SIGINT, ignore=signal.SIGINT), 0, None),
                (prog, "Ctrl-Z, then SIGCONT", lambda t=tool: self.suspended_run(t), 0, None),
                (prog, "broken pipe", lambda t=tool: self.output_end(t, "pipe"),
                 1, f"{prog}: writing standard output failed: Broken pipe"),
                (prog, "full standard output", lambda t=tool: self.output_end(t, "full"),
                 1, f"{prog}: writing standard output failed: No space left on device"),
                (prog, "closed standard output", lambda t=tool: self.output_end(t, "closed"),
                 1, f"{prog}: standard output is closed"),
                (prog, "-h to a full standard output", lambda t=tool: self.output_end(t, "full help"),
                 1, f"{prog}: writing standard output failed: No space left on device"),
                (prog, "SIGTERM while standard output blocks", lambda t=tool: self.blocked_output_run(t),
                 143, f"{prog}: stopped by SIGTERM"),
                (prog, "a CSV write that fails", lambda t=tool: self.failed_csv_write(t),
                 1, f"{prog}: writing {{csv}} failed: File too large"),
                (prog, "a typo in --kernels keeps the CSV",
                 lambda t=tool: self.csv_kept(lambda out: self.ran(t, ["--kernels", "good,nope", "--csv", out])),
                 2, f"{prog}: error: --kernels: 'nope' not among the kernels of {self.calmora} (-list)"),
                (prog, "a failed -list keeps the CSV",
                 lambda t=tool: self.csv_kept(lambda out: self.ran(t, ["--csv", out], FAKE_CALMORA="broken")),
                 1, f"{prog}: {self.calmora} -list failed: ERROR: this build needs a processor with AVX512F."),
                (prog, "a failed build keeps the CSV",
                 lambda t=tool, b=build: self.csv_kept(lambda out: self.ran(
                     t, ["--kernels", "good", "--quiet", "--csv", out] + b, calmora=t == COMPARE, probe=False,
                     FAKE_CMAKE="fail")),
                 1, re.compile(rf"^CMake Error: the fake build fails\n{prog}: (configuring preset \S+|building "
                               rf"(calmora|bandwidth-probe) of preset \S+) failed\n$")),
                (prog, "an unreadable P: figure", lambda t=tool: self.unreadable(
                    t, "commas", "unreadable P: line: P:   1,234.5 MFLUP/s  t: 1"),
                 1, f"{prog}: {2 if tool == COMPARE else 1} of {2 if tool == COMPARE else 1} {fail_word}"),
                (prog, "an unreadable data volume", lambda t=tool: self.unreadable(
                    t, "nan-volume", "unreadable MEM data vol. line: #   MEM data vol.:     \tn/a GByte"),
                 1, f"{prog}: {2 if tool == COMPARE else 1} of {2 if tool == COMPARE else 1} {fail_word}"),
                (prog, "TMPDIR removed during a run", lambda t=tool: self.vanished_tmpdir(t),
                 1, f"{prog}: creating a scratch directory in {{tmp}} failed: No such file or directory"),
                (prog, "an unexpected error during a run", lambda t=tool: self.unexpected_error(t),
                 1, f"{prog}: unexpected error: RuntimeError: injected fault"),
                (prog, "a lattice over the PDF limit", lambda t=tool: self.refused(t, ["--dims", "3000x3000x3000"]),
                 2, f"{prog}: error: argument --dims: '3000x3000x3000': 513000000000 PDFs (19 per node) exceed "
                    f"calmora's limit of 2^31"),
                (prog, "a size above 2^31 - 1", lambda t=tool: self.refused(t, ["--dims", "2147483648x1x1"]),
                 2, f"{prog}: error: argument --dims: '2147483648x1x1': 2147483648 is above 2^31 - 1"),
                (prog, "a count above 2^31 - 1", lambda t=tool: self.refused(t, ["--iterations", "2147483648"]),
                 2, f"{prog}: error: argument --iterations: '2147483648' is above 2^31 - 1"),
                (prog, "a geometry calmora refuses", lambda t=tool: self.refused(t, ["--geometry", "blob"]),
                 2, f"{prog}: error: --geometry blob: refused by calmora (good 20x20x20): ERROR: unknown geometry "
                    f"specified."),
                (prog, "kernel parameters calmora refuses",
                 lambda t=tool: self.refused(t, ["--geometry", "box", "--kernel-args", "-pad x"]),
                 2, f"{prog}: error: --geometry box, --kernel-args '-pad x': refused by calmora (good 20x20x20): "
                    f"ERROR: unknown kernel parameter."),
            ]
        for mode, text in (("text", "'fast'"), ("zero", "'0.00'"), ("nan", "'nan'")):
            cases.append(("bench/compare", f"probe prints {mode}",
                          lambda m=mode: self.ran(COMPARE, ["--kernels", "good", "--quiet"], FAKE_PROBE=m), 1,
                          f"bench/compare: probe {self.probe} printed copy median {text} is not a positive "
                          f"number of GB/s"))
        cases += [
            ("bench/run", "no cmake to build with",
             lambda: self.ran(RUN, ["--preset", "avx2", "--kernels", "good"], PATH=self.tmp, calmora=False), 1,
             "bench/run: cmake: No such file or directory"),
            ("bench/compare", "probe prints no copy line",
             lambda: self.ran(COMPARE, ["--kernels", "good", "--quiet"], FAKE_PROBE="empty"), 1,
             f"bench/compare: probe {self.probe} printed no copy line"),
            ("bench/compare", "probe fails",
             lambda: self.ran(COMPARE, ["--kernels", "good", "--quiet"], FAKE_PROBE="fail"), 1,
             f"bench/compare: probe {self.probe} failed: bwprobe: posix_memalign: Cannot allocate memory"),
            ("bench/compare", "unopenable --lock",
             lambda: self.ran(COMPARE, ["--kernels", "good", "--quiet", "--lock", lock]), 2,
             f"bench/compare: error: --lock {lock}: No such file or directory"),
        ]
        for prog, what, end, status, message in cases:
            with self.subTest(prog=prog, end=what):
                self.fresh()
                got_status, stderr = end()
                self.assertEqual(got_status, status, stderr)
                if message is None:
                    self.assertEqual(stderr, "")
                elif isinstance(message, re.Pattern):  # messages of another program before the line
                    self.assertRegex(stderr, message)
                else:
                    if status == 2:  # argparse's usage lines, then the error line
                        stderr = stderr.strip().splitlines()[-1]
                    self.assertOneLine(stderr, message.format(csv=self.csv, tmp=self.tmp))
                self.assertNoScratch()

    def ran(self, tool, args, calmora=True, probe=True, **env):
        if not calmora:  # bench/run builds it
            p = subprocess.run([sys.executable, tool] + args, cwd=self.dir, env=self.env(**env),
                               capture_output=True, text=True, timeout=120)
        elif not probe:  # bench/compare builds it
            p = subprocess.run([sys.executable, tool, "--calmora", self.calmora] + args, cwd=self.dir,
                               env=self.env(**env), capture_output=True, text=True, timeout=120)
        else:
            p = self.tool(tool, args, **env)
        return p.returncode, p.stderr

    def test_an_interrupted_run_keeps_the_finished_rows_in_the_csv(self):
        for tool, first in ((RUN, "good,20x20x20,1,10.000,"), (COMPARE, "0,good,0,")):
            with self.subTest(tool=os.path.basename(tool)):
                self.fresh()
                p = self.start(tool, ["--kernels", "good,slow", "--quiet", "--csv", self.csv])
                self.wait_for_mark(p)
                p.send_signal(signal.SIGTERM)
                self.assertEqual(p.wait(timeout=60), 143)
                with open(self.csv) as f:
                    rows = f.read().splitlines()
                self.assertEqual(len(rows), 2, rows)
                self.assertTrue(rows[1].startswith(first), rows)


class BenchRunTest(ToolTest):
    HEAD = "kernel                         dims         threads     median"

    def run_tool(self, args, **env):
        return self.tool(RUN, args, **env)

    def test_successful_runs_end_with_status_0(self):
        self.assertSucceeds(self.run_tool(["--kernels", "good", "--quiet"]),
                            r"\ngood +20x20x20 +1 +10\.0 +10\.0 +10\.0 ")

    def test_kernel_names_are_matched_in_any_case(self):
        self.assertSucceeds(self.run_tool(["--kernels", "GOOD", "--quiet"]), r"\nGOOD +20x20x20 +1 +10\.0 ")

    def test_a_skipped_row_names_the_cause(self):
        cases = [
            ("badparam", "skipped: ERROR: unknown kernel parameter.", "1 of 1"),
            ("colour", "skipped: ERROR: allocation of 64 bytes failed: 12 - Cannot allocate memory\n", "1 of 1"),
            ("crash", "skipped: killed by SIGSEGV\n", "1 of 1"),
            ("silent", "skipped: exit status 0 and no P: line\n", "1 of 1"),
            ("good,crash,silent", "skipped: killed by SIGSEGV", "2 of 3"),
        ]
        for kernels, row, counts in cases:
            with self.subTest(kernels=kernels):
                p = self.run_tool(["--kernels", kernels, "--quiet"])
                self.assertFailsAfterTable(p, self.HEAD, f"bench/run: {counts} combinations skipped")
                self.assertIn(row, p.stdout)
                self.assertNoScratch()

    def test_a_skipped_run_keeps_the_others_in_the_csv(self):
        out = os.path.join(self.dir, "out.csv")
        p = self.run_tool(["--kernels", "crash,good", "--csv", out, "--quiet"])
        self.assertFailsAfterTable(p, self.HEAD, "bench/run: 1 of 2 combinations skipped")
        with open(out) as f:
            rows = f.read().splitlines()
        self.assertEqual(len(rows), 2)
        self.assertTrue(rows[1].startswith("good,20x20x20,1,10.000,"), rows)

    def test_csv_on_standard_output_replaces_the_table(self):
        p = self.run_tool(["--kernels", "good,crash", "--csv", "-", "--quiet"])
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout.splitlines()[1:], ["good,20x20x20,1,10.000,10.000,10.000,13421.773,134.218"])
        self.assertEqual(p.stderr.splitlines(), [
            "bench/run: crash                          20x20x20           1   skipped: killed by SIGSEGV",
            "bench/run: 1 of 2 combinations skipped"])

    def test_bad_arguments_give_a_usage_error_before_any_run(self):
        cases = self.bad_arguments() + [
            (["--reps", "0"], "--reps: '0'"),
            (["--reps", "-1"], "--reps: '-1'"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                if os.path.exists(self.log):
                    os.remove(self.log)
                self.assertUsageError(self.run_tool(["--kernels", "good"] + args), "bench/run", text)

    def test_an_unknown_preset_is_a_usage_error_before_any_build(self):
        p = subprocess.run([sys.executable, RUN, "--preset", "bogus"], cwd=self.dir, env=self.env(),
                           capture_output=True, text=True, timeout=60)
        self.assertUsageError(p, "bench/run", "--preset bogus: no such preset (presets: avx, avx2,")
        self.assertFalse(os.path.exists(self.mark), "cmake ran")

    def test_a_binary_that_cannot_list_its_kernels_ends_with_one_line(self):
        p = self.run_tool([], FAKE_CALMORA="broken")
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout, "")
        self.assertEqual(p.stderr.strip().splitlines(),
                         [f"bench/run: {self.calmora} -list failed: ERROR: this build needs a processor with AVX512F."])

    def test_progress_is_a_line_per_combination_unless_quiet(self):
        p = self.run_tool(["--kernels", "good,silent,good"])
        lines = p.stderr.splitlines()
        self.assertEqual(len(lines), 4, p.stderr)
        for line, done, total in zip(lines, (2, 3, 5), (6, 5, 5)):
            self.assertRegex(line, rf"^bench/run: run {done} of {total} done, \d+:\d\d:\d\d elapsed, "
                                   rf"about \d+:\d\d:\d\d left$")
        self.assertEqual(lines[3], "bench/run: 1 of 3 combinations skipped")
        self.assertEqual(self.run_tool(["--kernels", "good", "--quiet"]).stderr, "")

    def on_terminal(self, args, columns, **env):
        """What the tool shows on a terminal of that many columns as its standard error."""
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        with os.fdopen(master, "rb", buffering=0) as terminal:
            p = subprocess.Popen([sys.executable, RUN] + self.args(RUN, args), cwd=self.dir,
                                 env=self.env(**env), stdout=subprocess.DEVNULL, stderr=slave)
            os.close(slave)
            shown = b""
            while True:
                try:
                    chunk = terminal.read(4096)
                except OSError:  # the tool closed the terminal's last descriptor
                    break
                if not chunk:
                    break
                shown += chunk
            self.assertEqual(p.wait(timeout=60), 0)
        return shown.decode()

    def test_progress_on_a_terminal_is_redrawn_in_place(self):
        text = self.on_terminal(["--kernels", "good"], 200)
        self.assertIn("\r\x1b[Kbench/run: run 1 of 2 (good 20x20x20, 1 threads), ", text)
        self.assertRegex(text, r"\r\x1b\[Kbench/run: run 2 of 2 \(good 20x20x20, 1 threads\), \S+ elapsed, about ")
        self.assertTrue(text.endswith("\r\x1b[K"), repr(text))
        self.assertNotIn("\n", text)

    def test_progress_fits_the_terminal_and_its_clock_runs_during_a_run(self):
        text = self.on_terminal(["--kernels", "slow", "--reps", "1"], 50, FAKE_SLEEP="2.5")
        lines = [l for l in text.split("\r\x1b[K") if l]
        self.assertTrue(lines, repr(text))
        for line in lines:
            self.assertLessEqual(len(line), 49, line)
        self.assertTrue(all(l.startswith("bench/run: run 1 of 1 (slow") for l in lines), lines)
        # Cut at 49 columns the clock is gone: the redraws show on a wider terminal.
        text = self.on_terminal(["--kernels", "slow", "--reps", "1"], 100, FAKE_SLEEP="2.5")
        clocks = set(re.findall(r"run 1 of 1 \(slow 20x20x20, 1 threads\), (\d+:\d\d:\d\d) elapsed", text))
        self.assertGreaterEqual(len(clocks), 2, repr(text))

    def test_the_csv_has_the_same_line_ends_in_a_file_and_on_standard_output(self):
        p = self.run_tool(["--kernels", "good", "--quiet", "--csv", self.csv])
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(self.csv, "rb") as f:
            in_file = f.read()
        p = subprocess.run([sys.executable, RUN] + self.args(RUN, ["--kernels", "good", "--quiet", "--csv", "-"]),
                           cwd=self.dir, env=self.env(), capture_output=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(in_file, p.stdout)
        self.assertEqual(in_file.count(b"\n"), 2)
        self.assertNotIn(b"\r", in_file)

    def test_arguments_within_calmoras_limits_run(self):
        """The largest counts and lattice calmora takes, and a geometry and kernel parameters that it
        takes, which one short run checks before the measurement."""
        for args, check in ((["--iterations", "2147483647"], False),
                            (["--dims", "113025455x1x1"], False),  # 19 x 113025455 = 2^31 - 3 PDFs
                            (["--geometry", "box", "--kernel-args", "-blk 8"], True)):
            with self.subTest(args=args):
                self.fresh()
                self.assertSucceeds(self.run_tool(["--kernels", "good", "--quiet"] + args), r"\ngood +\d+x")
                runs = [c for c in self.calls() if c != "-list"]
                self.assertEqual(len(runs), 3 if check else 2, runs)
                if check:
                    self.assertIn("-iterations 1 ", runs[0])
                    self.assertTrue(runs[0].endswith("-- -blk 8"), runs)


class BenchCompareTest(ToolTest):
    HEAD = "# median over rounds"

    def compare(self, args, **env):
        return self.tool(COMPARE, args, **env)

    def test_successful_runs_end_with_status_0_and_remove_the_scratch_directory(self):
        self.assertSucceeds(self.compare(["--kernels", "good", "--quiet"]), r"\ngood +1 copy +")

    def test_a_failed_run_fails_after_the_table(self):
        for kernels, counts, cause in (("crash", "2 of 2", "killed by SIGSEGV"),
                                       ("good,badparam", "2 of 4", "ERROR: unknown kernel parameter."),
                                       ("silent", "2 of 2", "exit status 0 and no P: line")):
            with self.subTest(kernels=kernels):
                p = self.compare(["--kernels", kernels, "--quiet"])
                self.assertFailsAfterTable(p, self.HEAD, f"bench/compare: {counts} kernel runs failed")
                self.assertIn(f"failed: {cause}\n", p.stdout)
                self.assertNoScratch()

    def test_csv_holds_a_row_per_round_and_per_median(self):
        out = os.path.join(self.dir, "out.csv")
        self.assertSucceeds(self.compare(["--kernels", "good", "--csv", out, "--quiet"]), r"\ngood +1 copy +")
        with open(out) as f:
            rows = f.read().splitlines()
        # good: 10 MFLUP/s at 13421.773 B per update is 134.218 GB/s, over a probe of 20 GB/s.
        self.assertEqual(rows, [
            "round,kernel,binary,calmora,threads,probe,mflups,bandwidth_gbs,probe_gbs,fraction,min_fraction,"
            "max_fraction",
            f"0,good,0,{self.calmora},1,copy,10.000,134.218,20.000,6.7109,,",
            f"1,good,0,{self.calmora},1,copy,10.000,134.218,20.000,6.7109,,",
            f"median,good,0,{self.calmora},1,copy,10.000,134.218,20.000,6.7109,6.7109,6.7109",
        ])

    def test_bad_arguments_give_a_usage_error_before_any_run(self):
        cases = self.bad_arguments() + [
            (["--probe", "MISSING"], "--probe MISSING: no executable file"),
            (["--rounds", "0"], "--rounds: '0'"),
            (["--mib", "0"], "--mib: '0'"),
            (["--chunk", "0"], "--chunk: '0'"),
            (["--dims", "20x20x20,10x10x10"], "--dims: '20x20x20,10x10x10' is not XxYxZ"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                if os.path.exists(self.log):
                    os.remove(self.log)
                p = self.compare(["--kernels", "good"] + args)
                self.assertUsageError(p, "bench/compare", text)
                self.assertNoScratch()

    def test_without_probe_it_builds_the_projects_probe(self):
        p = subprocess.run([sys.executable, COMPARE, "--calmora", self.calmora, "--kernels", "good", "--quiet"],
                           cwd=self.dir, env=self.env(FAKE_CMAKE="fail"), capture_output=True, text=True,
                           timeout=60)
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertRegex(p.stderr, r"^CMake Error: the fake build fails\n"
                                   r"bench/compare: (configuring preset \S+|building bandwidth-probe of preset "
                                   r"\S+) failed\n$")
        self.assertEqual(self.calls(), ["-list"])


class ProbeTest(unittest.TestCase):
    """The project's bandwidth-probe (path in BANDWIDTH_PROBE) as bench/compare reads it."""

    def setUp(self):
        self.probe = os.environ.get("BANDWIDTH_PROBE")
        if not self.probe:
            self.skipTest("BANDWIDTH_PROBE names no probe")
        self.compare = load_tool("bench_compare", COMPARE)

    def test_its_output_parses_on_small_arrays(self):
        env = dict(os.environ, OMP_NUM_THREADS="2")
        p = subprocess.run([self.probe, "1"], env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stderr, "")
        self.assertEqual(sorted(self.compare.parse_probe_output(p.stdout)), sorted(self.compare.PROBE_KINDS))
        self.assertRegex(p.stdout, r"^# bandwidth-probe: 2 threads, 1 MiB per array, \d+ repetitions; "
                                   r"GB/s = 10\^9 bytes/s on the bus\n")

    def test_a_bad_size_is_refused_with_an_error_line(self):
        for arg in ("0", "x", "-1", "12MiB", "99999999999999999999"):
            with self.subTest(arg=arg):
                p = subprocess.run([self.probe, arg], capture_output=True, text=True, timeout=60)
                self.assertEqual(p.returncode, 1)
                self.assertEqual(p.stdout, "")
                self.assertTrue(p.stderr.startswith("ERROR: the argument is the size of each array"), p.stderr)

    def test_the_parser_names_what_is_wrong(self):
        good = "# x\n  copy 2 3\n  copy-nt 2 3\n  inplace 2 3 4\n"
        self.assertEqual(self.compare.parse_probe_output(good), {"copy": 3.0, "copy-nt": 3.0, "inplace": 3.0})
        for text, error in (("  copy 2 3\n  inplace 2 3\n", "no copy-nt line"),
                            (good.replace("copy-nt 2 3", "copy-nt 2"), "no copy-nt line"),
                            (good.replace("inplace 2 3", "inplace 2 -3"), "inplace median '-3' is not"),
                            (good.replace("copy 2 3", "copy 2 inf"), "copy median 'inf' is not")):
            with self.subTest(text=text):
                with self.assertRaisesRegex(ValueError, re.escape(error)):
                    self.compare.parse_probe_output(text)


if __name__ == "__main__":
    unittest.main()
