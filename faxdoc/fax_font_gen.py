#!/usr/bin/env python3
"""Generates faxdoc/fax_font_data.cpp, the built-in fax font, from the X11 "fixed" bitmap fonts.

The font block is 16384 bytes: 256 small glyphs of 16 bytes (12 x 8 pixels, 2 bytes a row), then
256 standard glyphs of 48 bytes (20 x 16 pixels, 3 bytes a row), rows packed most significant bit
first, indexed by character code.

Sources (Debian package xfonts-base, font-misc-misc, public domain; see fax_font_LICENSE.txt):
  small:    5x8.pcf.gz   (5 x 8 cells)
  standard: 9x15.pcf.gz  (9 x 15 cells)

Fax pixels at normal resolution are about twice as tall as they are wide (204 x 98 dots per inch),
so every source column is drawn twice: a 5 x 8 glyph becomes 10 x 8, a 9 x 15 glyph 18 x 15, and
both keep the proportions they were designed with on a square-pixel screen. The glyph sits in its
cell with one blank column on the left and at least one on the right, and the standard glyph has
one blank row on top, so that neighbouring characters and lines never touch.

Character codes follow Windows code page 1252, which is Latin-1 with printable characters in
0x80 to 0x9F; 0x01 to 0x1F and 0x7F show the symbols of the PC character set, 0x00 is blank, and a
code that the source font cannot draw shows its default glyph (a box).

Needs pcf2bdf (Debian package pcf2bdf). Run from the repository root:
    python3 faxdoc/fax_font_gen.py [FONT_DIR]
"""

import gzip
import os
import subprocess
import sys
import tempfile

FONT_DIR = "/usr/share/fonts/X11/misc"
OUTPUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fax_font_data.cpp")

# Code page 1252 in 0x80..0x9F; None where the code page has no character.
CP1252_HIGH = [
    0x20AC, None, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, None, 0x017D, None,
    None, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, None, 0x017E, 0x0178,
]

# The PC character set's symbols for the control codes 0x01..0x1F and 0x7F.
PC_CONTROL = [
    0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8,
    0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA,
    0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191,
    0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
]
PC_DEL = 0x2302


def code_point(code):
    """The Unicode character drawn for a byte, None for the default glyph, -1 for blank."""
    if code == 0:
        return -1
    if code < 0x20:
        return PC_CONTROL[code - 1]
    if code == 0x7F:
        return PC_DEL
    if 0x80 <= code <= 0x9F:
        return CP1252_HIGH[code - 0x80]
    return code


def read_bdf(pcf_gz):
    """Returns (font bounding box, default char, {encoding: (bbx, rows as ints)})."""
    with tempfile.TemporaryDirectory() as tmp:
        pcf = os.path.join(tmp, "font.pcf")
        with gzip.open(pcf_gz, "rb") as src, open(pcf, "wb") as dst:
            dst.write(src.read())
        bdf = subprocess.run(["pcf2bdf", pcf], check=True, capture_output=True, text=True).stdout
    fbb = None
    default_char = None
    glyphs = {}
    lines = iter(bdf.splitlines())
    for line in lines:
        words = line.split()
        if not words:
            continue
        if words[0] == "FONTBOUNDINGBOX":
            fbb = tuple(int(w) for w in words[1:5])
        elif words[0] == "DEFAULT_CHAR":
            default_char = int(words[1])
        elif words[0] == "STARTCHAR":
            encoding = None
            bbx = None
            rows = []
            for line in lines:
                words = line.split()
                if words[0] == "ENCODING":
                    encoding = int(words[1])
                elif words[0] == "BBX":
                    bbx = tuple(int(w) for w in words[1:5])
                elif words[0] == "BITMAP":
                    for line in lines:
                        if line.strip() == "ENDCHAR":
                            break
                        rows.append(int(line.strip(), 16) << (32 - 4 * len(line.strip())))
                    break
            glyphs[encoding] = (bbx, rows)
    return fbb, default_char, glyphs


def cell(glyph, fbb, cell_width, cell_rows, top):
    """Draws a source glyph, columns doubled, into a cell; returns rows of booleans."""
    bbx, rows = glyph
    width, height, xoff, yoff = bbx
    fwidth, fheight, fxoff, fyoff = fbb
    ascent = fheight + fyoff
    image = [[False] * cell_width for _ in range(cell_rows)]
    for i, bits in enumerate(rows):
        y = top + ascent - (yoff + height) + i
        if not 0 <= y < cell_rows:
            continue
        for c in range(width):
            if bits & (1 << (31 - c)):
                x = 1 + 2 * (c + xoff - fxoff)
                for dx in (0, 1):
                    if 0 <= x + dx < cell_width:
                        image[y][x + dx] = True
    return image


def pack(image, bytes_per_row):
    out = bytearray()
    for row in image:
        value = 0
        for x, black in enumerate(row):
            if black:
                value |= 1 << (8 * bytes_per_row - 1 - x)
        out += value.to_bytes(bytes_per_row, "big")
    return out


def build_set(path, cell_width, cell_rows, bytes_per_row, top):
    fbb, default_char, glyphs = read_bdf(path)
    data = bytearray()
    blank = ((0, 0, 0, 0), [])
    for code in range(256):
        cp = code_point(code)
        glyph = blank if cp == -1 else glyphs.get(cp) if cp is not None else None
        if glyph is None:
            glyph = glyphs[default_char]
        data += pack(cell(glyph, fbb, cell_width, cell_rows, top), bytes_per_row)
    return data


def label(code):
    if code == 0x5C:
        return "backslash"
    if 0x20 < code < 0x7F:
        return "'%s'" % chr(code)
    return ""


def main():
    font_dir = sys.argv[1] if len(sys.argv) > 1 else FONT_DIR
    small = build_set(os.path.join(font_dir, "5x8.pcf.gz"), 12, 8, 2, 0)
    standard = build_set(os.path.join(font_dir, "9x15.pcf.gz"), 20, 16, 3, 1)
    assert len(small) == 256 * 16 and len(standard) == 256 * 48
    out = []
    out.append("// Generated by faxdoc/fax_font_gen.py from the X11 fixed fonts 5x8 and 9x15 (public")
    out.append("// domain, see fax_font_LICENSE.txt). Do not edit; run the script again instead.")
    out.append('#include "faxdoc/fax_font.h"')
    out.append("")
    out.append("namespace quillon {")
    out.append("")
    out.append("const std::uint8_t kFaxFontResource[kFaxFontResourceSize] = {")
    out.append("    // small font: 256 glyphs of 12 x 8 pixels, 2 bytes a row")
    for code in range(256):
        glyph = small[code * 16:(code + 1) * 16]
        out.append("    " + ", ".join("0x%02X" % b for b in glyph) + ",  // 0x%02X %s" % (code, label(code)))
    out.append("    // standard font: 256 glyphs of 20 x 16 pixels, 3 bytes a row")
    for code in range(256):
        glyph = standard[code * 48:(code + 1) * 48]
        out.append("    // 0x%02X %s" % (code, label(code)))
        for part in range(0, 48, 24):
            out.append("    " + ", ".join("0x%02X" % b for b in glyph[part:part + 24]) + ",")
    out.append("};")
    out.append("")
    out.append("}  // namespace quillon")
    with open(OUTPUT, "w") as f:
        f.write("\n".join(line.rstrip() for line in out) + "\n")


if __name__ == "__main__":
    main()
