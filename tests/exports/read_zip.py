"""Reads an export archive with Python's zipfile and prints what it holds as JSON.

Usage: read_zip.py ARCHIVE OUTPUT.json
Every entry is read (zipfile checks its CRC-32 and sizes); the texts of files are included.
"""
import json
import sys
import zipfile

archive, output = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(archive) as z:
    entries = []
    for info in z.infolist():
        data = z.read(info)  # raises on a CRC or size mismatch
        entries.append({
            "name": info.filename,
            "mode": info.external_attr >> 16,
            "date_time": list(info.date_time),
            "method": info.compress_type,
            "size": info.file_size,
            "crc": info.CRC,
            "flags": info.flag_bits,
            "extra": len(info.extra),
            "create_version": info.create_version,
            "create_system": info.create_system,
            "text": data.decode("utf-8"),
        })
    bad = z.testzip()
with open(output, "w", encoding="utf-8") as f:
    json.dump({"entries": entries, "bad": bad}, f)
