#!/usr/bin/env python3
"""Seeds of the imaging_zfontshare fuzz target: fonts over one embedded program (OpenType
programs from the system's URW fonts) on the routes where the PDF library reads a program more
than once or finds another program under a number it read before.
  route_first_names.pdf  a dictionary on the library's route for Chinese fonts (a GBK name, a
                         descriptor of /Flags 4, WinAnsi: its load reads the program twice)
                         first, then dictionaries of names of their own over the program
  route_widths.pdf       a plain dictionary first, then route dictionaries of widths of their own
  repair_swap.pdf        page 1's font reads object 3; page 2's content is not where the table
                         says, and the rebuilt table finds a later object 3 (another program)
                         that page 2's font reads
Usage: make_routes_seeds.py OUTDIR"""
import os
import sys
import zlib

out = sys.argv[1]
URW = "/usr/share/fonts/opentype/urw-base35/"
mono = open(URW + "NimbusMonoPS-Regular.otf", "rb").read()
dings = open(URW + "D050000L.otf", "rb").read()
GBK = b"/#CB#CE#CC#E5"
SHOW = b"(abc xyz ABC 123 '` \\300\\311)"


def program(data):
    z = zlib.compress(data, 9)
    return b"<< /Length %d /Subtype /OpenType /Filter /FlateDecode >>\nstream\n" % len(z) + z + b"\nendstream"


def descriptor(flags, prog):
    return (b"<< /Type /FontDescriptor /FontName /Mono /Flags %d /FontBBox [-50 -250 650 800] "
            b"/ItalicAngle 0 /Ascent 800 /Descent -250 /CapHeight 600 /StemV 80 /FontFile3 %d 0 R >>"
            % (flags, prog))


def stream(data):
    return b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def write(name, objs, pages, extra=b"", broken=None):
    objs[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objs[2] = b"<< /Type /Pages /Count %d /Kids [%s] >>" % (
        len(pages), b" ".join(b"%d 0 R" % p for p in pages))
    buf = bytearray(b"%PDF-1.7\n")
    off = {}
    for n in sorted(objs):
        off[n] = len(buf)
        buf += b"%d 0 obj\n" % n + objs[n] + b"\nendobj\n"
    buf += extra
    if broken:
        off[broken] = off[1]
    x = len(buf)
    size = max(objs) + 1
    buf += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for n in range(1, size):
        buf += b"%010d 00000 n \n" % off[n] if n in off else b"0000000000 65535 f \n"
    buf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, x)
    open(os.path.join(out, name), "wb").write(buf)


def one_page(objs, fonts, at):
    """fonts: font dictionaries; the page (at) and its content (at + 1), the fonts from at + 2."""
    res, text = [], [b"BT 14 TL 30 780 Td"]
    for i, f in enumerate(fonts):
        objs[at + 2 + i] = f
        res.append(b"/F%d %d 0 R" % (i, at + 2 + i))
        text.append(b"/F%d 11 Tf %s Tj T*" % (i, SHOW))
    objs[at + 1] = stream(b" ".join(text + [b"ET"]))
    objs[at] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 800] /Resources << /Font << %s >> "
                b">> /Contents %d 0 R >>" % (b" ".join(res), at + 1))
    return at


def font(name, desc, widths=b""):
    return b"<< /Type /Font /Subtype /Type1 /BaseFont %s%s /Encoding /WinAnsiEncoding /FontDescriptor %d 0 R >>" % (
        name, widths, desc)


def widths(i):
    return b" /FirstChar 32 /LastChar 126 /Widths [%s]" % b" ".join(
        b"%d" % (600 + (c == i % 95) * 40) for c in range(95))


objs = {3: program(mono), 4: descriptor(4, 3), 5: descriptor(33, 3)}
fonts = [font(GBK, 4)] + [font(b"/Mono%d" % i, 5) for i in range(6)]
write("route_first_names.pdf", objs, [one_page(objs, fonts, 10)])

objs = {3: program(mono), 4: descriptor(4, 3), 5: descriptor(33, 3)}
fonts = [font(b"/Mono", 5)] + [font(GBK, 4, widths(i)) for i in range(6)]
write("route_widths.pdf", objs, [one_page(objs, fonts, 10)])

objs = {3: program(mono), 4: descriptor(33, 3)}
p1 = one_page(objs, [font(b"/A", 4)], 10)
p2 = one_page(objs, [font(b"/B", 4)], 20)
write("repair_swap.pdf", objs, [p1, p2], b"3 0 obj\n" + program(dings) + b"\nendobj\n", broken=p2 + 1)
