"""What each traced line is, measured by the core: topology, footpoints in the grid frame and in
magnetic and geographic coordinates, minimum |B|, the SM-equator crossing, L and length.

    line_topology(lines, grid=None, r_inner=1.0, time=None, frame=None) -> LineTopology

It takes any object with the arrays of a Lines (points, field, offsets, stops, half_lengths,
length) and imports no module of the lines or above, so that Lines.topology can call it.
Topology codes and names: TOPOLOGY_CODES (the core's table).
"""
import numpy as np

from . import _fieldlines
from ._vocabulary import TOPOLOGY_NAMES, frame_of, instant_seconds, time_text


def topology_names(codes):
    """Names of an array of topology codes (object array of str)."""
    codes = np.asarray(codes)
    out = np.empty(codes.shape, dtype=object)
    for c, n in TOPOLOGY_NAMES.items():
        out[codes == c] = n
    return out


class LineTopology:
    """Per-line results as arrays (L lines; column 0 of the (L, 2) arrays is the end of the
    half-line along the field, the line's first point; column 1 the end against it, its last):

    code (L,) int8, topology (L,) names, foot (L, 2, 3) footpoints in the grid frame (RE, NaN where
    the end did not reach the inner sphere), foot_mlat, foot_mlt, foot_glat, foot_glon (L, 2:
    degrees, hours, degrees, degrees east), min_b (L,) nT and min_b_point (L, 3), equator (L, 3)
    the crossing of the SM equator, L (L,) the distance of the minimum-|B| point of closed lines,
    length (L,) RE; frame, time (str or None), r_inner."""

    FIELDS = ("code", "foot", "foot_mlat", "foot_mlt", "foot_glat", "foot_glon", "min_b", "min_b_point",
              "equator", "L", "length")

    def __init__(self, d, frame, seconds, r_inner):
        for k in self.FIELDS:
            setattr(self, k, d[k])
        self.frame = frame
        self.time = time_text(seconds)
        self.r_inner = r_inner

    @property
    def topology(self):
        return topology_names(self.code)

    def __len__(self):
        return self.code.shape[0]

    def __getitem__(self, name):
        if name == "topology":
            return self.topology
        if name not in self.FIELDS:
            raise KeyError(name)
        return getattr(self, name)

    def keys(self):
        return ("topology",) + self.FIELDS


def measure(lines, r_inner, frame, seconds, threads=None):
    """The core's per-line dict of the measures of `lines` (frame checked, seconds or None)."""
    return _fieldlines.line_topology(lines.points, lines.field, lines.offsets, lines.stops, lines.half_lengths,
                                     lines.length, float(r_inner), frame, seconds, threads)


def line_topology(lines, grid=None, r_inner=1.0, time=None, frame=None, threads=None):
    """Topology, footpoints (grid frame, SM latitude and MLT, GEO latitude and longitude at the
    instant), minimum |B|, SM-equator crossing, L and length of every line of `lines`.

    grid: the grid the lines were traced on (for its frame and instant; may be None); frame
    ("gsm" default, "sm", "gse", "geo") and time (ISO text, datetime64, datetime) override it.
    An instant is needed unless the frame is "sm" (then the geographic coordinates are NaN)."""
    fr = frame_of(grid, frame)
    sec = instant_seconds(time, grid)
    return LineTopology(measure(lines, r_inner, fr, sec, threads), fr, sec, float(r_inner))
