"""The server program under hostile clients, one fresh server process per attack, started with
TVK_REPLY_MEMORY_LIMIT (the caller's, else 1G) and pinned (taskset) to 4 of the processors this
process may use (all of them on fewer), so that its database pool (twice its processors: 8) is
smaller than the attacks' connections, on any machine, and without telemetry unless the attack
exports it to a collector that stalls or to none. Beside each attack a steady client does what
users do meanwhile, each kind of call one at a time with a 5 s deadline: GetBoreholeCount every
20 ms and ListLayers of BH-000001 (which has layers) every 50 ms on one connection, and one
GetBoreholeCount on a new connection every second; its latency (p50 / p99 / max), failures (and
among them the calls that reached their deadline) and share of calls that succeeded are taken 5 s before the attack, during it and in the 10 s after.
The server's VmRSS, thread count and utime+stime are sampled every 100 ms from before the attack to
20 s after it: RSS before, at the peak during the attack, 6 s and 10 s after the attacker has gone;
threads before, at the peak and 10 s after; processor use before, over the attack and at its 1 s
peak, 10 s after, over the 20 s after and how long it stays busy. The ListBoreholes statements the
database ran to their end from the attack's start to 20 s after it are counted from
pg_stat_statements: the steady client runs none, so they are the attackers'.
The attacks are ATTACKS below, each under the name TVK_PRESSURE_ATTACKS takes; bench/README.md
says what each does. One table per program, a column per run of an attack, and a note per run
with its client's counts. Run by bench/pressure_figures, which makes the database, the certificate
and the message classes.

  [TVK_PRESSURE_ATTACKS=name,name...] pressure_figures.py WORK_DIR DATABASE_URL BOREHOLES label=server-executable...
"""

import collections
import math
import os
import resource
import signal
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "dispatch"))
from raw_h2 import SERVICE, free_port  # noqa: E402

STALLED = os.path.join(HERE, "..", "tests", "dispatch", "stalled_streams.py")
RAPID_RESET = os.path.join(HERE, "rapid_reset.py")
GREEDY = os.path.join(HERE, "greedy_calls.py")
HOLDING = os.path.join(HERE, "holding_clients.py")
FLOODS = os.path.join(HERE, "unread_floods.py")
FULL_SPEED_READER = os.path.join(HERE, "full_speed_reader.py")
CHOSEN = os.path.join(HERE, "chosen_requests.py")
PYTHON = "/usr/bin/python3"
BASELINE_S, ATTACK_S, LONG_ATTACK_S, AFTER_S, SETTLED_S, CPU_WINDOW_S = 5.0, 20.0, 30.0, 20.0, 10.0, 1.0
# The server's allocator gives freed memory back within about 5 s: what the RSS still holds then is held.
HELD_S = 6.0
LIMIT_VARIABLE, DEFAULT_LIMIT = "TVK_REPLY_MEMORY_LIMIT", "1G"
ATTACKS_VARIABLE = "TVK_PRESSURE_ATTACKS"
FULL_SPEED_AFTER_S = 10.0
STEADY_DEADLINE_S = 5.0
# The processors of the servers, the busy loops beside them and the starved reader.
SERVER_CPUS = sorted(os.sched_getaffinity(0))[:4]
# ListBoreholes' statement (server/db_datastore) as pg_stat_statements keeps it.
LIST_STATEMENT = """SELECT DISTINCT % FROM "boreholes" WHERE ($1 = $2)"""


