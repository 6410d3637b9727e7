#!/usr/bin/env python3
"""Runs `quorvane render --trace` for a table of cases and compares every fill of every
redraw, bit for bit, with the independent model in quorvane_model.py.

    compare_trace.py --binary build/x/bin/quorvane [--group grow|slide-right|slide-up|still]
                     [--quick] [--list] [--case NAME]

Exit status 0 when every case agrees; otherwise the first difference of each failing case
is printed with its frame, fill index, field and both values.
"""

import argparse
import json
import math
import os
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quorvane_model as model  # noqa: E402

TYPES = [0, 1, 2, 5, -1]
COUNTS = [1, 3, 7, 20, 0, -2]
SCHEMES = [0, 1, 2, 3, 4, 5, 6, 7, 8, -1]
SIZES = [(640, 480), (1280, 720), (333, 177), (1, 1)]  # 333x177: slots of fractional size
GROUPS = {0: "grow", 1: "slide-right", 2: "slide-up"}
HOLD = 100
MIN_SPEED = 8  # a growing bar moves at least this far per redraw


def group_of(animation_type):
    return GROUPS.get(animation_type, "still")


def grow_frames(w, h):
    """Redraws for five whole cycles (right, down, left, up, right) and a few more.

    A bar is complete once the whole part of its extent exceeds the bound, so it needs at
    most ceil((floor(E) + 1) / 8) steps; then one redraw finds all complete and starts the
    hold, 100 redraws are held and one more restarts (black).
    """
    total = 0
    for extent in (w, h, w, h, w):
        total += math.ceil((math.floor(extent) + 1) / MIN_SPEED) + 1 + HOLD + 1
    return total + 5


def slide_frames(extent, wraps):
    """Redraws in which every sliding bar wraps at least `wraps` times.

    A bar from inside the view needs up to extent/2 + 2 steps to pass the far edge; after
    a wrap it comes back from at most one slot (no more than the extent) below zero.
    """
    return max(2 * HOLD + 50, math.ceil(extent / 2 + 2 + (wraps - 1) * (extent + 2)) + 10)


def make_cases(quick):
    wraps = 2 if quick else 3
    cases = []

    def add(t, c, k, size, seed):
        w, h = size
        if t == 0:
            frames = grow_frames(w, h)
        elif t in (1, 2):
            frames = slide_frames(w if t == 1 else h, wraps)
        else:
            frames = 2 * HOLD + 50
        name = f"type{t}_count{c}_scheme{k}_{w}x{h}_seed{seed}"
        cases.append(dict(name=name, group=group_of(t), w=w, h=h, frames=frames, seed=seed,
                          type=t, count=c, scheme=k))

    # Every type with every bar count, the sizes and schemes rotating through the table.
    n = 0
    for ti, t in enumerate(TYPES):
        for j, c in enumerate(COUNTS):
            add(t, c, SCHEMES[(ti * 6 + j) % len(SCHEMES)], SIZES[(j + ti) % len(SIZES)],
                (n * 2654435761 + 12345) % 2**32)
            n += 1
    # Every scheme with every moving type, so that restarts (grow) and wraps (slides)
    # recolour in each of them; the extreme seeds once each.
    for t in (0, 1, 2):
        for j, k in enumerate(SCHEMES):
            size = SIZES[(j + t) % len(SIZES)]
            if quick and size == (1280, 720) and t != 0:
                size = (640, 480)
            seed = 0 if (t, j) == (0, 0) else 4294967295 if (t, j) == (1, 1) else n * 40503 + 7
            add(t, [1, 3, 7, 20][(j + t) % 4], k, size, seed)
            n += 1
    # Many bars: slots far thinner than the gap, long palettes, a high running counter.
    add(0, 500, 2, (333, 177), 99)
    add(1, 200, 4, (640, 480), 98)
    add(2, 500, 2, (333, 177), 97)
    return cases


# --- comparison -----------------------------------------------------------------------


def bits(v):
    return struct.pack("<d", v).hex()


def same(a, b):
    """Bit for bit: 0.0 and -0.0 differ, a NaN equals the same NaN."""
    if a == b and (a != 0.0 or math.copysign(1.0, a) == math.copysign(1.0, b)):
        return True
    return bits(float(a)) == bits(float(b))


def describe(v):
    return f"{float(v)!r} (0x{bits(float(v))})"


def _frame_bits(fills):
    kinds = tuple(f[4][0] for f in fills)
    values = [v for x, y, w, h, (_, colour) in fills for v in (x, y, w, h, *colour)]
    return kinds, struct.pack(f"<{len(values)}d", *values)


def _program_frame_bits(fills):
    try:
        kinds = tuple("rgba" if "rgba" in f else "hsba" for f in fills)
        values = [v for f, k in zip(fills, kinds)
                  for v in (f["x"], f["y"], f["w"], f["h"], *f[k])]
        if len(values) != 8 * len(fills):
            return None
        return kinds, struct.pack(f"<{len(values)}d", *values)
    except (KeyError, TypeError, struct.error):
        return None  # malformed: the field by field walk says where


