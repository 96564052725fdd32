#!/usr/bin/env bash
# Fuzzes the checks that stand before a picture or a lyric font reaches the page, each for a
# bounded time: any bytes get a verdict, nothing outside them is read, and a picture whose header
# claims more pixels than the page shows is never decoded.
set -euo pipefail
source "$(dirname "$0")/lib/fuzz.bash"
fuzz_prepare picture_check
python3 - "$corpus" <<'PY'
import struct, sys, zlib
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
def png(w, h): return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
                       chunk(b'IDAT', zlib.compress(b'\0' * (w * 3 + 1) * min(h, 4))) + chunk(b'IEND', b''))
open(sys.argv[1] + '/small.png', 'wb').write(png(4, 4))
open(sys.argv[1] + '/huge.png', 'wb').write(png(40000, 40000))
open(sys.argv[1] + '/tiny.gif', 'wb').write(b'GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff'
                                            b',\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;')
open(sys.argv[1] + '/tiny.webp', 'wb').write(b'RIFF\x1a\x00\x00\x00WEBPVP8L\x0d\x00\x00\x00\x2f\x00\x00\x00'
                                             b'\x10\x07\x10\x11\x11\x88\x88\xfe\x07\x00')
PY
fuzz_run picture_check 4096
fuzz_prepare font_check
python3 - "$corpus" <<'PY'
import struct, sys
tags = [b'cmap', b'glyf', b'head']
sfnt = b'\0\1\0\0' + struct.pack('>HHHH', len(tags), 0, 0, 0)
at = 12 + 16 * len(tags)
for t in tags:
    sfnt += t + struct.pack('>III', 0, at, 8)
    at += 8
sfnt += b'\x33' * 8 * len(tags)
open(sys.argv[1] + '/font.ttf', 'wb').write(sfnt)
open(sys.argv[1] + '/font.ttc', 'wb').write(b'ttcf' + struct.pack('>III', 0x10000, 1, 16) + sfnt)
PY
fuzz_run font_check 4096
