#!/usr/bin/env python3
"""Prints the byte-frequency ranks that the multi-pattern byte search uses to
choose the two bytes of a pattern it tests first (the rarest two): how often
each byte value occurs in the ELF executables and shared libraries of this
system, as ranks 0 (rarest) to 255 (most frequent).

  python3 bench/byteranks.py [FILE...]   # default: /usr/bin, /usr/lib/*/*.so*
"""
import glob
import os
import sys

files = sys.argv[1:] or sorted(glob.glob('/usr/bin/*'))[:300] + sorted(glob.glob('/usr/lib/*/*.so*'))[:300]
count = [0] * 256
for f in files:
    try:
        if os.path.islink(f) or not os.path.isfile(f):
            continue
        with open(f, 'rb') as fh:
            data = fh.read(4 << 20)
    except OSError:
        continue
    if data[:4] != b'\x7fELF':
        continue
    for b in range(256):
        count[b] += data.count(bytes([b]))
order = sorted(range(256), key=lambda b: (count[b], -b))
rank = [0] * 256
for i, b in enumerate(order):
    rank[b] = i
for row in range(0, 256, 16):
    print('    ' + ', '.join('%3d' % r for r in rank[row:row + 16]) + ',')
