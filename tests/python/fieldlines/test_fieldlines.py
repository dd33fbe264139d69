"""The fieldlines package over the core: grids, lookups, traces and the sweep against the program's
output file, the stop reasons, the refusals, and the file read back."""
import os
import subprocess
import warnings

import numpy as np
import pytest

import fieldlines
from fieldlines import Grid, STOP_REASONS, _testing

F32 = np.float32


# --- helpers ---------------------------------------------------------------------------------

def centres(n, lo=-20.0, hi=20.0):
    """Cell centres of n cells on lo..hi as the grid places them (32-bit floats)."""
    d = (F32(hi) - F32(lo)) / F32(n)
    return (np.arange(n, dtype=F32) * d + F32(lo)) + d * F32(0.5)


def mesh(n):
    c = centres(n)
    return np.meshgrid(c, c, c, indexing="ij")


def write_grid(path, bx, by, bz, valid=None, bad_record=None, records=None):
    """A grid file of the arrays: header "nx ny nz 4", then "bx by bz b0 nval" per point, Z
    fastest.  bad_record: that record (from 0) is made unreadable; records: only so many."""
    nx, ny, nz = bx.shape
    valid = np.ones(bx.shape, bool) if valid is None else valid
    rows = [f"{nx} {ny} {nz} 4"]
    for p, (x, y, z, v) in enumerate(zip(bx.ravel(), by.ravel(), bz.ravel(), valid.ravel())):
        if records is not None and p >= records:
            break
        if bad_record == p:
            rows.append("1.0 x 2.0 0 1")
            continue
        # repr of the float32 value as a double reads back to the same float32
        rows.append(f"{float(x)!r} {float(y)!r} {float(z)!r} 0 {int(v)}")
    with open(path, "w") as f:
        f.write("\n".join(rows) + "\n")
    return str(path)


def program_file(build_dir, grid_path, workdir):
    """Bytes of the program's output file for a grid file (run in workdir)."""
    prog = build_dir / "comp_field_lines_XZ"
    if not prog.exists():
        pytest.skip("the program is not built")
    os.makedirs(workdir / "Field_Lines")
    run = subprocess.run([str(prog), "--threads", "2"], input=f"{grid_path}\n", text=True, cwd=workdir,
                         capture_output=True, timeout=120)
    assert "normal termination" in run.stderr, run.stderr
    with open(workdir / "Field_Lines" / fieldlines.output_name(grid_path), "rb") as f:
        return f.read()


def written(lines, path):
    lines.write(path)
    with open(path, "rb") as f:
        return f.read()


def same_lines(a, b):
    for name in ("points", "field", "offsets", "seed_index", "half_lengths", "stops"):
        x, y = getattr(a, name), getattr(b, name)
        assert x.shape == y.shape and x.tobytes() == y.tobytes(), name


def uniform(n, b=(1.0, 0.0, 0.0)):
    return [np.full((n, n, n), v, F32) for v in b]


# --- grids with holes, cut short, with a bad record: the program's file ------------------------

def dipole_arrays(n, bz0=-10.0):
    x, y, z = mesh(n)
    r = np.sqrt(x * x + y * y + z * z)
    rr = np.maximum(r, F32(1.0))
    s = F32(30000.0) / (rr ** 3)
    mu = -z / rr
    bx, by = s * 3 * mu * x / rr, s * 3 * mu * y / rr
    bz = s * (3 * mu * z / rr + 1) + F32(bz0)
    return bx.astype(F32), by.astype(F32), bz.astype(F32), r >= 1.0


def holes(n):
    """The dipole with a slab without data across the equator at X > 8 and a hole at the seeds'
    radius 6."""
    bx, by, bz, valid = dipole_arrays(n)
    x, y, z = mesh(n)
    valid = valid & ~((x > 8) & (np.abs(z) < 3)) & ~((np.abs(x + 6) < 2) & (np.abs(z) < 2))
    return bx, by, bz, valid


GRID_CASES = {
    "dipole_bz": lambda path: write_grid(path, *dipole_arrays(14)),
    "holes": lambda path: write_grid(path, *holes(16)),
    "bad_record": lambda path: write_grid(path, *dipole_arrays(12), bad_record=1000),
    "cut_short": lambda path: write_grid(path, *dipole_arrays(12), records=1200),
}


