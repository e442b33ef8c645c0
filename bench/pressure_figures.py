"""The server program under hostile clients, one fresh server process per attack: a steady client
calls GetBoreholeCount one call at a time (every 50 ms at most, 10 s deadline) from before the
attack to 20 s after it, while the server's VmRSS and utime+stime are sampled every 100 ms.
Run by bench/pressure_figures, which makes the database, the certificate and the message classes.

  pressure_figures.py WORK_DIR DATABASE_URL BOREHOLES label=server-executable...
"""

import os
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
STALLED = os.path.join(HERE, "..", "tests", "dispatch", "stalled_streams.py")
RAPID_RESET = os.path.join(HERE, "rapid_reset.py")
PYTHON = "/usr/bin/python3"
SERVICE = "/tvk_borehole.BoreholeService/"
BASELINE_S, ATTACK_S, AFTER_S, CPU_WINDOW_S = 5.0, 20.0, 20.0, 1.0


class Sampler(threading.Thread):
    """VmRSS (kB) and utime+stime (clock ticks) of one process every 100 ms."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.samples, self.stop = pid, [], threading.Event()
        self.tick = os.sysconf("SC_CLK_TCK")

    def run(self):
        while not self.stop.is_set():
            try:
                with open(f"/proc/{self.pid}/status") as f:
                    rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
                with open(f"/proc/{self.pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                self.samples.append((time.monotonic(), rss, int(fields[11]) + int(fields[12])))
            except (OSError, StopIteration):
                return  # the process is gone (or a zombie without VmRSS)
            self.stop.wait(0.1)

    def at(self, t):
        before = [s for s in self.samples if s[0] <= t]
        return before[-1] if before else self.samples[0]

    def rss_mb(self, t):
        return self.at(t)[1] / 1024

    def rss_peak_mb(self, t0, t1):
        return max([s[1] for s in self.samples if t0 <= s[0] <= t1] or [self.at(t1)[1]]) / 1024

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


class Steady(threading.Thread):
    """GetBoreholeCount one call at a time; records (start, seconds, ok)."""

    def __init__(self, channel, request, boreholes, pb):
        super().__init__(daemon=True)
        self.call = channel.unary_unary(SERVICE + "GetBoreholeCount",
                                        request_serializer=pb.GetBoreholeCountRequest.SerializeToString,
                                        response_deserializer=pb.GetBoreholeCountResponse.FromString)
        self.request, self.boreholes, self.calls, self.stop = request, boreholes, [], threading.Event()

    def run(self):
        import grpc
        while not self.stop.is_set():
            t0 = time.monotonic()
            try:
                ok = self.call(self.request, timeout=10).count == self.boreholes
            except grpc.RpcError:
                ok = False
            seconds = time.monotonic() - t0
            self.calls.append((t0, seconds, ok))
            self.stop.wait(max(0.0, 0.05 - seconds))

    def figures(self, t0, t1):
        calls = [c for c in self.calls if t0 <= c[0] < t1]
        ok = sorted(c[1] for c in calls if c[2])
        pick = (lambda q: 1000 * ok[min(len(ok) - 1, int(q * len(ok)))]) if ok else (lambda q: float("nan"))
        return len(calls), pick(0.5), pick(0.99), (1000 * max(ok) if ok else float("nan")), len(calls) - len(ok)


def channel(grpc, port, cert):
    credentials = grpc.ssl_channel_credentials(root_certificates=open(cert, "rb").read())
    # A subchannel of its own: the steady client and the attack's calls never share a connection.
    return grpc.secure_channel(f"127.0.0.1:{port}", credentials, options=[
        ("grpc.ssl_target_name_override", "localhost"), ("grpc.use_local_subchannel_pool", 1)])


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_server(exe, work, url, label):
    port = free_port()
    config = os.path.join(work, f"{label}.toml")
    with open(config, "w") as f:
        f.write(f'[database]\nurl = "{url}"\n[server]\nip = "127.0.0.1"\nport = {port}\n'
                f'cert_path = "{work}/cert.pem"\nkey_path = "{work}/key.pem"\n')
    env = {k: v for k, v in os.environ.items() if k != "TVK_LOG"}
    log = open(os.path.join(work, f"{label}.log"), "ab")
    return port, subprocess.Popen([exe, "-c", config, "-t"], env=env, stdout=log, stderr=log)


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


def rapid_reset(port, grpc, cert, pb):
    out = subprocess.run([PYTHON, RAPID_RESET, str(port), "4", str(ATTACK_S)], capture_output=True, text=True)
    return out.stdout.strip() or out.stderr.strip().splitlines()[-1]


def unread_replies(port, grpc, cert, pb, work):
    ready = os.path.join(work, "stalled.ready")
    if os.path.exists(ready):
        os.remove(ready)
    t0 = time.monotonic()
    holder = subprocess.Popen([PYTHON, STALLED, str(port), "1", "400", "", ready, "bench"], stdin=subprocess.PIPE,
                              stderr=subprocess.PIPE)
    while not os.path.exists(ready) and holder.poll() is None and time.monotonic() - t0 < 60:
        time.sleep(0.05)
    sent = time.monotonic() - t0
    time.sleep(ATTACK_S)
    holder.stdin.close()
    holder.wait()
    return f"requests sent in {sent:.1f} s" + ("" if holder.returncode == 0 else f", client exit {holder.returncode}")


def outliving_work(port, grpc, cert, pb):
    ch = channel(grpc, port, cert)
    call = ch.unary_stream(SERVICE + "ListBoreholes", request_serializer=pb.ListBoreholesRequest.SerializeToString,
                           response_deserializer=pb.Borehole.FromString)
    request = pb.ListBoreholesRequest(srs="EPSG:999999")
    request.credentials.tvk_user = "bench"
    outcomes = []

    def one():
        t0, n = time.monotonic(), 0
        try:
            for _ in call(request, timeout=5):
                n += 1
            code = "OK"
        except grpc.RpcError as e:
            code = e.code().name
        outcomes.append(f"{code}/{n} items/{time.monotonic() - t0:.1f}s")

    threads = [threading.Thread(target=one) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    ch.close()
    return "calls: " + ", ".join(sorted(outcomes))


ATTACKS = [
    ("rapid reset, 4 connections, 20 s", rapid_reset),
    ("400 unread ListBoreholes, held 20 s", unread_replies),
    ("4 ListBoreholes EPSG:999999, 5 s deadline", outliving_work),
]


def measure(label, exe, work, url, boreholes, grpc, pb):
    rows = []
    for name, attack in ATTACKS:
        load = open("/proc/loadavg").read().split()[:3]
        port, process = start_server(exe, work, url, label)
        ch = channel(grpc, port, f"{work}/cert.pem")
        try:
            grpc.channel_ready_future(ch).result(timeout=30)
        except grpc.FutureTimeoutError:
            sys.exit(f"{label}: the server did not start (see {work}/{label}.log)")
        request = pb.GetBoreholeCountRequest()
        request.credentials.tvk_user = "bench"
        steady = Steady(ch, request, boreholes, pb)
        sampler = Sampler(process.pid)
        sampler.start()
        steady.start()
        time.sleep(1.0)  # warm-up: the pool's first connection
        b0 = time.monotonic()
        time.sleep(BASELINE_S)
        a0 = time.monotonic()
        extra = [port, grpc, f"{work}/cert.pem", pb] + ([work] if attack is unread_replies else [])
        note = attack(*extra)
        a1 = time.monotonic()
        time.sleep(AFTER_S)
        z = time.monotonic()
        steady.stop.set()
        steady.join(11)
        sampler.stop.set()
        sampler.join()
        state = stop_server(process)
        ch.close()
        s = sampler
        rows.append([name, *steady.figures(a0, a1), steady.figures(a1, z)[2], steady.figures(a1, z)[4],
                     steady.figures(b0, a0)[1], s.rss_mb(a0), s.rss_peak_mb(a0, a1), s.rss_mb(a1 + 10), s.cpu(b0, a0),
                     s.cpu_peak(a0, a1), s.cpu(a1 + 9, a1 + 10), s.cpu(a1, z), s.busy_until(a1, z), f"{a1 - a0:.1f}",
                     state, f"{note}; load {' '.join(load)}"])
    return rows


def main():
    work, url, boreholes, programs = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
    sys.path.insert(0, os.path.join(work, "py"))
    os.environ.setdefault("GRPC_VERBOSITY", "ERROR")
    import grpc
    import tvk_borehole_pb2 as pb
    head = ("| attack | steady calls | p50 ms | p99 ms | max ms | failed | after: p99 ms | after: failed | "
            "before: p50 ms | RSS MB before | RSS MB peak | RSS MB +10 s | CPU % before | CPU % peak | CPU % +10 s | "
            "CPU % mean 20 s after | CPU ≥ 25 % for s after | attack s | server | note |")
    for program in programs:
        label, exe = program.split("=", 1)
        rows = measure(label, exe, work, url, boreholes, grpc, pb)
        print(f"\n### {label}: {exe}\n")
        print(head)
        print("|" + "---|" * head.count(" | ") + "---|")
        for r in rows:
            cells = [("n/a" if v != v else f"{v:.1f}") if isinstance(v, float) else str(v) for v in r]
            print("| " + " | ".join(cells) + " |")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
