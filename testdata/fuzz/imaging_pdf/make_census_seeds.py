#!/usr/bin/env python3
"""Regression inputs of the imaging_pdf fuzz target for the census of pages and scanned pages:
pages that only paint their own colour (under clips, groups, soft masks and patterns), pages
that are one image (turned, flipped, an image mask, a palette, data shorter than its header
says, a header claiming 30,000 x 30,000 pixels), and page trees whose root cannot be read,
whose nodes miscount their pages, or whose first page lies below a /Parent loop with a link.
Usage: make_census_seeds.py OUTDIR"""
import os
import sys
import zlib


def pdf(objs):
    buf = bytearray(b"%PDF-1.4\n")
    offs = {}
    for k in sorted(objs):
        offs[k] = len(buf)
        buf += b"%d 0 obj\n" % k + objs[k] + b"\nendobj\n"
    x = len(buf)
    size = max(objs) + 1
    buf += b"xref\n0 %d\n0000000000 65535 f \n" % size
    buf += b"".join(b"%010d 00000 n \n" % offs[k] if k in offs else b"0000000000 65535 f \n"
                    for k in range(1, size))
    buf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, x)
    return bytes(buf)


def stream(head, data):
    return b"<< %s /Length %d >>\nstream\n" % (head, len(data)) + data + b"\nendstream"


def pages(contents, resources=b"", extra=None, box=b"0 0 40 60", page_extra=b""):
    """One page for each content stream (objects 10 + 2i, 11 + 2i); extra objects from 100."""
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>"}
    kids = []
    for i, c in enumerate(contents):
        n = 10 + 2 * i
        objs[n] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [%s] /Resources << %s >> "
                   b"/Contents %d 0 R %s >>" % (box, resources, n + 1, page_extra))
        objs[n + 1] = stream(b"", c)
        kids.append(b"%d 0 R" % n)
    objs[2] = b"<< /Type /Pages /Count %d /Kids [%s] >>" % (len(kids), b" ".join(kids))
    for i, o in enumerate(extra or []):
        objs[100 + i] = o
    return pdf(objs)


def bits():
    out = bytearray()
    for y in range(60):
        for byte in range(5):
            b = 0
            for bit in range(8):
                x = byte * 8 + bit
                dark = (y < 3 and x < 30) or (x < 3 and y < 50) or (x == 35 and y > 40)
                b |= 0 if dark else 0x80 >> bit
            out.append(b)
    return bytes(out)


def image(head, data=None, w=40, h=60):
    return stream(b"/Type /XObject /Subtype /Image /Width %d /Height %d %s" % (w, h, head),
                  bits() if data is None else data)


GREY1 = b"/BitsPerComponent 1 /ColorSpace /DeviceGray"
DRAW = b"q 40 0 0 60 0 0 cm /Im0 Do Q"


