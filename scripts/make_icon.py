#!/usr/bin/env python3
"""Builds resources/quorvellane.ico from resources/quorvellane-source.png (needs ImageMagick's convert).

13 images, 16 to 256 pixels: 32-bit DIBs with an AND mask, the 256 x 256 one an 8-bit RGBA PNG
(16-bit PNGs are not decoded by every icon reader)."""
import os
import struct
import subprocess
import sys

SIZES = [16, 20, 24, 32, 40, 48, 60, 64, 72, 80, 96, 128, 256]
here = os.path.dirname(os.path.abspath(__file__))
source = os.path.join(here, '..', 'resources', 'quorvellane-source.png')
target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'resources', 'quorvellane.ico')


def convert(size, fmt):
    return subprocess.run(['convert', source, '-filter', 'Lanczos', '-resize', f'{size}x{size}', '-depth', '8',
                           f'{fmt}:-'], capture_output=True, check=True).stdout


def dib(size):
    raw = convert(size, 'RGBA')
    assert len(raw) == size * size * 4
    header = struct.pack('<IiiHHIIiiII', 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    colour, mask = bytearray(), bytearray()
    stride = (size + 31) // 32 * 4
    for y in range(size - 1, -1, -1):  # bottom-up rows
        bits = bytearray(stride)
        for x in range(size):
            r, g, b, a = raw[(y * size + x) * 4:(y * size + x) * 4 + 4]
            colour += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(colour) + bytes(mask)


images = [(s, convert(s, 'PNG32') if s == 256 else dib(s)) for s in SIZES]
out = bytearray(struct.pack('<HHH', 0, 1, len(images)))
offset = 6 + 16 * len(images)
body = bytearray()
for size, data in images:
    out += struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, 32, len(data), offset + len(body))
    body += data
with open(target, 'wb') as f:
    f.write(out + body)
