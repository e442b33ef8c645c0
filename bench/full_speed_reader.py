"""bench/pressure_figures.py's full-speed reader (read_at_full_speed) in a process of its own, which
its caller may starve, until stdin closes; prints each call's outcome on a line of its own.

  full_speed_reader.py WORK_DIR PORT"""

import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pressure_figures import read_at_full_speed  # noqa: E402


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    work, port = sys.argv[1], int(sys.argv[2])
    sys.path.insert(0, os.path.join(work, "py"))
    os.environ.setdefault("GRPC_VERBOSITY", "ERROR")
    import grpc
    import tvk_borehole_pb2 as pb
    done = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    for line in read_at_full_speed(grpc, pb, port, f"{work}/cert.pem", done):
        print(line)


if __name__ == "__main__":
    main()