@pytest.fixture(scope="module")
def program_files(build_dir, tmp_path_factory):
    """Each grid case: (grid file, the program's output file's bytes)."""
    root = tmp_path_factory.mktemp("program")
    out = {}
    for key, make in GRID_CASES.items():
        path = make(root / f"grid_Bxyz_016016016_p00_{key}.dat")
        out[key] = (path, program_file(build_dir, path, root / f"run_{key}"))
    return out


@pytest.mark.parametrize("key", list(GRID_CASES))
def test_sweep_writes_the_program_file(program_files, key, tmp_path):
    path, ref = program_files[key]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", fieldlines.GridReadWarning)
        grid = Grid.read(path)
    lines = fieldlines.sweep(grid)
    assert written(lines, tmp_path / "out.dat") == ref
    # the program's seeds with the step factor carried: the same points and fields
    carried = fieldlines.trace(grid, fieldlines.program_seeds(), carry_step=True, method="classic")
    same_lines(carried, lines)


def test_a_grid_from_arrays_is_the_grid_of_the_file(program_files, tmp_path):
    path, ref = program_files["holes"]
    bx, by, bz, valid = holes(16)
    # float64 in Fortran order: copied as 32-bit floats in the grid's order
    grid = Grid(np.asfortranarray(bx, np.float64), by, bz, valid=valid)
    assert written(fieldlines.sweep(grid), tmp_path / "out.dat") == ref
    back = grid.to_arrays()
    assert all(np.array_equal(a, b) for a, b in zip(back[:3], (bx, by, bz))) and (back[3] == valid).all()


def test_sample_grid_is_make_grids_file(build_dir, tmp_path):
    make = build_dir / "make_grid"
    for model, n, extra in (("dipole", 20, []), ("dipole_bz", 13, ["-b", "-7.25"])):
        path = tmp_path / f"grid_Bxyz_{model}.dat"
        subprocess.run([str(make), model, "-n", str(n), "-o", str(path), *extra], check=True, capture_output=True)
        bz = float(extra[1]) if extra else -10.0
        sample = fieldlines.sample_grid(model, n, bz=bz)
        from_file = Grid.read(str(path)).to_arrays()
        for a, b in zip(sample.to_arrays(), from_file):     # same bits, the sign of zero included
            assert a.tobytes() == b.tobytes()
    # the sweep of the sample is the program's file of make_grid's file
    path = tmp_path / "grid_Bxyz_020020020_p00_DIP.dat"
    subprocess.run([str(make), "dipole", "-n", "20", "-o", str(path)], check=True, capture_output=True)
    ref = program_file(build_dir, str(path), tmp_path / "run")
    assert written(fieldlines.sweep(fieldlines.sample_grid("dipole", 20)), tmp_path / "s.dat") == ref


# --- reading a grid file: the report, warnings, refusals ---------------------------------------

def test_bad_record_and_early_end_warn_with_the_record(program_files):
    path, _ = program_files["bad_record"]
    # Records are counted from 1: the 1001st of the 1728 records is the bad one.
    with pytest.warns(fieldlines.GridReadWarning, match=r"record 1001 of 1728 cannot be read"):
        grid = Grid.read(path)
    assert any("record #" in line for line in grid.read_report)
    assert grid.nbvec == 4 and grid.shape == (12, 12, 12)
    path, _ = program_files["cut_short"]
    with pytest.warns(fieldlines.GridReadWarning, match=r"ends after 1200 of 1728 records"):
        Grid.read(path)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        grid = Grid.read(program_files["dipole_bz"][0])       # a whole file: no warning
    assert grid.read_report[1].strip().startswith("reading") and grid.lo == (-20.0,) * 3


@pytest.mark.parametrize("text, error, match", [
    (None, OSError, "cannot open"),
    ("", ValueError, "ends before its header"),
    ("4 4 four 4\n", ValueError, "cannot be read as four integers"),
    ("0 4 4 4\n", ValueError, "nx = 0 is below 1"),
    ("4 4 4 5\n", ValueError, "nbvec only 4 or 7"),
    ("2000000 2000000 2000000 4\n", ValueError, "exceeds 2147483647"),
])
def test_grid_files_refused_name_the_file(tmp_path, text, error, match):
    path = tmp_path / "grid_Bxyz_refused.dat"
    if text is not None:
        path.write_text(text)
    with pytest.raises(error, match=match) as e:
        Grid.read(str(path))
    assert str(path) in str(e.value)


