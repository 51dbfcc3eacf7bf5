#!/bin/sh
# Seeds of the lossless JPEG turn fuzz target: a turn code byte, then a small JPEG.
set -e
cd "$(dirname "$0")"
t=$(mktemp -d)
convert -size 16x16 gradient:black-white -colorspace Gray -quality 50 "$t/grey.jpg"
convert -seed 3 -size 32x16 plasma:fractal -sampling-factor 2x2 -quality 50 "$t/colour.jpg"
convert -seed 3 -size 24x16 plasma:fractal -sampling-factor 2x1 -interlace JPEG -quality 50 "$t/prog.jpg"
{ printf '\001'; cat "$t/grey.jpg"; } > grey_quarter.bin
{ printf '\002'; cat "$t/colour.jpg"; } > colour_half.bin
{ printf '\003'; cat "$t/prog.jpg"; } > progressive_three_quarters.bin
{ printf '\001'; head -c 200 "$t/colour.jpg"; } > truncated.bin
rm -r "$t"
