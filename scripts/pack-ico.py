#!/usr/bin/env python3
"""Packs square 8-bit RGBA PNGs into one Windows .ico file (Python standard library only).

    pack-ico.py OUT.ico IMAGE.png...

An image of 256 px goes into the file as the PNG itself, which Windows reads since Vista
and which keeps the file small. Smaller images go in as 32-bit BGRA bitmaps with their
1-bit AND mask, the form every Windows version and every icon reader takes. The output
depends only on the input pixels, so packing the same PNGs again gives the same bytes.
"""

import os
import struct
import sys
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def read_png_rgba(data, name):
    """Returns (width, height, rows): rows of width*4 bytes, R G B A, top row first."""
    if not data.startswith(PNG_SIGNATURE):
        sys.exit(f"pack-ico: {name}: not a PNG file")
    pos = len(PNG_SIGNATURE)
    header = None
    compressed = b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        elif kind == b"IEND":
            break
    if header is None:
        sys.exit(f"pack-ico: {name}: no IHDR chunk")
    width, height, depth, colour, _, _, interlace = header
    # What rsvg-convert writes: 8 bits per channel, RGBA (colour type 6), not interlaced.
    if depth != 8 or colour != 6 or interlace != 0:
        sys.exit(f"pack-ico: {name}: only 8-bit RGBA non-interlaced PNGs are packed")
    raw = zlib.decompress(compressed)
    stride = width * 4
    rows = []
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        row = bytearray(raw[start + 1:start + 1 + stride])
        for x in range(stride):
            left = row[x - 4] if x >= 4 else 0
            up = previous[x]
            up_left = previous[x - 4] if x >= 4 else 0
            if kind == 0:
                predictor = 0
            elif kind == 1:
                predictor = left
            elif kind == 2:
                predictor = up
            elif kind == 3:
                predictor = (left + up) // 2
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else up_left)
            else:
                sys.exit(f"pack-ico: {name}: unknown PNG filter {kind}")
            row[x] = (row[x] + predictor) & 0xFF
        rows.append(bytes(row))
        previous = row
    return width, height, rows


def bitmap_image(width, height, rows):
    """The icon image as a DIB: BITMAPINFOHEADER, BGRA pixels, AND mask, both bottom-up."""
    # The height counts the colour image and the mask together.
    info = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for x in range(width):
            r, g, b, a = row[4 * x:4 * x + 4]
            pixels += bytes((b, g, r, a))
    # One bit per pixel, set where the pixel is fully transparent; rows padded to 32 bits.
    mask_stride = ((width + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x in range(width):
            if row[4 * x + 3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return info + bytes(pixels) + bytes(mask)


def main(argv):
    if len(argv) < 3:
        sys.exit("usage: pack-ico.py OUT.ico IMAGE.png...")
    out, inputs = argv[1], argv[2:]
    images = []
    for name in inputs:
        with open(name, "rb") as f:
            data = f.read()
        width, height, rows = read_png_rgba(data, name)
        if width != height or not 1 <= width <= 256:
            sys.exit(f"pack-ico: {name}: {width}x{height} is not a square icon size up to 256")
        body = data if width == 256 else bitmap_image(width, height, rows)
        images.append((width, body))
    images.sort(key=lambda image: image[0])

    # ICONDIR, then one ICONDIRENTRY per image (a size of 256 is written as 0), then the
    # images in the same order.
    result = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, body in images:
        byte_size = size % 256
        result += struct.pack("<BBBBHHII", byte_size, byte_size, 0, 0, 1, 32, len(body), offset)
        offset += len(body)
    for _, body in images:
        result += body
    with open(out + ".tmp", "wb") as f:
        f.write(result)
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main(sys.argv)
