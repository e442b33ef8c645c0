"""Requests the server must reset at once, on one TLS connection that leaves the resets unread until
its own writes no longer go through, then reads them: a server that reads on regardless comes to
owe such a client without end, one that stops reading it holds it back. Usage: unread_resets.py
PORT MOST SECONDS.

1. Writes GetBoreholeCount requests, each a HEADERS frame ending its stream whose header block
   carries a header name in upper case, which HTTP/2 forbids: the server answers each at once with
   RST_STREAM PROTOCOL_ERROR. They go BATCH a write, without blocking and without reading the
   socket, until the socket takes nothing for STALL_S, MOST streams are written or SECONDS have
   passed.
2. Reads what the server sends and writes the rest of the last batch as the socket takes it, until
   every stream written has its RST_STREAM.
3. Calls GetBoreholeCount on the same connection and reads its answer to the trailers.
4. Sends HEADERS on stream 1, below the ids already used (a connection error), and reads on until
   the server closes the connection.
Steps 2 to 4 end DEADLINE_S after step 1 at the latest, each only after the one before succeeded.

The client's socket buffers are small, and so is its segment size, by which the server's send buffer
grows: on loopback the kernel takes the resets of some ten thousand streams instead of some hundred
thousand (a 4 MiB send buffer, 13 bytes a reset), so that the streams written say how far the server
read. The connection is read and written from one thread, without blocking (an SSL socket shared by
threads loses records).

Prints one line of name=value: stopped (how step 1 ended: stalled, most, seconds or closed),
sent_when_stopped (the streams written by then), sent (all the streams written), protocol_error_resets
(the streams written that the server reset with PROTOCOL_ERROR), other_resets, the call's status,
count and grpc_status, the code of the server's first GOAWAY and whether the connection closed;
"none" for what never came."""

import select
import ssl
import sys
import time

from h2_answers import Inflater, count_of
from raw_h2 import (ACK, DATA, END_HEADERS, END_STREAM, GOAWAY, HEADERS, PREFACE, PROTOCOL_ERROR, RST_STREAM,
                    SETTINGS, call, frame, literal, settings, small_tls_socket, take_frames)

BATCH = 100
STALL_S = 1.0
DEADLINE_S = 10.0
COUNT_CALL = call("GetBoreholeCount", b"")
UPPER_CASE_BLOCK = COUNT_CALL[0] + literal("User-Agent", "test")
# The server's SETTINGS are acknowledged at once: the client reads nothing for a while.
OPENING = PREFACE + settings() + frame(SETTINGS, ACK, 0, b"")


class Connection:
    """One TLS connection, read and written without blocking."""

    def __init__(self, port):
        self.sock = small_tls_socket(port)
        self.sock.setblocking(False)
        self.out = b""  # what the socket has yet to take
        self.unparsed = bytearray()
        self.closed = False

    def write(self):
        """Writes what the socket takes of `out`; whether it took any."""
        try:
            n = self.sock.send(self.out)
        except (ssl.SSLWantWriteError, ssl.SSLWantReadError, BlockingIOError):
            return False
        except OSError:
            self.closed = True
            return False
        self.out = self.out[n:]
        return n > 0

    def frames(self):
        """The frames arrived whole since the last call, as (kind, flags, stream, payload)."""
        while not self.closed:
            try:
                chunk = self.sock.recv(65536)
            except (ssl.SSLWantReadError, ssl.SSLWantWriteError, BlockingIOError):
                break
            except OSError:
                chunk = b""
            if not chunk:
                self.closed = True
                break
            self.unparsed += chunk
        return take_frames(self.unparsed)

    def wait(self):
        select.select([self.sock], [self.sock] if self.out else [], [], 0.05)


