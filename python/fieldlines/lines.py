"""Field lines as arrays: the Lines object, and reading the program's field-line files into it.

All points of all lines are held in one (M, 3) float32 array, line after line; offsets (L + 1)
delimits the lines.  A line is the joined pair of half-lines traced from one seed: the first
half-line of a block reversed (it ends at the seed), then the second (it starts at the seed).
"""
import os

import numpy as np

from . import _fieldlines
from ._vocabulary import STOP_CODES as _STOP
from ._vocabulary import SEED_STATUS, STOP_REASONS

# The program's sweep, as read back from its files.
MAX_POINTS = 999          # points of a half-line at most
R_INNER = 1.0             # radius of the inner sphere where half-lines end (RE)
GRID_HALF_WIDTH = 20.0    # the program's grids span -20..20 RE on each axis
MAX_STEP = 2.0            # an accepted step is never longer than about 2 RE


class Lines:
    """Field lines as arrays (see the package's API description).

    Lines(points, field, offsets, seed_index=None, seeds=None, half_lengths=None, stops=None,
          length=None, steps_accepted=None, steps_rejected=None, evaluations=None, seed_status=None,
          totals=None):
    points and field (M, 3) float32, offsets (L + 1,) int64 from 0 to M.  Without half_lengths
    each line is taken as one half-line (column 0), with stops "unknown" (and "empty" for the
    missing second half-line); without seed_index every line has -1.  length (L,) float64: each
    line's length in RE; without it, the sum of the distances between consecutive points (the
    core's).  steps_accepted, steps_rejected, evaluations (L,) int64: the tracer's work on each
    line, where the tracer gave it (None otherwise).  seed_status (N,) int8: what became of each
    seed given (codes of SEED_STATUS: traced, outside, no_data, zero_field, inside); totals: the
    tracer's work over the whole call (a dict of steps_accepted, steps_rejected, evaluations; -1
    where the tracer does not count it), None when not given.

    Lines cut from others (lines[a:b], select) keep every per-line value (PER_LINE) of the lines
    they keep, the tracer's lengths and work included, and the seeds and their status; not the
    call's totals."""

    # The values held per line, which a selection of lines keeps (points and field go by offsets).
    PER_LINE = ("seed_index", "half_lengths", "stops", "length", "steps_accepted", "steps_rejected", "evaluations")
    STATISTICS = ("steps_accepted", "steps_rejected", "evaluations")

    def __init__(self, points, field, offsets, seed_index=None, seeds=None, half_lengths=None, stops=None,
                 length=None, steps_accepted=None, steps_rejected=None, evaluations=None, seed_status=None,
                 totals=None):
        self.points = np.ascontiguousarray(points, dtype=np.float32).reshape(-1, 3)
        self.field = np.ascontiguousarray(field, dtype=np.float32).reshape(-1, 3)
        self.offsets = np.ascontiguousarray(offsets, dtype=np.int64).reshape(-1)
        if self.offsets.size == 0:
            self.offsets = np.zeros(1, np.int64)
        m = self.points.shape[0]
        if self.field.shape[0] != m:
            raise ValueError(f"points ({m}) and field ({self.field.shape[0]}) differ in length")
        if self.offsets[0] != 0 or self.offsets[-1] != m or (np.diff(self.offsets) < 0).any():
            raise ValueError("offsets must rise from 0 to the number of points")
        n = len(self)
        counts = np.diff(self.offsets)
        if half_lengths is None:
            half_lengths = np.stack([counts, np.zeros(n, np.int64)], axis=1)
        self.half_lengths = np.ascontiguousarray(half_lengths, dtype=np.int32).reshape(n, 2)
        if (self.half_lengths.sum(axis=1) != counts).any():
            raise ValueError("half_lengths must add up to the points of each line")
        if stops is None:
            stops = np.where(self.half_lengths == 0, _STOP["empty"], _STOP["unknown"])
        self.stops = np.ascontiguousarray(stops, dtype=np.int8).reshape(n, 2)
        if seed_index is None:
            seed_index = np.full(n, -1, np.int64)
        self.seed_index = np.ascontiguousarray(seed_index, dtype=np.int64).reshape(n)
        self.seeds = None if seeds is None else np.ascontiguousarray(seeds, dtype=np.float32).reshape(-1, 3)
        if length is None:
            length = _fieldlines.polyline_lengths(self.points, self.offsets)
        self.length = np.ascontiguousarray(length, dtype=np.float64).reshape(n)
        for name, values in zip(self.STATISTICS, (steps_accepted, steps_rejected, evaluations)):
            setattr(self, name, None if values is None else np.ascontiguousarray(values, dtype=np.int64).reshape(n))
        self.seed_status = None if seed_status is None else np.ascontiguousarray(seed_status, dtype=np.int8).reshape(-1)
        self.totals = None if totals is None else dict(totals)

    def __len__(self):
        return self.offsets.size - 1

    def __getitem__(self, k):
        """lines[k]: (points, field) of line k (views); lines[a:b:c]: a Lines of those lines."""
        n = len(self)
        if isinstance(k, slice):
            return self.select(np.arange(n)[k])
        if isinstance(k, (bool, np.bool_)) or not hasattr(k, "__index__"):
            raise TypeError(f"line index must be an integer or a slice, not {type(k).__name__}")
        asked = k = int(k.__index__())
        if k < 0:
            k += n
        if not 0 <= k < n:
            raise IndexError(f"line {asked} out of range for {n} lines")
        a, b = self.offsets[k], self.offsets[k + 1]
        return self.points[a:b], self.field[a:b]

    def select(self, rows):
        """A Lines of the lines `rows` (indices, in the order given), their arrays copied."""
        rows = np.asarray(rows, np.int64).reshape(-1)
        counts = self.lengths[rows]
        offsets = np.zeros(rows.size + 1, np.int64)
        np.cumsum(counts, out=offsets[1:])
        starts = self.offsets[:-1][rows]
        idx = np.repeat(starts - offsets[:-1], counts) + np.arange(offsets[-1])
        kept = {name: getattr(self, name) for name in self.PER_LINE}
        return Lines(self.points[idx], self.field[idx], offsets, seeds=self.seeds, seed_status=self.seed_status,
                     **{name: None if v is None else v[rows] for name, v in kept.items()})

    def __iter__(self):
        for k in range(len(self)):
            yield self[k]

    def __repr__(self):
        return f"<Lines: {len(self)} lines, {self.points.shape[0]} points>"

    @property
    def lengths(self):
        """Points of each line, (L,) int64 (the length in RE of each line is `length`)."""
        return np.diff(self.offsets)

    def seed_status_names(self):
        """What became of each seed given, as names, (N,) array of str (None when not known)."""
        return None if self.seed_status is None else np.array(SEED_STATUS, dtype=object)[self.seed_status]

    def stop_names(self):
        """The stop reasons as names, (L, 2) array of str."""
        return np.array(STOP_REASONS, dtype=object)[self.stops]

    def write(self, path, threads=None, *, policy="user"):
        """Writes the program's field-line file (byte-identical to the program's for the same
        lines: the core's writer), through the core's one writer of whole files: a temporary name
        of its own in the target's folder, renamed over the target when complete (a symbolic link
        is followed and its target replaced; a target that is not a regular file is refused).
        threads: formatting threads, None or 0 for all cores.

        policy="user" (the default): a line with a value the file's fixed fields cannot hold
        (NaN, infinite, or too many digits: F10.4 positions, F10.1 field) raises ValueError naming
        the line, and nothing is written: the file would hold text that read_lines refuses.
        policy="program": what the program writes, such values included (asterisks filling the
        field): the program's file byte for byte for the program's lines, as the batch writes.
        OSError names the target and gives the system's reason."""
        _fieldlines.write_lines(path, self.points, self.field, self.offsets, threads, policy=policy)

    def plot(self, ax=None, plane="xz", color="field", every=1, title=None, linewidth=0.6):
        """Draws the lines projected on a plane (see fieldlines.plot.draw); returns the axes."""
        from . import plot
        return plot.draw(self, ax=ax, plane=plane, color=color, every=every, title=title, linewidth=linewidth)

    def topology(self, grid=None, r_inner=1.0, time=None, frame=None, threads=None):
        """Topology, footpoints, minimum |B|, equator crossing, L and length of every line (see
        fieldlines.line_topology)."""
        from ._line_measures import line_topology
        return line_topology(self, grid, r_inner=r_inner, time=time, frame=frame, threads=threads)

    def to_vtk(self, path):
        """Writes the lines as VTK XML PolyData (.vtp), one polyline per line."""
        from . import vtk_export
        vtk_export.write_vtp(self, path)


