#!/usr/bin/python3
# Writes the seed files of the JBIG2 fuzz target into this folder: a white 16 x 8 page as one
# MMR-coded generic region (every row is the code V0, one bit "1"), in a file and embedded,
# a cut file and a page that claims a huge size.
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def segment(number, kind, page, data):
    return struct.pack('>IBBBI', number, kind, 0, page, len(data)) + data


def page(width, height):
    mmr = bytes([0xFF]) + bytes([0x00, 0x10, 0x01])  # eight rows of V0, then EOFB
    info = struct.pack('>IIIIBH', width, height, 3780, 3780, 0, 0)
    region = struct.pack('>IIIIB', width, height, 0, 0, 0) + bytes([1]) + mmr
    return segment(0, 48, 1, info) + segment(1, 38, 1, region) + segment(2, 49, 1, b'')


header = bytes([0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x03])
seeds = {
    'white.jb2': header + page(16, 8) + segment(3, 51, 0, b''),
    'embedded.jb2': page(16, 8),
    'cut.jb2': (header + page(16, 8))[:40],
    'huge.jb2': header + page(0xFFFFFFF0, 0xFFFFFFF0),
}
for name, data in seeds.items():
    with open(os.path.join(here, name), 'wb') as f:
        f.write(data)