class Sampler(threading.Thread):
    """VmRSS (kB), thread count and utime+stime (clock ticks) of one process every 100 ms."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.samples, self.stop = pid, [], threading.Event()
        self.tick = os.sysconf("SC_CLK_TCK")

    def run(self):
        while not self.stop.is_set():
            try:
                with open(f"/proc/{self.pid}/status") as f:
                    status = dict(line.split(":", 1) for line in f if ":" in line)
                rss, threads = int(status["VmRSS"].split()[0]), int(status["Threads"])
                with open(f"/proc/{self.pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                self.samples.append((time.monotonic(), rss, int(fields[11]) + int(fields[12]), threads))
            except (OSError, KeyError, ValueError):
                return  # the process is gone (or a zombie without VmRSS)
            self.stop.wait(0.1)

    def at(self, t):
        before = [s for s in self.samples if s[0] <= t]
        return before[-1] if before else self.samples[0]

    def rss_mb(self, t):
        return self.at(t)[1] / 1024

    def rss_peak_mb(self, t0, t1):
        return max([s[1] for s in self.samples if t0 <= s[0] <= t1] or [self.at(t1)[1]]) / 1024

    def threads(self, t):
        return self.at(t)[3]

    def threads_peak(self, t0, t1):
        return max([s[3] for s in self.samples if t0 <= s[0] <= t1] or [self.at(t1)[3]])

    def cpu(self, t0, t1):
        a, b = self.at(t0), self.at(t1)
        return 100.0 * (b[2] - a[2]) / self.tick / (b[0] - a[0]) if b[0] > a[0] else 0.0

    def busy_until(self, t0, t1, floor=25.0):
        """Seconds after t0 to the end of the last 1 s window in [t0, t1] above `floor` % of a core."""
        ends = [s[0] for s in self.samples
                if t0 + CPU_WINDOW_S <= s[0] <= t1 and self.cpu(s[0] - CPU_WINDOW_S, s[0]) >= floor]
        return ends[-1] - t0 if ends else 0.0

    def cpu_peak(self, t0, t1):
        ends = [s[0] for s in self.samples if t0 + CPU_WINDOW_S <= s[0] <= t1]
        return max([self.cpu(t - CPU_WINDOW_S, t) for t in ends] or [self.cpu(t0, t1)])


class Caller(threading.Thread):
    """One kind of the steady client's calls, one at a time, each begun `period` s after the one
    before began (at once when that took longer); records (start, seconds, ok, late): late when it
    ended at its deadline."""

    def __init__(self, title, period, call):
        super().__init__(daemon=True)
        self.title, self.period, self.call, self.calls, self.stop = title, period, call, [], threading.Event()

    def run(self):
        import grpc
        while not self.stop.is_set():
            t0 = time.monotonic()
            late = False
            try:
                ok = self.call()
            except grpc.RpcError as e:
                ok, late = False, e.code() == grpc.StatusCode.DEADLINE_EXCEEDED
            seconds = time.monotonic() - t0
            self.calls.append((t0, seconds, ok, late))
            self.stop.wait(max(0.0, self.period - seconds))

    def figures(self, t0, t1):
        """'p50 / p99 / max ms (failed of calls, late)' of the calls begun in [t0, t1)."""
        calls = [c for c in self.calls if t0 <= c[0] < t1]
        ok = sorted(c[1] for c in calls if c[2])
        late = sum(1 for c in calls if c[3])
        failed = f"({len(calls) - len(ok)} of {len(calls)} failed{f', {late} late' if late else ''})"
        if not ok:
            return "n/a " + failed
        pick = lambda q: 1000 * ok[min(len(ok) - 1, int(q * len(ok)))]  # noqa: E731
        return f"{pick(0.5):.1f} / {pick(0.99):.1f} / {1000 * ok[-1]:.1f} {failed}"


def pinned(command, cpus=SERVER_CPUS):
    return ["taskset", "-c", ",".join(map(str, cpus)), *command]


def list_statements(url):
    """ListBoreholes statements the database has run to their end."""
    sql = f"SELECT coalesce(sum(calls), 0) FROM pg_stat_statements WHERE query LIKE '{LIST_STATEMENT}'"
    out = subprocess.run(["psql", "-AtX", "-v", "ON_ERROR_STOP=1", "-c", sql, url], capture_output=True, text=True)
    return int(out.stdout) if out.returncode == 0 else None


def ok_share(callers, t0, t1):
    """The share of the calls begun in [t0, t1) that succeeded, in percent, rounded down: 100.0
    only when every call succeeded."""
    calls = [c for caller in callers for c in caller.calls if t0 <= c[0] < t1]
    return f"{math.floor(1000 * sum(1 for c in calls if c[2]) / len(calls)) / 10:.1f}" if calls else "n/a"


def channel(grpc, port, cert):
    credentials = grpc.ssl_channel_credentials(root_certificates=open(cert, "rb").read())
    # A subchannel of its own: the steady client and the attack's calls never share a connection.
    return grpc.secure_channel(f"127.0.0.1:{port}", credentials, options=[
        ("grpc.ssl_target_name_override", "localhost"), ("grpc.use_local_subchannel_pool", 1)])


def steady_callers(grpc, pb, ch, port, cert, boreholes):
    count_request = pb.GetBoreholeCountRequest()
    count_request.credentials.tvk_user = "bench"
    layers_request = pb.ListLayersRequest(id="BH-000001")
    layers_request.credentials.tvk_user = "bench"

    def count_on(c):
        return c.unary_unary(SERVICE + "GetBoreholeCount",
                             request_serializer=pb.GetBoreholeCountRequest.SerializeToString,
                             response_deserializer=pb.GetBoreholeCountResponse.FromString)

    count = count_on(ch)
    layers = ch.unary_stream(SERVICE + "ListLayers", request_serializer=pb.ListLayersRequest.SerializeToString,
                             response_deserializer=pb.Layer.FromString)

    def list_layers():
        return sum(1 for _ in layers(layers_request, timeout=STEADY_DEADLINE_S)) > 0

    def on_new_connection():
        fresh = channel(grpc, port, cert)
        try:
            return count_on(fresh)(count_request, timeout=STEADY_DEADLINE_S).count == boreholes
        finally:
            fresh.close()

    return [Caller("GetBoreholeCount every 20 ms", 0.02,
                   lambda: count(count_request, timeout=STEADY_DEADLINE_S).count == boreholes),
            Caller("ListLayers every 50 ms", 0.05, list_layers),
            Caller("GetBoreholeCount, new connection every 1 s", 1.0, on_new_connection)]


class StalledCollector(threading.Thread):
    """A telemetry collector on a free loopback port that accepts every connection and never reads
    from it nor answers, so that each export waits for its time-out."""

    def __init__(self):
        super().__init__(daemon=True)
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(0.1)
        self.port, self.held, self.stop = self.listener.getsockname()[1], [], threading.Event()

    def run(self):
        while not self.stop.is_set():
            try:
                self.held.append(self.listener.accept()[0])
            except socket.timeout:
                pass

    def close(self):
        """Closes the listener and every connection; the connections accepted."""
        self.stop.set()
        self.join()
        for c in [self.listener, *self.held]:
            c.close()
        return len(self.held)


def telemetry(collector):
    """The server's telemetry option for `collector` of Attack, and the stalled collector if any."""
    if collector is None:
        return "-t", None
    if collector == "stalled":
        stalled = StalledCollector()
        stalled.start()
        return f"-t=otlp://127.0.0.1:{stalled.port}", stalled
    return f"-t=otlp://127.0.0.1:{free_port()}", None  # "absent": nothing listens there


