"""What the raw HTTP/2 clients of the tests and the benchmarks share: frame kinds, flags and codes,
frames written and read, the connection preface, HPACK literals without Huffman coding, the protobuf
fields of the borehole service's requests, TLS sockets, a connection that a writer and a reader
thread share, and the scripts' options. The scripts of this folder and of bench/ import it; no two
of them share a name, so that no import depends on the order of sys.path."""

import collections
import select
import socket
import ssl
import struct
import threading
import time

DATA, HEADERS, RST_STREAM, SETTINGS, PING, GOAWAY, WINDOW_UPDATE, CONTINUATION = 0, 1, 3, 4, 6, 7, 8, 9
END_STREAM, ACK, END_HEADERS, PADDED, PRIORITY = 0x1, 0x1, 0x4, 0x8, 0x20
SETTINGS_HEADER_TABLE_SIZE, SETTINGS_MAX_CONCURRENT_STREAMS, SETTINGS_INITIAL_WINDOW_SIZE = 1, 3, 4
PROTOCOL_ERROR, REFUSED_STREAM, CANCEL = 0x1, 0x7, 0x8
MAX_WINDOW = 2**31 - 1  # RFC 9113 §6.9.1
DEFAULT_WINDOW = 65535  # RFC 9113 §6.9.2: every window until the peer's SETTINGS or WINDOW_UPDATE
MAX_FRAME = 16384  # the least SETTINGS_MAX_FRAME_SIZE, which every peer takes
PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
SERVICE = "/tvk_borehole.BoreholeService/"


def frame(kind, flags, stream, payload):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


def settings(*pairs):
    """A SETTINGS frame of (key, value) pairs."""
    return frame(SETTINGS, 0, 0, b"".join(struct.pack(">HI", k, v) for k, v in pairs))


def window_update(stream, increment):
    return frame(WINDOW_UPDATE, 0, stream, struct.pack(">I", increment))


def reset(stream, code=CANCEL):
    return frame(RST_STREAM, 0, stream, struct.pack(">I", code))


def take_frames(unparsed):
    """The frames arrived whole at the front of the bytearray `unparsed`, as (kind, flags, stream,
    payload), removed from it."""
    at, found = 0, []
    while len(unparsed) - at >= 9:
        length = int.from_bytes(unparsed[at:at + 3], "big")
        if len(unparsed) - at < 9 + length:
            break
        kind, flags = unparsed[at + 3], unparsed[at + 4]
        stream = int.from_bytes(unparsed[at + 5:at + 9], "big") & 0x7FFFFFFF
        found.append((kind, flags, stream, bytes(unparsed[at + 9:at + 9 + length])))
        at += 9 + length
    del unparsed[:at]
    return found


def unpadded(kind, flags, payload):
    """A DATA or HEADERS payload without its padding, and a HEADERS one without its priority."""
    if kind in (HEADERS, DATA) and flags & PADDED:
        payload = payload[1:len(payload) - payload[0]]
    if kind == HEADERS and flags & PRIORITY:
        payload = payload[5:]
    return payload


class HeaderBlocks:
    """Joins each HEADERS frame and its CONTINUATION frames into one header block."""

    def __init__(self):
        self.stream, self.end_stream, self.block = None, False, bytearray()

    def take(self, kind, flags, stream, payload):
        """(stream, whether it ends the stream, block) once a block is whole, else None; `payload` unpadded."""
        if kind == HEADERS:
            self.stream, self.end_stream, self.block = stream, bool(flags & END_STREAM), bytearray(payload)
        elif kind == CONTINUATION:
            self.block += payload
        else:
            return None
        return (self.stream, self.end_stream, bytes(self.block)) if flags & END_HEADERS else None


class SendWindows:
    """The peer's flow-control windows for what a client sends: the connection's, and each open
    stream's."""

    def __init__(self):
        self.connection = self.initial = DEFAULT_WINDOW  # the connection's; a new stream's
        self.streams = {}  # open stream -> its window

    def open(self, stream):
        self.streams[stream] = self.initial

    def close(self, stream):
        self.streams.pop(stream, None)

    def room(self, stream):
        """The DATA bytes the stream may send now in one frame."""
        return max(0, min(MAX_FRAME, self.connection, self.streams.get(stream, 0)))

    def spend(self, stream, n):
        self.connection -= n
        self.streams[stream] -= n

    def take(self, kind, flags, stream, payload):
        """Follows the peer's SETTINGS and WINDOW_UPDATE frames."""
        if kind == SETTINGS and not flags & ACK:
            for at in range(0, len(payload) - 5, 6):
                key, value = struct.unpack(">HI", payload[at:at + 6])
                if key == SETTINGS_INITIAL_WINDOW_SIZE:
                    # RFC 9113 §6.9.2: it moves the window of every open stream by as much.
                    for s in self.streams:
                        self.streams[s] += value - self.initial
                    self.initial = value
        elif kind == WINDOW_UPDATE:
            increment = int.from_bytes(payload[:4], "big") & 0x7FFFFFFF
            if stream == 0:
                self.connection += increment
            elif stream in self.streams:
                self.streams[stream] += increment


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


