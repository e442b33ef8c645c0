"""Raw HTTP/2 clients over TLS that open connections and streams and hold them, many connections in
one thread: non-blocking sockets under one selector (epoll, so not bound to select's 1,024
descriptors), each connection taken through its TCP connect and TLS handshake as the socket allows.
Every connection acknowledges the server's SETTINGS and PING, opens its receive window to 1 GiB and
keeps it open.

  holding_clients.py endless-requests PORT CONNECTIONS STREAMS HOLD_S
      CONNECTIONS connections, each writing STREAMS GetBoreholeCount requests of HEADERS alone
      (no DATA, never ended) once open; held HOLD_S after the last one is open (or after 60 s of
      opening), then closed.
  holding_clients.py unfinished-bodies PORT CONNECTIONS STREAMS SECONDS
      CONNECTIONS connections, each with STREAMS GetBoreholeCount requests whose message prefix
      declares 4 MiB; the bodies go out as fast as the server's windows allow, one stream after
      another, up to 1 KiB short of it, and are never ended; all held to SECONDS after the start.
  holding_clients.py slow-readers PORT STREAMS SECONDS
      One connection with STREAMS ListBoreholes of every borehole, whose replies are taken at
      1 KiB a stream every 100 ms: the streams' windows start at 1 KiB (SETTINGS_INITIAL_WINDOW_SIZE)
      and every 100 ms each stream gets back what it read, 1 KiB at most. For SECONDS.
  holding_clients.py many-connections PORT CONNECTIONS HOLD_S
      CONNECTIONS TCP connections, each starting its TLS handshake and HTTP/2 preface, held HOLD_S
      after the last connect ended (or after 20 s of connecting), then closed; then one new
      connection, and how long until the server's SETTINGS come on it.

The client raises its open-file limit to the hard limit. Prints one line of counts at the end:
connections begun, tcp_connected, tls_done, settings_read (connections the server served),
connect_failed, handshake_failed, closed_by_server, GOAWAY_N and rst_stream_code_N (the server's
GOAWAY and RST_STREAM by code), then the attack's own counts."""

import collections
import errno
import os
import resource
import selectors
import socket
import ssl
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "dispatch"))
from h2_answers import Inflater  # noqa: E402
from raw_h2 import (ACK, CONTINUATION, DATA, DEFAULT_WINDOW, END_HEADERS, END_STREAM, GOAWAY, HEADERS,  # noqa: E402
                    PING, PREFACE, RST_STREAM, SETTINGS, SETTINGS_INITIAL_WINDOW_SIZE, HeaderBlocks, SendWindows,
                    call, credentials, frame, h2_tls_context, list_boreholes_call, settings, take_frames, unpadded,
                    window_update)

OUR_CONNECTION_WINDOW = 1 << 30
WRITE_CHUNK = 65536
USER = "bench"  # without credentials the server refuses at once
PENDING = 100  # connects and handshakes at a time: more only overflow the server's listen backlog


