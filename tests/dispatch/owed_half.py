"""A client on one TLS connection that the server owes so much that it stops reading it sends a PING,
then takes all it is owed: where the PING's answer comes among the rest tells when the server read
again. Usage: owed_half.py PORT ANSWERS ANSWER_BYTES.

1. Sizes the server's answer to a GetBoreholeCount request whose grpc-encoding it refuses at once (a
   trailers-only HEADERS frame that repeats the encoding) to ANSWER_BYTES, what the server counts for
   a frame it has queued: what it owes is then the bytes of these answers its socket has not taken.
2. Calls ListBoreholes for FILLER boreholes of 1 KiB with every window open and reads none of it: the
   socket buffers fill and the server is left writing a batch of DATA.
3. Sends ANSWERS such requests in two TLS records, the first too few to stop the server's reading: it
   reads both, and their answers queue behind the batch, ahead of the rest of the DATA.
4. Sends a PING and a GetBoreholeCount call, which wait until the server reads again.
5. Reads everything until the call's trailers.
Each step has DEADLINE_S.

The client's socket buffers are small (see unread_resets.py), so that the DATA fill them at once. It
gives the server no header table for its answers (SETTINGS_HEADER_TABLE_SIZE 0), so that they are
all alike, and keeps its request's fields in the server's table for its own, so that ANSWERS requests
fit in two records.

Prints one line of name=value: answers (of the refused requests), answers_before_ping (those that
came before the PING's answer), and the call's count and grpc_status."""

import collections
import socket
import sys
import time

from h2_answers import Inflater, count_of
from raw_h2 import (ACK, DATA, DEFAULT_WINDOW, END_HEADERS, END_STREAM, GOAWAY, HEADERS, MAX_WINDOW, PING, PREFACE,
                    RST_STREAM, SETTINGS, SETTINGS_HEADER_TABLE_SIZE, SETTINGS_INITIAL_WINDOW_SIZE, call, frame,
                    integer, list_boreholes_call, literal, settings, small_tls_socket, take_frames, window_update)

MAX_RECORD = 16384
FILLER = 4096
DEADLINE_S = 10.0
COUNT_CALL = call("GetBoreholeCount", b"")
PATH = "/tvk_borehole.BoreholeService/GetBoreholeCount"
REFUSED = END_STREAM | END_HEADERS


def refused_block(encoding, first=0x00):
    """:method POST and :scheme https (static), then the fields, in this order."""
    fields = [(":path", PATH), (":authority", "localhost"), ("content-type", "application/grpc"),
              ("te", "trailers"), ("grpc-encoding", encoding)]
    return b"\x83\x87" + b"".join(literal(n, v, first) for n, v in fields)


# The fields of refused_block(_, 0x40), newest first, as the server's table holds them after it.
INDEXED_BLOCK = b"\x83\x87" + bytes(integer(i, 7, 0x80)[0] for i in (66, 65, 64, 63, 62))


class Failed(Exception):
    pass


class Connection:
    """One TLS connection, read frame by frame."""

    def __init__(self, port):
        self.sock = small_tls_socket(port)
        self.unparsed, self.arrived = bytearray(), collections.deque()
        self.inflater = Inflater()

    def send(self, data):
        """One TLS record for up to 16 KiB."""
        self.sock.settimeout(DEADLINE_S)
        self.sock.sendall(data)

    def next_frame(self, end):
        """The next frame as (kind, flags, stream, payload)."""
        while not self.arrived:
            self.sock.settimeout(max(0.01, end - time.monotonic()))
            try:
                chunk = self.sock.recv(16384)
            except socket.timeout:
                raise Failed("timed out reading")
            if not chunk:
                raise Failed("the server closed the connection")
            self.unparsed += chunk
            self.arrived.extend(take_frames(self.unparsed))
        kind, flags, stream, payload = self.arrived.popleft()
        if kind == GOAWAY:
            raise Failed(f"GOAWAY {int.from_bytes(payload[4:8], 'big')}")
        if kind == HEADERS:
            payload = dict(self.inflater.decode(payload)), 9 + len(payload)  # the fields, the frame's size
        return kind, flags, stream, payload


