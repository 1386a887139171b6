#!/usr/bin/env python3
"""Draws netclock's icon, a sheet of paper with a magnifying glass over it,
and writes it as one .ico file holding eleven images:

  32x32 2 colours; 32x32 and 16x16 16 colours; 48, 32, 24, 16 with 256
  colours; 48, 32, 24, 16 with 32-bit colour and alpha.

Pure Python, no libraries, so the icon can be regenerated anywhere:
    python3 make_icon.py netclock.ico [preview-dir]
The optional preview directory receives a PNG of each image, for a look.

    python3 make_icon.py --hicolor DIR
writes the icon for desktops instead: DIR/NxN/apps/netclock.png, the same
artwork as the 32-bit images (16, 24, 32, 48) and at 64, 128 and 256.
"""
import math
import os
import struct
import sys
import zlib

# --- Drawing ---------------------------------------------------------------
# Shapes are drawn in a unit square (0,0 top left, 1,1 bottom right) and
# rendered with supersampling, so every size comes from the same artwork.

PAPER = (0.17, 0.05, 0.78, 0.93)   # left, top, right, bottom
FOLD = 0.17                         # size of the folded top-right corner
LENS_CENTRE = (0.47, 0.50)
LENS_RADIUS = 0.23
HANDLE = ((0.63, 0.67), (0.91, 0.95))

WHITE = (255, 255, 255)
PAPER_EDGE = (96, 104, 120)
FOLD_FILL = (214, 220, 230)
TEXT_LINE = (120, 140, 170)
LENS_FILL = (160, 210, 250)
LENS_RIM = (40, 60, 90)
HANDLE_FILL = (120, 70, 30)
GLINT = (255, 255, 255)


def inside_paper(x, y):
    l, t, r, b = PAPER
    if not (l <= x <= r and t <= y <= b):
        return False
    # The corner above the fold line is cut away.
    return (x - (r - FOLD)) + (t + FOLD - y) <= FOLD


def inside_fold(x, y):
    l, t, r, b = PAPER
    fx, fy = r - FOLD, t + FOLD
    return fx <= x <= r and t <= y <= fy and (x - fx) <= (y - t)