# --- the program's seeds ---------------------------------------------------------------------

def program_seeds():
    """The program's 5430 seeds in sweep order, (5430, 3) float32 (the core's): Y = -0.5, 0, 0.5;
    radius 2, 4, ..., 20 RE; angle 0, 2, ..., 360 degrees in the XZ plane."""
    return _fieldlines.program_seeds()


def match_seeds(points):
    """Index of the program's seed printed as each point (same bits of the 4-decimal values,
    the sign of -0.0000 included, or within one unit of the last decimal), or -1; (N,) int64
    (the core's match)."""
    return _fieldlines.match_seeds(np.ascontiguousarray(points, np.float32).reshape(-1, 3))


# --- reading a file --------------------------------------------------------------------------

def _infer_halves(points, offsets):
    """Half-line lengths and seed index of each line of a file (the core's split at the seed
    point: one repeated point, or one repeated point that is a program seed; a line without such a
    pair is one half-line that starts or ends at a seed)."""
    return _fieldlines.split_at_seeds(points, offsets)


def _infer_stops(points, offsets, half):
    """Why each half-line ended, where a file shows it for certain:
    empty: no points; inner_sphere: its far end is inside R_INNER and it was moving inward (by more
    than the 4 decimals of the file can hide); point_limit: MAX_POINTS points; left_grid: its far end
    is closer to a face of the -20..20 cube than one more step and well away from the inner
    sphere; else unknown."""
    n = offsets.size - 1
    stops = np.full((n, 2), _STOP["unknown"], np.int8)
    if n == 0:
        return stops
    eps = 2.0e-4                                  # 4-decimal rounding of three coordinates
    for col in (0, 1):
        length = half[:, col]
        # Far end and the point stored before it, as indices into points.
        if col == 0:
            far = offsets[:-1]
            prev = far + 1
        else:
            far = offsets[1:] - 1
            prev = far - 1
        has = length > 0
        farc = np.where(has, far, 0)
        prevc = np.where(length > 1, prev, farc)
        p = points[farc].astype(np.float64)
        r = np.sqrt((p * p).sum(axis=1))
        q = points[prevc].astype(np.float64)
        rprev = np.sqrt((q * q).sum(axis=1))
        # A start point inside the sphere gives a half-line of the start point alone.
        inward = (length == 1) | (rprev > r + eps)
        inner = has & (r < R_INNER - eps) & inward
        edge = np.abs(p).max(axis=1) > GRID_HALF_WIDTH - MAX_STEP
        s = stops[:, col]
        s[has & edge & (r > 3.0)] = _STOP["left_grid"]
        s[length == MAX_POINTS] = _STOP["point_limit"]
        s[inner] = _STOP["inner_sphere"]
        s[~has] = _STOP["empty"]
    return stops


