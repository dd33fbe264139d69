"""fieldlines.trace with the accurate methods: invariants of analytic fields held along the lines,
the ends of a half-line (inner sphere, faces, a band without data, the limits), thread-count
invariance, each line's length, and the arguments refused before anything is traced."""
import warnings

import numpy as np
import pytest

import fieldlines
from fieldlines import STOP_REASONS, Grid

F32 = np.float32
B0 = 30000.0       # nT at 1 RE on the equator (the sample's dipole)


def mesh(n, lo=-20.0, hi=20.0):
    d = (hi - lo) / n
    ax = lo + (np.arange(n) + 0.5) * d
    return np.meshgrid(ax, ax, ax, indexing="ij")


def psi_of(model):
    return lambda p: fieldlines.flux_function(model, np.asarray(p, np.float64), bz=-10.0)


def seed_index_of_point(lines, k):
    return lines.offsets[k] + max(lines.half_lengths[k, 0] - 1, 0)


def invariant_errors(lines, psi):
    """Largest relative change of psi along each line from its value at the seed."""
    out = np.empty(len(lines))
    v = psi(lines.points)
    for k in range(len(lines)):
        a, b = lines.offsets[k], lines.offsets[k + 1]
        v0 = v[seed_index_of_point(lines, k)]
        out[k] = np.abs(v[a:b] - v0).max() / abs(v0)
    return out


def xz_seeds(radii=(3.0, 4.0, 6.0), lats=(-30.0, 0.0, 20.0)):
    s = [(r * np.cos(np.radians(la)), 0.3, r * np.sin(np.radians(la))) for r in radii for la in lats]
    return np.array(s, F32)


_GRIDS = {}


def grid_of(name):
    if name not in _GRIDS:
        _GRIDS[name] = fieldlines.sample_grid(name, 80, bz=-10.0)
    return _GRIDS[name]


# The flux function along the lines of the three sample fields at 80 per axis (0.5 RE cells), seeds
# at 3-6 RE.  The lookup's error dominates (the integrator's at tol 1e-6 is below 1e-5,
# tests/tracer/test_accurate_trace.cpp).  Without a background the lines end on a sphere of 2 RE
# (nearer the Earth the r^-3 field is not interpolated well on such cells): measured medians 7e-3,
# largest 1.2e-2.  With the sample's dipole kept apart as the grid's background the lookup
# interpolates only the rest and the lines reach r = 1: dipole and dipole_bz hold psi to 3.6e-6
# (the 32-bit points), the ring current's part (1 RE wide, two cells) to a median 1.3e-4 with
# cubic (largest 1e-3) and 1.5e-3 with linear (largest 7.5e-3).
INVARIANT_CASES = [
    ("dipole", "linear", None, 0.02),
    ("dipole", "cubic", None, 0.02),
    ("dipole_bz", "cubic", None, 0.02),
    ("dipole_ring", "cubic", None, 0.02),
    ("dipole", "cubic", "dipole", 2e-5),
    ("dipole_bz", "linear", "dipole", 2e-5),
    ("dipole_ring", "cubic", "dipole", 3e-3),
    ("dipole_ring", "linear", "dipole", 2e-2),
]


@pytest.mark.parametrize("name, method, background, bound", INVARIANT_CASES)
def test_invariant_held_along_lines(name, method, background, bound):
    grid = grid_of(name)
    r_inner = 2.0
    if background:
        grid.set_background(moment=(0.0, 0.0, -B0))
        r_inner = 1.0
    try:
        lines = fieldlines.trace(grid, xz_seeds(), method=method, r_inner=r_inner, threads=2)
    finally:
        grid.set_background(None)
    assert len(lines) == 9 and (lines.stop_names() == "inner_sphere").all()
    err = invariant_errors(lines, psi_of(name))
    assert np.median(err) < bound / 2 and err.max() < bound, err


