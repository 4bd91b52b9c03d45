#!/usr/bin/env python3
"""Writes the seed delay files of the fuzz_geo target into corpus/geo/.

A delay file is a plain sequence of 48-byte little-endian records:
epoch_sec and epoch_nsec (unsigned 32-bit), then delay (s), rate (s/s),
acel, jerk and snap as doubles, in ascending order of their time.
    python3 tests/fuzz/make_geo_corpus.py
"""
import os
import struct

NOON = 1289995200  # 2010/321 12:00:00 UTC


def record(sec, nsec, marker):
    return struct.pack("<II5d", sec, nsec, marker * 1e-3, -marker * 1e-9, marker * 1e-12,
                       -marker * 1e-15, marker * 1e-18)


def write(name, data):
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "geo")
    os.makedirs(here, exist_ok=True)
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)


write("one-record.geo", record(NOON, 0, 1))
write("two-records-and-tail.geo", record(NOON, 0, 1) + record(NOON + 1, 0, 2) + b"\x01\x02\x03\x04")
write("nanoseconds.geo", record(10, 0, 1) + record(11, 900000000, 2) + record(12, 999999999, 3)
      + record(13, 4294967295, 4))
write("every-second.geo", b"".join(record(NOON + k, 0, k) for k in range(17)))
write("half-seconds.geo", b"".join(record(NOON + k // 2, 500000000 * (k % 2), k) for k in range(9)))
write("equal-times.geo", record(NOON, 0, 1) + record(NOON, 0, 2) + record(NOON + 2, 0, 3)
      + record(NOON + 2, 0, 4))
write("descending.geo", record(NOON + 2, 0, 1) + record(NOON + 1, 0, 2) + record(NOON, 0, 3))
write("ends-of-range.geo", record(0, 0, 1) + record(1, 0, 2) + record(0xFFFFFFFE, 0, 3)
      + record(0xFFFFFFFF, 999999999, 4))