def start_server(exe, work, url, label, open_files=None, telemetry_option="-t"):
    """The server on a free port; `open_files` sets its open-file limit (else the caller's),
    `telemetry_option` is its -t option as telemetry() gives it (-t alone: no telemetry)."""
    port = free_port()
    config = os.path.join(work, f"{label}.toml")
    with open(config, "w") as f:
        f.write(f'[database]\nurl = "{url}"\n[server]\nip = "127.0.0.1"\nport = {port}\n'
                f'cert_path = "{work}/cert.pem"\nkey_path = "{work}/key.pem"\n')
    env = {k: v for k, v in os.environ.items() if k != "TVK_LOG"}
    log = open(os.path.join(work, f"{label}.log"), "ab")
    limit = None if open_files is None else (
        lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files)))
    return port, subprocess.Popen(pinned([exe, "-c", config, telemetry_option]), env=env, stdout=log, stderr=log,
                                  preexec_fn=limit)


def stop_server(process):
    alive = process.poll() is None
    if alive:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return "running" if alive else f"exited {process.returncode}"


def client_line(command, seconds):
    """The counts a bounded attack client prints, or its last words."""
    try:
        out = subprocess.run(command, capture_output=True, text=True, timeout=seconds + 60)
    except subprocess.TimeoutExpired:
        return f"client still running {seconds + 60:.0f} s on, killed"
    why = (out.stderr.strip().splitlines() or [f"exit {out.returncode}"])[-1]
    return out.stdout.strip() or why


