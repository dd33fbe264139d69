"""fieldlines.trace with the accurate methods: invariants of analytic fields held along the lines,
the ends of a half-line (inner sphere, faces, a band without data, the limits), thread-count
invariance, each line's length, and the arguments refused before anything is traced."""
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


def ring_arrays(n, a=-25.0, R=5.0, w=1.5):
    """An axisymmetric field from the flux function psi = rho^2 f, f = -B0 / r^3 + a exp(-((rho - R)^2
    + z^2) / w^2) (the dipole and a ring of current at R): B_rho = -rho df/dz, B_z = 2 f + rho
    df/drho.  No data inside 1 RE."""
    x, y, z = mesh(n)
    rho2 = x * x + y * y
    r = np.sqrt(rho2 + z * z)
    rho = np.sqrt(rho2)
    e = a * np.exp(-((rho - R) ** 2 + z * z) / w ** 2)
    f = -B0 / r ** 3 + e
    dfdz = 3 * B0 * z / r ** 5 - e * 2 * z / w ** 2
    rho_dfdrho = 3 * B0 * rho2 / r ** 5 - e * 2 * (rho - R) * rho / w ** 2
    valid = r >= 1.0
    b = [np.where(valid, v, 0.0) for v in (-dfdz * x, -dfdz * y, 2 * f + rho_dfdrho)]
    return b, valid


def psi_ring(p, a=-25.0, R=5.0, w=1.5):
    p = np.asarray(p, np.float64)
    rho2 = p[:, 0] ** 2 + p[:, 1] ** 2
    r = np.sqrt(rho2 + p[:, 2] ** 2)
    return rho2 * (-B0 / r ** 3 + a * np.exp(-((np.sqrt(rho2) - R) ** 2 + p[:, 2] ** 2) / w ** 2))


def psi_dipole_bz(p, bz=-10.0):
    p = np.asarray(p, np.float64)
    rho2 = p[:, 0] ** 2 + p[:, 1] ** 2
    r = np.sqrt(rho2 + p[:, 2] ** 2)
    return rho2 * (-B0 / r ** 3 + 0.5 * bz)


def psi_dipole(p):
    return psi_dipole_bz(p, 0.0)   # -B0 / L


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
        if name == "dipole":
            _GRIDS[name] = fieldlines.sample_grid("dipole", 80)
        elif name == "dipole_bz":
            _GRIDS[name] = fieldlines.sample_grid("dipole_bz", 80, bz=-10.0)
        else:
            b, valid = ring_arrays(80)
            _GRIDS[name] = Grid(*b, valid=valid)
    return _GRIDS[name]


# The flux function along the lines of the three fields sampled at 80 per axis (0.5 RE cells),
# seeds at 3-6 RE, lines ended on a sphere of 2 RE (nearer the Earth the r^-3 field is not
# interpolated well on such cells without the background dipole kept apart).  The lookup's error
# dominates (the integrator's at tol 1e-6 is below 1e-5, tests/test_accurate_trace.cpp): measured
# medians 6-7e-3, largest 1.3e-2.
INVARIANT_CASES = [
    ("dipole", psi_dipole, "linear", 0.02),
    ("dipole", psi_dipole, "cubic", 0.02),
    ("dipole_bz", psi_dipole_bz, "cubic", 0.02),
    ("ring", psi_ring, "cubic", 0.02),
]


@pytest.mark.parametrize("name, psi, method, bound", INVARIANT_CASES)
def test_invariant_held_along_lines(name, psi, method, bound):
    lines = fieldlines.trace(grid_of(name), xz_seeds(), method=method, r_inner=2.0, threads=2)
    assert len(lines) == 9 and (lines.stop_names() == "inner_sphere").all()
    err = invariant_errors(lines, psi)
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
    grid = grid_of("ring")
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
