"""Block-adaptive runs (.out with .info/.h and .tree): read in every form and order, the values at
the cells' centres, the refusals of malformed runs, units, instants and the body, lines traced on
them against the field's flux function, and their resampling into a box."""
import os
import subprocess
import sys

import numpy as np
import pytest

import fieldlines
from fieldlines.readers import UnitWarning
from fieldlines.readers.block_write import block_tree, sample_block_run, write_block_run


def _field(c):
    """A smooth field (nT) of position, not polynomial (interpolation errors show)."""
    x, y, z = c[:, 0], c[:, 1], c[:, 2]
    return np.stack([np.sin(0.3 * x) + 0.1 * y * z, np.cos(0.2 * y) - 0.05 * x, 0.02 * x * x - np.sin(0.1 * z)], axis=1)


def _octant(level, c):
    return level == 0 and tuple(c) == (1, 1, 1)


def _spherical(geometry):
    lo = [np.log(2.0) if geometry == "spherical_lnr" else 0.0, 0.0, -np.pi / 2]
    hi = [np.log(20.0) if geometry == "spherical_lnr" else 1.0, 2 * np.pi, np.pi / 2]
    table = [np.log(2.0), np.log(3.0), np.log(5.0), np.log(20.0)] if geometry == "spherical_genr" else None
    return dict(geometry=geometry, lo=lo, hi=hi, lnr_table=table)


# form, tree form, cell order, geometry, description file, byte order
CASES = [
    ("real4", "binary", "block", "cartesian", ".info", "<"),
    ("real8", "text", "global", "cartesian", ".h", ">"),
    ("ascii", "text", "block", "cartesian", ".info", "<"),
    ("real4", "text", "global", "spherical_lnr", ".info", ">"),
    ("real8", "binary", "block", "spherical_genr", ".h", "<"),
    ("ascii", "binary", "global", "spherical_genr", ".info", "<"),
]


@pytest.mark.parametrize("form,tree_form,order,geometry,info_ext,endian", CASES)
def test_every_form_order_and_geometry(tmp_path, form, tree_form, order, geometry, info_ext, endian):
    roots, bs = (2, 2, 2), (4, 4, 2)
    geo = dict(lo=(-8, -8, -8), hi=(8, 8, 8)) if geometry == "cartesian" else _spherical(geometry)
    tree = block_tree(roots, _octant)
    path = write_block_run(str(tmp_path / "run"), roots, bs, tree, _field, form=form, tree_form=tree_form, order=order,
                           info_ext=info_ext, endian=endian, **geo)
    g = fieldlines.load(path)
    assert isinstance(g, fieldlines.BlockGrid)
    assert g.geometry == geometry and g.max_level == 1 and g.block_size == bs
    assert g.cell_count == 15 * 32
    c = g.centres()
    # Each cell holds what the file gave at its centre (the grid's order is not the file's), as a
    # 32-bit value ...
    np.testing.assert_allclose(g.cell_fields(), _field(c), atol=1e-6, rtol=1e-6)
    # ... and the interpolation gives it back there (the accurate methods' names mean its one rule).
    b, ok = g.field(c)
    assert ok.all()
    np.testing.assert_allclose(b, g.cell_fields(), atol=1e-9)
    np.testing.assert_array_equal(g.field(c, method="linear")[0], b)
    with pytest.raises(ValueError, match="no classic lookup"):
        g.field(c, method="classic")


def test_fields_option_and_what_the_title_says(tmp_path):
    path = sample_block_run(str(tmp_path / "3d__var_1_e20150317-040000"), levels=1, roots=(2, 2, 2),
                            block_size=(4, 4, 4), date=None)
    g = fieldlines.load(path)
    assert g.time == np.datetime64("2015-03-17T04:00:00")  # from the file name
    assert g.frame == "gsm" and g.r_body == 2.5
    swapped = fieldlines.load(path, fields=("BZ", "By", "bx"), frame="sm", time="2001-01-01T00:00", r_body=5.0)
    cf, sf = g.cell_fields(), swapped.cell_fields()
    inside = np.isfinite(sf[:, 0])
    np.testing.assert_array_equal(sf[inside][:, 0], cf[inside][:, 2])
    assert swapped.frame == "sm" and swapped.time == np.datetime64("2001-01-01T00:00")
    assert swapped.r_body == 5.0 and swapped.cells_without_data > g.cells_without_data
    # No date anywhere: no instant.
    bare = sample_block_run(str(tmp_path / "bare"), levels=1, roots=(2, 2, 2), block_size=(4, 4, 4), date=None)
    assert fieldlines.load(bare).time is None