class Connection:
    """One client connection; its socket is only touched by the loop's thread."""

    def __init__(self, loop, ours=()):
        self.loop, self.ours = loop, ours  # our SETTINGS, as (key, value) pairs
        self.state = "connecting"
        self.out, self.unparsed = bytearray(), bytearray()
        self.windows = SendWindows()  # of our streams that send DATA
        self.received = 0  # DATA bytes since our last connection WINDOW_UPDATE
        self.blocks = HeaderBlocks()
        self.begun, self.settings_at = time.monotonic(), None
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setblocking(False)
        loop.states["connecting"] += 1
        code = self.sock.connect_ex(("127.0.0.1", loop.port))
        if code not in (0, errno.EINPROGRESS):
            self.sock.close()
            self.become("closed", "connect_failed")
            return
        self.interest = selectors.EVENT_WRITE
        loop.selector.register(self.sock, self.interest, self)
        loop.connections.add(self)

    def become(self, state, count=None):
        self.loop.states[self.state] -= 1
        self.loop.states[state] += 1
        self.state = state
        if count:
            self.loop.counts[count] += 1

    def service(self):
        try:
            if self.state == "connecting":
                code = self.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                if code:
                    return self.close("connect_failed")
                self.loop.selector.unregister(self.sock)
                self.sock = self.loop.context.wrap_socket(self.sock, do_handshake_on_connect=False)
                self.loop.selector.register(self.sock, self.interest, self)
                self.become("handshaking", "tcp_connected")
            if self.state == "handshaking":
                self.handshake()
            if self.state == "open":
                self.read()
            if self.state == "open":
                self.flush()
        except OSError:
            self.close("handshake_failed" if self.state == "handshaking" else "closed_by_server")

    def handshake(self):
        try:
            self.sock.do_handshake()
        except ssl.SSLWantReadError:
            return self.watch(selectors.EVENT_READ)
        except ssl.SSLWantWriteError:
            return self.watch(selectors.EVENT_READ | selectors.EVENT_WRITE)
        self.become("open", "tls_done")
        self.write(PREFACE + settings(*self.ours) + window_update(0, OUR_CONNECTION_WINDOW - DEFAULT_WINDOW))
        self.loop.client.opened(self)

    def write(self, data):
        """Queues frames; the loop writes them as the socket takes them."""
        self.out += data
        self.loop.unwritten.add(self)

    def watch(self, interest):
        if self.state != "closed" and interest != self.interest:
            self.interest = interest
            self.loop.selector.modify(self.sock, interest, self)

    def read(self):
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return self.close("closed_by_server")
                self.unparsed += chunk
        except (ssl.SSLWantReadError, ssl.SSLWantWriteError, BlockingIOError):
            pass
        for f in take_frames(self.unparsed):
            if self.state == "open":
                self.take(*f)

    def take(self, kind, flags, sid, payload):
        counts, client = self.loop.counts, self.loop.client
        length, payload = len(payload), unpadded(kind, flags, payload)
        self.windows.take(kind, flags, sid, payload)
        if kind == SETTINGS and not flags & ACK:
            self.write(frame(SETTINGS, ACK, 0, b""))
            if self.settings_at is None:
                self.settings_at = time.monotonic()
                counts["settings_read"] += 1
        elif kind == PING and not flags & ACK:
            self.write(frame(PING, ACK, 0, payload))
        elif kind == RST_STREAM:
            counts[f"rst_stream_code_{int.from_bytes(payload[:4], 'big')}"] += 1
            self.windows.close(sid)
        elif kind == GOAWAY:
            counts[f"GOAWAY_{int.from_bytes(payload[4:8], 'big')}"] += 1
        elif kind == DATA:
            # Flow control counts the whole payload, padding included.
            self.received += length
            if self.received >= OUR_CONNECTION_WINDOW // 4:
                self.write(window_update(0, self.received))
                self.received = 0
            if flags & END_STREAM:
                self.windows.close(sid)
        whole = self.blocks.take(kind, flags, sid, payload)
        if whole:
            stream, end_stream, block = whole
            if end_stream:
                self.windows.close(stream)
            client.headers(self, stream, end_stream, block)
        elif kind not in (HEADERS, CONTINUATION):
            client.frame(self, kind, flags, sid, payload)

    def send_data(self, sid, payload):
        """DATA that does not end its stream, within the windows (self.windows.room)."""
        self.write(frame(DATA, 0, sid, payload))
        self.windows.spend(sid, len(payload))

    def flush(self):
        try:
            while self.out:
                # The front of `out` stays as it was until the write goes through.
                del self.out[:self.sock.send(self.out[:WRITE_CHUNK])]
        except (ssl.SSLWantWriteError, ssl.SSLWantReadError, BlockingIOError):
            pass
        self.watch(selectors.EVENT_READ | (selectors.EVENT_WRITE if self.out else 0))
        if not self.out:
            self.loop.unwritten.discard(self)
            self.loop.client.drained(self)

    def close(self, count=None):
        if self.state == "closed":
            return
        try:
            self.loop.selector.unregister(self.sock)
        except (KeyError, ValueError):
            pass
        self.sock.close()
        self.loop.connections.discard(self)
        self.loop.unwritten.discard(self)
        self.become("closed", count)


class Client:
    """What an attack does on its connections; the loop calls these on its thread."""

    def opened(self, conn):
        pass

    def headers(self, conn, sid, end_stream, block):
        pass

    def frame(self, conn, kind, flags, sid, payload):
        pass

    def drained(self, conn):
        pass

    def tick(self, loop, now):
        """Called at least every 10 ms; False ends the loop."""
        return False


class Loop:
    def __init__(self, port, client):
        self.port, self.client = port, client
        self.selector = selectors.DefaultSelector()
        self.context = h2_tls_context()
        self.connections = set()
        self.unwritten = set()  # open connections with frames queued
        self.states = collections.Counter()  # connections by state, the closed ones too
        self.counts = collections.Counter()

    def open(self, ours=()):
        self.counts["connections"] += 1
        return Connection(self, ours)

    def pending(self):
        return self.states["connecting"] + self.states["handshaking"]

    def run(self):
        while self.client.tick(self, time.monotonic()):
            for key, _ in self.selector.select(0.01):
                key.data.service()
            # Frames the client queued outside a connection's own service.
            for conn in list(self.unwritten):
                try:
                    conn.flush()
                except OSError:
                    conn.close("closed_by_server")

    def close_all(self):
        for conn in list(self.connections):
            conn.close()


