#!/usr/bin/env python3
"""An independent reference model of Quorvane's frame cycle, bit for bit.

Written apart from the C++ sources so that a shared misreading cannot hide in both.
Every single-precision value goes through f32(): for +, -, * and / of two floats,
computing in double and rounding once to float is correctly rounded, so the model gets
exactly what float arithmetic in C gets. random() is the C library's own stream, through
ctypes, so that a seed gives the same numbers as in the program.

Usage as a module:
    frames = run(width, height, frames, seed, animation_type, bar_count, color_scheme)
    -> a list, one entry per redraw, of fills: (x, y, w, h, ("rgba", (r, g, b, a)))
       or (x, y, w, h, ("hsba", (h, s, b, a))), every number a Python float (double).

CLI: quorvane_model.py --size WxH --frames N --seed S --animation-type T --bar-count C
     --color-scheme K [--trace PATH] writes the same JSON Lines as `quorvane render --trace`.
"""

import argparse
import ctypes
import ctypes.util
import json
import math
import struct
import sys

# --- single precision -----------------------------------------------------------------

_F = struct.Struct("<f")
_pack, _unpack = _F.pack, _F.unpack


def f32(x):
    """Round a double to the nearest single (ties to even), as a C cast does."""
    try:
        return _unpack(_pack(x))[0]
    except OverflowError:  # a finite value beyond FLT_MAX rounds to infinity
        return math.copysign(math.inf, x)


def fdiv(a, b):
    """Single-precision a / b with IEEE division by zero."""
    if b == 0.0:
        if a == 0.0 or math.isnan(a):
            return math.nan
        return math.copysign(math.inf, a) * math.copysign(1.0, b)
    return f32(a / b)


def fmodf(x, y):
    # The remainder of two floats is exact and representable as a float.
    return math.fmod(x, y)


def int32_trunc(v):
    """C's (int32_t)v for values in range: truncation toward zero."""
    return int(v)


def whole_magnitude(v):
    return f32(float(abs(int32_trunc(v))))


# --- the C library's random() ---------------------------------------------------------

_libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6")
_libc.srandom.argtypes = [ctypes.c_uint]
_libc.srandom.restype = None
_libc.random.argtypes = []
_libc.random.restype = ctypes.c_long


def srandom(seed):
    _libc.srandom(seed & 0xFFFFFFFF)


def ss_random_float_between(a, b):
    return a + (b - a) * (_libc.random() / 2147483647.0)


# --- constants ------------------------------------------------------------------------

GROW, SLIDE_RIGHT, SLIDE_UP = 0, 1, 2
RIGHT, DOWN, LEFT, UP = 0, 1, 2, 3
MAX_SLOTS = 16384  # the program makes at most this many slots of bars (+1 for slides)
INT32_MAX = 2**31 - 1


# --- Bar ------------------------------------------------------------------------------


class Bar:
    def __init__(self, px, py, height, width, max_height, max_width):
        self.animation_type = SLIDE_RIGHT
        self.direction = RIGHT
        self.width_delta = 0.0
        self.height_delta = 0.0
        self.hue = 0.0
        self.wraps = 0  # bookkeeping of the model only
        self.px, self.py = float(px), float(py)
        self.height = height
        self.width = width
        self.set_direction(RIGHT)
        self.max_height = max_height
        self.max_width = max_width

    def set_direction(self, d):
        self.direction = d
        s = ss_random_float_between(8.0, 15.0)
        if d == RIGHT:
            self.width_delta, self.height_delta = f32(s), 0.0
        elif d == DOWN:
            self.width_delta, self.height_delta = 0.0, f32(s * -1.0)
        elif d == LEFT:
            self.width_delta, self.height_delta = f32(s * -1.0), 0.0
        elif d == UP:
            self.width_delta, self.height_delta = 0.0, f32(s)

    def is_complete(self):
        if self.animation_type == GROW:
            if self.direction in (DOWN, UP):
                return whole_magnitude(self.height) > self.max_height
            if self.direction in (RIGHT, LEFT):
                return whole_magnitude(self.width) > self.max_width
            return False
        if self.animation_type == SLIDE_RIGHT:
            return self.px > self.max_width
        if self.animation_type == SLIDE_UP:
            return self.py > self.max_height
        return False

    def update(self):
        t = self.animation_type
        if t == GROW:
            c = self.is_complete()
            if not c:
                self.height = f32(self.height + self.height_delta)
                self.width = f32(self.width + self.width_delta)
            return c
        if t == SLIDE_RIGHT:
            cand = f32(self.px + 2.0)
            c = self.is_complete()
            if c:
                cand = -self.width
            self.px = cand
            self.height = self.max_height
            return c
        if t == SLIDE_UP:
            cand = f32(self.py + 2.0)
            c = self.is_complete()
            if c:
                cand = -self.height
            self.py = cand
            self.width = self.max_width
            return c
        return False

    def get_x(self):
        return f32(self.px + self.width) if self.width < 0 else f32(self.px)

    def get_y(self):
        return f32(self.py + self.height) if self.height < 0 else f32(self.py)

    def get_width(self):
        return whole_magnitude(self.width)

    def get_height(self):
        return whole_magnitude(self.height)