class Client:
    """The four steps on one connection, and what the server answered to them."""

    def __init__(self, port):
        self.conn = Connection(port)
        self.sent = self.queued = 0  # streams written whole; those of `out` after the preface
        self.stopped = "none"
        self.sent_when_stopped = 0
        self.reset_streams, self.other_resets = set(), 0
        self.inflater = Inflater()
        self.status = self.count = self.grpc_status = self.goaway = "none"

    def note(self, kind, flags, stream, payload):
        """What every step hears alike: resets and GOAWAY."""
        if kind == RST_STREAM:
            ours = stream % 2 == 1 and stream < 1 + 2 * (self.sent + self.queued)
            if ours and int.from_bytes(payload[:4], "big") == PROTOCOL_ERROR and stream not in self.reset_streams:
                self.reset_streams.add(stream)
            else:
                self.other_resets += 1
        elif kind == GOAWAY and self.goaway == "none":
            self.goaway = int.from_bytes(payload[4:8], "big")

    def flood(self, most, seconds):
        """Step 1; how it ended."""
        conn, start = self.conn, time.monotonic()
        conn.out, took = OPENING, start
        while True:
            if not conn.out:
                self.sent, self.queued = self.sent + self.queued, min(BATCH, most - self.sent - self.queued)
                if self.queued == 0:
                    return "most"
                first = 1 + 2 * self.sent
                conn.out = b"".join(frame(HEADERS, END_STREAM | END_HEADERS, first + 2 * i, UPPER_CASE_BLOCK)
                                    for i in range(self.queued))
            if conn.write():
                took = time.monotonic()
            elif conn.closed:
                return "closed"
            now = time.monotonic()
            if now - start >= seconds:
                return "seconds"
            if now - took >= STALL_S:
                return "stalled"
            if conn.out:
                select.select([], [conn.sock], [], 0.05)

    def drain(self, end):
        """Step 2; whether every stream written got its reset."""
        conn = self.conn
        while time.monotonic() < end and not conn.closed and self.goaway == "none":
            if conn.out:
                conn.write()
            if not conn.out:
                self.sent, self.queued = self.sent + self.queued, 0
            for f in conn.frames():
                self.note(*f)
            if not conn.out and len(self.reset_streams) + self.other_resets >= self.sent:
                return len(self.reset_streams) == self.sent
            conn.wait()
        return False

    def count_call(self, end):
        """Step 3; whether the call got its trailers."""
        conn, stream, data = self.conn, 1 + 2 * self.sent, b""
        block, body = COUNT_CALL
        conn.out = frame(HEADERS, END_HEADERS, stream, block) + frame(DATA, END_STREAM, stream, body)
        while time.monotonic() < end and not conn.closed and self.goaway == "none":
            if conn.out:
                conn.write()
            for kind, flags, on, payload in conn.frames():
                self.note(kind, flags, on, payload)
                if on != stream:
                    continue
                if kind == HEADERS:
                    fields = dict(self.inflater.decode(payload))
                    if not flags & END_STREAM:
                        self.status = fields.get(b":status", b"none").decode()
                        continue
                    count = count_of(data)
                    self.count = "none" if count is None else count
                    self.grpc_status = fields.get(b"grpc-status", b"none").decode()
                    return True
                if kind == DATA:
                    data += payload
                if kind == RST_STREAM:
                    return False
            conn.wait()
        return False

    def end_with_error(self, end):
        """Step 4: HEADERS on stream 1 again, then reads until the connection closes."""
        conn = self.conn
        conn.out = frame(HEADERS, END_STREAM | END_HEADERS, 1, COUNT_CALL[0])
        while time.monotonic() < end and not conn.closed:
            if conn.out:
                conn.write()
            for f in conn.frames():
                self.note(*f)
            conn.wait()

    def run(self, most, seconds):
        self.stopped = self.flood(most, seconds)
        self.sent_when_stopped = self.sent
        end = time.monotonic() + DEADLINE_S
        if self.drain(end) and self.count_call(end):
            self.end_with_error(end)
        print(f"stopped={self.stopped} sent_when_stopped={self.sent_when_stopped} sent={self.sent} "
              f"protocol_error_resets={len(self.reset_streams)} other_resets={self.other_resets} "
              f"status={self.status} count={self.count} grpc_status={self.grpc_status} goaway={self.goaway} "
              f"closed={'yes' if self.conn.closed else 'no'}")


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    Client(int(sys.argv[1])).run(int(sys.argv[2]), float(sys.argv[3]))


if __name__ == "__main__":
    main()
