#!/usr/bin/env python3
"""Draws every picture of the catalogue as SVG and renders it to its PNG (or ICO) name, then writes
the resource collection file that lists the pictures, the style sheet and the translation.

  build.py --out DIR [--qrc FILE] [--css FILE] [--qm FILE] [--stamp FILE] [--rsvg PROGRAM]
  build.py --list          prints "path width height frames" for every picture
  build.py --check         only the checks every build runs first: the font is installed, text contrast
"""

import argparse
import concurrent.futures
import os
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import catalogue  # noqa: E402
import draw  # noqa: E402
import style  # noqa: E402


def png_size(data):
    return struct.unpack(">II", data[16:24])


RSVG = "rsvg-convert"


def render(svg_text, svg_path, png_path, w=None, h=None):
    os.makedirs(os.path.dirname(svg_path), exist_ok=True)
    os.makedirs(os.path.dirname(png_path), exist_ok=True)
    with open(svg_path, "w", encoding="utf-8") as f:
        f.write(svg_text)
    cmd = [RSVG, "--format", "png", "-o", png_path]
    if w:
        cmd += ["--width", str(w), "--height", str(h)]
    subprocess.run(cmd + [svg_path], check=True)


def write_ico(pngs, path):
    """An icon file whose entries are PNG images (read by Qt's icon plug-in)."""
    head = struct.pack("<HHH", 0, 1, len(pngs))
    offset = 6 + 16 * len(pngs)
    entries, blobs = b"", b""
    for data in pngs:
        w, h = png_size(data)
        entries += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(data), offset + len(blobs))
        blobs += data
    with open(path, "wb") as f:
        f.write(head + entries + blobs)


def build_one(item, out):
    path, w, h, frames, doc = item
    rel = path[2:] if path.startswith(":/") else path
    target = os.path.join(out, rel)
    svg_path = os.path.join(out, "svg", rel + ".svg")
    text = doc()
    if rel.endswith(".ico"):
        pngs = []
        for s in (16, 24, 32, 48, 256):
            tmp = target + ".%d.png" % s
            render(text, svg_path, tmp, s, s)
            with open(tmp, "rb") as f:
                pngs.append(f.read())
            os.remove(tmp)
        write_ico(pngs, target)
        return rel
    render(text, svg_path, target)
    with open(target, "rb") as f:
        got = png_size(f.read(32))
    if got != (w, h):
        raise SystemExit("%s: drawn %dx%d, catalogued %dx%d" % (path, got[0], got[1], w, h))
    return rel


def check_font():
    """The captions are set in the CJK font: without it the renderer would bake fallback glyphs in."""
    try:
        found = subprocess.run(["fc-list", ":family=%s" % style.FONT, "family"], capture_output=True, text=True,
                               check=False).stdout
    except FileNotFoundError:
        raise SystemExit("build.py: fc-list (fontconfig) is missing, so the font \"%s\" cannot be checked"
                         % style.FONT)
    if not found.strip():
        raise SystemExit("build.py: the CJK font \"%s\" is not installed (Debian package fonts-wqy-zenhei); "
                         "the pictures are not drawn without it" % style.FONT)


def check_contrast():
    low = ["%s: %s on %s is %.2f:1" % (where, ink, bg, style.contrast(ink, bg))
           for ink, bg, where in draw.text_pairs() if style.contrast(ink, bg) < style.MIN_TEXT_CONTRAST]
    if low:
        raise SystemExit("build.py: text below %.1f:1 contrast:\n  %s" % (style.MIN_TEXT_CONTRAST, "\n  ".join(low)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out")
    ap.add_argument("--qrc")
    ap.add_argument("--css")
    ap.add_argument("--qm")
    ap.add_argument("--stamp")
    ap.add_argument("--rsvg", default="rsvg-convert")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--check", action="store_true")
    a = ap.parse_args()
    global RSVG
    RSVG = a.rsvg

    paths = [p[0] for p in catalogue.PICTURES]
    dupes = {p for p in paths if paths.count(p) > 1}
    if dupes:
        raise SystemExit("pictures drawn twice: %s" % ", ".join(sorted(dupes)))

    if a.list:
        for path, w, h, frames, _ in catalogue.PICTURES:
            print(path, w, h, frames)
        return

    check_font()
    check_contrast()
    if a.check:
        worst = min(style.contrast(ink, bg) for ink, bg, _ in draw.text_pairs())
        print("font \"%s\" present; lowest text contrast %.2f:1" % (style.FONT, worst))
        return

    out = os.path.abspath(a.out)
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        rels = list(pool.map(lambda it: build_one(it, out), catalogue.PICTURES))

    if a.qrc:
        lines = ['<!DOCTYPE RCC><RCC version="1.0">', '<qresource prefix="/">']
        for rel in sorted(rels):
            lines.append('  <file alias="%s">%s</file>' % (rel, os.path.join(out, rel)))
        if a.css:
            lines.append('  <file alias="css/dk_listview.qss">%s</file>' % os.path.abspath(a.css))
        if a.qm:
            lines.append('  <file alias="qt_zh_CN.qm">%s</file>' % os.path.abspath(a.qm))
        lines += ["</qresource>", "</RCC>", ""]
        with open(a.qrc, "w") as f:  # always written: the build tool compares its time with the inputs'
            f.write("\n".join(lines))
    if a.stamp:
        with open(a.stamp, "w") as f:
            f.write("%d pictures\n" % len(rels))


if __name__ == "__main__":
    main()
