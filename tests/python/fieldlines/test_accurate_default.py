"""What a user gets without asking: the background decided by the rule "auto", cubic against linear
near the inner boundary, lines ending on a face, grids in km, and the program's --method."""
import subprocess
import warnings

import numpy as np
import pytest

import fieldlines

N = 32  # points per axis of the small grids below (cells of 1.25 RE on -20..20)


def centres(n=N, lo=-20.0, hi=20.0):
    h = (hi - lo) / n
    x = lo + h * (np.arange(n) + 0.5)
    return np.stack(np.meshgrid(x, x, x, indexing="ij"), -1)


def dipole(p, m):
    r = np.linalg.norm(p, axis=-1)[..., None]
    return (3.0 * (p @ m)[..., None] * p - m * r ** 2) / r ** 5


def grid_of(b, valid):
    return fieldlines.Grid(b[..., 0], b[..., 1], b[..., 2], valid=valid)


P = centres()
R = np.linalg.norm(P, axis=-1)
EARTH = np.array([0.0, 0.0, -30000.0])
TILTED = 30000.0 * np.array([np.sin(0.3), 0.1, -np.cos(0.3)])
UNIFORM = np.array([3.0, -2.0, -10.0])


def ring(p):
    """A ring current at 5 RE (the sample's dipole_ring minus its dipole), exactly."""
    return fieldlines.analytic_field("dipole_ring", p.reshape(-1, 3)).reshape(p.shape) - \
        fieldlines.analytic_field("dipole", p.reshape(-1, 3)).reshape(p.shape)


# The rule on a table of grids: (what, field, points with data, kept, words of the decision).
AUTO_CASES = [
    ("dipole", lambda: dipole(P, EARTH), R >= 1.0, True, "kept"),
    ("tilted dipole plus a uniform field", lambda: dipole(P, TILTED) + UNIFORM, R >= 1.0, True, "kept"),
    ("dipole with a ring current", lambda: dipole(P, EARTH) + ring(P), R >= 1.0, True, "kept"),
    ("uniform field only", lambda: np.broadcast_to(UNIFORM, P.shape).copy(), None, False, "uniform"),
    ("zero field", lambda: np.zeros(P.shape), None, False, "zero"),
    ("no data near the origin (a solar-wind box)", lambda: dipole(P, EARTH) + UNIFORM, R >= 8.0, False,
     "no data within"),
]


@pytest.mark.parametrize("what, field, valid, kept, words", AUTO_CASES, ids=[c[0] for c in AUTO_CASES])
def test_auto_background_rule(what, field, valid, kept, words):
    g = grid_of(field(), valid)
    bg = g.background
    assert bg["auto"] is True and words in bg["decision"]
    assert bg["kind"] == ("fit" if kept else "none")
    if kept:
        true_m = TILTED if "tilted" in what else EARTH
        np.testing.assert_allclose(bg["moment"], true_m, atol=0.01 * 30000.0)
        assert bg["rms"] <= 0.05 * bg["rms_field"]
        # The lines say what was kept apart.
        lines = fieldlines.trace(g, [[6.0, 0.0, 0.0]])
        assert lines.background["kind"] == "fit"
    # None and an explicit choice replace the rule.
    g.set_background(None)
    assert g.background is None
    assert fieldlines.trace(g, [[6.0, 0.0, 0.5]]).background is None


def test_auto_is_the_default_and_can_be_asked_again():
    g = fieldlines.sample_grid("dipole", 40)
    assert g.background["kind"] == "fit" and g.background["auto"]
    g.set_background(moment=(0.0, 0.0, -30000.0))
    assert g.background["kind"] == "dipole" and "auto" not in g.background
    g.set_background("auto")
    assert g.background["kind"] == "fit"
    assert fieldlines.trace(g, [[5.0, 0.0, 0.0]], method="classic").background is None


def invariant_errors(grid, model, method, seeds, tol):
    """Per line: the largest relative change of the model's flux function along it."""
    lines = fieldlines.trace(grid, seeds, method=method, tol=tol)
    psi = fieldlines.flux_function(model, lines.points.astype(np.float64))
    p0 = fieldlines.flux_function(model, np.asarray(seeds, np.float64))[lines.seed_index]
    rel = np.abs(psi - np.repeat(p0, np.diff(lines.offsets))) / np.abs(np.repeat(p0, np.diff(lines.offsets)))
    return np.maximum.reduceat(rel, lines.offsets[:-1])