def main(out):
    seeds = {}
    res = (b"/ExtGState << /M << /SMask << /S /Luminosity /G 102 0 R >> >> /B << /BM /Multiply "
           b">> >> /Pattern << /P 103 0 R >> /XObject << /Im0 100 0 R >>")
    form = stream(b"/Type /XObject /Subtype /Form /BBox [0 0 40 60] /Group << /S /Transparency "
                  b">>", b"0.5 g 0 0 40 60 re f")
    tile = stream(b"/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 4 4] /XStep 4 /YStep 4 "
                  b"/Resources << >>", b"1 g 0 0 4 4 re f")
    seeds["regress_census_fills.pdf"] = pages(
        [b"1 g 0 0 40 60 re f 0 0 20 60 re W n 0 g 0 0 40 60 re f",
         b"/M gs 1 g 0 0 40 60 re f /B gs 0.5 g 0 0 40 60 re f",
         b"/Pattern cs /P scn 0 0 40 60 re f 0 0 0 0 k 0 0 40 60 re f"],
        res, [image(GREY1), b"<< >>", form, tile])
    seeds["regress_scan_turned_and_flipped.pdf"] = pages(
        [b"q 0 -40 60 0 0 40 cm /Im0 Do Q", b"q -40 0 0 -60 40 60 cm /Im0 Do Q",
         b"q 0 40 60 0 0 0 cm /Im0 Do Q"], b"/XObject << /Im0 100 0 R >>",
        [image(GREY1 + b" /Decode [1 0]")], b"0 0 60 40", b"/Rotate 90")
    seeds["regress_scan_masks_and_palettes.pdf"] = pages(
        [b"0.2 g 0 0 40 60 re f 0.9 g " + DRAW, b"0 g q 40 0 0 60 0 0 cm /Im1 Do Q",
         b"q 40 0 0 60 0 0 cm /Im2 Do Q"],
        b"/XObject << /Im0 100 0 R /Im1 101 0 R /Im2 102 0 R >>",
        [image(b"/ImageMask true /BitsPerComponent 1"),
         image(b"/ImageMask true /BitsPerComponent 1 /Decode [1 0]"),
         image(b"/BitsPerComponent 8 /ColorSpace [/Indexed /DeviceCMYK 1 <00000000FF00FF00>]",
               bytes(40 * 60))])
    g4short = zlib.compress(bits()[:100])
    seeds["regress_scan_short_and_lying_data.pdf"] = pages(
        [DRAW, b"q 40 0 0 40 0 0 cm /Im1 Do Q", b"q 40 0 0 60 0 0 cm /Im2 Do Q"],
        b"/XObject << /Im0 100 0 R /Im1 101 0 R /Im2 102 0 R >>",
        [image(GREY1 + b" /Filter /FlateDecode", g4short),
         image(GREY1, b"\xff" * 64, 30000, 30000),
         image(GREY1 + b" /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 40 >>",
               b"\x00\x12\x34" * 5)])
    # Backgrounds drawn as images (a white pixel, two colours, data that does not decode, one
    # with a soft mask), white text of Type 3 glyphs that colour themselves, and a scan short of
    # the page's edge by a tenth of a pixel.
    glyph = stream(b"", b"1000 0 d0 0 g 0 0 800 800 re f")
    t3 = (b"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 "
          b"0.001 0 0] /CharProcs << /a 106 0 R >> /Encoding << /Differences [1 /a] >> "
          b"/FirstChar 1 /LastChar 1 /Widths [1000] >>")
    seeds["regress_census_backgrounds_and_glyphs.pdf"] = pages(
        [DRAW + b" 0.5 g 9 9 9 9 re f", b"q 40 0 0 60 0 0 cm /Im1 Do Q",
         b"0 g 9 9 9 9 re f q 40 0 0 60 0 0 cm /Im2 Do Q", b"q 40 0 0 60 0 0 cm /Im3 Do Q",
         b"1 g BT /T3 20 Tf 5 5 Td <01> Tj ET", b"q 39.9 0 0 60 0 0.05 cm /Im4 Do Q"],
        b"/XObject << /Im0 100 0 R /Im1 101 0 R /Im2 102 0 R /Im3 103 0 R /Im4 104 0 R >> "
        b"/Font << /T3 105 0 R >>",
        [image(b"/BitsPerComponent 8 /ColorSpace /DeviceGray", b"\xff", 1, 1),
         image(b"/BitsPerComponent 8 /ColorSpace /DeviceRGB", b"\xff\xff\xff\x00\x00\x00", 2, 1),
         image(b"/BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /FlateDecode", b"not deflate",
               4, 4),
         image(b"/BitsPerComponent 8 /ColorSpace /DeviceGray /SMask 104 0 R", b"\xff" * 4, 2, 2),
         image(GREY1), t3, glyph])
    # Page trees: a root that is a number, nodes of wrong or missing counts, and a first page
    # whose /Parent loops while it holds a link that names a page by its number.
    text = stream(b"", b"BT /F0 9 Tf 2 2 Td (x) Tj ET")
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"

    def page(parent, extra=b""):
        return (b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 40 60] /Resources << /Font << "
                b"/F0 3 0 R >> >> /Contents 4 0 R %s >>" % (parent, extra))
    seeds["regress_tree_root_a_number.pdf"] = pdf(
        {1: b"<< /Type /Catalog /Pages 2 0 R >>", 2: b"42", 3: font, 4: text, 10: page(2)})
    seeds["regress_tree_miscounted_nodes.pdf"] = pdf(
        {1: b"<< /Type /Catalog /Pages 2 0 R >>",
         2: b"<< /Type /Pages /Count 9 /Kids [5 0 R 6 0 R 12 0 R] >>", 3: font, 4: text,
         5: b"<< /Type /Pages /Parent 2 0 R /Count 0 /Kids [10 0 R] >>",
         6: b"<< /Type /Pages /Parent 2 0 R /Kids [11 0 R] >>",
         10: page(5), 11: page(6), 12: page(2)})
    link = b"/Annots [<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /Dest [1 /XYZ 0 0 0] >>]"
    seeds["regress_tree_first_page_parent_loop_link.pdf"] = pdf(
        {1: b"<< /Type /Catalog /Pages 2 0 R >>",
         2: b"<< /Type /Pages /Count 2 /Kids [10 0 R 11 0 R] >>", 3: font, 4: text,
         5: b"<< /Type /Pages /Parent 6 0 R >>", 6: b"<< /Type /Pages /Parent 5 0 R >>",
         10: page(5, link), 11: page(2)})
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))))
