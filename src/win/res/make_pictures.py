#!/usr/bin/env python3
"""Draws the reader's built-in pictures: the ten 16 x 16 toolbar button
pictures (24-bit BMP files whose bottom-left pixel is the background colour the
speed buttons leave out) and the logo icon (16, 32 and 48 pixels, 32-bit with
alpha). All share one palette and one line style: a 1-pixel dark outline
around flat colour, a lighter colour on the edges facing the top left.

Run from anywhere: python3 make_pictures.py  (writes next to this script;
standard library only). --preview DIR also writes the pictures as PPM files
for a look at them enlarged.
"""
import math
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

KEY = (255, 0, 255)  # background of the button pictures, left out when drawn
PALETTE = {
    ".": KEY,
    "k": (43, 55, 74),     # outline
    "b": (52, 116, 201),   # blue
    "B": (131, 179, 236),  # light blue
    "g": (47, 148, 78),    # green
    "G": (122, 204, 140),  # light green
    "r": (203, 58, 52),    # red
    "R": (240, 130, 118),  # light red
    "y": (232, 172, 38),   # amber
    "Y": (250, 216, 120),  # light amber
    "n": (146, 96, 54),    # brown
    "N": (196, 146, 96),   # light brown
    "s": (128, 138, 150),  # grey
    "S": (200, 206, 213),  # light grey
    "w": (255, 255, 255),  # white
    "p": (246, 241, 226),  # paper
}

# --- the ten button pictures, one character per pixel (PALETTE) ---

BACK = [
    "................",
    "................",
    ".......k........",
    "......kk........",
    ".....kBk........",
    "....kBbkkkkkkk..",
    "...kBbbBBBBBBk..",
    "..kBbbbbbbbbbk..",
    "..kbbbbbbbbbbk..",
    "...kbbbbbbbbbk..",
    "....kbbkkkkkkk..",
    ".....kbk........",
    "......kk........",
    ".......k........",
    "................",
    "................",
]

HOME = [
    "................",
    ".......kk.......",
    "......kRRk.kkk..",
    ".....kRrrRkkyk..",
    "....kRrrrrRkyk..",
    "...kRrrrrrrRkk..",
    "..kRrrrrrrrrRk..",
    ".kkkkkkkkkkkkkk.",
    "..kpppppppppk...",
    "..kpkkkppkkpk...",
    "..kpkBkppknpk...",
    "..kpkkkppknpk...",
    "..kppppppknpk...",
    "..kppppppknpk...",
    "..kkkkkkkkkkk...",
    "................",
]

SEARCH = [
    "................",
    "....kkkkk.......",
    "...kBBBBBk......",
    "..kBwwBBBBk.....",
    ".kBwBBBBBBBk....",
    ".kBwBBBBBBBk....",
    ".kBBBBBBBBBk....",
    ".kBBBBBBBBBk....",
    ".kBBBBBBBBBk....",
    "..kBBBBBBBk.....",
    "...kBBBBBkk.....",
    "....kkkkkNnk....",
    "..........kNnk..",
    "...........kNnk.",
    "............knk.",
    ".............k..",
]

PRINT = [
    "................",
    "....kkkkkkkk....",
    "....kppppppk....",
    "....kpssssspk...",
    "....kppppppk....",
    ".kkkkkkkkkkkkkk.",
    "kSSSSSSSSSSSSSSk",
    "kSwwwwwwwwwwwgSk",
    "kSssssssssssssSk",
    "kssssssssssssssk",
    "ksskkkkkkkkkkssk",
    "ksskppppppppkssk",
    "kkkkppppppppkkkk",
    "...kpssssssspk..",
    "...kppppppppppk.",
    "...kkkkkkkkkkkk.",
]

EXIT = [
    "................",
    "..kkkkkkkk......",
    "..knnnnnnk......",
    "..knNNNNnk......",
    "..knNnnnnk......",
    "..knNnnnnk..k...",
    "..knNnnnnk..kk..",
    "..knNnnykkkkGgk.",
    "..knNnnkGGGGGggk",
    "..knNnnkgggggggk",
    "..knNnnkkkkkggk.",
    "..knNnnnnk..kk..",
    "..knNnnnnk..k...",
    "..knnnnnnk......",
    "..kkkkkkkk......",
    "................",
]