def test_field_in_gauss_converted(tmp_path):
    roots, bs = (2, 1, 1), (4, 4, 4)
    tree = block_tree(roots, lambda lv, c: False)
    path = write_block_run(str(tmp_path / "g"), roots, bs, tree, lambda c: _field(c) * 1e-5, units="G",
                           lo=(-8, -4, -4), hi=(8, 4, 4))
    with pytest.warns(UnitWarning, match="G converted to nT"):
        g = fieldlines.load(path)
    np.testing.assert_allclose(g.cell_fields(), _field(g.centres()), rtol=1e-5, atol=1e-6)


def _rewrite(path, old, new):
    with open(path, "rb") as f:
        text = f.read()
    assert old in text
    with open(path, "wb") as f:
        f.write(text.replace(old, new, 1))


def _ascii_run(tmp_path, name="bad", refine=_octant):
    roots, bs = (2, 2, 2), (2, 2, 2)
    return write_block_run(str(tmp_path / name), roots, bs, block_tree(roots, refine), _field, form="ascii",
                           tree_form="text", lo=(-8, -8, -8), hi=(8, 8, 8))


def _break_missing_tree(p):
    os.remove(p[:-4] + ".tree")


def _break_missing_info(p):
    os.remove(p[:-4] + ".info")


def _break_tree_elsewhere(p):
    # A tree with as many leaves, refined in another octant: the file's fine cells are not at its centres.
    roots = (2, 2, 2)
    other = block_tree(roots, lambda lv, c: lv == 0 and tuple(c) == (2, 2, 2))
    with open(p[:-4] + ".tree", "w") as f:
        f.write(f"BATL tree\n#START\n3 18 {other.shape[0]}\n2 2 2\n2 2 2\n")
        np.savetxt(f, other, fmt="%d")


def _break_cell_outside(p):
    with open(p, "r") as f:
        lines = f.read().split("\n")
    w = lines[4].split()  # the first cell (title, header, sizes and names before it)
    w[0] = "9.5"
    lines[4] = " ".join(w)
    with open(p, "w") as f:
        f.write("\n".join(lines))


def _break_leaf_count(p):
    # One leaf fewer: the tree's root 8 becomes unused.
    t = p[:-4] + ".tree"
    with open(t) as f:
        lines = f.read().split("\n")
    at = lines.index("#START") + 4 + 7
    w = lines[at].split()
    w[0] = "0"
    lines[at] = " ".join(w)
    with open(t, "w") as f:
        f.write("\n".join(lines))


BROKEN = [
    ("missing tree", _break_missing_tree, "missing sibling: no .*bad.tree"),
    ("missing description", _break_missing_info, "missing sibling: neither .*bad.info nor .*bad.h"),
    ("leaves not where the cells are", _break_tree_elsewhere, "is not at the centre of a cell"),
    ("a cell on no leaf", _break_cell_outside, r"cell 1 at \(9.5.*outside the plot range: on no leaf"),
    ("leaves that do not cover the cells", _break_leaf_count, "file holds 120 cells but the tree's 14 used leaves hold "
                                                               "112.*counts disagree"),
    ("ncell", lambda p: _rewrite(p[:-4] + ".info", b"120        nCell", b"121        nCell"),
     "#NCELL 121: the counts disagree"),
    ("sizes", lambda p: _rewrite(p, b"     120        1        1", b"     121        1        1"),
     "the counts disagree"),
    ("ratio", lambda p: _rewrite(p[:-4] + ".tree", b"\n2 2 2\n", b"\n2 4 2\n"), r"refinement ratios are \[2, 4, 2\]"),
    ("geometry", lambda p: _rewrite(p[:-4] + ".info", b"cartesian      ", b"roundcube      "),
     "unknown geometry \"roundcube\""),
]


@pytest.mark.parametrize("what,breaks,message", BROKEN, ids=[b[0] for b in BROKEN])
def test_malformed_runs_refused(tmp_path, what, breaks, message):
    p = _ascii_run(tmp_path)
    breaks(p)
    with pytest.raises(ValueError, match=message) as e:
        fieldlines.load(p)
    assert str(e.value).startswith(p[:-4] + "."), what  # names the run's file at fault


def test_binary_ratio_and_count_refused(tmp_path):
    roots, bs = (2, 2, 2), (2, 2, 2)
    p = write_block_run(str(tmp_path / "bin"), roots, bs, block_tree(roots, _octant), _field, form="real4")
    tree = p[:-4] + ".tree"
    with open(tree, "rb") as f:
        raw = bytearray(f.read())
    # The ratio record follows the 20-byte header record: [len][2][2][2][len].
    raw[20 + 4:20 + 8] = np.array([3], "<i4").tobytes()
    with open(tree, "wb") as f:
        f.write(raw)
    with pytest.raises(ValueError, match=r"bin.tree: the tree's refinement ratios are \[3, 2, 2\]"):
        fieldlines.load(p)