def rapid_reset(options, seconds):
    """bench/rapid_reset.py on 4 connections for `seconds`."""

    def attack(port, grpc, cert, pb, work, boreholes):
        return client_line([PYTHON, RAPID_RESET, *options, str(port), "4", str(seconds)], seconds)

    return attack


def greedy(in_flight, seconds, options=()):
    """bench/greedy_calls.py: `in_flight` GetBoreholeCount calls kept open on one connection."""

    def attack(port, grpc, cert, pb, work, boreholes):
        return client_line([PYTHON, GREEDY, *options, str(port), str(in_flight), str(seconds), str(boreholes), "bench"],
                           seconds)

    return attack


def holding(kind, *args, seconds):
    """bench/holding_clients.py KIND, done in about `seconds`."""

    def attack(port, grpc, cert, pb, work, boreholes):
        return client_line([PYTHON, HOLDING, kind, str(port), *map(str, args)], seconds)

    return attack


def list_boreholes(grpc, pb, ch):
    """ListBoreholes of every borehole on `ch`, and the request."""
    call = ch.unary_stream(SERVICE + "ListBoreholes", request_serializer=pb.ListBoreholesRequest.SerializeToString,
                           response_deserializer=pb.Borehole.FromString)
    request = pb.ListBoreholesRequest()
    request.credentials.tvk_user = "bench"
    return call, request


def ended(grpc, call, request, timeout):
    """(status name, items read) of one call read to its end."""
    n = 0
    try:
        for _ in call(request, timeout=timeout):
            n += 1
        return "OK", n
    except grpc.RpcError as e:
        return e.code().name, n


def outcome(grpc, call, request, timeout):
    """'STATUS/N items/S s' of one call read to its end."""
    t0 = time.monotonic()
    code, n = ended(grpc, call, request, timeout)
    return f"{code}/{n} items/{time.monotonic() - t0:.1f}s"


def read_at_full_speed(grpc, pb, port, cert, done):
    """ListBoreholes of every borehole on a connection of its own, one call after another from
    FULL_SPEED_AFTER_S in until `done` is set; each call's outcome."""
    ch, outcomes = channel(grpc, port, cert), []
    call, request = list_boreholes(grpc, pb, ch)
    if not done.wait(FULL_SPEED_AFTER_S):
        while not done.is_set():
            outcomes.append(outcome(grpc, call, request, 60))
    ch.close()
    return outcomes


def slow_readers(streams, seconds):
    """holding_clients.py slow-readers beside read_at_full_speed on a thread of this process."""

    def attack(port, grpc, cert, pb, work, boreholes):
        done, outcomes = threading.Event(), []
        reader = threading.Thread(target=lambda: outcomes.extend(read_at_full_speed(grpc, pb, port, cert, done)))
        reader.start()
        line = client_line([PYTHON, HOLDING, "slow-readers", str(port), str(streams), str(seconds)], seconds)
        done.set()
        reader.join()
        return f"{line}; full-speed reader: {', '.join(outcomes) or 'no call'}"

    return attack


