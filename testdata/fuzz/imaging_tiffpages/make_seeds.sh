#!/bin/sh
# Seeds of the TIFF page fuzz target (ImageMagick and libtiff-tools).
set -e
convert -density 100 -units PixelsPerInch \( -size 64x48 xc:white -fill black -draw 'rectangle 5,5 30,30' \) \
    \( -size 64x48 xc:white -fill black -draw 'circle 32,24 32,10' \) -alpha off -type bilevel -compress Group4 g4.tif
tiffcp -c g3:2d -f lsb2msb g4.tif g3_lsb.tif
convert -size 40x30 gradient:black-white -alpha off -colorspace gray -depth 8 -compress LZW grey_lzw.tif
convert -size 40x30 gradient:red-blue -alpha off -compress None rgb.tif
head -c 300 g4.tif > truncated.tif
