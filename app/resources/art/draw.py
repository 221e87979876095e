"""Drawing vocabulary shared by every picture: SVG primitives and the recipes of buttons, bars,
boxes, icons and pages. Colours, radius and line weight come from style.py only."""

from xml.sax.saxutils import escape

from glyphs import GLYPHS
from style import BORDER, FONT, FONT_SIZE, GRID, LINE, PALETTE as C, RADIUS, STATES, TITLE_SIZE


def col(name):
    return C.get(name, name)


def svg(w, h, body, view=None):
    vb = view or (0, 0, w, h)
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="%g %g %g %g">%s</svg>'
            % (w, h, vb[0], vb[1], vb[2], vb[3], body))


# ---- primitives -------------------------------------------------------------------------------

def rect(x, y, w, h, fill, r=0, opacity=None):
    op = ' fill-opacity="%g"' % opacity if opacity is not None else ''
    return '<rect x="%g" y="%g" width="%g" height="%g" rx="%g" fill="%s"%s/>' % (x, y, w, h, r, col(fill), op)


def box(x, y, w, h, fill, stroke=None, r=RADIUS):
    """A filled box whose 1-pixel outline lies on whole pixels."""
    if stroke is None:
        return rect(x, y, w, h, fill, r)
    i = BORDER / 2
    fill_attr = 'none' if fill is None else col(fill)
    return ('<rect x="%g" y="%g" width="%g" height="%g" rx="%g" fill="%s" stroke="%s" stroke-width="%g"/>'
            % (x + i, y + i, w - BORDER, h - BORDER, max(r - i, 0), fill_attr, col(stroke), BORDER))


def hline(x, y, w, colour="line"):
    return rect(x, y, w, BORDER, colour)


def vline(x, y, h, colour="line"):
    return rect(x, y, BORDER, h, colour)


def circle(cx, cy, r, fill):
    return '<circle cx="%g" cy="%g" r="%g" fill="%s"/>' % (cx, cy, r, col(fill))


def text(x, y, s, size=FONT_SIZE, colour="text", anchor="middle", weight="normal", halo=None):
    """halo: a background colour drawn round the letters, so that lines behind the text stop short of it."""
    h = (' stroke="%s" stroke-width="6" stroke-linejoin="round" paint-order="stroke"' % col(halo)) if halo else ''
    return ('<text x="%g" y="%g" font-family="%s" font-size="%g" font-weight="%s" fill="%s" text-anchor="%s"%s>%s</text>'
            % (x, y, FONT, size, weight, col(colour), anchor, h, escape(s)))


def label(x, y, w, h, s, size=FONT_SIZE, colour="text", weight="normal"):
    """Text centred in a box (baseline placed for CJK type)."""
    return text(x + w / 2, y + h / 2 + size * 0.36, s, size, colour, "middle", weight)


def glyph(name, x, y, size, colour="muted", line=LINE):
    s = size / GRID
    return ('<g transform="translate(%g %g) scale(%g)" color="%s" fill="none" stroke="currentColor" '
            'stroke-width="%g" stroke-linecap="round" stroke-linejoin="round">%s</g>'
            % (x, y, s, col(colour), line / s, GLYPHS[name]))


def glyph_c(name, cx, cy, size, colour="muted", line=LINE):
    return glyph(name, cx - size / 2, cy - size / 2, size, colour, line)


def group(body, dx=0, dy=0, opacity=None):
    op = ' opacity="%g"' % opacity if opacity is not None else ''
    return '<g transform="translate(%g %g)"%s>%s</g>' % (dx, dy, op, body)


def strip(w, h, frames, frame_fn):
    """Frames side by side, state order as STATES; frame_fn(state, w, h) draws one."""
    return ''.join(group(frame_fn(STATES[i], w, h), i * w, 0) for i in range(frames))


# ---- buttons ------------------------------------------------------------------------------------

def chip_icon(name, gsize=None, chip=True):
    """An icon button: a grey glyph at rest, a blue chip under hover and press."""
    def f(state, w, h):
        g = gsize or min(w, h) * 0.72
        body = ''
        colour = {"normal": "muted", "hover": "accent_lo", "pressed": "white", "disabled": "off"}[state]
        if chip and state == "hover":
            body += rect(0, 0, w, h, "tint", RADIUS)
        if chip and state == "pressed":
            body += rect(0, 0, w, h, "accent", RADIUS)
        if not chip and state == "pressed":
            colour = "accent_deep"
        return body + glyph_c(name, w / 2, h / 2, g, colour)
    return f


