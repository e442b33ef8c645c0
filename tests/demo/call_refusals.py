#!/usr/bin/python3
"""scripts/call refuses bad input with one line on stderr and exit code 2, before any call."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]  # nothing listens once the socket is closed


def main():
    work = tempfile.mkdtemp(prefix="tvk-call-test.")
    ca = os.path.join(work, "ca.pem")
    open(ca, "w").close()
    server = ["--addr", f"127.0.0.1:{closed_port()}", "--ca", ca]
    cases = [
        (["ListBoreholez"] + server, "unknown method 'ListBoreholez'"),
        (["ListBoreholes", '{"srs": '] + server, "invalid JSON"),
        (["ListBoreholes", '{"srs": "EPSG:4326", "ids": ["A"]}'] + server, 'no field named "ids"'),
        (["ListLayers", '{"id": 7}'] + server, "Failed to parse id field"),
        (["ListBoreholes"] + server, "no server listening on 127.0.0.1:"),
        (["ListBoreholes", "--addr", "localhost:1", "--ca", os.path.join(work, "missing.pem")],
         "cannot read the CA certificate"),
        (["ListBoreholes", "{}", "{}"] + server, "unrecognized arguments"),
    ]
    env = dict(os.environ, XDG_CACHE_HOME=os.path.join(work, "cache"))
    faults = []
    for args, expected in cases:
        done = subprocess.run([os.path.join(ROOT, "scripts", "call")] + args, env=env, capture_output=True,
                              text=True, timeout=60)
        lines = done.stderr.splitlines()
        if done.returncode != 2 or len(lines) != 1 or expected not in lines[0] or done.stdout:
            faults.append(f"{args[:2]}: exit code {done.returncode}, stdout {done.stdout!r}, stderr {done.stderr!r}")
    for f in faults:
        print("FAILED:", f, file=sys.stderr)
    shutil.rmtree(work, ignore_errors=True)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
