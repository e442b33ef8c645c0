"""Opens CONNECTIONS TLS connections with STREAMS calls each whose replies exceed every window, and
never reads them. Usage: stalled_streams.py [--export-csv=IDS] [--open-windows] [--read-rate=BYTES] PORT
CONNECTIONS STREAMS SRS READY_FILE [USER].
The calls are ListBoreholes in SRS; with --export-csv, ExportCsv of the IDS boreholes BH-000001,
BH-000002... (SRS unused). USER puts credentials in each request (the server program refuses calls
without them). Writes READY_FILE once every request is sent, then holds the connections until stdin
closes.

Requests go out as the server's flow-control windows allow: only while a window is used up is the
socket read, for the server's SETTINGS (acknowledged) and WINDOW_UPDATE frames. The replies' DATA
is dropped and no WINDOW_UPDATE is ever sent for it, so every reply stalls once the client's default
64 KiB connection window is full. With --open-windows the client grants every window in full at
once (the largest initial stream window and connection window HTTP/2 allows), so nothing but its
unread socket holds the replies back. With --read-rate, once every request is sent, each connection's
socket is read at BYTES a second (dropped unparsed: with every window open the server needs no answer)
until stdin closes."""

import select
import socket
import ssl
import struct
import sys

DATA, HEADERS, RST_STREAM, SETTINGS, PING, GOAWAY, WINDOW_UPDATE = 0, 1, 3, 4, 6, 7, 8
SETTINGS_INITIAL_WINDOW_SIZE = 4
MAX_WINDOW = 2**31 - 1  # RFC 9113 §6.9.1
DEFAULT_WINDOW = 65535  # RFC 9113 §6.9.2: every window until the peer's SETTINGS or WINDOW_UPDATE
MAX_FRAME = 16384  # the least SETTINGS_MAX_FRAME_SIZE, which every peer takes
READ_PERIOD_S = 0.1


def frame(kind, flags, stream, payload):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