# --- ColorSwatch ----------------------------------------------------------------------


def _seeded(seed, offsets):
    out = [seed]
    for sign, off in offsets:
        v = f32(seed + f32(off)) if sign > 0 else f32(seed - f32(off))
        out.append(fmodf(v, 1.0))
    return out


def analogous(seed):
    return _seeded(seed, [(-1, 0.2), (1, 0.2)])


def complementary(seed):
    return _seeded(seed, [(1, 0.5)])


def split_complementary(seed):
    return _seeded(seed, [(-1, 0.4), (1, 0.4)])


def triadic(seed):
    return _seeded(seed, [(1, 0.3), (-1, 0.3)])


def tetradic(seed):
    return _seeded(seed, [(1, 0.25), (1, 0.5), (1, 0.75)])


def gradient(seed, distance, count):
    out = []
    if count <= 0:
        return out
    step = fdiv(distance, f32(float(count)))
    for i in range(count):
        out.append(fmodf(f32(seed + f32(step * f32(float(i)))), 1.0))
    return out


RAINBOW = [f32(v) for v in (0.888, 0.777, 0.666, 0.333, 0.166, 0.083, 0.0)]


def random_hsl(count):
    return [f32(ss_random_float_between(0.0, 1.0)) for _ in range(max(count, 0))]


_SWATCH_ONE = {0: 0.3, 1: 0.2, 2: 0.1, 4: -0.1, 5: -0.2, 6: -0.3}


def swatch_one(index, seed):
    if index == 3:
        return seed
    off = _SWATCH_ONE.get(index)
    if off is None:
        return 0.0
    return f32(seed + off) if off > 0 else f32(seed - (-off))


def hue_wrap(h):
    h = fmodf(h, 1.0)
    if h < 0:
        h = f32(h + 1.0)
    return h


# --- the view -------------------------------------------------------------------------

BLACK = ("rgba", (0.0, 0.0, 0.0, 1.0))