def light_icon(name, gsize=None):
    """An icon button on a blue band: white glyph, darker chips."""
    def f(state, w, h):
        g = gsize or min(w, h) * 0.72
        body = ''
        if state == "hover":
            body += rect(0, 0, w, h, "accent_lo", RADIUS)
        if state == "pressed":
            body += rect(0, 0, w, h, "accent_deep", RADIUS)
        return body + glyph_c(name, w / 2, h / 2, g, "off" if state == "disabled" else "white")
    return f


def close_icon(gsize=None):
    """Window close: grey cross, coral chip under the mouse."""
    def f(state, w, h):
        g = gsize or min(w, h) * 0.8
        if state == "normal":
            return glyph_c("close", w / 2, h / 2, g, "muted")
        if state == "disabled":
            return glyph_c("close", w / 2, h / 2, g, "off")
        fill = "coral" if state == "hover" else "#c9685b"
        return rect(0, 0, w, h, fill, RADIUS) + glyph_c("close", w / 2, h / 2, g, "white")
    return f


BUTTON_KINDS = {
    # kind: {state: (fill, outline, text colour)}
    "primary": {"normal": ("primary", None, "white"), "hover": ("primary_hi", None, "white"),
                "pressed": ("primary_lo", None, "white"), "disabled": ("off", None, "white")},
    "secondary": {"normal": ("white", "frame", "text"), "hover": ("wash", "accent", "ink"),
                  "pressed": ("tint", "accent_lo", "ink"), "disabled": ("pane", "line", "faint")},
    "link": {"normal": (None, None, "ink"), "hover": ("wash", None, "ink"),
             "pressed": ("tint", None, "ink"), "disabled": (None, None, "faint")},
    "ghost": {"normal": (None, None, "text"), "hover": ("tint", None, "ink"),
              "pressed": ("tint_lo", None, "ink"), "disabled": (None, None, "faint")},
}
# Buttons without a fill of their own sit on white or the pale panes.
UNFILLED_BACKGROUNDS = ("white", "pane", "wash")


def text_pairs():
    """(text colour, background, where) of every caption the drawing vocabulary sets; disabled states
    are exempt, as inactive controls are."""
    pairs = []
    for kind, states in BUTTON_KINDS.items():
        for state, (fill, _, ink) in states.items():
            if state == "disabled":
                continue
            for bg in ((fill,) if fill else UNFILLED_BACKGROUNDS):
                pairs.append((ink, bg, "%s button, %s" % (kind, state)))
    pairs += [("ink", "white", "selected tab"), ("ink", "tint", "tab under the mouse"),
              ("hint", "wash", "resting tab"), ("white", "primary", "chosen choice"),
              ("hint", "pane", "empty-list hint")]
    return pairs


def text_btn(caption, kind="primary", icon=None, size=FONT_SIZE, weight="normal"):
    def f(state, w, h):
        fill, outline, ink = BUTTON_KINDS[kind][state]
        body = ''
        if fill is not None:
            body += box(0, 0, w, h, fill, outline)
        if icon:
            g = min(h - 8, 18)
            tw = len(caption) * size
            x0 = (w - (g + 4 + tw)) / 2
            body += glyph(icon, x0, (h - g) / 2, g, ink)
            body += text(x0 + g + 4, h / 2 + size * 0.36, caption, size, ink, "start", weight)
        else:
            body += label(0, 0, w, h, caption, size, ink, weight)
        return body
    return f


def tab_frames(caption, selected_frame=3):
    """A tab drawn in a strip: resting, under the mouse, selected (white with a blue rule)."""
    def f(state, w, h):
        i = STATES.index(state) + 1
        if i == selected_frame:
            return (box(0, 0, w, h + RADIUS, "white", "line") + rect(0, h - 1, w, 1, "white")
                    + rect(0, 0, w, 2, "accent", 1) + label(0, 1, w, h, caption, FONT_SIZE, "ink", "bold"))
        if state == "hover":
            return rect(1, 3, w - 2, h - 3, "tint", RADIUS) + label(0, 1, w, h, caption, FONT_SIZE, "ink")
        return label(0, 1, w, h, caption, FONT_SIZE, "hint")
    return f


