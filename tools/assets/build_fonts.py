#!/usr/bin/env python3
"""Builds the client's two font families.

"tovra" is a pixel font: Terminus (OFL 1.1, hand-drawn bitmaps for every
size from 12 to 32 pixels, full Cyrillic), read from its OpenType bitmap
file (Debian: fonts-terminus-otb). Each bitmap size becomes an outline font
of its own whose pixels are squares on that size's grid, so drawn at that
pixel size every pixel of the bitmap lands on one screen pixel. The 16-pixel
size is the family "tovra"; the others are "tovra <size>" (the style code
picks the one for each size it is asked for).

"robotoMono" is Roboto Mono from @fontsource: each weight comes split into
script subsets (latin, latin-ext, cyrillic) as WOFF files, merged back into
one TrueType file per weight.

Every file is renamed so that Qt reports the family names the screens use.

usage: build_fonts.py NODE_MODULES_DIR TERMINUS_OTB_DIR OUTPUT_DIR
Needs fontTools (Debian: python3-fonttools).
"""
import os
import sys
import tempfile

from fontTools.fontBuilder import FontBuilder
from fontTools.merge import Merger
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

SUBSETS = ["latin", "latin-ext", "cyrillic"]

# (package, weight, family written into the file, style, output file)
FONTS = [
    ("roboto-mono", 400, "robotoMono", "Regular", "robotoMono-Regular.ttf"),
    ("roboto-mono", 700, "robotoMono", "Bold", "robotoMono-Bold.ttf"),
]

# The pixel family: (Terminus file, style). Sizes are the bitmap sizes kept;
# the screens draw "tovra" at 14, 16, 18 and 20 pixels and shrink a label to
# 12 where it must fit.
PIXEL_SOURCES = [("terminus-normal.otb", "Regular"), ("terminus-bold.otb", "Bold")]
PIXEL_SIZES = [12, 14, 16, 18, 20]
PIXEL_BASE_SIZE = 16
PIXEL_FAMILY = "tovra"
# Font units per bitmap pixel.
UNITS_PER_PIXEL = 64
# Characters kept: Latin, Greek and Cyrillic with their supplements,
# punctuation, currency, letter-like symbols (the numero sign), arrows and
# mathematical operators. Box drawing, blocks and Braille stay out.
PIXEL_RANGES = [(0x0020, 0x052F), (0x2000, 0x20CF), (0x2100, 0x22FF), (0xFFFD, 0xFFFD)]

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


def rename(font, family, style):
    full = family if style == "Regular" else f"{family} {style}"
    postscript = f"{family.replace(' ', '')}-{style}"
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


def bitmap_rows(image, width, height):
    """Rows of booleans of a bit-aligned EBDT image (formats 2 and 5)."""
    data = image.imageData
    rows = []
    for r in range(height):
        row = []
        for c in range(width):
            i = r * width + c
            row.append(bool(data[i >> 3] & (0x80 >> (i & 7))))
        rows.append(row)
    return rows


def runs_of(row):
    """The runs of set pixels of a row as (first, past the last) columns."""
    out, x = [], 0
    while x < len(row):
        if row[x]:
            start = x
            while x < len(row) and row[x]:
                x += 1
            out.append((start, x))
        else:
            x += 1
    return out


def pixel_glyph(rows, bearing_x, bearing_y):
    """An outline of unit squares for the set pixels: runs of a row that
    repeat in the rows below are merged into one rectangle."""
    u = UNITS_PER_PIXEL
    open_runs = {}   # (x0, x1) -> first row
    rects = []
    for r, row in enumerate(rows + [[]]):
        current = set(runs_of(row))
        for run in list(open_runs):
            if run not in current:
                rects.append((run, open_runs.pop(run), r))
        for run in current:
            open_runs.setdefault(run, r)
    pen = TTGlyphPen(None)
    for (x0, x1), top, bottom in sorted(rects, key=lambda t: (t[1], t[0])):
        left, right = (bearing_x + x0) * u, (bearing_x + x1) * u
        upper, lower = (bearing_y - top) * u, (bearing_y - bottom) * u
        # Clockwise: up the left side, along the top, down the right side.
        pen.moveTo((left, lower))
        pen.lineTo((left, upper))
        pen.lineTo((right, upper))
        pen.lineTo((right, lower))
        pen.closePath()
    return pen.glyph()


