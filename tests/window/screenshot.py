#!/usr/bin/env python3
"""Turns an Xvfb frame buffer (XWD, as written with -fbdir) into a PNG and prints how many
distinct colours the picture has, so that a test can tell a drawn page from a blank screen; with --bright it prints how many of its pixels are
near white (every channel above 200) instead.
Usage: screenshot.py FRAMEBUFFER.xwd OUT.png [X Y WIDTH HEIGHT] [--bright]"""
import struct
import sys
import zlib


def read_xwd(path):
    data = open(path, "rb").read()
    header = struct.unpack(">25I", data[:100])
    header_size, depth, width, height = header[0], header[3], header[4], header[5]
    byte_order, bits_per_pixel, bytes_per_line, colour_count = header[7], header[11], header[12], header[19]
    if bits_per_pixel != 32 or depth != 24:
        sys.exit(f"screenshot: only 24-bit screens in 32-bit pixels are read, not {depth}/{bits_per_pixel}")
    return data, header_size + colour_count * 12, width, height, bytes_per_line, byte_order


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def main():
    bright = "--bright" in sys.argv
    args = [arg for arg in sys.argv if arg != "--bright"]
    data, offset, width, height, stride, byte_order = read_xwd(args[1])
    x, y, w, h = (int(v) for v in args[3:7]) if len(args) >= 7 else (0, 0, width, height)
    w, h = min(w, width - x), min(h, height - y)
    # Pixels are 0x00RRGGBB words; least significant byte first when byte_order is 0.
    red, green, blue = (2, 1, 0) if byte_order == 0 else (1, 2, 3)
    rows, colours = [], set()
    for row in range(y, y + h):
        start = offset + row * stride + x * 4
        line = data[start:start + w * 4]
        rgb = bytearray(w * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = line[red::4], line[green::4], line[blue::4]
        rows.append(b"\0" + bytes(rgb))
        colours.update(bytes(rgb[i:i + 3]) for i in range(0, len(rgb), 3))
    png = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
           + png_chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + png_chunk(b"IEND", b""))
    with open(args[2], "wb") as out:
        out.write(png)
    if bright:
        pixels = b"".join(row[1:] for row in rows)
        print(sum(1 for i in range(0, len(pixels), 3) if min(pixels[i:i + 3]) > 200))
    else:
        print(len(colours))


if __name__ == "__main__":
    main()