def _psi_spread(lines, bz):
    worst = 0.0
    for k in range(len(lines)):
        pts = lines.points[lines.offsets[k]:lines.offsets[k + 1]]
        psi = fieldlines.flux_function("dipole_bz", np.asarray(pts, dtype=np.float64), bz)
        worst = max(worst, float(np.ptp(psi) / np.abs(psi).max()))
    return worst


def test_lines_keep_the_flux_function(tmp_path):
    """Lines of the dipole plus a southward field on the sample run keep psi, the better with the
    dipole kept apart; every line ends on the body or the box."""
    bz = -10.0
    path = sample_block_run(str(tmp_path / "s"), levels=3, roots=(2, 2, 2), block_size=(8, 8, 8), box=24.0)
    g = fieldlines.load(path)
    lat = np.radians(np.arange(0, 360, 30))
    seeds = np.stack([6 * np.cos(lat), 0 * lat + 0.5, 6 * np.sin(lat)], axis=1)
    plain = fieldlines.trace(g, seeds, r_inner=g.r_body, tol=1e-7)
    assert len(plain) == len(seeds)
    spread_plain = _psi_spread(plain, bz)
    g.set_background((0.0, 0.0, -30000.0))
    assert g.background["kind"] == "dipole"
    kept = fieldlines.trace(g, seeds, r_inner=g.r_body, tol=1e-7)
    spread_kept = _psi_spread(kept, bz)
    # (measured: 2.3e-2 and 3e-7)
    assert spread_plain < 5e-2
    assert spread_kept < 1e-5
    assert spread_kept < spread_plain / 10
    ends = np.linalg.norm(kept.points[np.asarray(kept.offsets[1:]) - 1], axis=1)
    box = np.abs(kept.points[np.asarray(kept.offsets[1:]) - 1]).max(axis=1)
    assert np.all((np.abs(ends - g.r_body) < 1e-5) | (np.abs(box - 24.0) < 1e-5))


def test_continuous_along_a_line_through_levels(tmp_path):
    """Sampled along a segment crossing three levels, the field has no jump: the largest step
    between neighbouring samples shrinks with the sampling step."""
    path = sample_block_run(str(tmp_path / "c"), levels=3, roots=(2, 2, 2), block_size=(4, 4, 4), box=24.0, bz=-10.0)
    g = fieldlines.load(path)
    g.set_background((0.0, 0.0, -30000.0))
    jumps = []
    for n in (2000, 20000, 200000):
        s = np.linspace(0, 1, n)[:, None]
        pts = np.array([3.1, 2.9, 0.7]) + s * np.array([16.0, 14.0, 9.0])
        b, ok = g.field(pts)
        assert ok.all()
        jumps.append(np.abs(np.diff(b, axis=0)).max())
    assert jumps[2] < jumps[1] / 5 < jumps[0] / 25