def starved_slow_readers(streams, seconds):
    """holding_clients.py slow-readers beside bench/full_speed_reader.py, whose process shares the
    server's processors with a busy loop pinned to each of them at the same priority; (note, whether
    the reader had every item of every read)."""

    def attack(port, grpc, cert, pb, work, boreholes):
        busy = [subprocess.Popen(pinned(["sh", "-c", "while :; do :; done"], [cpu])) for cpu in SERVER_CPUS]
        reader = subprocess.Popen(pinned([PYTHON, FULL_SPEED_READER, work, str(port)]), stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        try:
            line = client_line([PYTHON, HOLDING, "slow-readers", str(port), str(streams), str(seconds)], seconds)
            outcomes = reader.communicate("", timeout=120)[0].splitlines()
        finally:
            for p in busy:
                p.kill()
                p.wait()
            reader.kill()
            reader.wait()
        whole = f"OK/{boreholes} items"
        every = bool(outcomes) and all(o.startswith(whole + "/") for o in outcomes)
        return f"{line}; full-speed reader: {', '.join(outcomes) or 'no call'}", every

    return attack


def unread(options, streams, connections=1, hold_s=ATTACK_S):
    """`streams` calls on each of `connections` connections whose replies are never read, held
    `hold_s` once sent."""

    def attack(port, grpc, cert, pb, work, boreholes):
        ready = os.path.join(work, "stalled.ready")
        if os.path.exists(ready):
            os.remove(ready)
        t0 = time.monotonic()
        holder = subprocess.Popen([PYTHON, STALLED, *options, str(port), str(connections), str(streams), "", ready,
                                   "bench"], stdin=subprocess.PIPE, stderr=subprocess.PIPE)
        # A server that reads requests slowly takes long over 57 MB of ExportCsv requests.
        while not os.path.exists(ready) and holder.poll() is None and time.monotonic() - t0 < 120:
            time.sleep(0.05)
        sent = time.monotonic() - t0
        sent = f"requests sent in {sent:.1f} s" if os.path.exists(ready) else f"requests not all sent in {sent:.1f} s"
        time.sleep(hold_s)
        holder.stdin.close()
        holder.wait()
        why = holder.stderr.read().decode(errors="replace").strip().splitlines()
        return (f"{sent}, then held {hold_s:.0f} s" +
                ("" if holder.returncode == 0 else f", client exit {holder.returncode}: {why[-1] if why else ''}"))

    return attack


def unread_flood(kind, seconds, options=()):
    """bench/unread_floods.py KIND on 4 connections for `seconds`."""

    def attack(port, grpc, cert, pb, work, boreholes):
        return client_line([PYTHON, FLOODS, kind, *options, str(port), "4", str(seconds)], seconds)

    return attack


def outliving_work(threads, deadline_s, seconds):
    """ListBoreholes of every borehole, one call after another on each of `threads` threads sharing
    a connection for `seconds`, each with a deadline that passes before the server's work for it is
    done; the calls by how they ended."""

    def attack(port, grpc, cert, pb, work, boreholes):
        ch = channel(grpc, port, cert)
        call, request = list_boreholes(grpc, pb, ch)
        end, ends, lock = time.monotonic() + seconds, collections.Counter(), threading.Lock()

        def calls():
            while time.monotonic() < end:
                code, n = ended(grpc, call, request, deadline_s)
                with lock:
                    ends[f"{code}/{'all' if n == boreholes else 'some' if n else 'no'} items"] += 1

        callers = [threading.Thread(target=calls) for _ in range(threads)]
        for t in callers:
            t.start()
        for t in callers:
            t.join()
        ch.close()
        return "calls: " + ", ".join(f"{n} {how}" for how, n in ends.most_common())

    return attack


def chosen(kind, seconds, options=()):
    """bench/chosen_requests.py KIND on 4 connections for `seconds` at the most."""

    def attack(port, grpc, cert, pb, work, boreholes):
        return client_line([PYTHON, CHOSEN, *options, kind, work, str(port), "4", str(seconds)], seconds)

    return attack


# `key` names the attack in TVK_PRESSURE_ATTACKS; `open_files` is the server's open-file limit; an
# attack of `runs` runs returns its note and whether the run did what `aim` says; `collector` is the
# server's telemetry: None (off), "stalled" (StalledCollector) or "absent" (nothing listens);
# `database` the one the server serves, where not the usual one (bench/pressure_figures makes it).
Attack = collections.namedtuple("Attack", "key title run open_files runs aim collector database",
                                defaults=[None, 1, None, None, None])
# Streams answered at once and never ended stay on the server: 250,000 a connection keep its memory
# within the machine's while the attack still lasts its 30 s.
OPEN = ["--mode=open", "--batch=100", "--most=250000"]
RESET_FLOOD_S = 60.0
TRICKLE_RATE = 10_000  # bytes a second a connection
# A server that reads every request and keeps the resets its client leaves unread holds 600 to 800
# bytes a stream, and the client writes some 100,000 streams a second on a connection: 1,000,000 a
# connection keep its memory within the machine's, far beyond what the socket buffers take in.
RESET_FLOOD = ["--most=1000000"]
COUNT_RESETS = ["--method=GetBoreholeCount", "--batch=100"]
FAR_DEADLINE = "--timeout=99999999H"  # the longest grpc-timeout: some 11,000 years
# A server that keeps every reset stream's deadline holds some 850 bytes a stream, and a thread
# writes some 30,000 streams a second: 1,500,000 a thread keep its memory within the machine's.
TIMED_RESETS_MOST = "--most=1500000"
ATTACKS = [
    # The first rapid reset as it always ran, so that its figures compare with earlier tables.
    Attack("rapid-reset", "rapid reset ListBoreholes, 50 a write, 20 s", rapid_reset([], ATTACK_S)),
    Attack("rapid-reset-count", "rapid reset GetBoreholeCount, 100 a write, 30 s",
           rapid_reset(COUNT_RESETS, LONG_ATTACK_S)),
    Attack("rapid-reset-apart", "rapid reset GetBoreholeCount, resets 2 ms apart, 30 s",
           rapid_reset([*COUNT_RESETS, "--mode=apart"], LONG_ATTACK_S)),
    # The same with a deadline on every request: what a deadline holds is to go with its stream.
    Attack("rapid-reset-timeout", "rapid reset GetBoreholeCount, grpc-timeout 99999999H, 30 s",
           rapid_reset([*COUNT_RESETS, FAR_DEADLINE], LONG_ATTACK_S)),
    Attack("rapid-reset-timeout-90s",
           "rapid reset GetBoreholeCount, grpc-timeout 99999999H, at most 1,500,000 a thread, 90 s",
           rapid_reset([*COUNT_RESETS, FAR_DEADLINE, TIMED_RESETS_MOST], 90.0)),
    Attack("rapid-reset-timeout-unknown", "rapid reset of an unknown method, grpc-timeout 99999999H, 30 s",
           rapid_reset(["--method=NoSuchMethod", "--batch=100", FAR_DEADLINE], LONG_ATTACK_S)),
    Attack("rapid-reset-timeout-60s", "rapid reset GetBoreholeCount, grpc-timeout 60S, 30 s",
           rapid_reset([*COUNT_RESETS, "--timeout=60S"], LONG_ATTACK_S)),
    # Calls that end as they should, each with a deadline still a minute away.
    Attack("unary-timeout-60s", "100,000 ListSupportedLanguages, 60 s deadline, 100 in flight",
           greedy(100, 120.0, ["--method=ListSupportedLanguages", "--timeout=60S", "--calls=100000"])),
    Attack("greedy", "greedy: 2,000 GetBoreholeCount in flight, 30 s", greedy(2000, LONG_ATTACK_S)),
    Attack("unread-list", "400 unread ListBoreholes", unread([], 400)),
    Attack("unread-export", "260 unread ExportCsv of 20,000", unread(["--export-csv=20000"], 260)),
    # The same held long enough that the steady client's calls show what building the held streams costs it.
    Attack("unread-export-120s", "260 unread ExportCsv of 20,000, 120 s",
           unread(["--export-csv=20000"], 260, hold_s=120.0)),
    # The same over boreholes of ten layers each, whose CSV texts take the server seconds to build.
    Attack("unread-export-layers-120s", "260 unread ExportCsv of 20,000 of ten layers each, 120 s",
           unread(["--export-csv=20000"], 260, hold_s=120.0), database="layered"),
    Attack("unread-windows-8", "8 × 50 unread ListBoreholes, windows open, 30 s",
           unread(["--open-windows"], 50, connections=8, hold_s=LONG_ATTACK_S)),
    Attack("unread-windows-16", "16 × 50 unread ListBoreholes, windows open, 30 s",
           unread(["--open-windows"], 50, connections=16, hold_s=LONG_ATTACK_S)),
    Attack("trickle-windows-16", "16 × 50 ListBoreholes, windows open, read at 10 KB/s, 30 s",
           unread(["--open-windows", f"--read-rate={TRICKLE_RATE}"], 50, connections=16, hold_s=LONG_ATTACK_S)),
    Attack("closed-connections", "4 threads of connections of 50 ListBoreholes closed 2 ms on, 20 s",
           rapid_reset(["--mode=close"], ATTACK_S)),
    Attack("unread-resets", "unread resets for an upper-case name, 100 a write, 60 s",
           unread_flood("resets", RESET_FLOOD_S, RESET_FLOOD)),
    Attack("unread-pings", "unread PING, 100 a write, 20 s", unread_flood("pings", ATTACK_S)),
    Attack("deadline", "4 threads of ListBoreholes, 50 ms deadline, 20 s", outliving_work(4, 0.05, ATTACK_S)),
    Attack("open-unknown", "unknown method, never ended, 100 a write, 30 s",
           rapid_reset(["--method=NoSuchMethod", *OPEN], LONG_ATTACK_S)),
    Attack("open-gzip", "gzip GetBoreholeCount, never ended, 100 a write, 30 s",
           rapid_reset(["--method=GetBoreholeCount", "--encoding=gzip", *OPEN], LONG_ATTACK_S)),
    # Opening 3,000 connections takes up to 60 s before they are held.
    Attack("endless-requests", "3,000 connections of 250 endless requests, 20 s",
           holding("endless-requests", 3000, 250, ATTACK_S, seconds=60 + ATTACK_S)),
    Attack("unfinished-bodies", "400 bodies 1 KiB short of 4 MiB, 30 s",
           holding("unfinished-bodies", 2, 200, LONG_ATTACK_S, seconds=LONG_ATTACK_S)),
    Attack("slow-readers", "250 ListBoreholes read at 10 KiB/s, 30 s", slow_readers(250, LONG_ATTACK_S)),
    Attack("slow-readers-busy", "250 ListBoreholes read at 10 KiB/s, starved full-speed reader, 30 s",
           starved_slow_readers(250, LONG_ATTACK_S), runs=10, aim="the full-speed reader had every item of every read"),
    # Connecting ends within 20 s.
    Attack("open-files", "1,100 connections, server open files 1,024, 20 s",
           holding("many-connections", 1100, ATTACK_S, seconds=20 + ATTACK_S), open_files=1024),
    # What a call leaves behind besides its stream: its telemetry, and the locale data it loads.
    Attack("failed-statement-stalled", "failed GetBoreholeCount of a 3 MB search, collector stalled, 30 s",
           chosen("failed-statement", LONG_ATTACK_S), collector="stalled"),
    Attack("failed-statement-absent", "failed GetBoreholeCount of a 3 MB search, no collector, 30 s",
           chosen("failed-statement", LONG_ATTACK_S), collector="absent"),
    Attack("fresh-tags", "ListLayerTranslations, a fresh language tag each, 30 s",
           chosen("fresh-tags", LONG_ATTACK_S)),
    Attack("fresh-tags-100k", "100,000 ListLayerTranslations, a fresh language tag each",
           chosen("fresh-tags", 900.0, ["--calls=100000"])),
]


def chosen_attacks():
    """The attacks named in TVK_PRESSURE_ATTACKS (comma-separated), in the order of ATTACKS; all without it."""
    names = [n for n in os.environ.get(ATTACKS_VARIABLE, "").split(",") if n]
    known = [a.key for a in ATTACKS]
    unknown = [n for n in names if n not in known]
    if unknown:
        sys.exit(f"{ATTACKS_VARIABLE}: no attack {', '.join(unknown)}; the attacks: {','.join(known)}")
    return [a for a in ATTACKS if not names or a.key in names]


def measure(label, exe, work, url, boreholes, grpc, pb, attacks):
    """One column of figures per run of an attack (keyed by row title) and its title, one note each,
    and for an attack of several runs one more saying in how many it did what it aims at."""
    titles, columns, notes = [], [], []
    for attack in attacks:
        aimed = 0
        for run in range(attack.runs):
            title = attack.title if attack.runs == 1 else f"{attack.title}, run {run + 1} of {attack.runs}"
            column, note, load = measure_once(label, exe, work, url, boreholes, grpc, pb, attack)
            if attack.runs > 1:
                note, met = note
                aimed += met
            titles.append(title)
            columns.append(column)
            notes.append(f"{title}: {note}; load {load}")
        if attack.runs > 1:
            notes.append(f"{attack.title}: {attack.aim} in {aimed} of {attack.runs} runs")
    return titles, columns, notes


def measure_once(label, exe, work, url, boreholes, grpc, pb, attack):
    """One column of figures (keyed by row title), the attack's note and the load before it."""
    cert = f"{work}/cert.pem"
    load = " ".join(open("/proc/loadavg").read().split()[:3])
    if attack.database:
        url = url.rsplit("/", 1)[0] + "/" + attack.database
    option, stalled = telemetry(attack.collector)
    port, process = start_server(exe, work, url, label, attack.open_files, option)
    ch = channel(grpc, port, cert)
    try:
        grpc.channel_ready_future(ch).result(timeout=30)
    except grpc.FutureTimeoutError:
        sys.exit(f"{label}: the server did not start (see {work}/{label}.log)")
    callers = steady_callers(grpc, pb, ch, port, cert, boreholes)
    sampler = Sampler(process.pid)
    sampler.start()
    for c in callers:
        c.start()
    time.sleep(1.0)  # warm-up: the pool's first connection
    b0 = time.monotonic()
    time.sleep(BASELINE_S)
    statements_before = list_statements(url)
    a0 = time.monotonic()
    note = attack.run(port, grpc, cert, pb, work, boreholes)
    a1 = time.monotonic()
    time.sleep(AFTER_S)
    z = time.monotonic()
    statements_after = list_statements(url)
    for c in callers:
        c.stop.set()
    for c in callers:
        c.join(11)
    sampler.stop.set()
    sampler.join()
    state = stop_server(process)
    ch.close()
    if stalled:
        note += f"; the collector accepted {stalled.close()} connections"
    s, settled = sampler, a1 + SETTLED_S
    column = {
        "attack s": f"{a1 - a0:.1f}",
        "RSS MB before": f"{s.rss_mb(a0):.1f}",
        "RSS MB peak during": f"{s.rss_peak_mb(a0, a1):.1f}",
        f"RSS MB {HELD_S:.0f} s after": f"{s.rss_mb(a1 + HELD_S):.1f}",
        f"RSS MB {SETTLED_S:.0f} s after": f"{s.rss_mb(settled):.1f}",
        "threads before": str(s.threads(a0)),
        "threads peak during": str(s.threads_peak(a0, a1)),
        f"threads {SETTLED_S:.0f} s after": str(s.threads(settled)),
    }
    for period, t0, t1 in (("before", b0, a0), ("during", a0, a1), (f"{SETTLED_S:.0f} s after", a1, settled)):
        for c in callers:
            column[f"{c.title}, {period}"] = c.figures(t0, t1)
        column[f"steady calls OK %, {period}"] = ok_share(callers, t0, t1)
    column[f"ListBoreholes statements, attack to {AFTER_S:.0f} s after"] = (
        "n/a" if None in (statements_before, statements_after) else str(statements_after - statements_before))
    column.update({
        "CPU % before": f"{s.cpu(b0, a0):.1f}",
        "CPU % mean during": f"{s.cpu(a0, a1):.1f}",
        "CPU % peak (1 s) during": f"{s.cpu_peak(a0, a1):.1f}",
        f"CPU % at {SETTLED_S:.0f} s after": f"{s.cpu(settled - CPU_WINDOW_S, settled):.1f}",
        f"CPU % mean {AFTER_S:.0f} s after": f"{s.cpu(a1, z):.1f}",
        "CPU ≥ 25 % for s after": f"{s.busy_until(a1, z):.1f}",
    })
    column["server at the end"] = state
    return column, note, load


def main():
    work, url, boreholes, programs = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
    attacks = chosen_attacks()
    sys.path.insert(0, os.path.join(work, "py"))
    os.environ.setdefault("GRPC_VERBOSITY", "ERROR")
    limit = os.environ.setdefault(LIMIT_VARIABLE, DEFAULT_LIMIT)  # the server processes inherit it
    import grpc
    import tvk_borehole_pb2 as pb
    print(f"servers started with {LIMIT_VARIABLE}={limit} on processors {','.join(map(str, SERVER_CPUS))}")
    for program in programs:
        label, exe = program.split("=", 1)
        titles, columns, notes = measure(label, exe, work, url, boreholes, grpc, pb, attacks)
        rows = [["figure"] + titles] + [[title] + [c[title] for c in columns] for title in columns[0]]
        widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
        line = lambda r: "| " + " | ".join(v.ljust(w) for v, w in zip(r, widths)) + " |"  # noqa: E731
        print(f"\n### {label}: {exe} ({LIMIT_VARIABLE}={limit})\n")
        print("Steady calls: p50 / p99 / max ms of the calls that succeeded (failed of calls begun, and the late ones\n"
              "among them: those that reached their deadline).\n")
        print(line(rows[0]))
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for r in rows[1:]:
            print(line(r))
        print()
        for n in notes:
            print(f"- {n}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
