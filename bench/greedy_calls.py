"""A greedy but well-behaved client: one TLS connection keeping IN_FLIGHT GetBoreholeCount calls
(every borehole) open at once for SECONDS, reading every answer and opening a new call as each
ends. It waits for the server's SETTINGS before its first call and never opens more streams than
the server's SETTINGS_MAX_CONCURRENT_STREAMS allow, nor sends more than its windows allow.

A stream the server refuses (RST_STREAM REFUSED_STREAM) is counted and not retried, and no new
call takes its place: from then on the client keeps one call fewer in flight. A server that takes
only so many calls thus leaves the client at its bound instead of in a loop of refusals, and the
count says how far above the bound the client began. When the server ends the connection (GOAWAY
or close), the calls it did not answer are counted as lost and a new connection goes on.

  greedy_calls.py [--method=NAME] [--timeout=VALUE] [--calls=N] PORT IN_FLIGHT SECONDS BOREHOLES [USER]

--method: calls of another unary method with an empty request (ListSupportedLanguages), every OK
answer an answer; --timeout: a grpc-timeout header in each request (such as 60S); --calls: the calls
begun at the most, after which the client ends once they are answered (SECONDS at the most).

Prints one line of counts at the end: answers (OK with the count BOREHOLES; any OK with --method),
wrong (OK with another count), status_N (another grpc-status), refused, reset_N (another RST_STREAM
code), lost, open at the end, no_status (ended without grpc-status), connections, GOAWAYs, the most
calls in flight, the calls kept in flight at the end (IN_FLIGHT less the refused), the server's
stream limit, the answers' latency (p50 / p99 ms) and the answers a second. Header blocks are decoded with
libnghttp2's HPACK inflater (the server's replies may use Huffman coding and the dynamic table)."""

import collections
import os
import select
import socket
import ssl
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "dispatch"))
from h2_answers import Inflater, count_of  # noqa: E402
from raw_h2 import (ACK, DATA, DEFAULT_WINDOW, END_HEADERS, END_STREAM, GOAWAY, HEADERS, PING, PREFACE,  # noqa: E402
                    REFUSED_STREAM, RST_STREAM, SETTINGS, SETTINGS_INITIAL_WINDOW_SIZE, SETTINGS_MAX_CONCURRENT_STREAMS,
                    HeaderBlocks, SendWindows, call, command_line, credentials, frame, h2_tls_context, identifier,
                    literal, positive, settings, take_frames, unpadded, window_update, word)

OUR_STREAM_WINDOW = 1 << 20
OUR_CONNECTION_WINDOW = 1 << 30
WRITE_CHUNK = 65536


class Stream:
    __slots__ = ("start", "status", "data")

    def __init__(self, start):
        self.start, self.status, self.data = start, None, bytearray()


