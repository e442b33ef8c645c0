"""Floods of frames the server must answer, on CONNECTIONS TLS connections (a thread each) that are
never read: after the TLS handshake and the preface the client takes nothing from its socket, so the
server's answers pile up on its side once the socket's buffers are full. Each connection writes its
frames BATCH a write as its socket takes them, without blocking, to SECONDS after the start; a write
still waiting then is given up. A connection the server ends is not opened again.

  unread_floods.py resets|pings [--batch=N] [--most=N] PORT CONNECTIONS SECONDS

resets: GetBoreholeCount requests the server must reset at once (RST_STREAM PROTOCOL_ERROR): each a
HEADERS frame ending its stream whose header block carries a header name in upper case, which
HTTP/2 forbids (RFC 9113 §8.2.1);
pings: PING frames, each of which the server must acknowledge.
--batch: frames a write (default 100); --most: the frames a connection writes at the most, then it
holds its connection to the end (a server that reads and answers everything keeps every answer a
client leaves unread, and a fast client would otherwise take the whole machine's memory).

Prints one line of counts at the end: connections, those the server closed (a write failed), those
that did not connect, and the frames each connection wrote whole, in the order of the connections
(streams_sent for resets, pings_sent for pings), and their sum."""

import collections
import os
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "dispatch"))
from raw_h2 import (END_HEADERS, END_STREAM, HEADERS, PING, PREFACE, ThreadedConnection, call,  # noqa: E402
                    command_line, frame, h2_tls_context, literal, positive, settings)

OPENING = PREFACE + settings()
STREAMS = 1 << 30  # a client's streams: 1, 3, 5... 2^31 - 1
UPPER_CASE_BLOCK = call("GetBoreholeCount", b"")[0] + literal("User-Agent", "bench")
# The frame each flood writes n-th, what it counts and how many frames it can write at the most.
KINDS = {"resets": (lambda n: frame(HEADERS, END_STREAM | END_HEADERS, 1 + 2 * n, UPPER_CASE_BLOCK),
                    "streams_sent", STREAMS),
         "pings": (lambda n: frame(PING, 0, 0, struct.pack(">Q", n)), "pings_sent", float("inf"))}


def flood(port, context, end, nth, batch, most, results, index):
    """One connection writing the frames nth(0), nth(1)... `batch` a write, to `end` or `most`
    frames, then held to `end`; results[index] = (the frames written whole, how it ended)."""
    try:
        conn = ThreadedConnection(context, port, reading=False)
    except OSError:
        results[index] = (0, "connect_failed")
        return
    conn.send(OPENING, end)
    sent = 0
    while sent < most and not conn.closed and time.monotonic() < end:
        n = min(batch, most - sent)
        out = b"".join(nth(sent + i) for i in range(n))
        written = conn.send(out, end)
        sent += written * n // len(out)  # the frames of a flood are all of a size
        if written < len(out):
            break
    if not conn.closed:
        time.sleep(max(0.0, end - time.monotonic()))
    results[index] = (sent, "closed_by_server" if conn.closed else "held")
    conn.close()


def main():
    given, args = command_line(sys.argv[1:], {"--batch": positive, "--most": positive})
    batch, most = given.get("--batch", 100), given.get("--most", float("inf"))
    if len(args) != 4 or args[0] not in KINDS:
        raise SystemExit(__doc__)
    (nth, counted, limit), port, connections, seconds = KINDS[args[0]], int(args[1]), int(args[2]), float(args[3])
    context = h2_tls_context()
    end = time.monotonic() + seconds
    results = [(0, "held")] * connections
    threads = [threading.Thread(target=flood, args=(port, context, end, nth, batch, min(most, limit), results, i))
               for i in range(connections)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    ended = collections.Counter(how for _, how in results)
    print(f"connections={connections} closed_by_server={ended['closed_by_server']} "
          f"connect_failed={ended['connect_failed']} {counted}={','.join(str(n) for n, _ in results)} "
          f"{counted}_total={sum(n for n, _ in results)}")


if __name__ == "__main__":
    main()