# --- grids from arrays: refusals ---------------------------------------------------------------

def _arrays(n=4):
    return uniform(n)


def _nan_at(i, j, k, comp=1):
    a = _arrays()
    a[comp][i, j, k] = np.nan
    return a


@pytest.mark.parametrize("args, kwargs, match", [
    ((np.ones((4, 4)),) * 3, {}, r"3-d \(nx, ny, nz\) array"),
    ((np.ones((4, 4, 4)), np.ones((4, 4, 4)), np.ones((4, 4, 5))), {}, "one shape"),
    ((np.ones((0, 4, 4)),) * 3, {}, "at least one point"),
    (tuple(_arrays()), {"valid": np.ones((4, 4), bool)}, "valid must be"),
    (tuple(_arrays()), {"lo": (-20, np.nan, -20)}, "lo must be finite"),
    (tuple(_arrays()), {"hi": (20, 20, np.inf)}, "hi must be finite"),
    (tuple(_arrays()), {"lo": (0, 0, 0), "hi": (1, 1, 0)}, "hi must be above lo"),
    (tuple(_arrays()), {"lo": (0, 0)}, "three numbers"),
    (tuple(_arrays()), {"rint": 0.0}, "rint must be"),
    (tuple(_arrays()), {"rint": np.nan}, "rint must be"),
    (tuple(_nan_at(1, 2, 3)), {}, r"by is not finite \(nan\) at index \(1, 2, 3\)"),
    ((np.full((4, 4, 4), 1e300),) * 3, {}, r"bx is not finite \(inf\) at index \(0, 0, 0\)"),
    ((np.ones((4, 4, 4), complex),) * 3, {}, "real numbers"),
])
@pytest.mark.filterwarnings("ignore:overflow encountered in cast:RuntimeWarning")
def test_bad_arrays_are_refused(args, kwargs, match):
    with pytest.raises(ValueError, match=match):
        Grid(*args, **kwargs)


def test_non_finite_values_without_data_are_allowed():
    bx, by, bz = _nan_at(1, 2, 3)
    valid = np.ones(bx.shape, bool)
    valid[1, 2, 3] = False
    grid = Grid(bx, by, bz, valid=valid, lo=0, hi=(4, 8, 12), rint=0.5)
    assert grid.shape == (4, 4, 4) and grid.lo == (0, 0, 0) and grid.hi == (4, 8, 12)
    assert grid.rint == 0.5 and grid.nbvec is None and grid.cell == (1, 2, 3)
    assert not grid.to_arrays()[3][1, 2, 3] and grid.to_arrays()[1][1, 2, 3] == 0


# --- lookups -------------------------------------------------------------------------------------

def test_field_is_the_programs_lookup_on_any_thread_count():
    bx, by, bz, valid = holes(16)
    grid = Grid(bx, by, bz, valid=valid)
    rng = np.random.default_rng(3)
    pts = rng.uniform(-22.0, 22.0, (30000, 3)).astype(F32)
    # NaN, outside the box, inside 1 RE, in the slab without data
    pts[:4] = [[np.nan, 0, 0], [-20.5, 0, 0], [0, 0, 0], [10, 0, 0]]
    field, ok = grid.field(pts, method="classic")
    ref, ref_ok = _testing.lookup_plain(grid, pts)
    assert field.dtype == F32 and field.shape == (30000, 3) and ok.dtype == bool
    assert field.tobytes() == ref.tobytes() and (ok == ref_ok).all()
    assert ok[:4].tolist() == [False, False, False, False] and (field[:2] == 0).all() and ok.any()
    one, _ = grid.field(pts, method="classic", threads=1)
    assert one.tobytes() == field.tobytes()
    # float64 positions are looked up at their 32-bit floats
    assert grid.field(pts.astype(np.float64), method="classic")[0].tobytes() == field.tobytes()
    with pytest.raises(ValueError, match=r"\(N, 3\)"):
        grid.field(pts[:, :2], method="classic")


# --- tracing -------------------------------------------------------------------------------------

