"""Accurate lookups from Python: grid.field's methods (cubic the default, classic the program's
bits), grids on stretched axes with their units, frame and instant, background fields, and the
sample models' exact fields and flux functions."""
import numpy as np
import pytest

import fieldlines
from fieldlines import _testing
from fieldlines import Grid

RE_KM = 6371.2


def quadratic(x, y, z):
    return (x * x - 2 * y * z + 0.5 * z * z + x - 1, x * y + 3 * y * y - z + 2, -x * z + 0.25 * y * y + x * y + 0.5)


def linear(x, y, z):
    return (2 * x - y + 0.5 * z + 3, -x + 4 * z - 1, 0.25 * x + y + z)


STRETCHED = np.cumsum([-4.0, 1, 1, 0.5, 0.5, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.5, 0.5, 1, 1])
EVEN = np.arange(-4.0, 4.01, 0.5)


def grid_on(x, y, z, f, **kwargs):
    X, Y, Z = np.meshgrid(x, y, z, indexing="ij")
    return Grid(*f(X, Y, Z), x=x, y=y, z=z, **kwargs)


def inner_points(x, y, z, n=3000, seed=1):
    rng = np.random.default_rng(seed)
    lo = [a[1] for a in (x, y, z)]
    hi = [a[-2] for a in (x, y, z)]
    return rng.uniform(lo, hi, (n, 3))


@pytest.mark.parametrize("method, f, axes", [
    ("linear", linear, (EVEN, EVEN, EVEN)),
    ("linear", linear, (STRETCHED, EVEN, STRETCHED)),
    ("cubic", quadratic, (EVEN, EVEN, EVEN)),
    ("cubic", quadratic, (STRETCHED, EVEN, STRETCHED)),
])
def test_methods_reproduce_their_polynomials(method, f, axes):
    grid = grid_on(*axes, f)
    pts = inner_points(*axes)
    b, ok = grid.field(pts, method=method)
    assert b.dtype == np.float64 and b.shape == (len(pts), 3) and ok.all()
    np.testing.assert_allclose(b, np.stack(f(*pts.T), axis=1), rtol=0, atol=1e-11)
    assert grid.uniform == (axes[0] is EVEN and axes[2] is EVEN)
    np.testing.assert_array_equal(grid.x, axes[0])


def test_cubic_is_the_default_and_classic_the_programs_bits():
    grid = fieldlines.sample_grid("dipole", 40)
    rng = np.random.default_rng(2)
    pts = rng.uniform(-21, 21, (5000, 3))
    default, ok = grid.field(pts)
    cubic, ok_c = grid.field(pts, method="cubic")
    assert default.tobytes() == cubic.tobytes() and (ok == ok_c).all()
    assert np.isnan(default[~ok]).all() and ok.any() and (~ok).any()
    classic, ok_cl = grid.field(pts, method="classic")
    ref, ref_ok = _testing.lookup_plain(grid, pts.astype(np.float32))
    assert classic.dtype == np.float32 and classic.tobytes() == ref.tobytes() and (ok_cl == ref_ok).all()
    # thread counts give the same bits
    assert grid.field(pts, threads=1)[0].tobytes() == grid.field(pts, threads=3)[0].tobytes()


def test_statuses():
    grid = fieldlines.sample_grid("dipole", 20)
    c = grid.x  # cell centres, -19 .. 19
    pts = np.array([[5.0, 1.0, 2.0], [c[-1] + 1e-9, 0, 0], [np.nan, 0, 0], [0.0, 0.0, 0.0], [c[0], c[0], c[0]]])
    b, status = grid.field(pts, method="linear", status=True)
    # the origin's cell (points at +-1 RE, r = 1.73 RE) has data: 0 is not no_data on this grid
    assert status.tolist() == [0, 1, 1, 0, 0]
    hole = fieldlines.sample_grid("dipole", 40)  # points at +-0.5 RE, r 0.87 < 1: no data around 0
    assert hole.field(np.zeros((1, 3)), method="cubic", status=True)[1].tolist() == [2]


