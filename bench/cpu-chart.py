#!/usr/bin/env python3
"""Draws the CPU share of the slide against the bar count as an SVG chart, from what
bench/x11-cpu.sh and bench/wayland-cpu.sh print (their output, saved to files, is the input).

    bench/cpu-chart.py bench/samples/x11-cpu.txt bench/samples/wayland-cpu.txt \
        --output docs/images/cpu-by-bars.svg

Each line is Quorvane and its server together (quorvane + Xvfb, quorvane + sway), as a share
of one core: the damage-driven drawing and --full-repaint on X11 and on Wayland, and
popsquares -root on the same Xvfb, which has no bars and is drawn across as a level.
Where several files give the same case, the first one's figure is used. The rows of another
binary (OLD=, ending in "[other binary]") and of compositors other than sway are left out.
"""
import argparse
import html
import re
import sys

ROW = r"(?P<anim>[a-z-]+) (?P<bars>\d+)\s+(?P<mode>damage-driven|full repaint)\s+" \
      r"(?P<own>[\d.]+)%\s+(?P<server>[\d.]+)%\s+(?P<total>[\d.]+)%"
X11_ROW = re.compile(r"^(?P<size>\d+x\d+)\s+" + ROW)
WAYLAND_ROW = re.compile(r"^" + ROW)
POPSQUARES_ROW = re.compile(r"^(?P<size>\d+x\d+)\s+popsquares -root\s+[\d.]+%\s+[\d.]+%\s+"
                            r"(?P<total>[\d.]+)%")
WAYLAND_SIZE = re.compile(r"^Wayland host under (?P<name>\S+).*?, (?P<size>\d+x\d+):")
X11_SECTION = re.compile(r"^(CPU, % of one core|X11 host under Xvfb)")
LOAD = re.compile(r"load (?P<load>[\d.]+)")


def parse(paths, animation):
    """{(host, mode): {bars: total %}}, the popsquares level, the sizes and loads seen."""
    series, popsquares, sizes, loads, x11_size = {}, None, set(), [], None
    for path in paths:
        wanted = True  # a section of sway or of X11
        with open(path) as f:
            for line in f:
                line = line.rstrip("\n")
                loads += [float(m["load"]) for m in LOAD.finditer(line) if "machine:" in line]
                if m := WAYLAND_SIZE.match(line):
                    wanted = m["name"] == "sway"
                    if wanted:
                        sizes.add(m["size"])
                elif X11_SECTION.match(line):
                    wanted = True
                if not wanted or line.endswith("[other binary]"):
                    continue
                m = X11_ROW.match(line)
                host = "X11"
                if not m:
                    m, host = WAYLAND_ROW.match(line), "Wayland"
                if m and host == "X11":
                    x11_size = x11_size or m["size"]
                    if m["size"] != x11_size:  # the first size only: one point a bar count
                        continue
                if m and m["anim"] == animation:
                    if host == "X11":
                        sizes.add(m["size"])
                    points = series.setdefault((host, m["mode"]), {})
                    points.setdefault(int(m["bars"]), float(m["total"]))
                    continue
                if (m := POPSQUARES_ROW.match(line)) and popsquares is None:
                    popsquares = float(m["total"])
                    sizes.add(m["size"])
    return series, popsquares, sizes, loads


STYLE = {  # (host, mode): colour, dashes
    ("X11", "damage-driven"): ("#1f6fd1", ""),
    ("Wayland", "damage-driven"): ("#d1491f", ""),
    ("X11", "full repaint"): ("#1f6fd1", "6 4"),
    ("Wayland", "full repaint"): ("#d1491f", "6 4"),
}


