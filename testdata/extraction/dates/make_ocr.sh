#!/usr/bin/env bash
# Makes the labelled OCR set: each text of texts/ is drawn on a page image (ImageMagick), made
# worse as a poor fax or scan is (noise, a slight skew, sampled down and up again, then cut to
# black and white) and read back by the tesseract command (German and English); the result
# goes to ocr/<name>.txt. The true dates of each text are in labels.tsv. The damage varies
# from page to page so that different faults appear. Needs imagemagick, tesseract-ocr,
# tesseract-ocr-deu and tesseract-ocr-eng; tesseract versions may read a page differently, so
# the committed ocr/ files are the fixture, not this script's output on another machine.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$here/ocr"
font=/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf
for src in "$here"/texts/*.txt; do
    name="$(basename "$src" .txt)"
    n=$((10#$name))
    scale=$((55 + (n * 3) % 11))
    threshold=$((50 + n % 6))
    skew="0.$((n % 7))"
    # label: takes the text itself ("%" escaped); the security policy forbids "@file".
    convert -background white -fill black -font "$font" -pointsize 14 -density 100 \
        -bordercolor white -border 30 "label:$(sed 's/%/%%/g' "$src")" \
        -rotate "$skew" -attenuate 0.6 +noise Gaussian -resize "$scale%" -resize 300% \
        -threshold "$threshold%" -colorspace Gray -depth 8 "$work/$name.png"
    tesseract "$work/$name.png" stdout -l deu+eng --psm 6 2>/dev/null >"$here/ocr/$name.txt"
done
