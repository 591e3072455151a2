"""What bench/run and bench/compare share: the stop signals, the children and scratch directories
that a stop ends and removes, standard output, the CSV and the progress line, the options both
take, and calmora's build, kernel list, limits and runs.

Importing this module takes over the stop signals and holds them back until run_main: a signal
that arrives while the tools load is counted and ends them there. A signal that was ignored at
start (nohup's SIGHUP, a background job's SIGINT) stays ignored.
"""
import os
import signal
import sys

STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)

# Children (each the leader of its own process group) and scratch directories that the clean-up
# of a stopped tool must end and remove; signals that arrived while their handling was deferred.
_children = set()
_scratch = set()
_pending = []
_defer_depth = 1  # held until run_main
_handing_over = 0  # SignalsDeferred sections: a Ctrl-Z waits for their end, as a stop does
_suspend_pending = False


class Stopped(BaseException):
    """A stop signal arrived: the tool cleans up and ends with status 128 + the signal number."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def _stop(signum):
    """Raises Stopped; from then on signals only count, so that the clean-up runs to its end."""
    global _defer_depth
    _defer_depth += 1
    raise Stopped(signum)


def _on_signal(signum, frame):
    _pending.append(signum)
    if not _defer_depth:
        _stop(signum)


def _signal_groups(sig):
    for p in list(_children):
        try:
            os.killpg(p.pid, sig)
        except (ProcessLookupError, PermissionError):
            pass


def _suspend():
    """Ctrl-Z: stops the children's process groups (SIGSTOP: they are orphaned groups, which
    ignore SIGTSTP), then the tool itself; on SIGCONT resumes them."""
    global _suspend_pending
    _suspend_pending = False
    _signal_groups(signal.SIGSTOP)
    signal.signal(signal.SIGTSTP, signal.SIG_DFL)
    try:
        os.kill(os.getpid(), signal.SIGTSTP)
    finally:  # also when a stop signal that came meanwhile raises here
        signal.signal(signal.SIGTSTP, _on_suspend)
        _signal_groups(signal.SIGCONT)


def _on_suspend(signum, frame):
    global _suspend_pending
    if _handing_over:
        _suspend_pending = True
    else:
        _suspend()


_HELD = [s for s in STOP_SIGNALS if signal.getsignal(s) is not signal.SIG_IGN]
for _s in _HELD:
    signal.signal(_s, _on_signal)
if signal.getsignal(signal.SIGTSTP) is not signal.SIG_IGN:
    signal.signal(signal.SIGTSTP, _on_suspend)

import argparse  # noqa: E402  (after the handlers: loading takes a while)
import csv  # noqa: E402
import io  # noqa: E402
import json  # noqa: E402
import math  # noqa: E402
import re  # noqa: E402
import shutil  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The report lines the tools read: (how the line begins, the figure on it, its name in a message).
REPORT = {
    "perf": (re.compile(r"^P:"), re.compile(r"^P:\s+(\S+) MFLUP/s"), "P:"),
    "volume": (re.compile(r"^#\s+MEM data vol\.:"), re.compile(r"^#\s+MEM data vol\.:\s+(\S+) GByte"),
               "MEM data vol."),
    "fluid": (re.compile(r"^#\s+nodes fluid:"), re.compile(r"^#\s+nodes fluid:\s+(\d+)"), "nodes fluid"),
    "iterations": (re.compile(r"^#\s+iterations:"), re.compile(r"^#\s+iterations:\s+(\d+)"), "iterations"),
}
ANSI_ESCAPE = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")
LATTICE = re.compile(r"([0-9]+)x([0-9]+)x([0-9]+)")
STOP_GRACE = 3.0  # seconds a stopped child's process group gets between SIGTERM and SIGKILL
MAX_COUNT = 2**31 - 1  # calmora's sizes and counts are 32-bit
MAX_PDFS = 2**31  # calmora refuses a lattice of more PDFs (19 a node)
DEFAULT_GEOMETRY = "channel"


class ToolError(Exception):
    """A failure that ends the tool with a one-line message and status 1."""


class OutputLost(Exception):
    """Writing standard output failed: the tool ends with status 1."""


class SignalsDeferred:
    """Holds the stop signals and Ctrl-Z back while a child or a scratch directory changes hands,
    or a CSV row is written; a signal that arrived meanwhile takes effect on leaving."""

    def __enter__(self):
        global _defer_depth, _handing_over
        _defer_depth += 1
        _handing_over += 1

    def __exit__(self, kind, value, trace):
        global _defer_depth, _handing_over
        _defer_depth -= 1
        _handing_over -= 1
        if _handing_over == 0 and _suspend_pending:
            _suspend()
        if _defer_depth == 0 and _pending and kind is None:
            _stop(_pending[0])


def signal_name(signum):
    try:
        return signal.Signals(signum).name
    except ValueError:
        return f"signal {signum}"


def start_child(args, **kwargs):
    """Starts args in a session and so a process group of its own (a build's compilers with it), so
    that a stop ends the whole group; standard input is /dev/null."""
    with SignalsDeferred():
        try:
            p = subprocess.Popen(args, start_new_session=True, stdin=subprocess.DEVNULL, **kwargs)
        except OSError as e:
            raise ToolError(f"{args[0]}: {e.strerror}") from None
        _children.add(p)
    return p


def run_child(args, **kwargs):
    """Runs args to its end and returns its status and output, decoded (undecodable bytes replaced);
    meanwhile the progress line on a terminal is redrawn every second."""
    p = start_child(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, encoding="utf-8", errors="replace",
                    **kwargs)
    while True:
        try:
            out, err = p.communicate(timeout=PROGRESS.interval)
            break
        except subprocess.TimeoutExpired:
            PROGRESS.redraw()
    # A signal's exception raised inside Popen.__del__ would be lost: the object goes here.
    with SignalsDeferred():
        _children.discard(p)
        status = p.returncode
        del p
    return subprocess.CompletedProcess(args, status, out, err)


def _group_alive(pgid):
    try:
        os.killpg(pgid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def stop_children():
    """Sends SIGTERM to every running child's process group, SIGKILL to what is left of it after
    STOP_GRACE seconds, and reaps the children."""
    _signal_groups(signal.SIGTERM)
    deadline = time.monotonic() + STOP_GRACE
    for p in list(_children):
        try:
            p.wait(timeout=max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            pass
        while _group_alive(p.pid) and time.monotonic() < deadline:
            time.sleep(0.02)
        if p.returncode is None or _group_alive(p.pid):
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
        p.wait()
    _children.clear()


def make_scratch():
    with SignalsDeferred():
        try:
            path = tempfile.mkdtemp(prefix="calmora-bench-")
        except OSError as e:
            raise ToolError(f"creating a scratch directory in {tempfile.gettempdir()} failed: {e.strerror}") from None
        _scratch.add(path)
    return path


def remove_scratch(path):
    with SignalsDeferred():
        shutil.rmtree(path, ignore_errors=True)
        _scratch.discard(path)


class Progress:
    """Progress of the runs on standard error: on a terminal redrawn in place, cut to its width,
    when a run starts and every second during it; otherwise one line per finished combination;
    off with --quiet."""

    def __init__(self, prog, total, quiet):
        self.prog, self.total, self.done = prog, total, 0
        self.enabled = not quiet and sys.stderr is not None
        self.tty = self.enabled and sys.stderr.isatty()
        self.interval = 1.0 if self.tty else None  # seconds between redraws during a run
        self.start = time.monotonic()
        self.shown = False
        self.running = None  # what runs now

    @staticmethod
    def clock(seconds):
        seconds = int(round(seconds))
        return "%d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)

    def text(self, k, what=""):
        elapsed = time.monotonic() - self.start
        line = f"{self.prog}: run {k} of {self.total}{what}, {self.clock(elapsed)} elapsed"
        if self.done:
            line += f", about {self.clock(elapsed / self.done * (self.total - self.done))} left"
        return line

    def _write(self, text):
        try:
            sys.stderr.write(text)
            sys.stderr.flush()
        except OSError:
            self.enabled = self.tty = self.shown = False
            self.interval = None

    @staticmethod
    def width():
        try:
            columns = os.get_terminal_size(sys.stderr.fileno()).columns
        except (OSError, ValueError):
            columns = 0
        return columns if columns > 0 else 80

    def starting(self, what):
        """A run begins: shown on a terminal only."""
        self.running = what
        self.redraw()

    def redraw(self):
        if self.tty and self.running is not None:
            # One column short of the width: a line that fills it would wrap on some terminals.
            self._write("\r\x1b[K" + self.text(self.done + 1, f" ({self.running})")[:self.width() - 1])
            self.shown = True

    def finished(self, runs=1, skipped=0, combination=True):
        """runs finished (skipped of them will not run); a finished combination gets a line."""
        self.running = None
        self.done += runs - skipped
        self.total -= skipped
        if self.enabled and not self.tty and combination:
            self._write(self.text(self.done, " done") + "\n")

    def clear(self):
        if self.shown:
            self._write("\r\x1b[K")
            self.shown = False


PROGRESS = Progress("", 0, True)


def _write_all(fd, data):
    while data:
        data = data[os.write(fd, data):]


def out(line=""):
    """Writes one line to standard output at once; a failed write ends the tool (OutputLost). A
    stop signal interrupts a write that blocks: a stop never waits for the reader."""
    PROGRESS.clear()
    try:
        _write_all(1, (line + "\n").encode(errors="surrogateescape"))
    except OSError as e:
        raise OutputLost(e.strerror or str(e)) from None


def note(line):
    """Writes one line to standard error, as far as it can be written."""
    PROGRESS.clear()
    if sys.stderr is not None:
        try:
            print(line, file=sys.stderr, flush=True)
        except OSError:
            pass


def check_csv_path(ap, path):
    """A usage error unless path can be opened for writing: checked before anything runs, while
    the file itself is opened (and emptied) only when the measurements begin."""
    if path is None or path == "-":
        return
    try:
        if os.path.isdir(path):
            raise IsADirectoryError(21, os.strerror(21))
        where = path if os.path.exists(path) else (os.path.dirname(path) or os.curdir)
        os.stat(where)  # a missing directory: its error
        if not os.path.isdir(where) and where != path:
            raise NotADirectoryError(20, os.strerror(20))
        if not os.access(where, os.W_OK):
            raise PermissionError(13, os.strerror(13))
    except OSError as e:
        ap.error(f"--csv {path}: {e.strerror}")


class CsvOut:
    """CSV rows to a file or ('-') standard output, each written whole when it is complete; a
    failed write cuts the file back to its last complete row."""

    def __init__(self, ap, path, header):
        self.path = path
        self.fd = None
        self.size = 0
        if path != "-":
            try:
                self.fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o666)
            except OSError as e:
                ap.error(f"--csv {path}: {e.strerror}")
        self.row(header)

    def row(self, values):
        text = io.StringIO()
        csv.writer(text, lineterminator="\n").writerow(values)
        if self.fd is None:
            out(text.getvalue()[:-1])
            return
        data = text.getvalue().encode(errors="surrogateescape")
        with SignalsDeferred():
            try:
                _write_all(self.fd, data)
            except OSError as e:
                try:
                    os.ftruncate(self.fd, self.size)
                except OSError:
                    pass
                raise ToolError(f"writing {self.path} failed: {e.strerror}") from None
            self.size += len(data)

    def close(self):
        if self.fd is not None:
            fd, self.fd = self.fd, None
            try:
                os.close(fd)
            except OSError as e:
                raise ToolError(f"writing {self.path} failed: {e.strerror}") from None


class ArgumentParser(argparse.ArgumentParser):
    """argparse's parser, whose -h text on standard output fails like every other line there
    (argparse itself drops a failed write)."""

    def _print_message(self, message, file=None):
        if message and file is sys.stdout:
            out(message.rstrip("\n"))
        else:
            super()._print_message(message, file)


def run_main(prog, main):
    """Releases the stop signals and runs main; ends every way in one line on standard error: a
    ToolError, a failed write of standard output or any other error with status 1, a usage error
    with 2, a stop signal with 128 + its number; after stopping the children and removing the
    scratch directories, during which signals are held back."""
    global _defer_depth
    status, message = 0, None
    try:  # a signal during the handling of another end still ends as a stop
        try:
            _defer_depth -= 1
            if _pending:
                _stop(_pending[0])
            if sys.stdout is None:
                raise OutputLost("standard output is closed")
            status = main()
        except SystemExit as e:  # argparse: usage errors (2) and -h (0)
            status = e.code if isinstance(e.code, int) else 1
        except ToolError as e:
            status, message = 1, str(e)
        except OutputLost as e:
            status, message = 1, f"writing standard output failed: {e}" if sys.stdout else str(e)
        except Exception as e:
            status, message = 1, " ".join(f"unexpected error: {type(e).__name__}: {e}".split())
        _defer_depth += 1  # from here on, signals only count
    except Stopped as e:
        status, message = 128 + e.signum, f"stopped by {signal_name(e.signum)}"
    stop_children()
    for path in list(_scratch):
        remove_scratch(path)
    if _pending and status < 128:
        status, message = 128 + _pending[0], f"stopped by {signal_name(_pending[0])}"
    if message:
        note(f"{prog}: {message}")
    PROGRESS.clear()
    # The interpreter's exit would restore the default actions: a late signal would then end the
    # tool by itself, with another status than the one reported.
    for s in _HELD:
        signal.signal(s, signal.SIG_IGN)
    return status


def failure_text(p):
    """Why a run failed: the signal that killed it, else its first "ERROR" line (either stream,
    colour codes stripped), else the last line of its standard error, else its exit status."""
    if p.returncode < 0:
        return f"killed by {signal_name(-p.returncode)}"
    streams = [ANSI_ESCAPE.sub("", s or "").splitlines() for s in (p.stdout, p.stderr)]
    for lines in streams:
        for line in lines:
            if line.strip().startswith("ERROR"):
                return line.strip()
    last = [l.strip() for l in streams[1] if l.strip()]
    return last[-1] if last else f"exit status {p.returncode}"


def positive_int(text):
    """argparse type: a whole number from 1 to 2^31 - 1."""
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number >= 1")
    if value > MAX_COUNT:
        raise argparse.ArgumentTypeError(f"{text!r} is above 2^31 - 1")
    return value


def positive_ints(text):
    """argparse type: comma-separated whole numbers from 1 to 2^31 - 1."""
    return [positive_int(t) for t in text.split(",")]


def lattice_size(text):
    """argparse type: XxYxZ with whole numbers from 1 to 2^31 - 1, of at most 2^31 PDFs."""
    m = LATTICE.fullmatch(text)
    if not m or min(int(g) for g in m.groups()) < 1:
        raise argparse.ArgumentTypeError(f"{text!r} is not XxYxZ with whole numbers >= 1")
    for g in m.groups():
        if int(g) > MAX_COUNT:
            raise argparse.ArgumentTypeError(f"{text!r}: {int(g)} is above 2^31 - 1")
    pdfs = 19 * math.prod(int(g) for g in m.groups())
    if pdfs > MAX_PDFS:
        raise argparse.ArgumentTypeError(f"{text!r}: {pdfs} PDFs (19 per node) exceed calmora's limit of 2^31")
    return text


def lattice_sizes(text):
    """argparse type: comma-separated lattice sizes XxYxZ."""
    return [lattice_size(t) for t in text.split(",")]


def add_shared_options(ap, kernels_default, csv_help):
    """The options both tools take."""
    ap.add_argument("--kernels", help=f"comma-separated kernel names (default: every kernel of {kernels_default})")
    ap.add_argument("--threads", type=positive_ints,
                    help="comma-separated thread counts (default: 1 and all allowed CPUs)")
    ap.add_argument("--geometry", default=DEFAULT_GEOMETRY, help=f"geometry (default {DEFAULT_GEOMETRY})")
    ap.add_argument("--iterations", type=positive_int, default=10, help="time steps per run (default 10)")
    ap.add_argument("--kernel-args", default="", help="kernel parameters passed after '--' (one string)")
    ap.add_argument("--csv", help=csv_help)
    ap.add_argument("--quiet", action="store_true", help="no progress on standard error")


def thread_counts(ap, requested, cpus):
    """The --threads values (default 1 and all allowed CPUs); more than the allowed CPUs is a usage error."""
    threads = requested or sorted({1, len(cpus)})
    for t in threads:
        if t > len(cpus):
            ap.error(f"--threads: {t} threads requested, but only {len(cpus)} CPUs are allowed")
    return threads


def executable(ap, option, path):
    """The absolute path of an executable file given with option, else a usage error."""
    found = shutil.which(path if os.sep in path else os.path.join(os.curdir, path))
    if found is None:
        ap.error(f"{option} {path}: no executable file")
    return os.path.abspath(found)


def presets():
    """The configure presets of CMakePresets.json that can be built."""
    try:
        with open(os.path.join(ROOT, "CMakePresets.json")) as f:
            return [p["name"] for p in json.load(f)["configurePresets"] if not p.get("hidden")]
    except (OSError, ValueError, KeyError) as e:
        raise ToolError(f"reading {os.path.join(ROOT, 'CMakePresets.json')} failed: {e}") from None


def check_preset(ap, preset):
    """The --preset value, or the fastest preset this processor runs; an unknown one is a usage error."""
    if preset is None:
        return default_preset()
    known = presets()
    if preset not in known:
        ap.error(f"--preset {preset}: no such preset (presets: {', '.join(known)})")
    return preset


def cpu_flags():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("flags"):
                    return set(line.split(":", 1)[1].split())
    except OSError:
        pass
    return set()


def default_preset():
    flags = cpu_flags()
    if "avx512f" in flags:
        return "avx512"
    if "avx2" in flags and "fma" in flags:
        return "avx2"
    return "avx"


def build_step(args, failure):
    """Runs a configure or build command; its standard error is shown only when it fails, before
    the ToolError with failure, so that a stopped build adds nothing to the tool's one line."""
    p = run_child(args, cwd=ROOT)
    if p.returncode != 0:
        for line in p.stderr.splitlines():
            note(line)
        raise ToolError(failure)


def ensure_binary(preset, target="calmora"):
    """Configures the preset if needed and builds only its target; returns the program's path."""
    build = os.path.join(ROOT, "build", preset)
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        build_step(["cmake", "--preset", preset], f"configuring preset {preset} failed")
    jobs = min(8, os.cpu_count() or 4)
    build_step(["cmake", "--build", build, "--target", target, "-j", str(jobs)],
               f"building {target} of preset {preset} failed")
    return os.path.join(build, target)


def list_kernels(binary):
    p = run_child([binary, "-list"])
    lines = p.stdout.splitlines()
    if p.returncode != 0 or "Available kernels to benchmark:" not in lines:
        raise ToolError(f"{binary} -list failed: {failure_text(p)}")
    start = lines.index("Available kernels to benchmark:") + 1
    return [l.strip() for l in lines[start:] if l.startswith("   ")]


def check_kernels(ap, requested, binaries):
    """The --kernels names (default: every kernel of the first binary); a name that no binary's
    -list holds (in any case, as calmora looks names up) is a usage error."""
    listed = [list_kernels(b) for b in binaries]
    if requested is None:
        return listed[0]
    known = {k.lower() for names in listed for k in names}
    names = requested.split(",")
    unknown = [n for n in names if n.lower() not in known]
    if unknown:
        where = binaries[0] if len(binaries) == 1 else "any of the binaries"
        ap.error(f"--kernels: {', '.join(repr(n) for n in unknown)} not among the kernels of {where} (-list)")
    return names


def check_run(ap, a, binary, kernel, dims, threads, cpus):
    """With --geometry or --kernel-args given, one run of one iteration of the first kernel on the
    smallest lattice before any measurement: an ERROR line of calmora there is a usage error."""
    given = []
    if a.geometry != DEFAULT_GEOMETRY:
        given.append(f"--geometry {a.geometry}")
    if a.kernel_args.split():
        given.append(f"--kernel-args {a.kernel_args!r}")
    if not given:
        return
    res, failure = run_once(binary, kernel, dims, a.geometry, threads, cpus, 1, a.kernel_args.split())
    if res is None and failure.startswith("ERROR"):
        ap.error(f"{', '.join(given)}: refused by calmora ({kernel} {dims}): {failure}")


def smallest(dims_list):
    """The lattice of the fewest nodes."""
    return min(dims_list, key=lambda d: math.prod(int(g) for g in LATTICE.fullmatch(d).groups()))


def read_report(text):
    """The figures of calmora's report by key of REPORT; ValueError names a line that cannot be read."""
    found = {}
    for line in text.splitlines():
        for key, (start, figure, name) in REPORT.items():
            if key in found or not start.match(line):
                continue
            m = figure.match(line)
            try:
                value = float(m.group(1)) if m else math.nan
            except ValueError:
                value = math.nan
            if not math.isfinite(value):
                raise ValueError(f"unreadable {name} line: {line.strip()}")
            found[key] = value
    return found


def run_once(binary, kernel, dims, geometry, threads, cpus, iterations, kernel_args):
    """One pinned run in a scratch directory.

    Returns ((MFLUP/s, loop balance, uncertainty of the balance), None) or (None, error)."""
    args = [binary, "-kernel", kernel, "-dims", dims, "-geometry", geometry, "-t", str(threads),
            "-iterations", str(iterations), "-pin", ",".join(str(c) for c in cpus[:threads])]
    if kernel_args:
        args += ["--"] + kernel_args
    scratch = make_scratch()
    # A stop during the run leaves the directory to the clean-up, which ends the run first.
    p = run_child(args, cwd=scratch)
    remove_scratch(scratch)
    if p.returncode != 0:
        return None, failure_text(p)
    try:
        found = read_report(p.stdout)
    except ValueError as e:
        return None, str(e)
    if "perf" not in found:
        return None, "exit status 0 and no P: line"
    # The report gives the data volume in GiB with two decimals; the loop balance follows from it,
    # to within half a unit of the last decimal.
    updates = found.get("fluid", 0) * found.get("iterations", 0)
    if updates <= 0 or "volume" not in found:
        return (found["perf"], float("nan"), 0.0), None
    return (found["perf"], found["volume"] * 2**30 / updates, 0.005 * 2**30 / updates), None