def test_convert_resamples_a_block_grid_into_a_box(tmp_path):
    path = sample_block_run(str(tmp_path / "r"), levels=2, roots=(2, 2, 2), block_size=(4, 4, 4), box=16.0)
    out = tmp_path / "sub" / "box.vti"
    r = subprocess.run([sys.executable, "-m", "fieldlines", "convert", path, str(out), "--box", "-8", "8", "-6", "6",
                        "-4", "4", "--cell", "0.5"], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    box = fieldlines.load(str(out))
    assert box.shape == (32, 24, 16)
    np.testing.assert_allclose(box.x[[0, -1]], [-7.75, 7.75])
    g = fieldlines.load(path)
    pts = np.stack(np.meshgrid(box.x, box.y, box.z, indexing="ij"), axis=-1).reshape(-1, 3)
    want, ok = g.field(pts)
    bx, by, bz, valid = box.to_arrays()
    got = np.stack([bx.ravel(), by.ravel(), bz.ravel()], axis=1)
    np.testing.assert_allclose(got[ok], want[ok].astype(np.float32), rtol=1e-6)
    assert not valid.ravel()[~ok].any()


def _convert(*args):
    return subprocess.run([sys.executable, "-m", "fieldlines", "convert", *map(str, args)], capture_output=True,
                          text=True, timeout=120)


def test_convert_resamples_any_grid_onto_the_program_cube(tmp_path):
    """A grid whose points are not the program's cell centres goes to the program's grid file
    through --resample N."""
    ax = np.linspace(-22.0, 22.0, 45)
    pts = np.stack(np.meshgrid(ax, ax, ax, indexing="ij"), axis=-1).reshape(-1, 3)
    b = fieldlines.analytic_field("dipole_bz", pts, -10.0).reshape(45, 45, 45, 3).astype(np.float32)
    valid = np.linalg.norm(pts, axis=1).reshape(45, 45, 45) > 1.5
    g = fieldlines.Grid(b[..., 0], b[..., 1], b[..., 2], valid, x=ax, y=ax, z=ax)
    src = tmp_path / "off.npz"
    fieldlines.readers.save(g, str(src))
    out = tmp_path / "cube.dat"
    r = _convert(src, out, "--resample", 16)
    assert r.returncode == 0, r.stderr
    cube = fieldlines.load(str(out))
    assert cube.uniform and cube.shape == (16, 16, 16)
    np.testing.assert_allclose(cube.x[[0, -1]], [-18.75, 18.75])
    bx, by, bz, ok = cube.to_arrays()
    c = np.stack(np.meshgrid(cube.x, cube.y, cube.z, indexing="ij"), axis=-1).reshape(-1, 3)
    want = fieldlines.analytic_field("dipole_bz", c, -10.0)
    far = np.linalg.norm(c, axis=1) > 8
    np.testing.assert_allclose(bz.ravel()[far], want[far, 2], rtol=0.05, atol=0.5)


@pytest.mark.parametrize("args,message", [
    ([], "a block-adaptive run is written into a box"),
    (["--box", -8, 8, -8, 8, -8, 8], "--box and --cell go together"),
    (["--box", -8, 8, -8, 8, -8, 8, "--cell", 3], "not a whole number"),
    (["--resample", 16, "--box", -8, 8, -8, 8, -8, 8, "--cell", 1], "not both"),
    (["--array", "B", "--resample", 8], "--array does not apply to a block file"),
])
def test_convert_refusals(tmp_path, args, message):
    path = sample_block_run(str(tmp_path / "r"), levels=1, roots=(2, 2, 2), block_size=(4, 4, 4), box=16.0)
    r = _convert(path, tmp_path / "o.vti", *args)
    assert r.returncode == 1 and message in r.stderr, r.stderr


def test_open_closed_boundary_on_the_body(tmp_path):
    """The open-closed boundary of the dipole plus a uniform southward field, traced on a block
    grid from the body (r_inner = the grid's body radius, given on the body: r_iono there too),
    against its closed form: the separatrix
    is the flux surface through the neutral ring r0 = (30000 / 10)^(1/3) on the equator, so on the
    sphere r, cos^2(lat) = psi(r0, 0) / psi(r, 0 at the equator)."""
    bz = -10.0
    path = sample_block_run(str(tmp_path / "ocb"), levels=3, roots=(4, 4, 4), block_size=(8, 8, 8), box=32.0, bz=bz)
    g = fieldlines.load(path)
    g.set_background((0.0, 0.0, -30000.0))
    ds = fieldlines.open_closed_boundary(g, n_mlt=8, r_inner=g.r_body, r_iono=g.r_body, time="2015-03-17T04:00",
                                         frame="sm", flux=False)
    r0 = (30000.0 / -bz) ** (1.0 / 3.0)
    psi_sep = -30000.0 / r0 + bz * r0 * r0 / 2.0
    r = g.r_body
    want = np.degrees(np.arccos(np.sqrt(psi_sep / (-30000.0 / r + bz * r * r / 2.0))))
    np.testing.assert_allclose(ds.boundary.values, want, atol=0.02)


def test_footprints_carried_from_the_body_to_the_ionosphere(tmp_path):
    """A spacecraft's footprints on a block grid: traced to the body, carried along the dipole to
    the ionosphere, against the closed form (psi of the dipole plus the uniform field from the
    spacecraft to the body, then cos^2(lat) / r kept down to 1 RE + 110 km)."""
    from fieldlines.footprints import IONOSPHERE_RADIUS, footprints
    bz = -10.0
    path = sample_block_run(str(tmp_path / "fp"), levels=3, roots=(2, 2, 2), block_size=(8, 8, 8), box=24.0, bz=bz)
    g = fieldlines.load(path, frame="sm")
    g.set_background((0.0, 0.0, -30000.0))
    t = np.array(["2015-03-17T04:00", "2015-03-17T04:01"], dtype="datetime64[s]")
    pos = np.array([[6.0, 0.0, 0.0], [0.0, -7.0, 0.0]])
    ds = footprints(g, t, pos, frame="sm")
    assert (ds.code.values == 3).all() and np.allclose(ds.r_stop.values, g.r_body)
    rb, ri = g.r_body, IONOSPHERE_RADIUS
    for k, r in enumerate((6.0, 7.0)):
        psi = -30000.0 / r + bz * r * r / 2.0
        cos2_body = psi / (-30000.0 / rb + bz * rb * rb / 2.0)
        want = np.degrees(np.arccos(np.sqrt(cos2_body * ri / rb)))
        np.testing.assert_allclose(ds.foot_mlat.values[k], [want, -want], atol=1e-3)
