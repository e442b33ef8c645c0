"""Calls of every kind against the test server with Python's grpcio, a client independent of
gRPC C++. Messages are written and read as protobuf wire bytes by hand, so no generated code is
needed. Usage: grpcio_client.py PORT CERT_PEM. Exit status 0 when every case passed."""

import sys

import grpc

from raw_h2 import SERVICE, field, read_varint


def string_field(number, text):
    return field(number, text.encode() if isinstance(text, str) else text)


def first_field(data):
    """The first field of a message: (number, value), value bytes or int."""
    key, i = read_varint(data, 0)
    if key & 7 == 0:
        return key >> 3, read_varint(data, i)[0]
    length, i = read_varint(data, i)
    return key >> 3, data[i:i + length]


def identity(x):
    return x


def main():
    port, cert = sys.argv[1], sys.argv[2]
    with open(cert, "rb") as f:
        root = f.read()
    channel = grpc.secure_channel(
        "127.0.0.1:" + port, grpc.ssl_channel_credentials(root),
        options=[("grpc.ssl_target_name_override", "localhost"),
                 ("grpc.max_receive_message_length", 64 << 20),
                 ("grpc.max_send_message_length", 64 << 20)])
    unary = lambda name: channel.unary_unary(SERVICE + name, identity, identity)
    stream = lambda name: channel.unary_stream(SERVICE + name, identity, identity)
    failures = []

    def check(name, cond, detail=""):
        if not cond:
            failures.append(f"{name}: {detail}")

    def ids(request, **kw):
        return [first_field(m)[1] for m in stream("ListBoreholes")(string_field(1, request), **kw)]

    # Unary, with metadata in and out of the handler.
    reply = unary("GetBoreholeCount")(b"", metadata=[("x-count", "17")])
    check("unary", first_field(reply) == (1, 17), reply)
    reply = unary("GetBoreholeCount")(b"", metadata=[("x-data-bin", b"\x00\xff\x10")])
    check("binary metadata", first_field(reply) == (1, 3), reply)

    # Streams: empty, many small, large messages across DATA frames.
    check("empty stream", ids("many:0") == [])
    got = ids("many:10000")
    check("many", len(got) == 10000 and got[-1] == b"9999", len(got))
    got = ids("big")
    check("big", [len(x) for x in got] == [100000] * 3, [len(x) for x in got])

    # Statuses: alone, after items, with a message that needs percent-encoding.
    def status_of(call):
        try:
            call()
        except grpc.RpcError as e:
            return e.code(), e.details()
        return grpc.StatusCode.OK, None

    check("status alone", status_of(lambda: ids("fail-before")) == (grpc.StatusCode.NOT_FOUND, "Not found"))
    items = []

    def after():
        for m in stream("ListBoreholes")(string_field(1, "fail-after")):
            items.append(m)

    code = status_of(after)
    check("status after items", code == (grpc.StatusCode.INTERNAL, "Internal Error: after 100% ä") and len(items) == 2,
          (code, len(items)))

    # Deadlines: the client's own, or the server's "Timeout expired".
    code, _ = status_of(lambda: ids("slow", timeout=0.05))
    check("deadline", code in (grpc.StatusCode.DEADLINE_EXCEEDED, grpc.StatusCode.CANCELLED), code)
    check("deadline long enough", ids("slow", timeout=30) == [b"slow"])

    # Large requests: the limit exactly, one byte more.
    exact = string_field(1, "x" * (4194304 - 5))
    check("4 MiB request", len(exact) == 4194304 and ids_raw(stream, exact) == [b"length 4194304"])
    code = status_of(lambda: ids_raw(stream, string_field(1, "x" * (4194305 - 5))))
    check("over 4 MiB", code == (grpc.StatusCode.OUT_OF_RANGE,
                                 "Error, decoded message length too large: found 4194305 bytes, the limit is: 4194304 bytes"),
          code)

    # Paths that name no method.
    code, _ = status_of(lambda: unary("NoSuchMethod")(b""))
    check("unknown method", code == grpc.StatusCode.UNIMPLEMENTED, code)
    code, _ = status_of(lambda: channel.unary_unary("/other.Service/X", identity, identity)(b""))
    check("other service", code == grpc.StatusCode.UNIMPLEMENTED, code)

    channel.close()
    for f in failures:
        print("FAILED", f)
    print("cases failed:", len(failures))
    return 1 if failures else 0


def ids_raw(stream, request):
    return [first_field(m)[1] for m in stream("ListBoreholes")(request)]


if __name__ == "__main__":
    sys.exit(main())