def segment_distance(x, y, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def sample(x, y, px):
    """Colour and alpha of the artwork at (x, y); px is one pixel's width."""
    edge = max(px, 0.035)
    colour, alpha = None, 0.0

    if inside_paper(x, y):
        colour, alpha = WHITE, 1.0
        l, t, r, b = PAPER
        near_edge = (x - l < edge or r - x < edge or b - y < edge or y - t < edge or
                     abs((x - (r - FOLD)) + (t + FOLD - y) - FOLD) < edge * 1.2)
        if inside_fold(x, y):
            colour = FOLD_FILL
        if near_edge:
            colour = PAPER_EDGE
        # Lines of text on the sheet.
        for row in range(5):
            ly = 0.30 + row * 0.13
            if abs(y - ly) < max(px * 0.6, 0.025) and l + 0.09 < x < r - 0.10:
                colour = TEXT_LINE

    d = segment_distance(x, y, *HANDLE)
    if d < 0.075:
        colour, alpha = HANDLE_FILL, 1.0

    cx, cy = LENS_CENTRE
    rr = math.hypot(x - cx, y - cy)
    rim = max(px * 1.5, 0.06)
    if rr <= LENS_RADIUS:
        if rr > LENS_RADIUS - rim:
            colour, alpha = LENS_RIM, 1.0
        else:
            # The lens tints what lies under it.
            base = colour if colour else WHITE
            colour = tuple(int(0.45 * c + 0.55 * l) for c, l in zip(base, LENS_FILL))
            alpha = 1.0
            gx, gy = cx - LENS_RADIUS * 0.38, cy - LENS_RADIUS * 0.38
            if math.hypot(x - gx, y - gy) < LENS_RADIUS * 0.18:
                colour = GLINT
    return colour, alpha


def render(size, samples=6):
    """RGBA rows of the artwork at size x size pixels."""
    px = 1.0 / size
    rows = []
    for j in range(size):
        row = []
        for i in range(size):
            r = g = b = a = 0.0
            for sj in range(samples):
                for si in range(samples):
                    x = (i + (si + 0.5) / samples) * px
                    y = (j + (sj + 0.5) / samples) * px
                    colour, alpha = sample(x, y, px)
                    if colour:
                        r += colour[0] * alpha
                        g += colour[1] * alpha
                        b += colour[2] * alpha
                        a += alpha
            n = samples * samples
            if a > 0:
                row.append((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


# --- Palettes ----------------------------------------------------------------

PALETTE_2 = [(0, 0, 0), (255, 255, 255)]
PALETTE_16 = [  # the classic 16 colours
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
    (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
PALETTE_256 = ([(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)] +
               [(v * 255 // 39, v * 255 // 39, v * 255 // 39) for v in range(40)])


def nearest(palette, rgb):
    return min(range(len(palette)),
               key=lambda k: sum((p - c) ** 2 for p, c in zip(palette[k], rgb)))


# --- ICO writing -------------------------------------------------------------

def padded(row_bytes):
    return row_bytes + b"\0" * ((4 - len(row_bytes) % 4) % 4)


def pack_bits(values, bits):
    out = bytearray()
    per_byte = 8 // bits
    for k in range(0, len(values), per_byte):
        byte = 0
        for m, v in enumerate(values[k:k + per_byte]):
            byte |= v << (8 - bits * (m + 1))
        out.append(byte)
    return bytes(out)


def and_mask(rows):
    """1 marks a transparent pixel. Rows bottom-up."""
    return b"".join(padded(pack_bits([1 if a < 128 else 0 for (_, _, _, a) in row], 1))
                    for row in reversed(rows))


def dib(rows, bits):
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, 0, 0, 0, 0, 0)
    if bits == 32:
        pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
        return header + pixels + and_mask(rows)
    palette = {1: PALETTE_2, 4: PALETTE_16, 8: PALETTE_256}[bits]
    table = b"".join(bytes((b, g, r, 0)) for (r, g, b) in palette)
    table += b"\0" * (4 * (2 ** bits) - len(table))
    xor = b"".join(
        padded(pack_bits([0 if a < 128 else nearest(palette, (r, g, b)) for (r, g, b, a) in row], bits))
        for row in reversed(rows))
    return header + table + xor + and_mask(rows)


IMAGES = [(32, 1), (32, 4), (16, 4), (48, 8), (32, 8), (24, 8), (16, 8),
          (48, 32), (32, 32), (24, 32), (16, 32)]


def write_png(path, rows):
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    size = len(rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


HICOLOR_SIZES = [16, 24, 32, 48, 64, 128, 256]


def write_hicolor(directory):
    for size in HICOLOR_SIZES:
        folder = os.path.join(directory, f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        write_png(os.path.join(folder, "netclock.png"), render(size))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--hicolor":
        write_hicolor(sys.argv[2])
        return
    out = sys.argv[1] if len(sys.argv) > 1 else "netclock.ico"
    preview = sys.argv[2] if len(sys.argv) > 2 else None
    rendered = {}
    blobs = []
    for size, bits in IMAGES:
        rows = rendered.setdefault(size, render(size))
        blobs.append(dib(rows, bits))
        if preview:
            os.makedirs(preview, exist_ok=True)
            write_png(os.path.join(preview, f"icon-{size}-{bits}.png"), rows)
    offset = 6 + 16 * len(IMAGES)
    directory = struct.pack("<HHH", 0, 1, len(IMAGES))
    for (size, bits), blob in zip(IMAGES, blobs):
        colours = 2 ** bits if bits < 8 else 0
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, colours, 0, 1, bits, len(blob), offset)
        offset += len(blob)
    with open(out, "wb") as f:
        f.write(directory + b"".join(blobs))


if __name__ == "__main__":
    main()
