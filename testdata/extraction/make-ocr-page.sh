#!/bin/sh
# Makes ocr-page.txt: the page text of ocr-page-source.txt drawn with cairo (pango-view's
# cairo back end) at 300 dpi and read back by the tesseract command, so the words carry the
# faults of a real recogniser. Needs pango-view (libpango1.0-tools) and tesseract-ocr.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pango-view --backend=cairo --font="DejaVu Sans Mono 9" --dpi=300 --margin=100 -q \
    -o "$work/page.png" "$here/ocr-page-source.txt"
tesseract "$work/page.png" "$work/page" -l eng >/dev/null 2>&1
mv "$work/page.txt" "$here/ocr-page.txt"