def strike_of(source, size):
    for index, strike in enumerate(source["EBLC"].strikes):
        if strike.bitmapSizeTable.ppemY == size:
            return index, strike
    raise SystemExit(f"{size}-pixel bitmaps are missing from the Terminus file")


def draw_cyrillic_i(bitmaps, cmap):
    """Terminus draws the lower-case Cyrillic i (and short i) exactly like the
    Latin u, which Russian text cannot afford. Their bodies get the stroke
    of the capital: both stems full height and a diagonal rising to the
    right between them, as thick as the stems."""
    u = bitmaps.get(cmap.get(0x75))
    if u is None:
        return
    u_rows = u[0]
    body = [r for r, row in enumerate(u_rows) if any(row)]
    if not body:
        return
    runs = runs_of(u_rows[body[0]])
    if len(runs) != 2:
        return
    (left0, left1), (right0, right1) = runs
    stem = left1 - left0
    inner = list(range(left1, right0))
    for cp in (0x0438, 0x0439, 0x045D):
        name = cmap.get(cp)
        if name not in bitmaps:
            continue
        rows, bx, by, advance = bitmaps[name]
        if len(rows) != len(u_rows) or [rows[r] for r in body] != [u_rows[r] for r in body]:
            continue  # already drawn as its own letter
        rows = [list(row) for row in rows]
        for r in body:
            for c in list(range(left0, left1)) + list(range(right0, right1)):
                rows[r][c] = True
            for c in inner:
                rows[r][c] = False
        # Rows counted from the bottom of the body; the diagonal is centred.
        start = (len(body) - len(inner)) // 2
        for step, c in enumerate(inner):
            r = body[-1 - (start + step)]
            for k in range(stem):
                if c + k < right0:
                    rows[r][c + k] = True
        bitmaps[name] = (rows, bx, by, advance)


def lengthen_e_bar(bitmaps, cmap):
    """Terminus tells the Cyrillic e (э, Э) from ze (з, З) by one pixel: the
    middle bar of e reaches the right stem. The bar of e is drawn one pixel
    longer to the left as well, so the two differ at both ends of it."""
    for e_cp, ze_cp in ((0x044D, 0x0437), (0x042D, 0x0417)):
        e, ze = bitmaps.get(cmap.get(e_cp)), bitmaps.get(cmap.get(ze_cp))
        if e is None or ze is None or len(e[0]) != len(ze[0]):
            continue
        rows = [list(row) for row in e[0]]
        for r, (e_row, ze_row) in enumerate(zip(e[0], ze[0])):
            # The bar's row: the only ink of that row, longer in e than in ze.
            if e_row != ze_row and sum(e_row) > sum(ze_row):
                first = e_row.index(True)
                if first > 0:
                    rows[r][first - 1] = True
        bitmaps[cmap[e_cp]] = (rows,) + e[1:]