class Client:
    def __init__(self, port):
        self.conn = Connection(port)
        self.answers = 0  # of the refused requests, in stream order
        self.first_refused, self.refused = 0, 0  # their first stream and their number

    def answer(self, kind, flags, stream, payload):
        """Whether the frame is the next refused request's answer; fails on anything else for them."""
        ours = self.first_refused <= stream < self.first_refused + 2 * self.refused and stream % 2 == 1
        if not ours or kind not in (HEADERS, RST_STREAM):
            return False
        if stream != self.first_refused + 2 * self.answers:
            raise Failed(f"an answer on stream {stream} out of order")
        if kind != HEADERS or not flags & END_STREAM or payload[0].get(b"grpc-status") != b"12":
            raise Failed(f"stream {stream} not refused as compressed")
        self.answers += 1
        return True

    def measure(self, size, end):
        """Step 1: the encoding whose answer is `size` bytes."""
        tried = "X" * 900
        self.conn.send(PREFACE + settings((SETTINGS_HEADER_TABLE_SIZE, 0), (SETTINGS_INITIAL_WINDOW_SIZE, MAX_WINDOW)) +
                       frame(SETTINGS, ACK, 0, b"") + window_update(0, MAX_WINDOW - DEFAULT_WINDOW) +
                       # The first answer also carries the change of the server's table size.
                       frame(HEADERS, REFUSED, 1, refused_block(tried)) +
                       frame(HEADERS, REFUSED, 3, refused_block(tried)))
        self.first_refused, self.refused = 1, 2
        while self.answers < 2:
            kind, flags, stream, payload = self.conn.next_frame(end)
            if self.answer(kind, flags, stream, payload) and self.answers == 2:
                measured = payload[1]
        # Each X more is a byte more, with Huffman coding or without.
        return "X" * (len(tried) + size - measured)

    def owe(self, encoding, answers):
        """Steps 2 and 3."""
        block, body = list_boreholes_call(str(FILLER))
        self.conn.send(frame(HEADERS, END_HEADERS, 5, block) + frame(DATA, END_STREAM, 5, body))
        time.sleep(1.0)  # the server fills the socket buffers, and its write waits
        self.first_refused, self.refused, self.answers = 7, answers, 0
        ids = [7 + 2 * i for i in range(answers)]
        records = [frame(HEADERS, REFUSED, ids[0], refused_block(encoding, 0x40)) +
                   b"".join(frame(HEADERS, REFUSED, i, INDEXED_BLOCK) for i in ids[1:answers // 2]),
                   b"".join(frame(HEADERS, REFUSED, i, INDEXED_BLOCK) for i in ids[answers // 2:])]
        for record in records:
            if len(record) > MAX_RECORD:
                raise Failed(f"a record of {len(record)} bytes")
            self.conn.send(record)
        time.sleep(1.0)  # the server reads both records

    def ask(self):
        """Step 4; the call's stream."""
        stream = self.first_refused + 2 * self.refused
        block, body = COUNT_CALL
        self.conn.send(frame(PING, 0, 0, b"\0" * 8) + frame(HEADERS, END_HEADERS, stream, block) +
                       frame(DATA, END_STREAM, stream, body))
        return stream

    def read_all(self, stream, size, end):
        """Step 5: the answers before the PING's, and the call's count and grpc-status."""
        data, before_ping = b"", "none"
        while True:
            kind, flags, on, payload = self.conn.next_frame(end)
            if self.answer(kind, flags, on, payload):
                if payload[1] != size:
                    raise Failed(f"an answer of {payload[1]} bytes")
                continue
            if kind == PING and flags & ACK:
                before_ping = self.answers
            if on != stream:
                continue
            if kind == RST_STREAM:
                raise Failed("the call was reset")
            if kind == DATA:
                data += payload
            if kind == HEADERS and flags & END_STREAM:
                return before_ping, count_of(data), payload[0].get(b"grpc-status", b"none").decode()


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    port, answers, size = (int(a) for a in sys.argv[1:])
    client = Client(port)
    try:
        client.owe(client.measure(size, time.monotonic() + DEADLINE_S), answers)
        stream = client.ask()
        before_ping, count, status = client.read_all(stream, size, time.monotonic() + DEADLINE_S)
    except (Failed, OSError) as e:
        raise SystemExit(f"{e} after {client.answers} answers")
    print(f"answers={client.answers} answers_before_ping={before_ping} count={count} grpc_status={status}")


if __name__ == "__main__":
    main()
