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
import sys

from raw_h2 import (ACK, DATA, DEFAULT_WINDOW, END_HEADERS, END_STREAM, GOAWAY, HEADERS, MAX_WINDOW, PING,
                    PREFACE, RST_STREAM, SETTINGS, SETTINGS_INITIAL_WINDOW_SIZE, SendWindows, command_line,
                    export_csv_call, flag, frame, h2_tls_context, list_boreholes_call, positive, settings, take_frames,
                    window_update)

READ_PERIOD_S = 0.1


class Requests:
    """The requests of one connection, written in order as the server's windows allow."""

    def __init__(self, sock):
        self.sock, self.out, self.unparsed = sock, [], bytearray()
        self.windows, self.reset = SendWindows(), set()  # streams the server reset

    def send(self, sid, block, body):
        self.out.append(frame(HEADERS, END_HEADERS, sid, block))
        self.windows.open(sid)
        at = 0
        while sid not in self.reset:
            n = min(self.windows.room(sid), len(body) - at)
            if n == 0 and at < len(body):
                self.read()
                continue
            at += n
            self.out.append(frame(DATA, END_STREAM if at == len(body) else 0, sid, body[at - n:at]))
            self.windows.spend(sid, n)
            if at == len(body):
                break
        self.windows.close(sid)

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
        for kind, flags, sid, payload in take_frames(self.unparsed):
            self.windows.take(kind, flags, sid, payload)
            if kind == SETTINGS and not flags & ACK:
                # The server's receive windows take these settings once it has the acknowledgement,
                # which goes out ahead of any DATA they allow.
                self.out.append(frame(SETTINGS, ACK, 0, b""))
            elif kind == PING and not flags & ACK:
                self.out.append(frame(PING, ACK, 0, payload))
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
    given, args = command_line(sys.argv[1:],
                               {"--export-csv": positive, "--open-windows": flag, "--read-rate": positive})
    port, connections, streams, srs, ready = args[0], int(args[1]), int(args[2]), args[3], args[4]
    user = args[5] if len(args) > 5 else None
    open_windows = given.get("--open-windows", False)
    if "--export-csv" in given:
        block, body = export_csv_call(given["--export-csv"], user)
    else:
        block, body = list_boreholes_call(srs, user)
    context = h2_tls_context()
    held = []
    for _ in range(connections):
        s = context.wrap_socket(socket.create_connection(("127.0.0.1", int(port))))
        s.settimeout(60)
        requests = Requests(s)
        ours = [(SETTINGS_INITIAL_WINDOW_SIZE, MAX_WINDOW)] if open_windows else []
        requests.out.append(PREFACE + settings(*ours))
        if open_windows:
            requests.out.append(window_update(0, MAX_WINDOW - DEFAULT_WINDOW))
        for i in range(streams):
            requests.send(1 + 2 * i, block, body)
        requests.flush()
        held.append(s)
    open(ready, "w").write("ready")
    if "--read-rate" in given:
        read_slowly(held, given["--read-rate"])
    else:
        sys.stdin.read()


if __name__ == "__main__":
    main()