def build_pixel_font(source, size, family, style):
    index, strike = strike_of(source, size)
    images = source["EBDT"].strikeData[index]
    line = strike.bitmapSizeTable.hori
    order = source.getGlyphOrder()
    bitmaps = {}
    for sub in strike.indexSubTables:
        for gid in range(sub.firstGlyphIndex, sub.lastGlyphIndex + 1):
            name = order[gid]
            image = images.get(name)
            if image is None:
                continue
            if sub.imageFormat == 5:
                m = sub.metrics
                width, height = m.width, m.height
                bx, by, advance = m.horiBearingX, m.horiBearingY, m.horiAdvance
            elif sub.imageFormat == 2:
                m = image.metrics
                width, height = m.width, m.height
                bx, by, advance = m.BearingX, m.BearingY, m.Advance
            else:
                raise SystemExit(f"bitmap format {sub.imageFormat} is not read")
            bitmaps[name] = (bitmap_rows(image, width, height), bx, by, advance)
    cmap = {cp: name for cp, name in source.getBestCmap().items()
            if any(lo <= cp <= hi for lo, hi in PIXEL_RANGES)}
    used = set(cmap.values()) | {order[0]}
    bitmaps = {name: value for name, value in bitmaps.items() if name in used}
    draw_cyrillic_i(bitmaps, cmap)
    lengthen_e_bar(bitmaps, cmap)
    glyphs = {name: pixel_glyph(rows, bx, by) for name, (rows, bx, by, _) in bitmaps.items()}
    metrics = {name: advance * UNITS_PER_PIXEL for name, (_, _, _, advance) in bitmaps.items()}
    names = [n for n in order if n in glyphs]
    cmap = {cp: n for cp, n in cmap.items() if n in glyphs}
    u = UNITS_PER_PIXEL
    ascent, descent = line.ascender * u, -line.descender * u
    fb = FontBuilder(size * u, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap(cmap)
    fb.setupGlyf(glyphs)
    glyf = fb.font["glyf"]
    fb.setupHorizontalMetrics({n: (metrics[n], getattr(glyf[n], "xMin", 0)) for n in names})
    fb.setupHorizontalHeader(ascent=ascent, descent=-descent)
    bold = style == "Bold"
    fb.setupOS2(usWeightClass=700 if bold else 400, fsSelection=0x20 if bold else 0x40,
                sTypoAscender=ascent, sTypoDescender=-descent, sTypoLineGap=0,
                usWinAscent=ascent, usWinDescent=descent,
                sxHeight=source["OS/2"].sxHeight * size * u // source["head"].unitsPerEm,
                sCapHeight=source["OS/2"].sCapHeight * size * u // source["head"].unitsPerEm,
                achVendID="TOVR")
    fb.setupPost(isFixedPitch=1)
    copyright_text = source["name"].getDebugName(0) or ""
    fb.setupNameTable({
        "copyright": copyright_text,
        "familyName": family,
        "styleName": style,
        "uniqueFontIdentifier": f"{family.replace(' ', '')}-{style};tovra-assets",
        "fullName": family if style == "Regular" else f"{family} {style}",
        "version": "Version 1.000",
        "psName": f"{family.replace(' ', '')}-{style}",
        "licenseDescription": "This Font Software is licensed under the SIL Open Font License, Version 1.1.",
        "licenseInfoURL": "https://openfontlicense.org",
    })
    # Same input, same bytes: the source's dates, not the build time.
    fb.font.recalcTimestamp = False
    fb.font["head"].created = source["head"].created
    fb.font["head"].modified = source["head"].modified
    fb.font["head"].macStyle = 1 if bold else 0
    return fb.font


def pixel_file_name(size, style):
    return f"{PIXEL_FAMILY}-{style}.ttf" if size == PIXEL_BASE_SIZE else f"{PIXEL_FAMILY}{size}-{style}.ttf"


def pixel_family(size):
    return PIXEL_FAMILY if size == PIXEL_BASE_SIZE else f"{PIXEL_FAMILY} {size}"


def report(out, font):
    print(f"{out}: {len(font.getGlyphOrder())} glyphs, {os.path.getsize(out)} bytes")


def main():
    node_modules, terminus_dir, out_dir = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(out_dir, exist_ok=True)
    for source_name, style in PIXEL_SOURCES:
        source = TTFont(os.path.join(terminus_dir, source_name))
        for size in PIXEL_SIZES:
            font = build_pixel_font(source, size, pixel_family(size), style)
            out = os.path.join(out_dir, pixel_file_name(size, style))
            font.save(out)
            report(out, font)
    with tempfile.TemporaryDirectory() as workdir:
        for package, weight, family, style, out_name in FONTS:
            font = merge_subsets(node_modules, package, weight, workdir)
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
            report(out, font)


if __name__ == "__main__":
    main()
