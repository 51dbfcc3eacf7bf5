#!/usr/bin/env python3
"""Regression inputs of the imaging_pdf fuzz target: one-page PDFs with a long chain of objects
outside the page tree (or a page tree shallow by the page walk whose /Parent links make one long
path), which MuPDF's garbage collection while saving follows one recursion level per link.
The chain's objects are kept in one compressed object stream, found through a compressed
cross-reference stream, so that a chain of N links takes a few bytes each.
Usage: make_deepchain_seeds.py OUTDIR [N]   (N: links of each chain, default 100000)"""
import os
import sys
import zlib

CONTENT = b"BT /F0 12 Tf 72 700 Td (Hello deep chain) Tj ET"


def base(page_extra=b"", resources_extra=b"", catalog_extra=b""):
    """1 catalog, 2 pages, 3 page, 4 content, 5 font; chains start at 10."""
    return {
        1: b"<< /Type /Catalog /Pages 2 0 R " + catalog_extra + b">>",
        2: b"<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F0 5 0 R >> "
        + resources_extra + b">> /Contents 4 0 R " + page_extra + b">>",
        4: b"<< /Length %d >>\nstream\n" % len(CONTENT) + CONTENT + b"\nendstream",
        5: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    }


def write(path, plain, packed):
    """plain: number -> body written as an object of its own; packed: number -> body of a
    dictionary kept in the object stream."""
    stm_num = max(list(plain) + list(packed)) + 1
    xref_num = stm_num + 1
    size = xref_num + 1
    buf = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    entries = {}
    for k in sorted(plain):
        entries[k] = (1, len(buf), 0)
        buf += b"%d 0 obj\n" % k + plain[k] + b"\nendobj\n"
    head, body = [], bytearray()
    for i, k in enumerate(sorted(packed)):
        entries[k] = (2, stm_num, i)
        head.append(b"%d %d" % (k, len(body)))
        body += packed[k] + b"\n"
    head = b" ".join(head) + b"\n"
    data = zlib.compress(head + bytes(body), 9)
    entries[stm_num] = (1, len(buf), 0)
    buf += (b"%d 0 obj\n<< /Type /ObjStm /N %d /First %d /Filter /FlateDecode /Length %d >>\n"
            b"stream\n" % (stm_num, len(packed), len(head), len(data)) + data + b"\nendstream\nendobj\n")
    entries[xref_num] = (1, len(buf), 0)
    rows = bytearray()
    for k in range(size):
        t, a, b = entries.get(k, (0, 0, 65535 if k == 0 else 0))
        rows += bytes([t]) + a.to_bytes(4, "big") + b.to_bytes(4, "big")
    data = zlib.compress(bytes(rows), 9)
    xref_at = len(buf)
    buf += (b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 4] /Root 1 0 R /Filter /FlateDecode "
            b"/Length %d >>\nstream\n" % (xref_num, size, len(data)) + data + b"\nendstream\nendobj\n")
    buf += b"startxref\n%d\n%%%%EOF\n" % xref_at
    with open(path, "wb") as f:
        f.write(buf)


def outline_next(n):
    o = base(catalog_extra=b"/Outlines 6 0 R ")
    o[6] = b"<< /Type /Outlines /First 10 0 R /Last %d 0 R /Count %d >>" % (10 + n - 1, n)
    chain = {}
    for i in range(n):
        k = 10 + i
        s = b"<< /Title (Item %d) /Parent 6 0 R /Dest [3 0 R /Fit] " % i
        if i > 0:
            s += b"/Prev %d 0 R " % (k - 1)
        if i < n - 1:
            s += b"/Next %d 0 R " % (k + 1)
        chain[k] = s + b">>"
    return o, chain


def acroform_kids(n):
    o = base(catalog_extra=b"/AcroForm << /Fields [10 0 R] >> ")
    chain = {}
    for i in range(n):
        k = 10 + i
        s = b"<< /T (f%d) " % i
        if i > 0:
            s += b"/Parent %d 0 R " % (k - 1)
        s += b"/Kids [%d 0 R] " % (k + 1) if i < n - 1 else b"/FT /Tx /V (deep) "
        chain[k] = s + b">>"
    return o, chain


def annot_irt(n):
    o = base(page_extra=b"/Annots [10 0 R] ")
    chain = {}
    for i in range(n):
        k = 10 + i
        s = b"<< /Type /Annot /Subtype /Text /Rect [10 10 20 20] /Contents (note %d) " % i
        if i < n - 1:
            s += b"/IRT %d 0 R " % (k + 1)
        chain[k] = s + b">>"
    return o, chain


def catalog_chain(n):
    o = base(catalog_extra=b"/PrivateChain 10 0 R ")
    chain = {10 + i: (b"<< /N %d 0 R >>" % (11 + i) if i < n - 1 else b"<< /End true >>")
             for i in range(n)}
    return o, chain


def resources_chain(n):
    o = base(resources_extra=b"/ExtGState << /G0 10 0 R >> ")
    chain = {10 + i: (b"<< /Type /ExtGState /CA 1 /Next %d 0 R >>" % (11 + i) if i < n - 1
                      else b"<< /Type /ExtGState /CA 1 >>") for i in range(n)}
    return o, chain


def kids_shortcut(n, step=1000):
    """Pages nodes 10.. chained by /Kids down to the page and by /Parent up to the root; the
    root's /Kids name every step-th node, deepest first, so that a walk taking each node once
    goes at most `step` levels down, while the /Parent links make one path n long."""
    o = base()
    o[2] = b"<< /Type /Pages /Count 1 /Kids [%s] >>" % b" ".join(
        b"%d 0 R" % (10 + i) for i in reversed(range(0, n, step)))
    chain = {}
    for i in range(n):
        k = 10 + i
        chain[k] = b"<< /Type /Pages /Parent %d 0 R /Kids [%d 0 R] /Count 1 >>" % (
            2 if i == 0 else k - 1, 3 if i == n - 1 else k + 1)
    o[3] = o[3].replace(b"/Parent 2 0 R", b"/Parent %d 0 R" % (10 + n - 1))
    return o, chain


if __name__ == "__main__":
    out = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    os.makedirs(out, exist_ok=True)
    for make in (outline_next, acroform_kids, annot_irt, catalog_chain, resources_chain,
                 kids_shortcut):
        plain, packed = make(n)
        write(os.path.join(out, "regress_chain_%s_%d.pdf" % (make.__name__, n)), plain, packed)