def lines_from_file_arrays(points, field, offsets, **known):
    """A Lines from the arrays of a file, with half-lines, seeds and stops inferred unless given.
    A known half_lengths may hold -1 on lines it does not know, a known stops "unknown": those
    are inferred too."""
    half, seed_index = _infer_halves(points, offsets)
    given = known.get("half_lengths")
    if given is not None:
        given = np.asarray(given, np.int64).reshape(-1, 2)
        half = np.where((given >= 0).all(axis=1)[:, None], given, half)
    given = known.get("seed_index")
    if given is not None:
        given = np.asarray(given, np.int64)
        seed_index = np.where(given >= 0, given, seed_index)
    stops = _infer_stops(points, offsets, half)
    # A line left unsplit without a seed at either end (several repeated points that are seeds,
    # e.g. a line through other seeds' points) may hold a second half-line: its end is not known.
    unsplit = (half[:, 1] == 0) & (half[:, 0] > 0) & (seed_index < 0)
    stops[unsplit, 1] = _STOP["unknown"]
    given = known.get("stops")
    if given is not None:
        given = np.asarray(given, np.int8).reshape(-1, 2)
        stops = np.where(given != _STOP["unknown"], given, stops)
    return Lines(points, field, offsets, seed_index=seed_index, seeds=known.get("seeds"),
                 half_lengths=half, stops=stops)


def read_lines(path):
    """Reads a field-line file of the program -> Lines.  A malformed or cut file raises ValueError
    naming its 1-based line; a file that cannot be opened, or that is not a regular file (a FIFO,
    a device, a folder: refused at once, never waited on), raises OSError.  seeds is None; the seed
    index, the half-lines and the stop reasons are inferred where the file shows them."""
    d = dict(_fieldlines.read_lines(os.fspath(path)))
    points, field, offsets = d.pop("points"), d.pop("field"), d.pop("offsets")
    known = {k: d.get(k) for k in ("half_lengths", "seed_index", "stops", "seeds")}
    return lines_from_file_arrays(np.asarray(points, np.float32), np.asarray(field, np.float32),
                                  np.asarray(offsets, np.int64), **known)