class Greedy:
    def __init__(self, port, in_flight, block, body, boreholes, most=float("inf")):
        self.port, self.target, self.block, self.body, self.boreholes = port, in_flight, block, body, boreholes
        self.most, self.begun = most, 0  # the calls to begin at the most, and those begun
        self.counts = collections.Counter()
        self.latencies = []
        self.most_in_flight = 0
        self.server_limit = None  # the last SETTINGS_MAX_CONCURRENT_STREAMS seen

    def finish(self, streams, sid, outcome):
        s = streams.pop(sid)
        self.counts[outcome] += 1
        if outcome == "answers":
            self.latencies.append(time.monotonic() - s.start)

    def ended(self, streams, sid):
        s = streams[sid]
        if s.status is None:
            self.finish(streams, sid, "no_status")
        elif s.status != "0":
            self.finish(streams, sid, f"status_{s.status}")
        elif self.boreholes is None or count_of(s.data) == self.boreholes:
            self.finish(streams, sid, "answers")
        else:
            self.finish(streams, sid, "wrong")

    def connection(self, context, end):
        """One connection until `end` or until the server ends it; returns True when it did."""
        sock = context.wrap_socket(socket.create_connection(("127.0.0.1", self.port)))
        sock.setblocking(False)
        self.counts["connections"] += 1
        inflater = Inflater()
        out = bytearray(PREFACE + settings((SETTINGS_INITIAL_WINDOW_SIZE, OUR_STREAM_WINDOW)) +
                        window_update(0, OUR_CONNECTION_WINDOW - DEFAULT_WINDOW))
        unparsed = bytearray()
        streams = {}
        sid = 1
        windows = SendWindows()  # a call's one DATA frame needs room in the connection's and a new stream's
        limit = None  # streams this connection may open; None until the server's SETTINGS are in
        unacknowledged = 0  # DATA bytes read since our last connection WINDOW_UPDATE
        blocks = HeaderBlocks()
        last_sid = None  # from the server's GOAWAY
        closed = False
        try:
            while time.monotonic() < end and not closed:
                # Room for more calls: the server's SETTINGS are in, its limit and windows allow it.
                while (limit is not None and last_sid is None and len(streams) < min(self.target, limit)
                       and min(windows.connection, windows.initial) >= len(self.body)
                       and sid < (1 << 31) - 2 and self.begun < self.most):
                    out += frame(HEADERS, END_HEADERS, sid, self.block) + frame(DATA, END_STREAM, sid, self.body)
                    streams[sid] = Stream(time.monotonic())
                    windows.connection -= len(self.body)
                    sid += 2
                    self.begun += 1
                self.most_in_flight = max(self.most_in_flight, len(streams))
                if (last_sid is not None or self.begun >= self.most) and not streams and not out:
                    break  # every call the server took is answered
                readable, writable, _ = select.select([sock], [sock] if out else [], [],
                                                      max(0.0, min(0.05, end - time.monotonic())))
                if writable or sock.pending():
                    try:
                        while out:
                            # The front of `out` stays as it was until the write goes through.
                            n = sock.send(out[:WRITE_CHUNK])
                            del out[:n]
                    except (ssl.SSLWantWriteError, ssl.SSLWantReadError, BlockingIOError):
                        pass
                    except OSError:
                        closed = True
                if readable or sock.pending():
                    try:
                        while True:
                            chunk = sock.recv(65536)
                            if not chunk:
                                closed = True
                                break
                            unparsed += chunk
                    except (ssl.SSLWantReadError, ssl.SSLWantWriteError, BlockingIOError):
                        pass
                    except OSError:
                        closed = True
                for kind, flags, fsid, payload in take_frames(unparsed):
                    length = len(payload)
                    payload = unpadded(kind, flags, payload)
                    windows.take(kind, flags, fsid, payload)
                    whole = blocks.take(kind, flags, fsid, payload)
                    if whole:
                        header_sid, header_end, block = whole
                        fields = inflater.decode(block)
                        s = streams.get(header_sid)
                        if s is not None:
                            for name, value in fields:
                                if name == b"grpc-status":
                                    s.status = value.decode(errors="replace")
                                elif name == b":status" and value != b"200":
                                    s.status = "http_" + value.decode(errors="replace")
                            if header_end:
                                self.ended(streams, header_sid)
                    elif kind == DATA:
                        unacknowledged += length
                        s = streams.get(fsid)
                        if s is not None:
                            s.data += payload
                            if flags & END_STREAM:
                                self.ended(streams, fsid)
                    elif kind == RST_STREAM:
                        if fsid in streams:
                            code = int.from_bytes(payload[:4], "big")
                            self.finish(streams, fsid, "refused" if code == REFUSED_STREAM else f"reset_{code}")
                            if code == REFUSED_STREAM:
                                self.target -= 1
                    elif kind == SETTINGS and not flags & ACK:
                        limit = (1 << 31) if limit is None else limit  # no limit until one is set
                        for i in range(0, len(payload) - 5, 6):
                            key, value = struct.unpack(">HI", payload[i:i + 6])
                            if key == SETTINGS_MAX_CONCURRENT_STREAMS:
                                self.server_limit = limit = value
                        out += frame(SETTINGS, ACK, 0, b"")
                    elif kind == PING and not flags & ACK:
                        out += frame(PING, ACK, 0, payload)
                    elif kind == GOAWAY:
                        last_sid = int.from_bytes(payload[:4], "big") & 0x7FFFFFFF
                        self.counts[f"GOAWAY_{int.from_bytes(payload[4:8], 'big')}"] += 1
                        for gone in [s for s in streams if s > last_sid]:
                            self.finish(streams, gone, "lost")
                if unacknowledged >= OUR_CONNECTION_WINDOW // 4:
                    out += window_update(0, unacknowledged)
                    unacknowledged = 0
            ended_by_server = closed or last_sid is not None
            for gone in list(streams):
                self.finish(streams, gone, "lost" if ended_by_server else "open_at_end")
            return ended_by_server
        finally:
            inflater.close()
            sock.close()

    def run(self, seconds):
        context = h2_tls_context()
        t0 = time.monotonic()
        end = t0 + seconds
        while time.monotonic() < end and self.begun < self.most:
            try:
                self.connection(context, end)
            except OSError:
                self.counts["connect_failed"] += 1
                time.sleep(0.05)
        elapsed = time.monotonic() - t0
        fields = dict(sorted(self.counts.items()))
        fields["most_in_flight"] = self.most_in_flight
        fields["kept_in_flight"] = self.target
        fields["server_stream_limit"] = "none" if self.server_limit is None else self.server_limit
        ok = sorted(self.latencies)
        if ok:
            pick = lambda q: 1000 * ok[min(len(ok) - 1, int(q * len(ok)))]  # noqa: E731
            fields["p50_ms"] = f"{pick(0.5):.1f}"
            fields["p99_ms"] = f"{pick(0.99):.1f}"
        fields["answers_per_s"] = f"{len(ok) / elapsed:.0f}"
        return fields


def main():
    given, args = command_line(sys.argv[1:], {"--method": identifier, "--timeout": word, "--calls": positive})
    method, timeout = given.get("--method", "GetBoreholeCount"), given.get("--timeout")
    if len(args) not in (4, 5):
        raise SystemExit(__doc__)
    port, in_flight, seconds, boreholes = int(args[0]), int(args[1]), float(args[2]), int(args[3])
    user = args[4] if len(args) > 4 else "bench"  # without credentials the server refuses at once
    if method == "GetBoreholeCount":
        block, body = call(method, credentials(2, user))
    else:
        block, body, boreholes = *call(method, b""), None
    if timeout:
        block += literal("grpc-timeout", timeout)
    fields = Greedy(port, in_flight, block, body, boreholes, given.get("--calls", float("inf"))).run(seconds)
    fields.setdefault("answers", 0)
    print(" ".join(f"{k}={v}" for k, v in fields.items()))


if __name__ == "__main__":
    main()
