#!/usr/bin/env python3
"""Draws the updater's pictures (SVG rendered with rsvg-convert) and writes their .qrc.

  draw.py --out DIR --qrc FILE [--rsvg PROGRAM]

Colours follow the main program's palette (app/resources/art/style.py).
"""
import argparse
import os
import subprocess
import sys

ACCENT = "#799eca"
ACCENT_LO = "#6490b6"
ACCENT_HI = "#8eb0d8"
FRAME = "#c9d1dc"
PANE = "#f8f8f8"
WASH = "#f2f6fb"
INK = "#3a6592"
HINT = "#6b6b6b"
FONT = "WenQuanYi Zen Hei"


def svg(w, h, body):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}">'
            f'{body}</svg>')


def panel():
    w, h = 409, 147
    body = (f'<rect x="0.5" y="0.5" width="{w - 1}" height="{h - 1}" rx="4" fill="{PANE}" stroke="{FRAME}"/>'
            f'<rect x="1" y="1" width="{w - 2}" height="30" rx="3.5" fill="{ACCENT}"/>'
            f'<rect x="1" y="27" width="{w - 2}" height="4" fill="{ACCENT}"/>'
            f'<text x="14" y="21" font-family="{FONT}" font-size="13" fill="#ffffff">Varbolinte 更新</text>'
            f'<g transform="translate(18,52)" fill="none" stroke="{INK}" stroke-width="2" stroke-linecap="round"'
            f' stroke-linejoin="round"><path d="M14 2v20M6 14l8 8 8-8M3 28h22"/></g>'
            f'<text x="58" y="64" font-family="{FONT}" font-size="14" fill="{INK}">正在下载新版本</text>'
            f'<text x="58" y="86" font-family="{FONT}" font-size="12" fill="{HINT}">下载完成后将自动安装，请稍候</text>'
            f'<text x="150" y="101" font-family="{FONT}" font-size="12" fill="{HINT}">已下载：</text>')
    return svg(w, h, body)


def close_strip():
    # Three frames: at rest, under the cursor, pressed.
    fw, h = 48, 30
    frames = [("none", "#ffffff"), ("#e0796b", "#ffffff"), ("#c9604f", "#ffffff")]
    body = ""
    for i, (fill, stroke) in enumerate(frames):
        x = i * fw
        if fill != "none":
            body += f'<rect x="{x}" y="1" width="{fw - 1}" height="{h - 1}" rx="3" fill="{fill}"/>'
        cx, cy = x + fw / 2, h / 2 + 0.5
        body += (f'<path d="M{cx - 5} {cy - 5}L{cx + 5} {cy + 5}M{cx + 5} {cy - 5}L{cx - 5} {cy + 5}"'
                 f' stroke="{stroke}" stroke-width="1.6" stroke-linecap="round"/>')
    return svg(fw * 3, h, body)


def piece(w, h, fill, stroke, left, right):
    # One piece of a rounded bar: a cap (left or right) or the middle.
    r = h / 2
    if left:
        d = f'M{w} 0.5H{r}A{r - 0.5} {r - 0.5} 0 0 0 {r} {h - 0.5}H{w}'
    elif right:
        d = f'M0 0.5H{w - r}A{r - 0.5} {r - 0.5} 0 0 1 {w - r} {h - 0.5}H0'
    else:
        d = f'M0 0.5H{w}V{h - 0.5}H0'
    return svg(w, h, f'<path d="{d}Z" fill="{fill}" stroke="{stroke}" stroke-width="{1 if stroke != "none" else 0}"/>')


def loading():
    return svg(32, 32, f'<circle cx="16" cy="16" r="12" fill="none" stroke="{ACCENT}" stroke-width="3"'
                       f' stroke-dasharray="50 26" stroke-linecap="round"/>')


def catalogue():
    h = 11
    return {
        "images/sys_downloading.png": panel(),
        "images/sys_back_ht.png": close_strip(),
        "images/sys_loading.png": loading(),
        "images/jindu/sys_jindu_bg.png": piece(391, h, WASH, FRAME, False, False),
        "images/jindu/sys_jindu_bg_left.png": piece(12, h, WASH, FRAME, True, False),
        "images/jindu/sys_jindu_bg_mid.png": piece(4, h, WASH, FRAME, False, False),
        "images/jindu/sys_jindu_bg_right.png": piece(12, h, WASH, FRAME, False, True),
        "images/jindu/sys_jindu_fbg_left.png": piece(12, h, ACCENT, ACCENT_LO, True, False),
        "images/jindu/sys_jindu_fbg_mid.png": piece(4, h, ACCENT, ACCENT_LO, False, False),
        "images/jindu/sys_jindu_fbg_right.png": piece(12, h, ACCENT, ACCENT_LO, False, True),
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--qrc", required=True)
    ap.add_argument("--rsvg", default="rsvg-convert")
    a = ap.parse_args()
    entries = []
    for name, text in catalogue().items():
        png = os.path.join(a.out, name)
        os.makedirs(os.path.dirname(png), exist_ok=True)
        source = png[:-4] + ".svg"
        with open(source, "w", encoding="utf-8") as f:
            f.write(text)
        subprocess.run([a.rsvg, "-o", png, source], check=True)
        entries.append(f'    <file alias="{name}">{png}</file>')
    with open(a.qrc, "w", encoding="utf-8") as f:
        f.write('<!DOCTYPE RCC><RCC version="1.0">\n  <qresource prefix="/">\n')
        f.write("\n".join(entries) + "\n  </qresource>\n</RCC>\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
