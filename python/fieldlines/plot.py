"""Pictures of field lines: the lines projected on a plane, coloured by log10 |B| or by the reason
each half-line ended, with the Earth drawn as a disk of 1 RE whose night side (-X: the sun is along
+X in these grids) is dark.  Matplotlib without a display: a Figure on the Agg canvas, never pyplot;
one LineCollection holds one polyline per colour, with
breaks between runs (a few paths for millions of points)."""
import os

import numpy as np

from ._files import write_atomic
from ._vocabulary import STOP_REASONS

PLANES = {"xz": (0, 2), "xy": (0, 1), "yz": (1, 2)}
AXIS_NAMES = "XYZ"
COLORS = ("field", "stop")
FORMATS = {".png": "png", ".svg": "svg", ".pdf": "pdf"}
DEFAULT_SIZE = (1000, 900)      # pixels
DPI = 100
# A colour for each stop reason (same order as STOP_REASONS).
STOP_COLORS = ("#bbbbbb", "#1f77b4", "#9467bd", "#8c564b", "#d62728", "#ff7f0e", "#7f7f7f", "#2ca02c")
NIGHT = "#202020"
DAY = "#ffffff"


def thin(lines, every):
    """Indices of the points kept when every K-th point of each line is kept, its two ends always."""
    m = lines.points.shape[0]
    if every <= 1:
        return np.arange(m)
    counts = lines.lengths
    block = np.repeat(np.arange(len(lines)), counts)
    local = np.arange(m) - lines.offsets[block]
    keep = (local % every == 0) | (local == counts[block] - 1)
    return np.nonzero(keep)[0]


def segments(lines, plane="xz", every=1):
    """Segments between consecutive kept points of each line: (S, 2, 2) float32 in the plane's
    coordinates, and for each segment the index of its first point and its half-line column."""
    if plane not in PLANES:
        raise ValueError(f"unknown plane {plane!r} (xz, xy or yz)")
    if every < 1:
        raise ValueError("every must be 1 or more")
    a, b = PLANES[plane]
    idx = thin(lines, every)
    n = len(lines)
    counts = lines.lengths
    block = np.repeat(np.arange(n), counts)[idx]
    join = block[1:] == block[:-1]                 # consecutive kept points of one line
    first, second = idx[:-1][join], idx[1:][join]
    p = lines.points
    seg = np.empty((first.size, 2, 2), np.float32)
    seg[:, 0, 0], seg[:, 0, 1] = p[first, a], p[first, b]
    seg[:, 1, 0], seg[:, 1, 1] = p[second, a], p[second, b]
    # Column of the half-line: points before the seed belong to the first half-line.
    local = first - lines.offsets[block[:-1][join]]
    half = (local >= lines.half_lengths[block[:-1][join], 0]).astype(np.int64)
    return seg, first, second, block[:-1][join], half


def _earth(ax, plane):
    from matplotlib.patches import Circle, Wedge
    if plane in ("xz", "xy"):
        ax.add_patch(Wedge((0, 0), 1.0, 90, 270, facecolor=NIGHT, edgecolor="none", zorder=3))
        ax.add_patch(Wedge((0, 0), 1.0, -90, 90, facecolor=DAY, edgecolor="none", zorder=3))
    else:   # seen along X from the sun: the day side
        ax.add_patch(Circle((0, 0), 1.0, facecolor=DAY, edgecolor="none", zorder=3))
    ax.add_patch(Circle((0, 0), 1.0, facecolor="none", edgecolor="black", linewidth=1.0, zorder=4))


LEVELS = 64                     # colours of the log10 |B| scale


def _level_polylines(seg_first, seg_second, level, nlevels, plane_xy):
    """One polyline per colour level: runs of consecutive segments of a level are drawn as one
    stroke, and a NaN row separates the runs (a break of the line), so that millions of segments
    make a few paths of one LineCollection.  Returns {level: (V, 2) float64 vertices}."""
    out = {}
    if seg_first.size == 0:
        return out
    # Segment s continues segment s - 1 when it starts where that one ends, in the same level.
    cont = np.zeros(seg_first.size, bool)
    cont[1:] = (seg_first[1:] == seg_second[:-1]) & (level[1:] == level[:-1])
    order = np.argsort(level, kind="stable")
    lev_sorted = level[order]
    bounds = np.searchsorted(lev_sorted, np.arange(nlevels + 1))
    for lv in range(nlevels):
        s = order[bounds[lv]:bounds[lv + 1]]
        if s.size == 0:
            continue
        starts = ~cont[s]
        # Vertices: a run start contributes its first point and its end point, others their end.
        # and every run but the first is preceded by a NaN break.
        nstart = np.cumsum(starts)
        nv = s.size + 2 * int(nstart[-1]) - 1
        idx = np.full(nv, -1, np.int64)
        pos = np.arange(s.size) + 2 * nstart - 1              # where each segment's end point goes
        idx[pos] = seg_second[s]
        idx[pos[starts] - 1] = seg_first[s[starts]]
        v = plane_xy[idx]
        v[idx < 0] = np.nan
        out[lv] = v
    return out