class View:
    def __init__(self, width, height, animation_type, bar_count, color_scheme):
        self.bounds = (0.0, 0.0, float(width), float(height))
        self.animation_type = animation_type
        self.bar_count = bar_count
        self.color_scheme = color_scheme
        self.draw_background = False
        self.bars_complete = False
        self.bar_direction = RIGHT
        self.bars_processed = 0
        self.bar_object_count = 0
        self.bars_complete_count = 0
        self.bars = []
        self.hues = None
        self.fills = []
        # What happened, so that a test can check that its frames covered the cycle.
        self.events = {"holds": 0, "restarts": 0, "wraps": 0, "rebuilds": 0}

    def view_did_move_to_window(self):
        self.draw_background = True

    def _slide(self):
        return self.animation_type in (SLIDE_RIGHT, SLIDE_UP)

    def _fill(self, x, y, w, h, colour):
        self.fills.append((float(x), float(y), float(w), float(h), colour))

    # Hue assignment.
    def change_bar_colors(self):
        seed = f32(ss_random_float_between(0.0, 1.0))
        n = len(self.bars)
        k = self.color_scheme
        if k == 0:
            hues = analogous(seed)
        elif k == 1:
            hues = complementary(seed)
        elif k == 2:
            hues = gradient(seed, 1.0, 3 * n)
        elif k == 3:
            hues = RAINBOW[:]
        elif k == 4:
            hues = random_hsl(n)
        elif k == 5:
            hues = split_complementary(seed)
        elif k == 6:
            hues = triadic(seed)
        elif k == 7:
            hues = tetradic(seed)
        else:
            hues = RAINBOW[:]
        self.hues = hues
        for i, bar in enumerate(self.bars):
            raw = hues[i % len(hues)] if 0 <= k <= 7 else swatch_one(i, seed)
            bar.hue = hue_wrap(raw)

    def get_bar_color(self):
        return hue_wrap(self.hues[self.bars_processed % len(self.hues)])

    def draw_rect(self):
        self.fills = []
        bx, by, bw, bh = self.bounds
        max_x = f32(bx + bw)
        max_y = f32(by + bh)
        row_h = fdiv(max_y, f32(float(self.bar_count)))
        col_w = fdiv(max_x, f32(float(self.bar_count)))

        if self.bars_complete and self.bars_complete_count < 100:
            self.bars_complete_count += 1
            return self.fills

        if self.draw_background:
            self.events["rebuilds"] += 1
            self._fill(bx, by, bw, bh, BLACK)
            self.bars = []
            self.bar_direction = RIGHT
            self.bars_complete = False
            self.bars_complete_count = 0
            self.bars_processed = 0
            self.bar_object_count = self.bar_count + (1 if self._slide() else 0)
            count = self.bar_object_count
            if self._slide() and self.bar_count == 0:
                count = 0  # no usable slot width: no bars
            count = min(count, MAX_SLOTS + (1 if self._slide() else 0))
            for z in range(max(count, 0)):
                fz = f32(float(z))
                if self.animation_type == SLIDE_RIGHT:
                    px, py = f32(col_w * fz), 0.0
                    h, w = max_y, f32(col_w - 3.0)
                else:
                    px, py = 0.0, f32(row_h * fz)
                    h, w = f32(row_h - 3.0), 0.0
                bar = Bar(px, py, h, w, max_y, max_x)
                bar.animation_type = self.animation_type
                self.bars.append(bar)
                self.bars_processed = self._count_up(self.bars_processed)
            self.change_bar_colors()
            self.draw_background = False

        self._fill(0.0, 0.0, max_x, max_y, BLACK)

        all_complete = True
        for bar in self.bars:
            c = bar.update()
            self._fill(bar.get_x(), bar.get_y(), bar.get_width(), bar.get_height(),
                       ("hsba", (float(bar.hue), 0.85, 1.0, 1.0)))
            if c and self._slide():
                self.events["wraps"] += 1
                bar.wraps += 1
                self.bars_processed = self._count_up(self.bars_processed)
                bar.hue = self.get_bar_color()
            if not c:
                all_complete = False

        if all_complete:
            self.change_bar_colors()
            if not self.bars_complete:
                self.events["holds"] += 1
                self.bars_complete = True
                self.bars_complete_count = 0
                return self.fills
            self.events["restarts"] += 1
            self._fill(0.0, 0.0, max_x, max_y, BLACK)
            self.bar_direction = (self.bar_direction + 1) % 4
            d = self.bar_direction
            for i, bar in enumerate(self.bars):
                bar.set_direction(d)
                if self.animation_type == GROW:
                    fi = f32(float(i))
                    if d == RIGHT:
                        p, w, h = (0.0, f32(row_h * fi)), 0.0, f32(row_h - 3.0)
                    elif d == DOWN:
                        p, w, h = (f32(col_w * fi), max_y), f32(col_w - 3.0), 0.0
                    elif d == LEFT:
                        p, w, h = (max_x, f32(row_h * fi)), 0.0, f32(row_h - 3.0)
                    else:
                        p, w, h = (f32(col_w * fi), 0.0), f32(col_w - 3.0), 0.0
                    bar.px, bar.py = p
                    bar.width = w
                    bar.height = h
            self.bars_complete = False
            self.bars_complete_count = 0
        return self.fills

    @staticmethod
    def _count_up(n):
        return 0 if n >= INT32_MAX else n + 1


def run(width, height, frames, seed, animation_type, bar_count, color_scheme, view_out=None):
    """The fills of every redraw of a fresh view, as the headless host drives it."""
    srandom(seed)
    view = View(width, height, animation_type, bar_count, color_scheme)
    view.view_did_move_to_window()
    out = []
    for _ in range(frames):
        out.append(list(view.draw_rect()))
    if view_out is not None:
        view_out.append(view)
    return out


def fill_to_json(f):
    x, y, w, h, (kind, c) = f
    return {"x": x, "y": y, "w": w, "h": h, kind: list(c)}


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--size", default="1280x720")
    p.add_argument("--frames", type=int, default=300)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--animation-type", type=int, default=SLIDE_RIGHT)
    p.add_argument("--bar-count", type=int, default=7)
    p.add_argument("--color-scheme", type=int, default=1)
    p.add_argument("--trace", default="-")
    a = p.parse_args(argv)
    w, h = (int(v) for v in a.size.lower().split("x"))
    views = []
    frames = run(w, h, a.frames, a.seed, a.animation_type, a.bar_count, a.color_scheme, views)
    out = sys.stdout if a.trace == "-" else open(a.trace, "w")
    for n, fills in enumerate(frames):
        out.write(json.dumps({"frame": n, "fills": [fill_to_json(f) for f in fills]}) + "\n")
    if out is not sys.stdout:
        out.close()
    print(json.dumps(views[0].events), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