@pytest.mark.parametrize("model", ["dipole", "dipole_ring"])
def test_cubic_no_worse_than_linear_near_the_inner_boundary(model):
    # Lines from the inner sphere of a sample (no data inside 1 RE), where the field falls as r^-3
    # across a few cells, with the default background: cubic's median and 95th percentile errors
    # at most linear's, at a loose and a tight tolerance, and not growing as the tolerance tightens.
    # (Without a background cubic drifts more than linear there: docs/accurate_tracing.md.)
    g = fieldlines.sample_grid(model, 40)
    assert g.background["kind"] == "fit"
    lat = np.radians(np.arange(20.0, 71.0, 5.0))
    lon = np.radians(np.arange(0.0, 360.0, 45.0))
    la, lo = np.meshgrid(lat, lon, indexing="ij")
    seeds = 1.02 * np.stack([np.cos(la) * np.cos(lo), np.cos(la) * np.sin(lo), np.sin(la)], -1).reshape(-1, 3)
    stats = {}
    for method in ("linear", "cubic"):
        for tol in (1e-4, 1e-8):
            e = invariant_errors(g, model, method, seeds, tol)
            stats[method, tol] = (np.median(e), np.percentile(e, 95))
    # Within FLOOR both tie: the rounding of the lines' 32-bit points (and of the grid's values,
    # which are the dipole's to 32 bits: the pure dipole leaves a rest of rounding noise only).
    floor = 3e-7
    for tol in (1e-4, 1e-8):
        for q in (0, 1):
            assert stats["cubic", tol][q] <= max(stats["linear", tol][q] * (1 + 1e-3), floor), stats
    assert stats["cubic", 1e-8][0] <= max(stats["cubic", 1e-4][0], floor), stats


def test_line_ending_on_a_face_has_no_repeated_points(tmp_path):
    g = fieldlines.sample_grid("dipole", 80)
    g.set_background("fit")
    lines = fieldlines.trace(g, [[15.0, 0.0, 15.0]], tol=1e-8)
    assert lines.stop_names()[0, 1] == "left_grid"
    p = lines.points
    assert np.isclose(p[-1, 0], g.x[-1])  # on the face x = 19.75
    # No two neighbouring points alike, not even in the file's four decimals, but the seed (in
    # both halves): the one repeat by which a file's line is split.
    printed = np.round(p.astype(np.float64), 4)
    alike = np.flatnonzero((printed[1:] == printed[:-1]).all(axis=1))
    np.testing.assert_array_equal(alike, [lines.half_lengths[0, 0] - 1])
    path = tmp_path / "face.dat"
    lines.write(path)
    back = fieldlines.read_lines(path)
    np.testing.assert_array_equal(back.half_lengths, lines.half_lengths)


def test_a_grid_in_km_taken_as_re_warns():
    b = np.zeros((4, 4, 4)) + 5.0
    with pytest.warns(fieldlines.GridReadWarning, match="km"):
        fieldlines.Grid(b, b, b, lo=-127424.0, hi=127424.0)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        fieldlines.Grid(b, b, b, lo=-127424.0, hi=127424.0, units="km")


def test_program_method_gives_the_python_tracers_lines(build_dir, tmp_path):
    prog, make = build_dir / "comp_field_lines_XZ", build_dir / "make_grid"
    if not (prog.exists() and make.exists()):
        pytest.skip("the C++ programs are not built")
    (tmp_path / "grid_B").mkdir()
    (tmp_path / "Field_Lines").mkdir()
    name = "grid_Bxyz_024024024_p00_AKp.dat"
    subprocess.run([str(make), "dipole", "-n", "24", "-o", f"grid_B/{name}"], cwd=tmp_path, check=True,
                   capture_output=True)
    for method, background in (("cubic", "auto"), ("linear", "none")):
        run = subprocess.run([str(prog), "--method", method, "--background", background, "--tol", "1e-5"],
                             cwd=tmp_path, input=f"grid_B/{name}\n", text=True, capture_output=True)
        assert run.returncode == 0, run.stderr
        assert "normal termination" in run.stderr
        got = fieldlines.read_lines(tmp_path / "Field_Lines" / ("FL_BXZ" + name[9:]))
        grid = fieldlines.Grid.read(tmp_path / "grid_B" / name)
        grid.set_background(background if background != "none" else None)
        want = fieldlines.trace(grid, fieldlines.program_seeds(), method=method, tol=1e-5)
        np.testing.assert_array_equal(np.diff(got.offsets), np.diff(want.offsets))
        np.testing.assert_allclose(got.points, want.points, atol=6e-5)  # the file's 4 decimals
    bad = subprocess.run([str(prog), "--tol", "1e-5"], cwd=tmp_path, input=f"grid_B/{name}\n", text=True,
                         capture_output=True)
    assert bad.returncode != 0 and "--method" in bad.stderr
