"""The one place that fixes the look of every picture: palette, corner radius, line weight, type.

Change a value here and the build redraws every picture with it.
"""

# Colours. The neutrals and the blue come from the windows' own style sheets (#f0f0f0 lists,
# #799eca selection border, #666666 text, rgb(248,248,248) panes, #858585 links).
PALETTE = {
    "window": "#f0f0f0",        # list and page background
    "pane": "#f8f8f8",          # panes, rows, bars
    "white": "#ffffff",
    "line": "#dcdfe4",          # hairlines between areas
    "frame": "#c9d1dc",         # outlines of boxes and fields
    "text": "#666666",
    "muted": "#858585",         # glyphs at rest, link text
    "faint": "#b4b4b4",
    "off": "#c8c8c8",           # disabled and offline
    "accent": "#799eca",        # the product blue
    "accent_hi": "#8eb0d8",     # hover of filled blue
    "accent_lo": "#6490b6",     # pressed, the crop frame's blue
    "accent_deep": "#4e76a3",   # dark bands behind light text
    "tint": "#e6eef8",          # hover chip, selected row
    "tint_lo": "#d3e1f1",       # pressed chip
    "wash": "#f2f6fb",          # the lightest blue, bar backgrounds
    # Colours that carry text: each keeps 4.5:1 against what it is set on (build.py checks it).
    "primary": "#44709f",       # filled buttons under white captions
    "primary_hi": "#4a77a8",    # their hover
    "primary_lo": "#375f8a",    # their press
    "ink": "#3a6592",           # blue captions on white and the pale blues
    "hint": "#6b6b6b",          # quiet hints on panes
    # Category colours for object icons, all at the blue's lightness and saturation.
    "teal": "#6aaba3",
    "green": "#74b27f",
    "amber": "#e2ad55",
    "coral": "#e0796b",
    "violet": "#9b8fc9",
    "slate": "#8d99ab",
}

RADIUS = 4          # every rounded corner, from buttons to windows (the dialogs' mask uses 4 too)
LINE = 1.5          # glyph stroke in pixels, at every icon size
BORDER = 1          # outlines of boxes, fields and bars
GRID = 24           # glyphs are drawn on a 24-unit grid and scaled

FONT = "WenQuanYi Zen Hei"
FONT_SIZE = 12      # captions inside pictures
TITLE_SIZE = 18     # headings on the large pages

MIN_TEXT_CONTRAST = 4.5


def luminance(colour):
    """Relative luminance of a "#rrggbb" colour (WCAG 2)."""
    h = colour.lstrip("#")
    rgb = [int(h[i:i + 2], 16) / 255 for i in (0, 2, 4)]
    lin = [c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4 for c in rgb]
    return 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2]


def contrast(a, b):
    """WCAG contrast ratio of two colours, palette names or "#rrggbb"."""
    la, lb = sorted((luminance(PALETTE.get(a, a)), luminance(PALETTE.get(b, b))), reverse=True)
    return (la + 0.05) / (lb + 0.05)


# Frame states of picture strips, in strip order.
STATES = ("normal", "hover", "pressed", "disabled")
