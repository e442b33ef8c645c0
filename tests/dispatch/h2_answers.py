"""What the raw HTTP/2 clients read of the server's answers: header blocks, decoded with libnghttp2's
HPACK decoder (the server codes its fields with Huffman and its dynamic table), and the count of a
GetBoreholeCount answer."""

import ctypes
import ctypes.util

from raw_h2 import read_varint


class Inflater:
    """libnghttp2's HPACK decoder; one per connection, fed every header block in order."""

    class NV(ctypes.Structure):
        _fields_ = [("name", ctypes.c_void_p), ("value", ctypes.c_void_p), ("namelen", ctypes.c_size_t),
                    ("valuelen", ctypes.c_size_t), ("flags", ctypes.c_uint8)]

    lib = None

    def __init__(self):
        if Inflater.lib is None:
            lib = ctypes.CDLL(ctypes.util.find_library("nghttp2") or "libnghttp2.so.14")
            lib.nghttp2_hd_inflate_new.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
            lib.nghttp2_hd_inflate_del.argtypes = [ctypes.c_void_p]
            lib.nghttp2_hd_inflate_hd2.argtypes = [ctypes.c_void_p, ctypes.POINTER(Inflater.NV),
                                                   ctypes.POINTER(ctypes.c_int), ctypes.c_void_p,
                                                   ctypes.c_size_t, ctypes.c_int]
            lib.nghttp2_hd_inflate_hd2.restype = ctypes.c_ssize_t
            lib.nghttp2_hd_inflate_end_headers.argtypes = [ctypes.c_void_p]
            Inflater.lib = lib
        self.inflater = ctypes.c_void_p()
        if Inflater.lib.nghttp2_hd_inflate_new(ctypes.byref(self.inflater)) != 0:
            raise SystemExit("nghttp2_hd_inflate_new failed")

    def decode(self, block):
        lib, nv, flags = Inflater.lib, Inflater.NV(), ctypes.c_int(0)
        buf = ctypes.create_string_buffer(bytes(block), len(block))
        base, at, fields = ctypes.addressof(buf), 0, []
        while True:
            n = lib.nghttp2_hd_inflate_hd2(self.inflater, ctypes.byref(nv), ctypes.byref(flags),
                                           base + at, len(block) - at, 1)
            if n < 0:
                raise SystemExit(f"HPACK decoding failed ({n})")
            at += n
            if flags.value & 0x02:  # NGHTTP2_HD_INFLATE_EMIT
                fields.append((ctypes.string_at(nv.name, nv.namelen), ctypes.string_at(nv.value, nv.valuelen)))
            if flags.value & 0x01:  # NGHTTP2_HD_INFLATE_FINAL
                lib.nghttp2_hd_inflate_end_headers(self.inflater)
                return fields

    def close(self):
        Inflater.lib.nghttp2_hd_inflate_del(self.inflater)


def count_of(data):
    """The count of a GetBoreholeCountResponse in one gRPC message (None when it is not one)."""
    try:
        return parse_count(data)
    except IndexError:
        return None


def parse_count(data):
    if len(data) < 5 or data[0] != 0 or int.from_bytes(data[1:5], "big") != len(data) - 5:
        return None
    message, at, count = data[5:], 0, 0
    while at < len(message):
        key, at = read_varint(message, at)
        if key != 0x08:
            return None
        count, at = read_varint(message, at)
    return count