def first_difference(expected, trace_lines):
    """None, or a text naming the first redraw, fill and field that differ."""
    got_frames = 0
    for n, line in enumerate(trace_lines):
        got_frames += 1
        rec = json.loads(line, parse_float=float, parse_int=float)
        if n >= len(expected):
            return f"trace has more redraws than the {len(expected)} asked for"
        if int(rec["frame"]) != n:
            return f"line {n}: frame number {rec['frame']}, expected {n}"
        want, got = expected[n], rec["fills"]
        if _frame_bits(want) == _program_frame_bits(got):
            continue  # the usual case, without a look at every field
        for i in range(max(len(want), len(got))):
            if i >= len(got):
                return (f"frame {n}: trace has {len(got)} fills, model {len(want)}; "
                        f"first missing fill {i}: {model.fill_to_json(want[i])}")
            if i >= len(want):
                return (f"frame {n}: trace has {len(got)} fills, model {len(want)}; "
                        f"first extra fill {i}: {got[i]}")
            x, y, w, h, (kind, colour) = want[i]
            g = got[i]
            for field, wv in (("x", x), ("y", y), ("w", w), ("h", h)):
                if field not in g or not same(g[field], wv):
                    return (f"frame {n}, fill {i}, field {field}: program "
                            f"{describe(g[field]) if field in g else 'missing'}, "
                            f"model {describe(wv)}")
            if kind not in g:
                return (f"frame {n}, fill {i}, colour: program {g}, model {kind} {colour}")
            for ci, (gv, wv) in enumerate(zip(g[kind], colour)):
                if not same(gv, wv):
                    return (f"frame {n}, fill {i}, field {kind}[{ci}]: program "
                            f"{describe(gv)}, model {describe(wv)}")
            if len(g[kind]) != len(colour):
                return f"frame {n}, fill {i}: {kind} has {len(g[kind])} components"
    if got_frames != len(expected):
        return f"trace has {got_frames} redraws, expected {len(expected)}"
    return None


def coverage_problem(case, view):
    """Make sure the frames of a case reach the events the case is there for."""
    t, ev = case["type"], view.events
    if t == 0 and (ev["restarts"] < 4 or ev["holds"] < 5):
        return f"only {ev['holds']} holds and {ev['restarts']} restarts"
    if t in (1, 2) and view.bars:
        least = min(b.wraps for b in view.bars)
        if least < (2 if case.get("quick") else 3):
            return f"a bar wrapped only {least} times"
    if t not in (0, 1, 2) and view.bars and ev["holds"]:
        return "still bars were held"
    return None


def run_case(binary, case, tmp):
    trace = os.path.join(tmp, "trace.jsonl")
    cmd = [binary, "render", "--size", f"{case['w']}x{case['h']}", "--frames",
           str(case["frames"]), "--seed", str(case["seed"]), "--animation-type",
           str(case["type"]), "--color-scheme", str(case["scheme"]), "--quiet", "--trace",
           trace, "--output", os.path.join(tmp, "last.png")]
    # --bar-count refuses a count below 1; the module still meets one in a settings file.
    config = os.path.join(tmp, "config")
    os.makedirs(os.path.join(config, "quorvane"), exist_ok=True)
    with open(os.path.join(config, "quorvane", "settings.ini"), "w") as f:
        f.write(f"[org.quorvane.Quorvane]\nBarCount={case['count']}\n")
    proc = subprocess.run(cmd, capture_output=True, text=True,
                          env=dict(os.environ, XDG_CONFIG_HOME=config))
    if proc.returncode != 0:
        return (f"XDG_CONFIG_HOME={config} {' '.join(cmd)} failed with status "
                f"{proc.returncode}: {proc.stderr.strip()}")
    views = []
    expected = model.run(case["w"], case["h"], case["frames"], case["seed"], case["type"],
                         case["count"], case["scheme"], views)
    problem = coverage_problem(case, views[0])
    if problem:
        return f"the case is too short: {problem}"
    with open(trace) as f:
        diff = first_difference(expected, f)
    if diff:
        return f"{diff}\n    command: XDG_CONFIG_HOME={config} {' '.join(cmd)}"
    return None


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--binary", required=True)
    p.add_argument("--group", choices=sorted(set(GROUPS.values()) | {"still", "all"}),
                   default="all")
    p.add_argument("--quick", action="store_true",
                   help="fewer wraps and no 1280x720 slides, for slow (sanitizer) builds")
    p.add_argument("--case", help="run only the case of this name")
    p.add_argument("--list", action="store_true")
    a = p.parse_args(argv)
    cases = [c for c in make_cases(a.quick) if a.group in ("all", c["group"])]
    if a.case:
        cases = [c for c in cases if c["name"] == a.case]
    for c in cases:
        c["quick"] = a.quick
    if a.list:
        for c in cases:
            print(c["name"], c["frames"])
        return 0
    if not cases:
        print("no case selected", file=sys.stderr)
        return 2
    failures = 0
    start = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="quorvane-ref-") as tmp:
        for c in cases:
            t0 = time.monotonic()
            err = run_case(a.binary, c, tmp)
            status = "ok" if err is None else "FAIL"
            print(f"{status:4} {c['name']} ({c['frames']} redraws, "
                  f"{time.monotonic() - t0:.2f} s)")
            if err:
                failures += 1
                print(f"    {err}")
    print(f"{len(cases) - failures} of {len(cases)} cases agree "
          f"({time.monotonic() - start:.1f} s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