class Opener(Client):
    """Opens `connections` connections, PENDING at a time, until all are open or failed or
    `opening_s` went by; then holds them `hold_s` and closes them. With `tcp_only`, a connection
    counts as opened once its TCP connect ended: its handshake may wait."""

    def __init__(self, connections, opening_s, hold_s, tcp_only=False):
        self.wanted, self.opening_s, self.hold_s, self.tcp_only = connections, opening_s, hold_s, tcp_only
        self.start = self.hold_until = None
        self.opening_took = None

    def tick(self, loop, now):
        if self.start is None:
            self.start = now
        if self.hold_until is None:
            pending = loop.states["connecting"] if self.tcp_only else loop.pending()
            while loop.counts["connections"] < self.wanted and pending < PENDING:
                loop.open()
                pending += 1
            if (loop.counts["connections"] >= self.wanted and pending == 0) or now - self.start >= self.opening_s:
                self.opening_took = now - self.start
                self.hold_until = now + self.hold_s
        if self.hold_until is not None and now >= self.hold_until:
            loop.close_all()
            return False
        return True

    def figures(self):
        return {"opening_s": f"{self.opening_took:.1f}"}


class EndlessRequests(Opener):
    def __init__(self, connections, streams, hold_s):
        super().__init__(connections, 60.0, hold_s)
        self.block, _ = call("GetBoreholeCount", credentials(2, USER))
        self.streams = streams
        self.written = {}  # connection -> its requests, once all are written
        self.ended = collections.defaultdict(set)  # connection -> the streams the server ended or reset

    def opened(self, conn):
        conn.write(b"".join(frame(HEADERS, END_HEADERS, 1 + 2 * i, self.block) for i in range(self.streams)))

    def drained(self, conn):
        self.written.setdefault(conn, self.streams)

    def headers(self, conn, sid, end_stream, block):
        conn.loop.counts["headers_read"] += 1
        if end_stream:
            self.ended[conn].add(sid)

    def frame(self, conn, kind, flags, sid, payload):
        if kind == RST_STREAM or (kind == DATA and flags & END_STREAM):
            self.ended[conn].add(sid)

    def tick(self, loop, now):
        if self.hold_until is not None and now >= self.hold_until:
            # Counted before the connections go.
            self.open_at_end = sum(n - len(self.ended[c]) for c, n in self.written.items() if c.state == "open")
            self.connections_at_end = sum(1 for c in self.written if c.state == "open")
        return super().tick(loop, now)

    def figures(self):
        return {**super().figures(), "streams_written": sum(self.written.values()),
                "connections_open_at_end": self.connections_at_end, "streams_open_at_end": self.open_at_end}


class UnfinishedBodies(Client):
    DECLARED = 4 << 20
    SHORT = 1024
    OUT_ROOM = 1 << 20  # what waits in `out` at the most: the sent count stays close to the truth

    def __init__(self, connections, streams, seconds):
        self.connections, self.streams, self.seconds = connections, streams, seconds
        self.block, _ = call("GetBoreholeCount", credentials(2, USER))
        # The prefix of one uncompressed message of 4 MiB, and its first 4 MiB less 1 KiB.
        self.body = memoryview(b"\x00" + struct.pack(">I", self.DECLARED) + bytes(self.DECLARED - self.SHORT))
        self.todo = {}  # connection -> [stream, bytes of its body sent] still to send
        self.sent = 0
        self.start = self.all_sent = None

    def opened(self, conn):
        self.todo[conn] = []
        for i in range(self.streams):
            sid = 1 + 2 * i
            conn.write(frame(HEADERS, END_HEADERS, sid, self.block))
            conn.windows.open(sid)
            self.todo[conn].append([sid, 0])

    def fill(self, conn):
        """Each stream in turn as far as the windows let it; one whose window is used up waits."""
        streams, i = self.todo[conn], 0
        while i < len(streams) and len(conn.out) < self.OUT_ROOM and conn.windows.connection > 0:
            sid, at = streams[i]
            if sid not in conn.windows.streams:  # reset by the server
                del streams[i]
                continue
            n = min(conn.windows.room(sid), len(self.body) - at)
            if n == 0:
                i += 1
                continue
            conn.send_data(sid, self.body[at:at + n])
            streams[i][1] += n
            self.sent += n
            if at + n == len(self.body):
                del streams[i]

    def tick(self, loop, now):
        if self.start is None:
            self.start = now
            for _ in range(self.connections):
                loop.open()
        for conn in self.todo:
            if conn.state == "open":
                self.fill(conn)
        if self.all_sent is None and len(self.todo) == self.connections and not any(
                self.todo.values()) and not any(c.out for c in self.todo):
            self.all_sent = now - self.start
        if now - self.start >= self.seconds:
            self.unsent = sum(len(c.out) for c in self.todo)
            loop.close_all()
            return False
        return True

    def figures(self):
        return {"body_bytes_sent": max(0, self.sent - self.unsent),
                "body_bytes_wanted": self.connections * self.streams * len(self.body),
                "all_sent_s": "no" if self.all_sent is None else f"{self.all_sent:.1f}"}