def test_last_point_on_the_inner_sphere():
    grid = grid_of("dipole")
    for r_inner in (1.0, 2.0):
        lines = fieldlines.trace(grid, xz_seeds(), r_inner=r_inner, threads=2)
        assert (lines.stop_names() == "inner_sphere").all()
        ends = lines.points[np.concatenate([lines.offsets[:-1], lines.offsets[1:] - 1])].astype(np.float64)
        r = np.sqrt((ends ** 2).sum(axis=1))
        assert np.abs(r - r_inner).max() <= 1.5e-7 * r_inner
        # the arc length: a little above the sum of the chords between the stored points
        chords = fieldlines.Lines(lines.points, lines.field, lines.offsets).length
        assert (lines.length >= chords - 1e-5).all() and (lines.length < chords * 1.005).all()


def uniform_grid(n=20, b=(1.0, 0.3, 0.2), valid=None):
    return Grid(*[np.full((n, n, n), v, F32) for v in b], valid=valid)


# (grid, seed, keyword arguments, stop along the field, stop against it)
END_CASES = {
    "faces": (lambda: uniform_grid(), {}, "left_grid", "left_grid"),
    "band without data": (lambda: uniform_grid(valid=~((mesh(20)[0] > 4) & (mesh(20)[0] < 10))), {},
                          "no_data", "left_grid"),
    "point_limit": (lambda: uniform_grid(), {"max_points": 5}, "point_limit", "point_limit"),
    "length_limit": (lambda: uniform_grid(), {"max_length": 3.25}, "length_limit", "length_limit"),
}


@pytest.mark.parametrize("key", list(END_CASES))
@pytest.mark.parametrize("method", ["linear", "cubic"])
def test_ends_of_a_half_line(key, method):
    make, kw, along, against = END_CASES[key]
    grid = make()
    seed = np.array([[0.5, 0.25, -0.5]], F32)
    lines = fieldlines.trace(grid, seed, method=method, r_inner=0.0, **kw)
    assert lines.stop_names()[0].tolist() == [along, against]
    pts = lines[0][0].astype(np.float64)
    na = lines.half_lengths[0, 0]
    assert (lines.points[na - 1] == seed[0]).all() and (lines.points[na] == seed[0]).all()
    v = np.array([1.0, 0.3, 0.2]) / np.sqrt(1.13)
    # a uniform field: the line is straight, along +v for the half-line along the field
    assert np.abs(np.cross(pts - seed[0], v)).max() < 1e-5
    if key == "faces":
        # on the faces of the lookup's box (the first and last grid points: +-19 RE)
        assert pts[0, 0] == 19.0 and pts[-1, 0] == -19.0
        assert lines.length[0] == pytest.approx((19.0 - 0.5 + 19.0 + 0.5) / v[0], abs=2e-5)
    if key == "band without data":
        assert 3.0 <= pts[0, 0] <= 10.0
    if key == "point_limit":
        assert lines.half_lengths[0].tolist() == [5, 5]
    if key == "length_limit":
        assert lines.length[0] == 6.5
        assert np.linalg.norm(pts[0] - seed[0]) == pytest.approx(3.25, abs=1e-6)


def test_lines_do_not_depend_on_threads_or_other_seeds():
    grid = grid_of("dipole_ring")
    seeds = np.concatenate([fieldlines.program_seeds()[::97], xz_seeds()])
    lines = fieldlines.trace(grid, seeds, threads=1)
    assert len(lines) > 50
    for threads in (2, 3):
        other = fieldlines.trace(grid, seeds, threads=threads)
        for name in ("points", "field", "offsets", "seed_index", "half_lengths", "stops", "length"):
            assert getattr(other, name).tobytes() == getattr(lines, name).tobytes(), name
    k = len(lines) // 2
    alone = fieldlines.trace(grid, seeds[lines.seed_index[k]:lines.seed_index[k] + 1], threads=1)
    assert alone[0][0].tobytes() == lines[k][0].tobytes() and alone.length[0] == lines.length[k]