@pytest.mark.parametrize("method", ["nearest", "Cubic", ""])
def test_bad_method_refused_before_anything(method):
    grid = fieldlines.sample_grid("dipole", 8)
    with pytest.raises(ValueError, match=f'"{method}"'):
        grid.field(np.zeros((2, 2)), method=method)  # bad points too: the method is checked first


def test_classic_refused_on_stretched_axes():
    grid = grid_on(STRETCHED, EVEN, EVEN, linear)
    assert not grid.uniform
    seeds = np.array([[1.0, 0.5, 0.5]])
    for call in (lambda: grid.field(seeds, method="classic"),
                 lambda: fieldlines.trace(grid, seeds, method="classic"),
                 lambda: fieldlines.sweep(grid)):
        with pytest.raises(ValueError, match="stretched"):
            call()
    # the accurate lookups work there
    assert grid.field(seeds)[1].all()


def test_uniform_axes_keep_the_classic_lookup():
    c = -3.75 + 0.5 * np.arange(16)
    by_axes = grid_on(c, c, c, linear)
    X, Y, Z = np.meshgrid(c, c, c, indexing="ij")
    by_bounds = Grid(*linear(X, Y, Z), lo=-4, hi=4)
    assert by_axes.uniform and by_axes.lo == (-4, -4, -4) and by_axes.hi == (4, 4, 4)
    pts = np.random.default_rng(3).uniform(-4.2, 4.2, (2000, 3)).astype(np.float32)
    a, b = by_axes.field(pts, method="classic"), by_bounds.field(pts, method="classic")
    assert a[0].tobytes() == b[0].tobytes() and (a[1] == b[1]).all()


@pytest.mark.parametrize("kwargs, factor", [
    ({}, 1.0), ({"units": "RE"}, 1.0), ({"units": "km"}, 1 / RE_KM), ({"scale": 2.0}, 2.0),
])
def test_units_and_scale(kwargs, factor):
    x = STRETCHED / factor
    grid = grid_on(x, EVEN / factor, EVEN / factor, linear, **kwargs)
    np.testing.assert_allclose(grid.x, STRETCHED, rtol=1e-15)
    np.testing.assert_allclose(grid.z, EVEN, rtol=1e-15)


@pytest.mark.parametrize("kwargs, match", [
    ({"x": EVEN, "y": EVEN}, "all three axes"),
    ({"x": EVEN, "y": EVEN, "z": EVEN, "lo": -4}, "not both"),
    ({"x": EVEN[::-1].copy(), "y": EVEN, "z": EVEN}, "strictly increasing"),
    ({"x": EVEN[:-1], "y": EVEN, "z": EVEN}, "x has 16 coordinates"),
    ({"x": EVEN, "y": EVEN, "z": np.where(EVEN > 0, np.nan, EVEN)}, "not finite"),
    ({"x": EVEN, "y": EVEN, "z": EVEN, "units": "mi"}, "units"),
    ({"x": EVEN, "y": EVEN, "z": EVEN, "units": "km", "scale": 2}, "scale or units"),
    ({"x": EVEN, "y": EVEN, "z": EVEN, "scale": -1}, "scale must be"),
    ({"x": EVEN, "y": EVEN, "z": EVEN, "frame": "gei"}, "unknown frame"),
    ({"x": EVEN, "y": EVEN, "z": EVEN, "time": "yesterday"}, "time must be"),
    ({"x": EVEN, "y": EVEN, "z": EVEN, "background": "igrf"}, "unknown background"),
])
def test_bad_axes_and_attributes_refused(kwargs, match):
    X, Y, Z = np.meshgrid(EVEN, EVEN, EVEN, indexing="ij")
    with pytest.raises(ValueError, match=match):
        Grid(*linear(X, Y, Z), **kwargs)


def test_frame_and_time():
    grid = grid_on(EVEN, EVEN, EVEN, linear, frame="GEO", time="2000-06-21T12:00:00")
    assert grid.frame == "geo" and grid.time == np.datetime64("2000-06-21T12:00:00", "s")
    grid.frame = "sm"
    grid.time = None
    assert grid.frame == "sm" and grid.time is None
    with pytest.raises(ValueError, match="unknown frame"):
        grid.frame = "xyz"
    assert fieldlines.sample_grid("dipole", 8).frame == "gsm"