def radio_frames(kind="round"):
    """Frame 1 not chosen, frame 2 chosen."""
    def f(state, w, h):
        r = min(w, h) / 2 - 1.5
        cx, cy = w / 2, h / 2
        if state == "normal":
            return ('<circle cx="%g" cy="%g" r="%g" fill="white" stroke="%s" stroke-width="%g"/>'
                    % (cx, cy, r, col("frame"), BORDER))
        return ('<circle cx="%g" cy="%g" r="%g" fill="white" stroke="%s" stroke-width="%g"/>'
                % (cx, cy, r, col("accent"), BORDER)) + circle(cx, cy, r * 0.5, "accent")
    return f


def choice_frames(caption):
    """A two-state choice: frame 1 resting, frame 2 chosen."""
    def f(state, w, h):
        if state == "normal":
            return box(0, 0, w, h, "white", "frame") + label(0, 0, w, h, caption, FONT_SIZE, "muted")
        return box(0, 0, w, h, "primary", None) + label(0, 0, w, h, caption, FONT_SIZE, "white", "bold")
    return f


def spinner_frames(n, colour="accent"):
    """A pale ring with a blue arc that turns one n-th of a circle per frame."""
    import math

    def f(index, w, h):
        cx, cy = w / 2, h / 2
        r = min(w, h) / 2 - 3
        sw = max(2.0, min(w, h) / 9)
        a0 = 2 * math.pi * index / n - math.pi / 2
        a1 = a0 + math.pi * 0.6
        return ('<circle cx="%g" cy="%g" r="%g" fill="none" stroke="%s" stroke-width="%g"/>'
                '<path d="M%g %g A%g %g 0 0 1 %g %g" fill="none" stroke="%s" stroke-width="%g" stroke-linecap="round"/>'
                % (cx, cy, r, col("tint_lo"), sw, cx + r * math.cos(a0), cy + r * math.sin(a0), r, r,
                   cx + r * math.cos(a1), cy + r * math.sin(a1), col(colour), sw))
    return f


def indexed_strip(w, h, n, fn):
    return ''.join(group(fn(i, w, h), i * w, 0) for i in range(n))


# ---- surfaces -----------------------------------------------------------------------------------

def bar(w, h, fill="pane", top=None, bottom="line", left=None, right=None):
    body = rect(0, 0, w, h, fill)
    if top:
        body += hline(0, 0, w, top)
    if bottom:
        body += hline(0, h - 1, w, bottom)
    if left:
        body += vline(0, 0, h, left)
    if right:
        body += vline(w - 1, 0, h, right)
    return body


def rounded_panel(W, H, fill="white", stroke="frame", r=RADIUS):
    return box(0, 0, W, H, fill, stroke, r)


def crop(W, H, body, x, y, w, h):
    """One slice of a larger drawing (caps, edges and corners of stretched frames)."""
    return svg(w, h, body, (x, y, w, h))


# ---- icons and pictures -------------------------------------------------------------------------

def tile_icon(name, colour, w, h, gscale=0.62, badge=None):
    """An object icon: a rounded square in a category colour with a white glyph."""
    s = min(w, h)
    x0, y0 = (w - s) / 2, (h - s) / 2
    body = rect(x0, y0, s, s, colour, RADIUS) + glyph_c(name, w / 2, h / 2, s * gscale, "white",
                                                         LINE * max(1, s / 32))
    if badge:
        b = s * 0.42
        body += circle(x0 + s - b / 2, y0 + s - b / 2, b / 2 + 1.5, "white")
        body += circle(x0 + s - b / 2, y0 + s - b / 2, b / 2, badge[1])
        body += glyph_c(badge[0], x0 + s - b / 2, y0 + s - b / 2, b * 0.7, "white")
    return body


def plain_icon(name, w, h, colour="muted", scale=1.0):
    return glyph_c(name, w / 2, h / 2, min(w, h) * scale, colour)


def avatar(w, h, online=True):
    bg, fg = ("tint_lo", "accent") if online else ("line", "off")
    s = min(w, h)
    return (rect(0, 0, w, h, bg, RADIUS)
            + circle(w / 2, h * 0.40, s * 0.19, fg)
            + '<path d="M%g %g C%g %g %g %g %g %g C%g %g %g %g %g %g Z" fill="%s"/>' % (
                w * 0.18, h, w * 0.18, h * 0.70, w * 0.34, h * 0.62, w * 0.5, h * 0.62,
                w * 0.66, h * 0.62, w * 0.82, h * 0.70, w * 0.82, h, col(fg)))