def draw(lines, ax=None, plane="xz", color="field", every=1, title=None, linewidth=0.6):
    """Draws the lines on ax (a new Figure's axes when None) and returns ax."""
    from matplotlib.cm import ScalarMappable
    from matplotlib.lines import Line2D
    from matplotlib.collections import LineCollection
    from matplotlib import colormaps
    from matplotlib.colors import BoundaryNorm
    if color not in COLORS:
        raise ValueError(f"unknown colouring {color!r} (field or stop)")
    if ax is None:
        ax = new_figure(DEFAULT_SIZE).add_subplot()
    seg, first, second, block, half = segments(lines, plane, every)
    a, b = PLANES[plane]
    xy = lines.points[:, [a, b]].astype(np.float64)
    if color == "field":
        f = lines.field.astype(np.float64)
        mag = np.sqrt((f * f).sum(axis=1))
        with np.errstate(divide="ignore", invalid="ignore"):
            logb = np.log10(0.5 * (mag[first] + mag[second]))
        ok = np.isfinite(logb)                    # no field there: drawn grey
        lo, hi = (logb[ok].min(), logb[ok].max()) if ok.any() else (0.0, 1.0)
        if hi <= lo:
            hi = lo + 1.0
        cmap = colormaps["viridis"]
        edges = np.linspace(lo, hi, LEVELS + 1)
        level = np.where(ok, np.clip(((logb - lo) / (hi - lo) * LEVELS).astype(np.int64)
                                     if ok.any() else 0, 0, LEVELS - 1), LEVELS)
        colors = [cmap((k + 0.5) / LEVELS) for k in range(LEVELS)] + ["#c8c8c8"]
        nlevels = LEVELS + 1
    else:
        level = lines.stops[block, half].astype(np.int64) if block.size else np.zeros(0, np.int64)
        colors = list(STOP_COLORS)
        nlevels = len(STOP_REASONS)
    polylines = _level_polylines(first, second, level, nlevels, xy)
    lc = LineCollection(list(polylines.values()), colors=[colors[lv] for lv in polylines],
                        linewidths=linewidth, zorder=2, capstyle="round", joinstyle="round")
    ax.add_collection(lc)
    if color == "field":
        sm = ScalarMappable(norm=BoundaryNorm(edges, LEVELS), cmap=cmap.resampled(LEVELS))
        cb = ax.figure.colorbar(sm, ax=ax, fraction=0.046, pad=0.02)
        cb.minorticks_off()
        cb.set_label("log10 |B| (nT)")
        cb.set_ticks(round_ticks(lo, hi))
    else:
        present = np.unique(level)
        handles = [Line2D([], [], color=STOP_COLORS[c], linewidth=2, label=STOP_REASONS[c]) for c in present]
        if handles:
            ax.legend(handles=handles, title="half-line ended by", loc="upper right", fontsize="small",
                      framealpha=0.9)
    _earth(ax, plane)
    ax.set_xlabel(f"{AXIS_NAMES[a]} (RE)")
    ax.set_ylabel(f"{AXIS_NAMES[b]} (RE)")
    ax.set_aspect("equal")
    if seg.size:
        lo_xy = np.minimum(seg.min(axis=(0, 1)), -1.2)
        hi_xy = np.maximum(seg.max(axis=(0, 1)), 1.2)
    else:
        lo_xy, hi_xy = np.array([-1.2, -1.2]), np.array([1.2, 1.2])
    pad = 0.03 * (hi_xy - lo_xy)
    ax.set_xlim(lo_xy[0] - pad[0], hi_xy[0] + pad[0])
    ax.set_ylim(lo_xy[1] - pad[1], hi_xy[1] + pad[1])
    if title:
        ax.set_title(title)
    return ax


def round_ticks(lo, hi, most=8):
    """Ticks at round values (1, 2, 2.5 or 5 times a power of ten apart) within lo..hi, at most
    `most` of them (at least the two ends when no round value falls inside)."""
    span = hi - lo
    if not span > 0:
        return np.array([lo])
    for exp in range(int(np.floor(np.log10(span / most))) - 1, int(np.ceil(np.log10(span))) + 2):
        for m in (1.0, 2.0, 2.5, 5.0):
            step = m * 10.0 ** exp
            first = np.ceil(lo / step - 1e-9) * step
            ticks = np.arange(first, hi + step * 1e-9, step)
            if ticks.size <= most:
                ticks = np.round(ticks, max(0, -exp + 1))
                return ticks if ticks.size >= 2 else np.array([lo, hi])
    return np.array([lo, hi])


def points_drawn(lines, every=1):
    """The number of points drawn when every K-th point of each line is kept (its ends always)."""
    return int(thin(lines, every).size)


def _rgba(c):
    from matplotlib.colors import to_rgba
    return to_rgba(c)


def new_figure(size=DEFAULT_SIZE):
    """A Figure of size (width, height) pixels on the Agg canvas (no display needed)."""
    from matplotlib.figure import Figure
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    fig = Figure(figsize=(size[0] / DPI, size[1] / DPI), dpi=DPI)
    FigureCanvasAgg(fig)
    return fig


def picture_format(path):
    ext = os.path.splitext(os.fspath(path))[1].lower()
    if ext not in FORMATS:
        raise ValueError(f"{path}: unknown picture format {ext or '(none)'!r} (.png, .svg or .pdf)")
    return FORMATS[ext]


def save_picture(lines, out, plane="xz", color="field", every=1, size=DEFAULT_SIZE, title=None,
                 linewidth=0.6):
    """Draws the lines and saves the picture at out (PNG, SVG or PDF by its extension), through a
    temporary name in the same directory renamed when complete.  Returns the axes drawn."""
    fmt = picture_format(out)
    fig = new_figure(size)
    fig.set_layout_engine("constrained")
    ax = fig.add_subplot()
    draw(lines, ax=ax, plane=plane, color=color, every=every, title=title, linewidth=linewidth)
    import matplotlib
    # Long polylines are handed to Agg in pieces (its cell buffer is limited).
    with matplotlib.rc_context({"agg.path.chunksize": 20000}):
        write_atomic(out, lambda tmp: fig.savefig(tmp, format=fmt, dpi=DPI))
    return ax