def test_backgrounds():
    grid = fieldlines.sample_grid("dipole", 40)
    assert grid.background["kind"] == "fit" and grid.background["auto"]   # the default "auto"
    grid.set_background(None)
    assert grid.background is None
    rng = np.random.default_rng(4)
    u = rng.normal(size=(3000, 3))
    pts = u / np.linalg.norm(u, axis=1)[:, None] * rng.uniform(1.3, 2.0, 3000)[:, None]
    exact = fieldlines.analytic_field("dipole", pts)

    def median_error():
        b, ok = grid.field(pts, method="cubic")
        assert ok.all()
        return np.median(np.linalg.norm(b - exact, axis=1) / np.linalg.norm(exact, axis=1))

    without = median_error()
    grid.set_background("fit")
    fit = grid.background
    assert fit["kind"] == "fit" and fit["points"] > 50 and fit["r_max"] == pytest.approx(fit["r_min"] + 1.0)
    np.testing.assert_allclose(fit["moment"], [0, 0, -30000], atol=30000 * 1e-6)
    with_fit = median_error()
    assert without > 1e-3 and with_fit < 1e-6
    grid.set_background(moment=(0, 0, -30000))
    assert grid.background["kind"] == "dipole" and median_error() < 1e-6
    grid.set_background(None)
    assert grid.background is None and median_error() == without
    with pytest.raises(ValueError, match="instant"):
        grid.set_background("library")
    grid.time = np.datetime64("2001-03-20T06:00")
    grid.set_background("library", b0=30000)
    m = grid.background["moment"]
    assert grid.background["kind"] == "library" and np.linalg.norm(m) == pytest.approx(30000)
    assert m[2] < -25000 and abs(m[1]) < 1e-9  # GSM: the axis in the X-Z plane, the moment southward
    with pytest.raises(ValueError, match="moment"):
        grid.set_background("fit", moment=(1, 2, 3))
    with pytest.raises(ValueError, match="unknown background"):
        grid.set_background("igrf")
    keyword = fieldlines.Grid(*grid.to_arrays()[:3], valid=grid.to_arrays()[3], background=(0, 0, -30000))
    assert keyword.background["kind"] == "dipole"


@pytest.mark.parametrize("model", ["dipole", "dipole_bz", "dipole_ring"])
def test_analytic_fields_and_flux_functions(model):
    pts = np.array([[1.0, 0.0, 0.0], [3.0, 2.0, -1.0], [5.0, 0.0, 0.0], [0.0, 0.0, 4.0]])
    b = fieldlines.analytic_field(model, pts, bz=-10)
    psi = fieldlines.flux_function(model, pts, bz=-10)
    assert b.shape == (4, 3) and psi.shape == (4,) and b.dtype == psi.dtype == np.float64
    # at (1, 0, 0): the dipole's 30000 nT and psi = -30000 nT RE^2; the uniform field's -10 nT and
    # -10 / 2; the ring's A e^-8 (2 - 1 (1 - 5)) and A e^-8 with A = -40 nT
    extra_b = {"dipole": 0.0, "dipole_bz": -10.0, "dipole_ring": -40 * np.exp(-8.0) * 6}[model]
    extra_psi = {"dipole": 0.0, "dipole_bz": -5.0, "dipole_ring": -40 * np.exp(-8.0)}[model]
    assert b[0] == pytest.approx([0, 0, 30000 + extra_b], abs=1e-9)
    assert psi[0] == pytest.approx(-30000 + extra_psi, abs=1e-9)
    assert psi[3] == 0.0  # on the axis
    if model == "dipole_ring":
        assert b[2, 2] - fieldlines.analytic_field("dipole", pts[2:3])[0, 2] == pytest.approx(-80.0)
    grid = fieldlines.sample_grid(model, 16, bz=-10)
    vals = grid.field(np.array([[7.5, 2.5, 1.25]]), method="linear")[0]
    assert np.isfinite(vals).all()
    with pytest.raises(ValueError, match="unknown sample model"):
        fieldlines.analytic_field("quadrupole", pts)
