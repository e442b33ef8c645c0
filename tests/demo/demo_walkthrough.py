#!/usr/bin/python3
"""The demo as a newcomer runs it.

Starts scripts/demo on a free port in a temporary folder (on the server of the build named by
TVK_DEMO_BUILD_DIR), runs every example call it prints as it is printed, checks that each ends
OK with at least one message, that the export archive passes `unzip -t` and that trace files
appear; then sends Ctrl-C (SIGINT to the demo's process group) and checks that the server and
the database are gone. Whatever fails, the demo and its database are stopped before the end.
"""
import json
import os
import queue
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# PostgreSQL's server programs, as the build found them (scripts/pg-bindir).
PG_BIN = os.environ.get("TVK_PG_BINDIR", "")
# ctest gives the test 300 s; this leaves the stop and the clean-up their time within them.
WALK_SECONDS = 220  # the build is up to date: PostgreSQL, the data, an ASan server's start, the calls
STOP_SECONDS = 20
CALL_SECONDS = 60
DEADLINE = time.monotonic() + WALK_SECONDS


def remaining():
    left = DEADLINE - time.monotonic()
    if left <= 0:
        raise Failure(f"the walk through took more than {WALK_SECONDS} s")
    return left


class Failure(Exception):
    pass


def free_port():
    """A free loopback port for the demo's server, below the ports that Linux gives the other
    tests' outgoing connections (from 32768), so that none takes it before the server binds it, and
    apart from the demo's PostgreSQL (from 25432)."""
    for port in random.sample(range(20000, 25000), 100):
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                pass
    raise Failure("no free port between 20000 and 25000")


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=2).close()
        return True
    except OSError:
        return False


class Demo:
    """scripts/demo in a session of its own, its screen read line by line."""

    def __init__(self, env):
        def default_sigint():
            signal.signal(signal.SIGINT, signal.SIG_DFL)  # a Ctrl-C in a terminal reaches it

        self.process = subprocess.Popen(["scripts/demo"], cwd=ROOT, env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, start_new_session=True,
                                        preexec_fn=default_sigint)
        self.screen = []
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.screen.append(line)
            self.lines.put(line)
        self.lines.put(None)

    def read_until(self, pattern):
        while True:
            try:
                line = self.lines.get(timeout=remaining())
            except queue.Empty:
                raise Failure(f"the demo printed no line matching {pattern!r} in time")
            if line is None:
                raise Failure(f"the demo ended (exit code {self.process.wait()}) before printing {pattern!r}")
            if re.search(pattern, line):
                return line

    def signal(self, sig):
        try:
            os.killpg(self.process.pid, sig)
        except ProcessLookupError:
            pass

    def wait(self, seconds):
        try:
            return self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            return None


def run_call(line, env):
    """One printed call, run by the shell as copied from the screen."""
    seconds = min(CALL_SECONDS, remaining())
    try:
        done = subprocess.run(["bash", "-c", line], cwd=ROOT, env=env, capture_output=True, text=True,
                              timeout=seconds)
    except subprocess.TimeoutExpired:
        return f"no end within {seconds:.0f} s"
    lines = done.stdout.splitlines()
    if done.returncode != 0 or not lines or lines[-1] != "status: OK":
        return f"exit code {done.returncode}, stdout ends {lines[-3:]}, stderr {done.stderr.strip()!r}"
    messages = lines[:-1]
    if not messages:
        return "no message before the status"
    for m in messages:
        json.loads(m)
    return None