def varint(n):
    out = bytearray()
    while n >= 0x80:
        out.append(n & 0x7F | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def read_varint(data, at):
    """The varint at `at` in `data` and the offset after it."""
    n = shift = 0
    while True:
        b = data[at]
        at, n, shift = at + 1, n | (b & 0x7F) << shift, shift + 7
        if not b & 0x80:
            return n, at


def field(number, payload):
    """A length-delimited protobuf field (string, bytes or message)."""
    return varint(number << 3 | 2) + varint(len(payload)) + payload


def credentials(number, user):
    return field(number, field(1, user.encode())) if user else b""


def call(method, message):
    """The HPACK block and the framed request message of a call of the borehole service."""
    block = (literal(":method", "POST") + literal(":scheme", "https") + literal(":authority", "localhost") +
             literal(":path", SERVICE + method) + literal("content-type", "application/grpc") +
             literal("te", "trailers"))
    return block, b"\x00" + struct.pack(">I", len(message)) + message


def list_boreholes_call(srs, user=None):
    return call("ListBoreholes", field(1, srs.encode()) + credentials(2, user))


def export_csv_call(ids, user=None):
    """ExportCsv of the boreholes BH-000001 to BH-<ids>: 11 bytes of request a borehole."""
    return call("ExportCsv", b"".join(field(1, b"BH-%06d" % i) for i in range(1, ids + 1)) + credentials(2, user))


def h2_tls_context():
    """A TLS client context that offers h2 and trusts any certificate (the test servers' own)."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.set_alpn_protocols(["h2"])
    return context


def small_tls_socket(port):
    """A blocking TLS connection with small socket buffers and segment size, by which the server's
    send buffer grows: the kernel takes little of what the client leaves unread (see
    unread_resets.py)."""
    raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    # Set before connecting: the segment size is agreed on then.
    raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    raw.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
    raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 536)
    raw.settimeout(5)
    raw.connect(("127.0.0.1", port))
    return h2_tls_context().wrap_socket(raw)


def free_port():
    """A loopback TCP port free now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def command_line(argv, parsers):
    """The options in `argv` (--name=VALUE, or --name alone) by name, each value read by its parser
    in `parsers` (a function of the text that raises ValueError where it is wrong: flag, positive,
    word, identifier, one_of), and the other arguments in order. The last of an option given twice
    counts; one it does not know, or a wrong value, ends the program."""
    given, args = {}, []
    for a in argv:
        if not a.startswith("--"):
            args.append(a)
            continue
        name, _, text = a.partition("=")
        try:
            given[name] = parsers[name](text)
        except (KeyError, ValueError):
            raise SystemExit(f"unknown option {a}")
    return given, args


def flag(text):
    if text:
        raise ValueError(text)
    return True


def positive(text):
    if not text.isdigit() or int(text) == 0:
        raise ValueError(text)
    return int(text)


def word(text):
    if not text:
        raise ValueError(text)
    return text


def identifier(text):
    if not text.isidentifier():
        raise ValueError(text)
    return text


def one_of(*choices):
    def parse(text):
        if text not in choices:
            raise ValueError(text)
        return text
    return parse


class ThreadedConnection:
    """One TLS connection used by a writer and a reader thread; the SSL object is only touched under
    the lock and without blocking (OpenSSL objects are not shared between threads otherwise). The
    reader answers the server's SETTINGS and PING through `replies`, which only the writer sends,
    and counts what it reads. Without `reading` there is no reader: once the TLS handshake is done
    the socket is never read."""

    def __init__(self, context, port, reading=True):
        self.sock = context.wrap_socket(socket.create_connection(("127.0.0.1", port)))
        self.sock.setblocking(False)
        self.lock = threading.Lock()
        self.closed = False
        self.replies = []  # frames the reader wants sent (acks)
        self.goaways = []
        self.frames_read = collections.Counter()
        self.resets = collections.Counter()  # the server's RST_STREAM by code
        self.reader = threading.Thread(target=self.read_all, daemon=True) if reading else None
        if self.reader:
            self.reader.start()

    def send(self, data, until=float("inf")):
        """Writes `data` as the socket takes it, giving up at `until` (time.monotonic()) or when the
        connection is closed; the bytes written."""
        view = memoryview(data)
        while view and not self.closed and time.monotonic() < until:
            with self.lock:
                try:
                    view = view[self.sock.send(view):]
                    continue
                except (ssl.SSLWantWriteError, ssl.SSLWantReadError, BlockingIOError):
                    pass
                except OSError:
                    self.closed = True
                    break
            select.select([], [self.sock], [], 0.05)
        return len(data) - len(view)

    def read_all(self):
        buf = bytearray()
        while not self.closed:
            select.select([self.sock], [], [], 0.05)
            with self.lock:
                if self.closed:
                    break
                try:
                    while True:
                        chunk = self.sock.recv(65536)
                        if not chunk:
                            self.closed = True
                            break
                        buf += chunk
                except (ssl.SSLWantReadError, ssl.SSLWantWriteError, BlockingIOError):
                    pass
                except OSError:
                    self.closed = True
            for kind, flags, _, payload in take_frames(buf):
                self.frames_read[kind] += 1
                if kind == SETTINGS and not flags & ACK:
                    self.replies.append(frame(SETTINGS, ACK, 0, b""))
                elif kind == PING and not flags & ACK:
                    self.replies.append(frame(PING, ACK, 0, payload))
                elif kind == GOAWAY:
                    self.goaways.append(int.from_bytes(payload[4:8], "big"))
                elif kind == RST_STREAM:
                    self.resets[int.from_bytes(payload[:4], "big")] += 1

    def close(self):
        with self.lock:
            self.closed = True
            try:
                self.sock.close()
            except OSError:
                pass
        if self.reader:
            self.reader.join()