# Grids of 20 points per axis: cells of 2 RE, centres at odd coordinates, so that every point of
# the box has a grid point within the lookup radius of 1 RE on each axis.
def _uniform_grid(n=20):
    return Grid(*uniform(n))


def _dipole_grid():
    bx, by, bz, _ = dipole_arrays(20, bz0=0.0)     # data down to the centre
    return Grid(bx, by, bz, rint=1.5)               # windows always hold a point with weight


def _band_grid(n=20):
    bx, by, bz = uniform(n)
    x = mesh(n)[0]
    return Grid(bx, by, bz, valid=~((x > 4) & (x < 10)))


def _circling_grid(n=20):
    x, y, z = mesh(n)
    return Grid(-y, x, np.zeros_like(z))


def _zero_grid(n=20):
    bx, by, bz = uniform(n)
    bx[mesh(n)[0] > 4] = 0.0
    return Grid(bx, by, bz)


# (grid, seed, keyword arguments, stop of the half-line along the field, stop of the one against it)
STOP_CASES = {
    "left_grid": (_uniform_grid, (5.2, 5.2, 1.2), {}, "left_grid", "left_grid"),
    "inner_sphere": (_dipole_grid, (5.2, 0.8, 0.8), {"r_inner": 2.0}, "inner_sphere", "inner_sphere"),
    "no_data": (_band_grid, (0.2, 5.2, 5.2), {}, "no_data", "left_grid"),
    "point_limit": (_circling_grid, (7.2, 0.8, 3.2), {"max_points": 200}, "point_limit", "point_limit"),
    "zero_field": (_zero_grid, (0.2, 5.2, 5.2), {}, "zero_field", "left_grid"),
}


@pytest.mark.parametrize("key", list(STOP_CASES))
def test_each_stop_reason(key):
    make, seed, kw, along, against = STOP_CASES[key]
    grid = make()
    lines = fieldlines.trace(grid, [seed], method="classic", **kw)
    assert len(lines) == 1 and lines.seed_index.tolist() == [0]
    assert lines.stop_names()[0].tolist() == [along, against]
    na, nb = lines.half_lengths[0]
    pts, field = lines[0]
    assert na > 1 and nb > 1 and len(pts) == na + nb
    assert (pts[na - 1] == pts[na]).all() and (pts[na] == np.asarray(seed, F32)).all()
    if key == "point_limit":
        assert na == nb == 200
    if key in ("no_data", "zero_field", "left_grid"):
        # the half-line along the field moves along +X, the one against it along -X
        assert pts[0, 0] > seed[0] > pts[-1, 0]
    # one direction alone: that half-line of the pair
    for direction, col in (("along", 0), ("against", 1)):
        one = fieldlines.trace(grid, [seed], direction=direction, method="classic", **kw)
        assert one.half_lengths[0, 1 - col] == 0 and STOP_REASONS[one.stops[0, 1 - col]] == "empty"
        part = pts[:na] if col == 0 else pts[na:]
        assert one[0][0].tobytes() == part.tobytes() and one.stops[0, col] == lines.stops[0, col]


def test_seeds_without_a_field_give_no_line():
    grid = _band_grid()
    lines = fieldlines.trace(grid, [(30.0, 0, 0), (7.2, 1.2, 1.2), (0.2, 5.2, 5.2)], method="classic")
    assert len(lines) == 1 and lines.seed_index.tolist() == [2] and lines.seeds.shape == (3, 3)
    empty = fieldlines.trace(grid, np.zeros((0, 3)), method="classic")
    assert len(empty) == 0 and empty.points.shape == (0, 3)


def test_lines_do_not_depend_on_other_seeds_or_threads():
    grid = fieldlines.sample_grid("dipole_bz", 18)
    seeds = fieldlines.program_seeds()[::23]
    lines = fieldlines.trace(grid, seeds, threads=2, method="classic")
    for threads in (1, 3):
        same_lines(fieldlines.trace(grid, seeds, threads=threads, method="classic"), lines)
    assert len(lines) > 100
    for k in (0, 7, len(lines) - 1):
        s = lines.seed_index[k]
        one = fieldlines.trace(grid, seeds[s:s + 1], method="classic")
        assert one[0][0].tobytes() == lines[k][0].tobytes() and one[0][1].tobytes() == lines[k][1].tobytes()
    sweeps = [fieldlines.sweep(grid, threads=t) for t in (1, 2)]
    same_lines(*sweeps)