def badge_overlay(name, w, h, colour):
    """A small round mark laid over other icons (shared, read-only)."""
    r = min(w, h) / 2
    return (circle(w / 2, h / 2, r, "white") + circle(w / 2, h / 2, r - 1.2, colour)
            + glyph_c(name, w / 2, h / 2, (r - 1.2) * 1.5, "white", LINE * 0.9))


def wordmark(w, h, colour="accent", size=None):
    """The product name set as a logo: a blue square mark and the name."""
    s = size or h * 0.82
    m = h * 0.86
    y = (h - m) / 2
    body = rect(0, y, m, m, colour, RADIUS * m / 16)
    mark = "accent" if col(colour) == col("white") else "white"
    body += glyph_c("share", m / 2, h / 2, m * 0.72, mark, LINE * max(1, m / 24))
    body += text(m + h * 0.3, h / 2 + s * 0.36, "Varbolinte", s, colour, "start", "bold")
    return body


def app_mark(s, colour="accent"):
    # The program icon is drawn for 32 pixels, where its corner is the common radius.
    return rect(0, 0, s, s, colour, RADIUS * s / 32) + glyph_c("share", s / 2, s / 2, s * 0.66, "white",
                                                               max(LINE, s / 14))


# ---- pages -------------------------------------------------------------------------------------

def paragraph(x, y, lines, size=13, colour="text", gap=1.7, anchor="start"):
    return ''.join(text(x, y + i * size * gap, s, size, colour, anchor) for i, s in enumerate(lines))


def mock_window(x, y, w, h, rows=4, accent_row=1, side=True):
    """A small sketch of the program's own window, used by the tour and the introductions."""
    body = box(x, y, w, h, "white", "frame")
    body += title_band(x, y, w, 18)
    left = x + 1
    if side:
        body += rect(x + 1, y + 18, w * 0.28, h - 19, "pane") + vline(x + 1 + w * 0.28, y + 18, h - 19)
        for i in range(rows + 1):
            body += rect(x + 8, y + 27 + i * 16, w * 0.28 - 16, 7, "line", 3)
        left = x + 1 + w * 0.28
    cw = x + w - left
    for i in range(rows):
        yy = y + 26 + i * 22
        if i == accent_row:
            body += rect(left + 6, yy - 4, cw - 12, 20, "tint", RADIUS)
        body += rect(left + 12, yy, 12, 12, ("accent", "amber", "teal", "green", "violet")[i % 5], 2)
        body += rect(left + 30, yy + 2, cw * 0.45, 4, "line", 2) + rect(left + 30, yy + 8, cw * 0.25, 3, "line", 1.5)
    return body


def title_band(x, y, w, h):
    """The program's own title row in small: the blue band with the white mark and name on the left and
    the white minimise, maximise and close glyphs on the right, as the dialogs and the log-in window wear it."""
    body = rect(x, y, w, h, "accent", RADIUS) + rect(x, y + h - RADIUS, w, RADIUS, "accent")
    m = h - 8
    body += rect(x + 5, y + 4, m, m, "white", 2) + glyph_c("share", x + 5 + m / 2, y + h / 2, m * 0.8, "accent", 1.2)
    body += rect(x + 9 + m, y + h / 2 - 1.5, 34, 3, "white", 1.5)
    g = h * 0.55
    for i, name in enumerate(("minimize", "maximize", "close")):
        body += glyph_c(name, x + w - 8 - g / 2 - (2 - i) * (g + 5), y + h / 2, g, "white", 1.3)
    return body


def scene(w, h, items):
    """Object tiles laid out as a little picture: items are (glyph, colour, cx, cy, size)."""
    return ''.join(group(tile_icon(g, c, s, s), cx - s / 2, cy - s / 2) for g, c, cx, cy, s in items)


def dashed_link(x0, y0, x1, y1, colour="accent"):
    return ('<path d="M%g %g L%g %g" stroke="%s" stroke-width="%g" stroke-dasharray="4 4" stroke-linecap="round"/>'
            % (x0, y0, x1, y1, col(colour), LINE * 1.5))


def heading(x, y, s, colour="text", size=TITLE_SIZE, anchor="start"):
    return text(x, y, s, size, colour, anchor, "bold")
