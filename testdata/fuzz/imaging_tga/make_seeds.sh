#!/bin/sh
# Writes the seed files of the TGA fuzz target into this folder (ImageMagick).
cd "$(dirname "$0")" || exit 1
convert -size 5x4 gradient:red-blue rgb.tga
convert -size 6x3 gradient:black-white -colorspace gray -compress RLE grey_rle.tga
convert -size 4x4 xc:red xc:blue -append -type palette palette.tga
head -c 30 rgb.tga > truncated.tga
