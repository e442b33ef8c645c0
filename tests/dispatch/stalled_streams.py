"""Opens CONNECTIONS TLS connections with STREAMS ListBoreholes calls each whose replies exceed
every window, and never reads. Usage: stalled_streams.py PORT CONNECTIONS STREAMS SRS READY_FILE [USER].
USER puts credentials in each request (the server program refuses calls without them).
Writes READY_FILE once every request is sent, then holds the connections until stdin closes."""

import socket
import ssl
import struct
import sys


def frame(kind, flags, stream, payload):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


def literal(name, value):
    # HPACK literal header field without indexing, new name, no Huffman coding.
    n, v = name.encode(), value.encode()
    assert len(n) < 127 and len(v) < 127
    return b"\x00" + bytes([len(n)]) + n + bytes([len(v)]) + v


def h2_tls_context():
    """A TLS client context that offers h2 and trusts any certificate (the test servers' own)."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.set_alpn_protocols(["h2"])
    return context


def list_boreholes_call(srs, user=None):
    """The HPACK block and the framed request message of a ListBoreholes call."""
    block = (literal(":method", "POST") + literal(":scheme", "https") + literal(":authority", "localhost") +
             literal(":path", "/tvk_borehole.BoreholeService/ListBoreholes") +
             literal("content-type", "application/grpc") + literal("te", "trailers"))
    message = b"\x0a" + bytes([len(srs)]) + srs.encode()
    if user:
        credentials = b"\x0a" + bytes([len(user)]) + user.encode()
        message += b"\x12" + bytes([len(credentials)]) + credentials
    return block, b"\x00" + struct.pack(">I", len(message)) + message


def main():
    port, connections, streams, srs, ready = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
    context = h2_tls_context()
    block, body = list_boreholes_call(srs, sys.argv[6] if len(sys.argv) > 6 else None)
    held = []
    for _ in range(connections):
        s = context.wrap_socket(socket.create_connection(("127.0.0.1", int(port))))
        out = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + frame(4, 0, 0, b"")
        for i in range(streams):
            sid = 1 + 2 * i
            out += frame(1, 4, sid, block) + frame(0, 1, sid, body)  # END_HEADERS; END_STREAM
        s.sendall(out)
        held.append(s)
    open(ready, "w").write("ready")
    sys.stdin.read()


if __name__ == "__main__":
    main()