def test_classic_is_the_default_no_more_but_stays_as_it_was():
    grid = fieldlines.sample_grid("dipole_bz", 18)
    seeds = fieldlines.program_seeds()[::31]
    classic = fieldlines.trace(grid, seeds, method="classic")
    accurate = fieldlines.trace(grid, seeds)
    assert classic.points.shape != accurate.points.shape
    # the classic lines' length: the sum of their chords
    d = np.diff(classic.points.astype(np.float64), axis=0)
    seg = np.sqrt((d ** 2).sum(axis=1))
    for k in (0, len(classic) // 2, len(classic) - 1):
        a, b = classic.offsets[k], classic.offsets[k + 1]
        assert classic.length[k] == pytest.approx(seg[a:b - 1].sum(), rel=1e-12)
    assert set(STOP_REASONS) >= {"empty", "left_grid", "no_data", "zero_field", "inner_sphere",
                                 "point_limit", "unknown", "length_limit"}


@pytest.mark.parametrize("kwargs, match", [
    ({"method": "quadratic"}, "quadratic"),
    ({"method": "Cubic"}, "Cubic"),
    ({"tol": 0.0}, "tol"),
    ({"tol": -1e-6}, "tol"),
    ({"tol": float("nan")}, "tol"),
    ({"max_points": 0}, "max_points"),
    ({"max_points": 2 ** 30 + 1}, "max_points"),
    ({"max_step": -0.1}, "max_step"),
    ({"max_step": 0.0}, "max_step"),
    ({"min_step": 0.0}, "min_step"),
    ({"min_step": 1.0, "max_step": 0.5}, "min_step"),
    ({"min_step": 5.0}, "min_step"),                   # above one cell (2 RE here)
    ({"max_length": 0.0}, "max_length"),
    ({"max_length": float("inf")}, "max_length"),
    ({"r_inner": float("nan")}, "r_inner"),
    ({"carry_step": True}, "carry_step"),
    ({"carry_step": True, "method": "linear"}, "carry_step"),
    ({"method": "classic", "max_step": 0.5}, "max_step"),
    ({"method": "classic", "max_length": 10.0}, "max_length"),
    ({"method": "classic", "min_step": 1e-3}, "min_step"),
    ({"method": "classic", "max_points": 1000}, "max_points"),
])
def test_bad_arguments_are_refused_before_tracing(kwargs, match):
    with pytest.raises(ValueError, match=match):
        fieldlines.trace(uniform_grid(), np.full((100000, 3), 0.5, F32), **kwargs)


def test_stretched_axes():
    # a uniform field on a stretched X axis (cells from 0.1 to 2.6 RE): the classic tracer refuses
    # the grid, the accurate one draws the straight line and ends it on the faces
    x = np.cumsum(np.linspace(0.1, 2.6, 14)) - 12.0
    y = z = np.linspace(-10.0, 10.0, 11)
    b = [np.full((x.size, y.size, z.size), v, F32) for v in (1.0, 0.3, 0.2)]
    grid = Grid(*b, x=x, y=y, z=z)
    assert not grid.uniform
    seed = np.array([[0.5, 0.25, -0.5]], F32)
    with pytest.raises(ValueError, match="stretched"):
        fieldlines.trace(grid, seed, method="classic")
    lines = fieldlines.trace(grid, seed, r_inner=0.0)
    assert lines.stop_names()[0].tolist() == ["left_grid", "left_grid"]
    pts = lines[0][0].astype(np.float64)
    v = np.array([1.0, 0.3, 0.2]) / np.sqrt(1.13)
    assert np.abs(np.cross(pts - seed[0], v)).max() < 1e-5
    assert pts[0, 0] == F32(x[-1]) and pts[-1, 0] == F32(x[0])
    # Each step at most the narrowest side of the cell it starts in (the field being uniform, the
    # steps are as long as that allows): 0.1 RE in the finest cells, up to the 2 RE of the Y and Z
    # cells in the coarse ones, not the finest cell's 0.1 RE all along.
    steps = np.linalg.norm(np.diff(pts, axis=0), axis=1)
    along = lines.half_lengths[0, 0]  # the along half-line comes first, reversed (seed last)
    start = np.concatenate([pts[1:along], pts[along - 1:-1]])  # each step's start, away from the seed
    i = np.clip(np.searchsorted(x, start[:, 0], side="right") - 1, 0, x.size - 2)
    side = np.minimum(np.diff(x)[i], 2.0)
    assert (steps <= side + 1e-5).all()
    assert steps.max() > 1.9 and steps.min() < 0.11


CUTS = {  # a cut of 9 lines: the rows it keeps, as a Lines call and as indices
    "slice": (lambda L: L[2:7], [2, 3, 4, 5, 6]),
    "step": (lambda L: L[::-3], [8, 5, 2]),
    "select": (lambda L: L.select([4, 0, 4]), [4, 0, 4]),
    "empty": (lambda L: L[5:5], []),
}


@pytest.mark.parametrize("cut", sorted(CUTS))
def test_lines_cut_from_others_keep_every_per_line_value(cut):
    lines = fieldlines.trace(grid_of("dipole"), xz_seeds(), threads=2)
    assert len(lines) == 9
    # The accurate length is the integrated arc, not the sum of the chords of the stored points.
    chords = fieldlines.Lines(lines.points, lines.field, lines.offsets).length
    assert not np.array_equal(lines.length, chords)
    # The tracer's work per line, as the tracer gives it (made up here where it does not).
    for k, name in enumerate(fieldlines.Lines.STATISTICS):
        if getattr(lines, name) is None:
            setattr(lines, name, np.arange(9, dtype=np.int64) * 10 + k)
    make, rows = CUTS[cut]
    part = make(lines)
    for name in fieldlines.Lines.PER_LINE:
        assert np.array_equal(getattr(part, name), getattr(lines, name)[rows]), name
    assert np.array_equal(part.seeds, lines.seeds)
    for i, k in enumerate(rows):
        assert np.array_equal(part[i][0], lines[k][0]) and np.array_equal(part[i][1], lines[k][1])


def test_one_seed_given_as_a_point():
    grid = grid_of("dipole")
    for method in ("cubic", "classic"):
        one = fieldlines.trace(grid, [4.0, 0.3, 1.0], method=method)
        rows = fieldlines.trace(grid, [[4.0, 0.3, 1.0]], method=method)
        assert len(one) == 1 and np.array_equal(one.points, rows.points) and np.array_equal(one.stops, rows.stops)
    with pytest.raises(ValueError):
        fieldlines.trace(grid, [4.0, 0.3])


def test_seeds_not_traced_are_said_and_the_work_adds_up():
    grid = grid_of("dipole")
    seeds = [[4.0, 0.3, 1.0], [30.0, 0.0, 0.0], [1.5, 0.0, 0.5], [0.0, 25.0, 0.0], [5.0, 0.0, -2.0], [0.2, 0, 0]]
    with pytest.warns(fieldlines.SeedWarning) as caught:
        lines = fieldlines.trace(grid, seeds, r_inner=2.0, threads=2)
    texts = [str(w.message) for w in caught]
    assert texts == ["3 of 6 seeds gave no line: 2 outside the grid, 1 without data (lines.seed_status says which)",
                     "1 of 6 seeds lie inside the inner sphere (r_inner = 2 RE)"]
    assert list(lines.seed_status_names()) == ["traced", "outside", "inside", "outside", "traced", "no_data"]
    assert list(lines.seed_index) == [0, 2, 4]
    for name in fieldlines.Lines.STATISTICS:
        per_line = getattr(lines, name)
        assert per_line.shape == (3,) and (per_line >= 0).all()
        assert lines.totals[name] >= per_line.sum()
    assert (lines.steps_accepted > 0).all() and lines.totals["evaluations"] >= 6 * lines.totals["steps_accepted"]
    # A cut keeps the seeds' status, not the call's totals.
    assert list(lines[1:].seed_status) == list(lines.seed_status) and lines[1:].totals is None
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        fieldlines.trace(grid, seeds, r_inner=2.0, warn=False)


@pytest.mark.parametrize("method,carry", [("cubic", False), ("linear", False), ("classic", False), ("classic", True)])
def test_progress_gives_the_same_lines(method, carry):
    # With progress shown the seeds are traced in parts: the same lines, seeds' status and work.
    grid = grid_of("dipole_bz")
    seeds = np.concatenate([xz_seeds(), [[30.0, 0.0, 0.0]], fieldlines.program_seeds()[::251]]).astype(F32)
    kw = dict(method=method, carry_step=carry, threads=2, warn=False)
    one = fieldlines.trace(grid, seeds, **kw)
    parts = fieldlines.trace(grid, seeds, progress=True, **kw)
    for name in ("points", "field", "offsets", "seed_status") + fieldlines.Lines.PER_LINE:
        assert np.array_equal(getattr(parts, name), getattr(one, name)), name
    assert parts.totals == one.totals
