#!/usr/bin/python3
# Writes the seed files of the TIFF header fuzz target into this folder.
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def tiff(order, pages, last_next=0, entries=((256, 3, 1, 64), (257, 4, 1, 32), (259, 3, 1, 4), (282, 5, 1, 8))):
    e = '<' if order == b'II' else '>'
    out = bytearray(order + struct.pack(e + 'HI', 42, 16) + struct.pack(e + 'II', 300, 1))
    size = 2 + 12 * len(entries) + 4
    for p in range(pages):
        pos = len(out)
        out += struct.pack(e + 'H', len(entries))
        for tag, typ, count, value in entries:
            if typ == 3:
                out += struct.pack(e + 'HHIHH', tag, typ, count, value, 0)
            else:
                out += struct.pack(e + 'HHII', tag, typ, count, value)
        nxt = pos + size if p < pages - 1 else last_next
        out += struct.pack(e + 'I', nxt)
    return bytes(out)


seeds = {
    'little3.tif': tiff(b'II', 3),
    'big3.tif': tiff(b'MM', 3),
    'loop_first.tif': tiff(b'II', 2, 16),
    'past_end.tif': tiff(b'MM', 2, 0x7FFFFFF0),
    'bigtiff.tif': b'II+\x00\x08\x00\x00\x00' + bytes(8),
    'truncated.tif': tiff(b'II', 2)[:30],
}
for name, data in seeds.items():
    with open(os.path.join(here, name), 'wb') as f:
        f.write(data)
