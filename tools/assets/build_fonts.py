#!/usr/bin/env python3
"""Builds the client's two font families from the @fontsource packages.

Each weight of a family comes split into script subsets (latin, latin-ext,
cyrillic) as WOFF files; they are merged back into one TrueType file per
weight and renamed so that Qt reports the family names the screens use:
"tovra" (Pixelify Sans) and "robotoMono" (Roboto Mono).

usage: build_fonts.py NODE_MODULES_DIR OUTPUT_DIR
Needs fontTools (Debian: python3-fonttools).
"""
import os
import sys
import tempfile

from fontTools.merge import Merger
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

SUBSETS = ["latin", "latin-ext", "cyrillic"]

# (package, weight, family written into the file, style, output file)
FONTS = [
    ("pixelify-sans", 400, "tovra", "Regular", "tovra-Regular.ttf"),
    ("pixelify-sans", 700, "tovra", "Bold", "tovra-Bold.ttf"),
    ("roboto-mono", 400, "robotoMono", "Regular", "robotoMono-Regular.ttf"),
    ("roboto-mono", 700, "robotoMono", "Bold", "robotoMono-Bold.ttf"),
]

# Tables the merger cannot combine across subsets; the glyphs stay complete.
DROPPED = ["STAT", "GPOS", "GSUB", "GDEF"]


def merge_subsets(node_modules, package, weight, workdir):
    paths = []
    for subset in SUBSETS:
        src = os.path.join(node_modules, "@fontsource", package, "files",
                           f"{package}-{subset}-{weight}-normal.woff")
        font = TTFont(src)
        font.flavor = None
        for tag in DROPPED:
            if tag in font:
                del font[tag]
        dst = os.path.join(workdir, f"{package}-{subset}-{weight}.ttf")
        font.save(dst)
        paths.append(dst)
    return Merger().merge(paths)


def fill_cyrillic_gaps(font):
    """Pixelify Sans leaves out two capitals that Russian needs: the Cyrillic
    O takes the Latin O glyph (the same shape) and the Cyrillic Pe is drawn
    from the stems of the Cyrillic En with a top bar of the stems' width."""
    cmap = font.getBestCmap()
    glyf = font["glyf"]
    added = {}
    if 0x041E not in cmap and 0x4F in cmap:
        added[0x041E] = cmap[0x4F]
    if 0x041F not in cmap and 0x041D in cmap:
        en = glyf[cmap[0x041D]]
        coords, _, _ = en.getCoordinates(glyf)
        xs = sorted({x for x, _ in coords})
        ys = [y for _, y in coords]
        x0, x1, x2, x3 = xs[0], xs[1], xs[-2], xs[-1]
        ymin, ymax = min(ys), max(ys)
        bar = x1 - x0
        pen = TTGlyphPen(None)
        pen.moveTo((x0, ymin))
        for pt in ((x0, ymax), (x3, ymax), (x3, ymin), (x2, ymin), (x2, ymax - bar),
                   (x1, ymax - bar), (x1, ymin)):
            pen.lineTo(pt)
        pen.closePath()
        glyph = pen.glyph()
        glyph.recalcBounds(glyf)
        name = "uni041F"
        order = font.getGlyphOrder() + [name]
        font.setGlyphOrder(order)
        glyf.glyphs[name] = glyph
        glyf.glyphOrder = order
        font["hmtx"][name] = font["hmtx"][cmap[0x041D]]
        font["maxp"].numGlyphs = len(order)
        added[0x041F] = name
    for table in font["cmap"].tables:
        if table.isUnicode():
            for cp, glyph_name in added.items():
                table.cmap.setdefault(cp, glyph_name)


def rename(font, family, style):
    full = family if style == "Regular" else f"{family} {style}"
    postscript = f"{family}-{style}"
    name = font["name"]
    # Typographic names would make Qt report the original family.
    name.names = [n for n in name.names if n.nameID not in (16, 17, 21, 22, 25)]
    for name_id, text in ((1, family), (2, style), (3, f"{postscript};tovra-assets"),
                          (4, full), (6, postscript)):
        name.setName(text, name_id, 3, 1, 0x409)
        name.setName(text, name_id, 1, 0, 0)
    # Keep only the entries we set plus the copyright, version and licence texts.
    keep = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14}
    name.names = [n for n in name.names if n.nameID in keep]
    bold = style == "Bold"
    font["head"].macStyle = 1 if bold else 0
    os2 = font["OS/2"]
    os2.usWeightClass = 700 if bold else 400
    os2.fsSelection = (os2.fsSelection & ~0b1100001) | (0x20 if bold else 0x40)


def main():
    node_modules, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory() as workdir:
        for package, weight, family, style, out_name in FONTS:
            font = merge_subsets(node_modules, package, weight, workdir)
            fill_cyrillic_gaps(font)
            rename(font, family, style)
            # Same input, same bytes: no build time in the file.
            first = os.path.join(node_modules, "@fontsource", package, "files",
                                 f"{package}-{SUBSETS[0]}-{weight}-normal.woff")
            source_head = TTFont(first)["head"]
            font.recalcTimestamp = False
            font["head"].created = source_head.created
            font["head"].modified = source_head.modified
            out = os.path.join(out_dir, out_name)
            font.save(out)
            print(f"{out}: {len(font.getGlyphOrder())} glyphs, {os.path.getsize(out)} bytes")


if __name__ == "__main__":
    main()