def walk_through(work, env, demo):
    demo_dir = os.path.join(work, "demo")
    # Printed once PostgreSQL has started, on the port it took (scripts/pg-start tries the next when
    # one is taken).
    pg_line = demo.read_until(r"== PostgreSQL runs on 127\.0\.0\.1:\d+")
    while not demo.read_until(r"").startswith("== the server listens"):
        pass
    pg_port = int(re.search(r":(\d+)", pg_line).group(1))
    pg_data = re.search(r"\(data in (\S+)\)", pg_line).group(1)
    calls = []
    while True:
        line = demo.read_until(r"")
        if line.startswith("Ctrl-C"):
            break
        if line.startswith("  scripts/call "):
            calls.append(line.strip())
    if len(calls) < 6:
        raise Failure(f"the demo printed {len(calls)} calls, expected at least six")
    port = int(env["TVK_DEMO_PORT"])
    while not listening(port):
        if demo.process.poll() is not None:
            raise Failure(f"the demo ended (exit code {demo.process.returncode}) before its server listened")
        remaining()
        time.sleep(0.2)

    faults = [f"{c}\n    {fault}" for c in calls if (fault := run_call(c, env))]
    if faults:
        raise Failure("calls that failed:\n  " + "\n  ".join(faults))
    archive = os.path.join(demo_dir, "export.zip")
    test = subprocess.run(["unzip", "-t", archive], capture_output=True, text=True)
    if test.returncode != 0:
        raise Failure(f"unzip -t {archive}: {test.stdout}{test.stderr}")

    traces = os.path.join(demo_dir, "traces")
    while not any(n.endswith(".json") for n in os.listdir(traces)):  # spans leave in batches, every 5 s
        if remaining() < 1:
            raise Failure(f"no trace file in {traces}")
        time.sleep(0.5)

    demo.signal(signal.SIGINT)
    code = demo.wait(STOP_SECONDS)
    if code is None:
        raise Failure(f"the demo still runs {STOP_SECONDS} s after Ctrl-C")
    gone = {"server": not listening(port), "database": not listening(pg_port) and not os.path.exists(pg_data)}
    left = [what for what, ok in gone.items() if not ok]
    if left:
        raise Failure("still there after Ctrl-C: " + ", ".join(left))
    return len(calls), pg_data


def stop_left_cluster(screen):
    """The last resort when the demo could not clean up: its cluster, named on its screen."""
    for line in screen:
        m = re.search(r"\(data in (\S+)\)", line)
        if m and os.path.exists(os.path.join(m.group(1), "db", "postmaster.pid")):
            as_pg = ["runuser", "-u", "postgres", "--"] if os.getuid() == 0 else []
            subprocess.run(as_pg + [f"{PG_BIN}/pg_ctl", "-D", os.path.join(m.group(1), "db"), "-m", "immediate",
                                    "-w", "stop"], cwd="/tmp", capture_output=True)
            shutil.rmtree(m.group(1), ignore_errors=True)


def main():
    if not os.environ.get("TVK_DEMO_BUILD_DIR"):
        print("TVK_DEMO_BUILD_DIR must name the build directory with the server", file=sys.stderr)
        return 2
    if not PG_BIN:
        print("TVK_PG_BINDIR must name the folder of PostgreSQL's server programs", file=sys.stderr)
        return 2
    work = tempfile.mkdtemp(prefix="tvk-demo-test.")
    env = dict(os.environ)
    env.update({
        "TVK_DEMO_DIR": os.path.join(work, "demo"),
        "TVK_DEMO_PORT": str(free_port()),
        "XDG_CACHE_HOME": os.path.join(work, "cache"),  # scripts/call compiles the protocol afresh
    })
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0")
    env.setdefault("LSAN_OPTIONS", f"suppressions={ROOT}/scripts/lsan.supp:print_suppressions=0")
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")
    started = time.monotonic()
    demo = Demo(env)
    try:
        count, _ = walk_through(work, env, demo)
        print(f"ok: {count} calls, export archive sound, traces written, Ctrl-C cleaned up "
              f"({time.monotonic() - started:.1f} s)")
        return 0
    except Failure as e:
        print(f"FAILED: {e}\n--- the demo's screen:\n{''.join(demo.screen)}", file=sys.stderr)
        return 1
    finally:
        if demo.process.poll() is None:
            demo.signal(signal.SIGTERM)
            if demo.wait(STOP_SECONDS) is None:
                demo.signal(signal.SIGKILL)
                demo.wait(5)
        stop_left_cluster(demo.screen)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