CONTENTS = [
    "................",
    ".kkkkkkkkkkkkkk.",
    ".kBBBBBBBBBBBBk.",
    ".kBkkkBBBBBBBBk.",
    ".kbbbbbbbbbbbbk.",
    ".kkkkkkkkkkkkkk.",
    ".kppppppppppppk.",
    ".kpkkpssssssspk.",
    ".kppppppppppppk.",
    ".kpkkpssssspppk.",
    ".kppppppppppppk.",
    ".kpkkpssssssspk.",
    ".kppppppppppppk.",
    ".kpkkpssssppppk.",
    ".kppppppppppppk.",
    ".kkkkkkkkkkkkkk.",
]


def mirror(rows):
    return [r[::-1] for r in rows]


def round_grid(size, inside, colour, outline="k"):
    """A grid from a mask function over pixel centres: mask pixels that touch
    the outside (4-neighbours) are outline, the rest take colour(x, y)."""
    mask = [[inside(x + 0.5, y + 0.5) for x in range(size)] for y in range(size)]
    rows = []
    for y in range(size):
        row = ""
        for x in range(size):
            if not mask[y][x]:
                row += "."
                continue
            edge = any(
                not (0 <= x + dx < size and 0 <= y + dy < size and mask[y + dy][x + dx])
                for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
            row += outline if edge else colour(x + 0.5, y + 0.5)
        rows.append(row)
    return rows


def overlay(rows, marks):
    """Puts the non-space characters of `marks` over `rows`."""
    out = []
    for r, m in zip(rows, marks):
        out.append("".join(mc if mc != " " else rc for rc, mc in zip(r, m)))
    return out


def in_triangle(p, a, b, c):
    def side(p1, p2, p3):
        return (p1[0] - p3[0]) * (p2[1] - p3[1]) - (p2[0] - p3[0]) * (p1[1] - p3[1])
    d1, d2, d3 = side(p, a, b), side(p, b, c), side(p, c, a)
    return not ((d1 < 0 or d2 < 0 or d3 < 0) and (d1 > 0 or d2 > 0 or d3 > 0))


def reload_picture():
    """A ring open at the upper right, its upper end an arrow head turning clockwise."""
    cx, cy, r_in, r_out = 7.5, 8.5, 3.3, 6.6
    end = math.radians(78)  # where the ring stops and the head begins
    ux, uy = math.cos(end), -math.sin(end)  # outward, on the screen
    tx, ty = math.sin(end), math.cos(end)   # clockwise along the ring, on the screen
    mid = (r_in + r_out) / 2
    base_in = (cx + ux * (r_in - 2.2), cy + uy * (r_in - 2.2))
    base_out = (cx + ux * (r_out + 2.2), cy + uy * (r_out + 2.2))
    tip = (cx + ux * mid + tx * 5.2, cy + uy * mid + ty * 5.2)

    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        angle = math.degrees(math.atan2(cy - y, x - cx)) % 360  # 0 = right, counter-clockwise
        ring = r_in <= d <= r_out and not (5 <= angle <= 78)
        return ring or in_triangle((x, y), base_in, base_out, tip)

    def colour(x, y):
        return "G" if (x + y) < 13 else "g"

    return round_grid(16, inside, colour)


def stop_picture():
    def inside(x, y):
        dx, dy = abs(x - 8), abs(y - 8)
        return dx <= 7.4 and dy <= 7.4 and dx + dy <= 10.6

    def colour(x, y):
        return "R" if (x + y) < 8.8 else "r"

    rows = round_grid(16, inside, colour)
    cross = [
        "                ",
        "                ",
        "                ",
        "                ",
        "    ww    ww    ",
        "     ww  ww     ",
        "      wwww      ",
        "       ww       ",
        "      wwww      ",
        "     ww  ww     ",
        "    ww    ww    ",
        "                ",
        "                ",
        "                ",
        "                ",
        "                ",
    ]
    # the cross centred on the octagon: shift it half a pixel by using 4 middle rows
    cross = [
        "                ",
        "                ",
        "                ",
        "                ",
        "    ww    ww    ",
        "     ww  ww     ",
        "      wwww      ",
        "       ww       ",
        "       ww       ",
        "      wwww      ",
        "     ww  ww     ",
        "    ww    ww    ",
        "                ",
        "                ",
        "                ",
        "                ",
    ]
    return overlay(rows, cross)


def about_picture():
    def inside(x, y):
        return math.hypot(x - 8, y - 8) <= 7.1

    def colour(x, y):
        return "B" if math.hypot(x - 6.3, y - 6.3) <= 2.2 and (x + y) < 12 else "b"

    rows = round_grid(16, inside, colour)
    mark = [
        "                ",
        "                ",
        "                ",
        "       ww       ",
        "       ww       ",
        "                ",
        "      www       ",
        "       ww       ",
        "       ww       ",
        "       ww       ",
        "       ww       ",
        "      wwww      ",
        "                ",
        "                ",
        "                ",
        "                ",
    ]
    return overlay(rows, mark)


BUTTONS = [
    ("back", BACK),
    ("forward", mirror(BACK)),
    ("reload", None),
    ("home", HOME),
    ("stop", None),
    ("search", SEARCH),
    ("print", PRINT),
    ("about", None),
    ("exit", EXIT),
    ("contents", CONTENTS),
]


def button_rows(name, rows):
    if name == "reload":
        rows = reload_picture()
    elif name == "stop":
        rows = stop_picture()
    elif name == "about":
        rows = about_picture()
    assert len(rows) == 16 and all(len(r) == 16 for r in rows), name
    assert rows[15][0] == ".", name + ": the bottom-left pixel must be the background"
    return [[PALETTE[c] for c in r] for r in rows]


# --- the logo: a closed book, drawn on a 48-unit grid and rendered at each size ---

def logo_shapes():
    """(colour, alpha, test(x, y)) layers in 48-unit coordinates, painted in order."""
    def rect(x0, y0, x1, y1, r=0.0):
        def test(x, y):
            if not (x0 <= x <= x1 and y0 <= y <= y1):
                return False
            cx = min(max(x, x0 + r), x1 - r)
            cy = min(max(y, y0 + r), y1 - r)
            return math.hypot(x - cx, y - cy) <= r
        return test

    def ribbon(x, y):
        if not (29 <= x <= 35 and 36 <= y <= 46.5):
            return False
        return y <= 43 + abs(x - 32) * 1.2

    k, line = PALETTE["k"], 2.0
    layers = []

    def outlined(colour, x0, y0, x1, y1, r):
        layers.append((k, rect(x0, y0, x1, y1, r)))
        layers.append((colour, rect(x0 + line, y0 + line, x1 - line, y1 - line, max(r - line, 0))))

    outlined(PALETTE["p"], 9, 30, 43, 42, 3)              # the page block below the cover
    for yy in (34.5, 38):                                   # page edges
        layers.append((PALETTE["S"], rect(12, yy, 40, yy + 1.2)))
    layers.append((k, lambda x, y: ribbon(x, y)))            # bookmark ribbon
    layers.append((PALETTE["r"], lambda x, y: ribbon(x, y) and 30.5 <= x <= 33.5 and y <= 42.5 + abs(x - 32) * 1.2 - 1.8))
    outlined(PALETTE["b"], 5, 3, 41, 37, 4)                  # the cover
    layers.append((PALETTE["B"], rect(7, 5, 39, 8)))         # light along the top edge
    layers.append((k, rect(12, 5, 13.8, 35)))                # the spine's fold
    layers.append((PALETTE["B"], rect(7, 8, 11.5, 35)))      # light spine
    layers.append((k, rect(17, 12, 36, 23, 2)))              # title plate
    layers.append((PALETTE["Y"], rect(19, 14, 34, 21, 1)))
    layers.append((PALETTE["y"], rect(19, 17.5, 34, 21, 1)))
    layers.append((PALETTE["n"], rect(22, 16.2, 31, 17.4)))  # title lettering
    return layers


def render_logo(size, samples=4):
    """Pixels (r, g, b, a) of the logo at `size`, anti-aliased by supersampling."""
    scale = 48.0 / size
    layers = logo_shapes()
    pixels = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) * scale
                    y = (py + (sy + 0.5) / samples) * scale
                    colour = None
                    for c, test in layers:
                        if test(x, y):
                            colour = c
                    if colour is not None:
                        acc[0] += colour[0]
                        acc[1] += colour[1]
                        acc[2] += colour[2]
                        acc[3] += 1
            n = samples * samples
            if acc[3] == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]),
                            round(255 * acc[3] / n)))
        pixels.append(row)
    return pixels


