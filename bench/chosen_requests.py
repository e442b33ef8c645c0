"""Calls whose content the client chooses so that the server keeps something of each: CONNECTIONS
processes, each on a connection of its own (gRPC's Python client), one call after another for
SECONDS, or until N calls have been begun in all.

  chosen_requests.py [--calls=N] KIND WORK_DIR PORT CONNECTIONS SECONDS

KIND:
- failed-statement: GetBoreholeCount whose filter_json is a Borehole search of 3 MB ending in
  \\u0000, which PostgreSQL refuses; the failed statement is logged with its values.
- fresh-tags: ListLayerTranslations of the layer L-0 (which has lithology shares to format), each
  call with a language tag never used before: de- and 25 fresh 5-letter variants.

WORK_DIR holds the message classes (py/) and the server's certificate (cert.pem), as
bench/pressure_figures makes them. Prints one line: the calls by status, the calls a second, and
the first message of each status other than OK, cut to 100 characters."""

import collections
import multiprocessing
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "dispatch"))
from raw_h2 import SERVICE, command_line, positive  # noqa: E402

SEARCH_BYTES = 3_000_000
VARIANTS = 25
LETTERS = "abcdefghijklmnopqrstuvwxyz"
DEADLINE_S = 30.0


def variant(n):
    """The 5-letter variant numbered `n` (below 26**5)."""
    out = ""
    for _ in range(5):
        n, letter = divmod(n, len(LETTERS))
        out += LETTERS[letter]
    return out


def fresh_tag(n):
    """The language tag numbered `n`: its variants are those of no other number."""
    return "de-" + "-".join(variant(n * VARIANTS + i) for i in range(VARIANTS))


def failed_statement(grpc, pb, ch):
    """A call of the one request that every call sends, whatever its number."""
    call = ch.unary_unary(SERVICE + "GetBoreholeCount", request_serializer=pb.GetBoreholeCountRequest.SerializeToString,
                          response_deserializer=pb.GetBoreholeCountResponse.FromString)
    search = "x" * (SEARCH_BYTES - 1)
    request = pb.GetBoreholeCountRequest(
        filter_json=f'{{"type": "Borehole", "search": "{search}\\u0000", "operator": "contains", "lang_id": "de"}}')
    request.credentials.tvk_user = "bench"
    return lambda n: call(request, timeout=DEADLINE_S)


def fresh_tags(grpc, pb, ch):
    """A call with the tag of its number; the layer's translations read to their end."""
    call = ch.unary_stream(SERVICE + "ListLayerTranslations",
                           request_serializer=pb.ListLayerTranslationsRequest.SerializeToString,
                           response_deserializer=pb.LayerTranslation.FromString)

    def one(n):
        request = pb.ListLayerTranslationsRequest(layer_ids=["L-0"], language_id=fresh_tag(n))
        request.credentials.tvk_user = "bench"
        return sum(1 for _ in call(request, timeout=DEADLINE_S))

    return one


KINDS = {"failed-statement": failed_statement, "fresh-tags": fresh_tags}


def connection(kind, work, port, seconds, index, step, most, results):
    """One connection's calls, numbered index, index + step, ... below `most`; puts its counts by
    status and the first message of each status other than OK into `results`."""
    sys.path.insert(0, os.path.join(work, "py"))
    os.environ.setdefault("GRPC_VERBOSITY", "ERROR")
    import grpc
    import tvk_borehole_pb2 as pb
    credentials = grpc.ssl_channel_credentials(root_certificates=open(os.path.join(work, "cert.pem"), "rb").read())
    ch = grpc.secure_channel(f"127.0.0.1:{port}", credentials, options=[("grpc.ssl_target_name_override", "localhost")])
    one, counts, first = KINDS[kind](grpc, pb, ch), collections.Counter(), {}
    end, n = time.monotonic() + seconds, index
    while time.monotonic() < end and n < most:
        try:
            one(n)
            counts["OK"] += 1
        except grpc.RpcError as e:
            counts[e.code().name] += 1
            first.setdefault(e.code().name, (e.details() or "")[:100])
        n += step
    ch.close()
    results.put((counts, first))


def main():
    given, args = command_line(sys.argv[1:], {"--calls": positive})
    if len(args) != 5 or args[0] not in KINDS:
        raise SystemExit(__doc__)
    kind, work, port, connections, seconds = args[0], args[1], int(args[2]), int(args[3]), float(args[4])
    most = given.get("--calls", float("inf"))
    # A process for each connection: the client's own work is not what limits the calls.
    context = multiprocessing.get_context("spawn")
    results = context.Queue()
    processes = [context.Process(target=connection, args=(kind, work, port, seconds, i, connections, most, results))
                 for i in range(connections)]
    t0 = time.monotonic()
    for p in processes:
        p.start()
    counts, first = collections.Counter(), {}
    for _ in processes:
        c, f = results.get()
        counts.update(c)
        first.update({status: message for status, message in f.items() if status not in first})
    for p in processes:
        p.join()
    elapsed = time.monotonic() - t0
    fields = {"calls": sum(counts.values()), **dict(sorted(counts.items())),
              "calls_per_s": f"{sum(counts.values()) / elapsed:.0f}"}
    line = " ".join(f"{k}={v}" for k, v in fields.items())
    print(line + "".join(f"; first {status}: {message!r}" for status, message in sorted(first.items())))


if __name__ == "__main__":
    main()