def integer(value, prefix_bits, first):
    """An HPACK integer."""
    most = (1 << prefix_bits) - 1
    if value < most:
        return bytes([first | value])
    out, value = bytearray([first | most]), value - most
    while value >= 0x80:
        out.append(value & 0x7F | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def literal(name, value, first=0x00):
    """An HPACK literal with a new name, without Huffman coding: not indexed, or indexed with `first`
    0x40."""
    n, v = name.encode(), value.encode()
    return bytes([first]) + integer(len(n), 7, 0) + n + integer(len(v), 7, 0) + v


def h2_tls_context():
    """A TLS client context that offers h2 and trusts any certificate (the test servers' own)."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.set_alpn_protocols(["h2"])
    return context


def varint(n):
    out = bytearray()
    while n >= 0x80:
        out.append(n & 0x7F | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def field(number, payload):
    """A length-delimited protobuf field (string, bytes or message)."""
    return varint(number << 3 | 2) + varint(len(payload)) + payload


def credentials(number, user):
    return field(number, field(1, user.encode())) if user else b""


def call(method, message):
    """The HPACK block and the framed request message of a call of the borehole service."""
    block = (literal(":method", "POST") + literal(":scheme", "https") + literal(":authority", "localhost") +
             literal(":path", "/tvk_borehole.BoreholeService/" + method) +
             literal("content-type", "application/grpc") + literal("te", "trailers"))
    return block, b"\x00" + struct.pack(">I", len(message)) + message


def list_boreholes_call(srs, user=None):
    return call("ListBoreholes", field(1, srs.encode()) + credentials(2, user))


def export_csv_call(ids, user=None):
    """ExportCsv of the boreholes BH-000001 to BH-<ids>: 11 bytes of request a borehole."""
    return call("ExportCsv", b"".join(field(1, b"BH-%06d" % i) for i in range(1, ids + 1)) + credentials(2, user))


def take_initial_window(settings, initial, windows):
    """The initial stream window after a SETTINGS frame's payload; RFC 9113 §6.9.2: a new one moves
    the send window of every open stream (`windows`: stream -> window) by as much."""
    for at in range(0, len(settings) - 5, 6):
        key, value = struct.unpack(">HI", settings[at:at + 6])
        if key == SETTINGS_INITIAL_WINDOW_SIZE:
            for s in windows:
                windows[s] += value - initial
            initial = value
    return initial


class Requests:
    """The requests of one connection, written in order as the server's windows allow."""

    def __init__(self, sock):
        self.sock, self.out, self.unparsed = sock, [], bytearray()
        self.window = self.initial = DEFAULT_WINDOW  # the connection's; a new stream's
        self.streams, self.reset = {}, set()  # stream -> its window; streams the server reset

    def send(self, sid, block, body):
        self.out.append(frame(HEADERS, 4, sid, block))  # END_HEADERS
        self.streams[sid] = self.initial
        at = 0
        while sid not in self.reset:
            n = min(MAX_FRAME, self.window, self.streams[sid], len(body) - at)
            if n == 0 and at < len(body):
                self.read()
                continue
            at += n
            self.out.append(frame(DATA, 1 if at == len(body) else 0, sid, body[at - n:at]))  # END_STREAM
            self.window -= n
            self.streams[sid] -= n
            if at == len(body):
                break
        del self.streams[sid]

    def flush(self):
        self.sock.sendall(b"".join(self.out))
        self.out.clear()

    def read(self):
        """Waits for the server's next bytes and takes in the frames they complete."""
        self.flush()
        chunk = self.sock.recv(65536)
        if not chunk:
            raise SystemExit("the server closed the connection")
        self.unparsed += chunk
        while len(self.unparsed) >= 9 and len(self.unparsed) >= 9 + int.from_bytes(self.unparsed[:3], "big"):
            length = int.from_bytes(self.unparsed[:3], "big")
            kind, flags = self.unparsed[3], self.unparsed[4]
            sid = int.from_bytes(self.unparsed[5:9], "big") & 0x7FFFFFFF
            payload = bytes(self.unparsed[9:9 + length])
            del self.unparsed[:9 + length]
            if kind == SETTINGS and not flags & 1:
                self.initial = take_initial_window(payload, self.initial, self.streams)
                # The server's receive windows take these settings once it has the acknowledgement,
                # which goes out ahead of any DATA they allow.
                self.out.append(frame(SETTINGS, 1, 0, b""))
            elif kind == WINDOW_UPDATE:
                increment = int.from_bytes(payload[:4], "big") & 0x7FFFFFFF
                if sid == 0:
                    self.window += increment
                elif sid in self.streams:
                    self.streams[sid] += increment
            elif kind == PING and not flags & 1:
                self.out.append(frame(PING, 1, 0, payload))
            elif kind == RST_STREAM:
                self.reset.add(sid)
            elif kind == GOAWAY:
                raise SystemExit(f"the server sent GOAWAY {int.from_bytes(payload[4:8], 'big')}")


def read_slowly(socks, rate):
    """Takes at most `rate` bytes a second from each socket until stdin closes."""
    for s in socks:
        s.setblocking(False)
    step = max(1, int(rate * READ_PERIOD_S))
    while socks and not select.select([sys.stdin], [], [], READ_PERIOD_S)[0]:
        for s in list(socks):
            try:
                if not s.recv(step):
                    socks.remove(s)  # the server closed it
            except (ssl.SSLWantReadError, ssl.SSLWantWriteError, BlockingIOError):
                pass
            except OSError:
                socks.remove(s)
    sys.stdin.read()


def main():
    options = [a for a in sys.argv[1:] if a.startswith("--")]
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    port, connections, streams, srs, ready = args[0], int(args[1]), int(args[2]), args[3], args[4]
    user = args[5] if len(args) > 5 else None
    export_ids = [int(o.split("=", 1)[1]) for o in options if o.startswith("--export-csv=")]
    open_windows = "--open-windows" in options
    read_rates = [int(o.split("=", 1)[1]) for o in options if o.startswith("--read-rate=")]
    if len(options) != len(export_ids) + open_windows + len(read_rates):
        raise SystemExit(f"unknown option among {options}")
    block, body = export_csv_call(export_ids[-1], user) if export_ids else list_boreholes_call(srs, user)
    context = h2_tls_context()
    held = []
    for _ in range(connections):
        s = context.wrap_socket(socket.create_connection(("127.0.0.1", int(port))))
        s.settimeout(60)
        requests = Requests(s)
        settings = struct.pack(">HI", SETTINGS_INITIAL_WINDOW_SIZE, MAX_WINDOW) if open_windows else b""
        requests.out.append(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + frame(SETTINGS, 0, 0, settings))
        if open_windows:
            requests.out.append(frame(WINDOW_UPDATE, 0, 0, struct.pack(">I", MAX_WINDOW - DEFAULT_WINDOW)))
        for i in range(streams):
            requests.send(1 + 2 * i, block, body)
        requests.flush()
        held.append(s)
    open(ready, "w").write("ready")
    if read_rates:
        read_slowly(held, read_rates[-1])
    else:
        sys.stdin.read()


if __name__ == "__main__":
    main()