class SlowReaders(Client):
    STEP = 1024
    PERIOD = 0.1

    def __init__(self, streams, seconds):
        self.streams, self.seconds = streams, seconds
        self.block, self.body = list_boreholes_call("", USER)
        self.owed = {}  # stream still open -> the bytes read and not yet given back
        self.read = 0
        self.inflater = Inflater()
        self.start = self.next_grant = None

    def opened(self, conn):
        for i in range(self.streams):
            sid = 1 + 2 * i
            conn.write(frame(HEADERS, END_HEADERS, sid, self.block) + frame(DATA, END_STREAM, sid, self.body))
            self.owed[sid] = 0

    def headers(self, conn, sid, end_stream, block):
        fields = dict(self.inflater.decode(block))
        if b":status" in fields:
            conn.loop.counts["replies_begun"] += 1
        if end_stream:
            self.owed.pop(sid, None)
            conn.loop.counts[f"status_{fields.get(b'grpc-status', b'none').decode(errors='replace')}"] += 1

    def frame(self, conn, kind, flags, sid, payload):
        if kind == DATA and sid in self.owed:
            self.owed[sid] += len(payload)
            self.read += len(payload)
        if kind == RST_STREAM or (kind == DATA and flags & END_STREAM):
            self.owed.pop(sid, None)

    def tick(self, loop, now):
        if self.start is None:
            self.start, self.next_grant = now, now + self.PERIOD
            self.conn = loop.open([(SETTINGS_INITIAL_WINDOW_SIZE, self.STEP)])
        if now >= self.next_grant and self.conn.state == "open":
            self.next_grant += self.PERIOD
            for sid, owed in self.owed.items():
                if owed:
                    grant = min(self.STEP, owed)
                    self.conn.write(window_update(sid, grant))
                    self.owed[sid] -= grant
        if now - self.start >= self.seconds or self.conn.state == "closed":
            self.open_at_end = len(self.owed) if self.conn.state == "open" else 0
            loop.close_all()
            return False
        return True

    def figures(self):
        return {"streams": self.streams, "bytes_read": self.read, "streams_open_at_end": self.open_at_end}


class FirstSettings(Client):
    """One new connection: the time from its connect to the server's first SETTINGS."""

    def __init__(self, timeout_s):
        self.timeout_s, self.conn = timeout_s, None

    def tick(self, loop, now):
        if self.conn is None:
            self.conn = loop.open()
        return (self.conn.settings_at is None and self.conn.state != "closed"
                and now - self.conn.begun < self.timeout_s)


def many_connections(port, connections, hold_s):
    opener = Opener(connections, 20.0, hold_s, tcp_only=True)
    loop = Loop(port, opener)
    loop.run()
    probe = FirstSettings(10.0)
    after = Loop(port, probe)
    after.run()
    after.close_all()
    c = probe.conn
    return loop.counts, {**opener.figures(), "new_connection_after": "no SETTINGS in 10 s" if c.settings_at is None
                         else f"{1000 * (c.settings_at - c.begun):.0f}ms"}


def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    clients = {"endless-requests": (EndlessRequests, int, int, float),
               "unfinished-bodies": (UnfinishedBodies, int, int, float),
               "slow-readers": (SlowReaders, int, float)}
    name, args = (sys.argv[1], sys.argv[2:]) if len(sys.argv) > 1 else (None, [])
    if name == "many-connections" and len(args) == 3:
        counts, figures = many_connections(int(args[0]), int(args[1]), float(args[2]))
    elif name in clients and len(args) == len(clients[name]):
        kind, *types = clients[name]
        client = kind(*(t(a) for t, a in zip(types, args[1:])))
        loop = Loop(int(args[0]), client)
        loop.run()
        counts, figures = loop.counts, client.figures()
    else:
        raise SystemExit(__doc__)
    print(" ".join(f"{k}={v}" for k, v in [*sorted(counts.items()), *figures.items()]))


if __name__ == "__main__":
    main()
