#!/usr/bin/env python3
"""Seed of the imaging_zfontshare fuzz target: one page of font dictionaries over one embedded
program (an OpenType program from the system's URW fonts), more of them unlike each other than
the variants of a program whose loaded font is kept: two alike, then names of their own, widths
of their own, a flag of its own. Each is handed the program's bytes (the CFF table the PDF
library takes out of the OpenType program) and face; the second shares the first's font.
Usage: make_variants_seed.py OUT.pdf [OTF]"""
import sys
import zlib

out = sys.argv[1]
otf = open(sys.argv[2] if len(sys.argv) > 2
           else "/usr/share/fonts/opentype/urw-base35/NimbusMonoPS-Regular.otf", "rb").read()
packed = zlib.compress(otf, 9)
objs = {
    1: b"<< /Type /Catalog /Pages 2 0 R >>",
    2: b"<< /Type /Pages /Count 1 /Kids [6 0 R] >>",
    3: b"<< /Length %d /Subtype /OpenType /Filter /FlateDecode >>\nstream\n" % len(packed)
    + packed + b"\nendstream",
    4: b"<< /Type /FontDescriptor /FontName /Mono /Flags 33 /FontBBox [-50 -250 650 800] "
    b"/ItalicAngle 0 /Ascent 800 /Descent -250 /CapHeight 600 /StemV 80 /FontFile3 3 0 R >>",
    7: b"<< /Type /FontDescriptor /FontName /Mono /Flags 1 /FontBBox [-50 -250 650 800] "
    b"/ItalicAngle 0 /Ascent 800 /Descent -250 /CapHeight 600 /StemV 80 /FontFile3 3 0 R >>",
}
dicts = [b"/BaseFont /Mono /FontDescriptor 4 0 R"] * 2  # alike
for i in range(5):  # names of their own
    dicts.append(b"/BaseFont /Mono%d /FontDescriptor 4 0 R" % i)
for w in (500, 640):  # widths of their own
    dicts.append(b"/BaseFont /Mono /FirstChar 32 /LastChar 126 /Widths [%s] /FontDescriptor 4 0 R"
                 % b" ".join(b"%d" % (w + c % 3) for c in range(95)))
dicts.append(b"/BaseFont /Mono /FontDescriptor 7 0 R")  # a flag of its own
fonts, text = b"", b"BT 12 TL 20 780 Td "
for i, d in enumerate(dicts):
    objs[10 + i] = b"<< /Type /Font /Subtype /Type1 " + d + b" /Encoding /WinAnsiEncoding >>"
    fonts += b"/F%d %d 0 R " % (i, 10 + i)
    text += b"/F%d %d Tf (Quick brown fox %d, AVOW!) Tj T* " % (i, 9 + i % 4, i)
text += b"ET"
objs[5] = b"<< /Length %d >>\nstream\n" % len(text) + text + b"\nendstream"
objs[6] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 800] /Resources << /Font << "
           + fonts + b">> >> /Contents 5 0 R >>")
buf = bytearray(b"%PDF-1.7\n")
off = {}
for n in sorted(objs):
    off[n] = len(buf)
    buf += b"%d 0 obj\n" % n + objs[n] + b"\nendobj\n"
x = len(buf)
size = max(objs) + 1
buf += b"xref\n0 %d\n0000000000 65535 f \n" % size
for n in range(1, size):
    buf += b"%010d 00000 n \n" % off[n] if n in off else b"0000000000 65535 f \n"
buf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, x)
open(out, "wb").write(buf)