def test_carrying_the_step_differs_from_independent_lines_only_by_the_order():
    grid = fieldlines.sample_grid("dipole_bz", 18)
    seeds = fieldlines.program_seeds()
    carried = fieldlines.trace(grid, seeds, carry_step=True, method="classic")
    same_lines(carried, fieldlines.sweep(grid))
    assert (carried.seeds == seeds).all() and carried.seed_index.max() < len(seeds)


@pytest.mark.parametrize("args, kwargs, match", [
    (([1.0, 2.0],), {}, r"\(N, 3\)"),                 # one point is taken as one seed; two numbers are not
    (([1.0, 2.0, 3.0, 4.0],), {}, r"\(N, 3\)"),
    ((np.zeros((4, 2)),), {}, r"\(N, 3\)"),
    (([[0, 0, 0], [5, np.nan, 0]],), {}, "seed 1 is not"),
    (([[0, 0, 0], [np.inf, 0, 0]],), {}, "seed 1 is not"),
    (([[5, 5, 0]],), {"direction": "up"}, "direction must be"),
    (([[5, 5, 0]],), {"max_points": 0}, "max_points"),
    (([[5, 5, 0]],), {"max_points": 1000, "method": "classic"}, "max_points"),
    (([[5, 5, 0]],), {"tol": 0.0}, "tol must be"),
    (([[5, 5, 0]],), {"r_inner": np.nan}, "r_inner must be finite"),
    (([[5, 5, 0]],), {"threads": -1}, "threads"),
])
def test_bad_trace_arguments_are_refused(args, kwargs, match):
    with pytest.raises(ValueError, match=match):
        fieldlines.trace(_uniform_grid(), *args, **kwargs)


# --- files ---------------------------------------------------------------------------------------

def test_a_written_file_reads_back(tmp_path):
    grid = fieldlines.sample_grid("dipole_bz", 24)
    lines = fieldlines.sweep(grid)
    data = written(lines, tmp_path / "FL_BXZ_x.dat")
    back = fieldlines.read_lines(tmp_path / "FL_BXZ_x.dat")
    assert back.seeds is None and len(back) == len(lines)
    assert (back.offsets == lines.offsets).all()
    assert np.abs(back.points - lines.points).max() <= 5.1e-5
    assert written(back, tmp_path / "again.dat") == data
    # split, seeds and the stop reasons the file shows agree with the trace's
    known = back.seed_index >= 0
    assert known.mean() > 0.95 and (back.seed_index[known] == lines.seed_index[known]).all()
    assert (back.half_lengths[known] == lines.half_lengths[known]).all()
    sure = back.stops != STOP_REASONS.index("unknown")
    assert sure.any() and (back.stops[sure] == lines.stops[sure]).all()
    with pytest.raises(OSError):
        fieldlines.read_lines(tmp_path / "missing.dat")
    with pytest.raises(OSError):
        lines.write(tmp_path / "no_such_folder" / "out.dat")
    assert sorted(os.listdir(tmp_path)) == ["FL_BXZ_x.dat", "again.dat"]


def test_two_grids_in_one_process():
    a, b = fieldlines.sample_grid("dipole", 14), fieldlines.sample_grid("dipole_bz", 15)
    seeds = fieldlines.program_seeds()[::41]
    la, lb = fieldlines.trace(a, seeds, method="classic"), fieldlines.trace(b, seeds, method="classic")
    del a
    same_lines(fieldlines.trace(b, seeds, method="classic"), lb)
    same_lines(fieldlines.trace(fieldlines.sample_grid("dipole", 14), seeds, method="classic"), la)
    assert la.points.shape != lb.points.shape


def test_program_names_and_seeds():
    assert fieldlines.output_name("dir/grid_Bxyz_160160160_p00_AKp.dat") == "FL_BXZ_160160160_p00_AKp.dat"
    seeds = fieldlines.program_seeds()
    assert seeds.shape == (5430, 3) and seeds.dtype == F32
    assert seeds[0].tolist() == [2.0, -0.5, 0.0] and seeds[-1, 1] == F32(0.5)
