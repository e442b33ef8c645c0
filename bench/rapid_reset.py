"""Rapid reset: complete requests (HEADERS, then DATA with END_STREAM), each cancelled with
RST_STREAM CANCEL, sent in batches on CONNECTIONS TLS connections (a thread each) for SECONDS; a
reader thread per connection drains the socket and answers SETTINGS and PING. A connection the
server ends (GOAWAY or closed) is opened again.

  rapid_reset.py [--method=NAME] [--encoding=NAME] [--timeout=VALUE] [--batch=N]
                 [--mode=together|apart|open|close] [--most=N] PORT CONNECTIONS SECONDS [SRS]

--method: the calls (default ListBoreholes in SRS, default ""; any other name of the service, known
or not, with only the credentials in its request: GetBoreholeCount counts every borehole);
--encoding: a grpc-encoding header in each request; --timeout: a grpc-timeout header in each
request (such as 60S or 99999999H); --batch: streams a write (default 50); --mode:
"together" (default) writes each reset right after its request, in the write of the batch, "apart"
writes the batch's requests, then 2 ms later its resets in a write of their own, "open" writes only
the requests' HEADERS, never ended nor reset, the server's answers read all the same, "close" writes
one batch of requests, never reset, and closes the connection 2 ms later; --most: the
streams a connection's thread writes at the most, then it holds its connection to the end (where
open streams cost the server memory, a fast client would otherwise take the whole machine's).
Prints one line of counts at the end (streams written: the server may not have read the last ones
of a connection it ended; frames read by kind, the server's resets by code)."""

import collections
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "dispatch"))
from raw_h2 import (DATA, END_HEADERS, END_STREAM, HEADERS, PREFACE, RST_STREAM, ThreadedConnection,  # noqa: E402
                    call, command_line, credentials, frame, h2_tls_context, identifier, list_boreholes_call, literal,
                    one_of, positive, reset, settings, window_update, word)

APART_S = 0.002
USER = "bench"  # without credentials the server refuses at once
READ_NAMES = {HEADERS: "headers_read", DATA: "data_read", RST_STREAM: "rst_stream_read"}


def hold(conn, end):
    """Keeps a connection to `end` without new streams, the server's frames read and acknowledged."""
    while time.monotonic() < end and not conn.closed and not conn.goaways:
        while conn.replies:
            conn.send(conn.replies.pop(0))
        time.sleep(0.05)


def attack(port, context, end, shape, totals, lock):
    block, body, batch, mode, most = shape
    streams = opened = 0
    counts = collections.Counter()
    while time.monotonic() < end and streams < most:
        try:
            conn = ThreadedConnection(context, port)
        except OSError:
            counts["connect failed"] += 1
            time.sleep(0.05)
            continue
        opened += 1
        out = PREFACE + settings() + window_update(0, 1 << 30)
        sid = 1
        # After a GOAWAY the server takes no new stream: the next connection does.
        while time.monotonic() < end and streams < most and sid < (1 << 31) - 2 * batch and not conn.goaways:
            while conn.replies:
                out += conn.replies.pop(0)
            resets = b""
            for _ in range(batch):
                out += frame(HEADERS, END_HEADERS, sid, block)
                if mode != "open":  # an open request is never ended nor reset
                    out += frame(DATA, END_STREAM, sid, body)
                if mode == "apart":
                    resets += reset(sid)
                elif mode == "together":
                    out += reset(sid)
                sid += 2
            if conn.send(out) < len(out):
                break
            if mode == "apart":
                time.sleep(APART_S)
                if conn.send(resets) < len(resets):
                    break
            streams += batch
            out = b""
            if mode == "close":
                time.sleep(APART_S)
                break
        if streams >= most:
            hold(conn, end)
        conn.close()
        counts.update(f"GOAWAY {code}" for code in conn.goaways)
        counts.update({name: conn.frames_read[kind] for kind, name in READ_NAMES.items()})
        counts.update({f"rst_stream_code_{code}": n for code, n in conn.resets.items()})
    with lock:
        totals["streams_written"] += streams
        totals["connections"] += opened
        totals.update(counts)


def main():
    given, args = command_line(sys.argv[1:], {"--method": identifier, "--encoding": word, "--timeout": word,
                                              "--batch": positive, "--most": positive,
                                              "--mode": one_of("together", "apart", "open", "close")})
    method, encoding, timeout = given.get("--method", "ListBoreholes"), given.get("--encoding"), given.get("--timeout")
    batch, mode, most = given.get("--batch", 50), given.get("--mode", "together"), given.get("--most", float("inf"))
    if len(args) not in (3, 4):
        raise SystemExit(__doc__)
    port, connections, seconds = int(args[0]), int(args[1]), float(args[2])
    srs = args[3] if len(args) > 3 else ""
    if method == "ListBoreholes":
        block, body = list_boreholes_call(srs, USER)
    else:
        block, body = call(method, credentials(2, USER))
    if encoding:
        block += literal("grpc-encoding", encoding)
    if timeout:
        block += literal("grpc-timeout", timeout)
    context = h2_tls_context()
    totals, lock = collections.Counter(), threading.Lock()
    end = time.monotonic() + seconds
    shape = (block, body, batch, mode, most)
    threads = [threading.Thread(target=attack, args=(port, context, end, shape, totals, lock))
               for _ in range(connections)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(" ".join(f"{k.replace(' ', '_')}={v}" for k, v in sorted(totals.items())))


if __name__ == "__main__":
    main()