def nice_top(value):
    for step in (5, 10, 20, 25, 50, 100):
        if value <= step * 6:
            return step * max(1, -(-value // step)), step
    return value, value / 5


def svg(series, popsquares, title, subtitle):
    width, height = 720, 500
    left, right, top, bottom = 64, 24, 56, 124
    plot_w, plot_h = width - left - right, height - top - bottom
    bars = sorted({b for points in series.values() for b in points})
    if not bars:
        raise SystemExit("error: no rows of the bench's output found")
    highest = max([v for p in series.values() for v in p.values()] + [popsquares or 0])
    y_top, y_step = nice_top(highest * 1.05)
    x_lo, x_hi = 0, max(bars) * 1.06

    def x(b):
        return left + plot_w * (b - x_lo) / (x_hi - x_lo)

    def y(v):
        return top + plot_h * (1 - v / y_top)

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="#ffffff"/>',
           f'<text x="{left}" y="24" font-size="15" font-weight="bold">{html.escape(title)}</text>',
           f'<text x="{left}" y="42" fill="#555555">{html.escape(subtitle)}</text>']
    tick = 0.0
    while tick <= y_top + 1e-9:
        out.append(f'<line x1="{left}" y1="{y(tick):.1f}" x2="{left + plot_w}" y2="{y(tick):.1f}" '
                   f'stroke="#e2e2e2"/>')
        out.append(f'<text x="{left - 8}" y="{y(tick) + 4:.1f}" text-anchor="end">{tick:g} %</text>')
        tick += y_step
    for b in bars:
        out.append(f'<text x="{x(b):.1f}" y="{top + plot_h + 18}" text-anchor="middle">{b}</text>')
    out.append(f'<line x1="{left}" y1="{top + plot_h}" x2="{left + plot_w}" y2="{top + plot_h}" '
               f'stroke="#333333"/>')
    out.append(f'<text x="{left + plot_w / 2}" y="{top + plot_h + 38}" '
               f'text-anchor="middle">bars</text>')
    out.append(f'<text transform="translate(16 {top + plot_h / 2}) rotate(-90)" '
               f'text-anchor="middle">share of one core (program + server)</text>')

    legend = []
    for key, (colour, dashes) in STYLE.items():
        points = series.get(key)
        if not points:
            continue
        coords = " ".join(f"{x(b):.1f},{y(v):.1f}" for b, v in sorted(points.items()))
        dash = f' stroke-dasharray="{dashes}"' if dashes else ""
        out.append(f'<polyline points="{coords}" fill="none" stroke="{colour}" '
                   f'stroke-width="2.5"{dash}/>')
        for b, v in sorted(points.items()):
            out.append(f'<circle cx="{x(b):.1f}" cy="{y(v):.1f}" r="3.5" fill="{colour}"/>')
            dy = -7 if key[0] == "Wayland" else 15
            out.append(f'<text x="{x(b) + 6:.1f}" y="{y(v) + dy:.1f}" font-size="11" '
                       f'fill="{colour}">{v:g}</text>')
        legend.append((f"Quorvane on {key[0]}, {key[1]}", colour, dashes))
    if popsquares is not None:
        out.append(f'<line x1="{left}" y1="{y(popsquares):.1f}" x2="{left + plot_w}" '
                   f'y2="{y(popsquares):.1f}" stroke="#3a9a3a" stroke-width="2" '
                   f'stroke-dasharray="2 3"/>')
        out.append(f'<text x="{left + 4}" y="{y(popsquares) - 5:.1f}" font-size="11" '
                   f'fill="#3a9a3a">{popsquares:g}</text>')
        legend.append(("popsquares -root on X11 (no bars)", "#3a9a3a", "2 3"))
    for i, (label, colour, dashes) in enumerate(legend):  # two columns under the plot
        lx = left + (i % 2) * (plot_w / 2)
        ly = top + plot_h + 62 + (i // 2) * 22
        dash = f' stroke-dasharray="{dashes}"' if dashes else ""
        out.append(f'<line x1="{lx:.1f}" y1="{ly}" x2="{lx + 28:.1f}" y2="{ly}" '
                   f'stroke="{colour}" stroke-width="2.5"{dash}/>')
        out.append(f'<text x="{lx + 34:.1f}" y="{ly + 4}">{html.escape(label)}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("inputs", nargs="+", help="saved output of x11-cpu.sh / wayland-cpu.sh")
    parser.add_argument("--output", default="-", help="the SVG file (default: standard output)")
    parser.add_argument("--animation", default="slide-right")
    args = parser.parse_args()
    series, popsquares, sizes, loads = parse(args.inputs, args.animation)
    size = ", ".join(sorted(sizes)) or "?"
    load = f", machine load {min(loads):g} to {max(loads):g}" if loads else ""
    text = svg(series, popsquares, f"Quorvane's CPU against the bar count ({args.animation})",
               f"{size}, bench/x11-cpu.sh and bench/wayland-cpu.sh{load}")
    if args.output == "-":
        sys.stdout.write(text)
    else:
        with open(args.output, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