# --- file formats ---

def bmp24(rows):
    """A 24-bit BMP file of rows of (r, g, b), top row first."""
    h, w = len(rows), len(rows[0])
    stride = (w * 3 + 3) & ~3
    data = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        line += b"\0" * (stride - len(line))
        data += line
    header = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    file_header = struct.pack("<2sIHHI", b"BM", 14 + len(header) + len(data), 0, 0, 14 + len(header))
    return file_header + header + bytes(data)


def ico(images):
    """An .ico file of 32-bit images (rows of (r, g, b, a)) with AND masks."""
    entries, blobs = [], []
    offset = 6 + 16 * len(images)
    for rows in images:
        size = len(rows)
        xor = bytearray()
        for row in reversed(rows):
            for r, g, b, a in row:
                xor += bytes((b, g, r, a))
        mask_stride = ((size + 31) // 32) * 4
        mask = bytearray()
        for row in reversed(rows):
            bits = bytearray(mask_stride)
            for x, (_, _, _, a) in enumerate(row):
                if a == 0:
                    bits[x // 8] |= 0x80 >> (x % 8)
            mask += bits
        header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
        blob = header + bytes(xor) + bytes(mask)
        entries.append(struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset))
        blobs.append(blob)
        offset += len(blob)
    return struct.pack("<HHH", 0, 1, len(images)) + b"".join(entries) + b"".join(blobs)


def ppm(rows, zoom, background=(236, 233, 216)):
    """A PPM of rows of (r, g, b) or (r, g, b, a), enlarged; the key colour and
    alpha are shown over the toolbar's face colour."""
    h, w = len(rows), len(rows[0])
    out = bytearray(b"P6 %d %d 255\n" % (w * zoom, h * zoom))
    for row in rows:
        line = bytearray()
        for p in row:
            if len(p) == 4:
                a = p[3] / 255.0
                c = tuple(round(p[i] * a + background[i] * (1 - a)) for i in range(3))
            else:
                c = background if tuple(p) == KEY else p
            line += bytes(c) * zoom
        out += bytes(line) * zoom
    return bytes(out)


def main():
    preview = None
    if len(sys.argv) == 3 and sys.argv[1] == "--preview":
        preview = sys.argv[2]
        os.makedirs(preview, exist_ok=True)
    for n, (name, rows) in enumerate(BUTTONS, start=1):
        pixels = button_rows(name, rows)
        with open(os.path.join(HERE, "button%02d_%s.bmp" % (n, name)), "wb") as f:
            f.write(bmp24(pixels))
        if preview:
            with open(os.path.join(preview, "button%02d_%s.ppm" % (n, name)), "wb") as f:
                f.write(ppm(pixels, 8))
    logos = [render_logo(s) for s in (48, 32, 16)]
    with open(os.path.join(HERE, "logo.ico"), "wb") as f:
        f.write(ico(logos))
    if preview:
        for s, rows in zip((48, 32, 16), logos):
            with open(os.path.join(preview, "logo%d.ppm" % s), "wb") as f:
                f.write(ppm(rows, 4))


if __name__ == "__main__":
    main()
