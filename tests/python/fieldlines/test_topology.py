"""Topology, footpoint maps and the open-closed boundary on sample grids whose answers are known.

References: the dipole's feet from L by cos^2(lat) = 1 / L (L = r^3 / (x^2 + y^2) at the seed);
dipole_bz (bz = -10 nT): the flux function psi = -B0 sin^2(theta) / r + bz rho^2 / 2 is constant on
lines, the separatrix goes through the neutral ring rho_n = (B0 / |bz|)^(1/3) on the equator with
psi_s = -1.5 B0 / rho_n, and on r = 1 psi = -sin^2(theta) (B0 + |bz| / 2): the boundary has
sin^2(theta_b) = 1.5 B0 / (rho_n (B0 + |bz| / 2)), |mlat| 71.1876 degrees; the open flux of a
hemisphere is 2 pi |psi_s| nT RE^2 (0.7958 GWb); the last closed line on the equator is at rho_n.
"""
import math
import subprocess

import numpy as np
import pytest

import dededudo
import fieldlines
from fieldlines import topology
from fl_files import run_cli
from fieldlines.readers.block_write import sample_block_run

B0, BZ = 30000.0, -10.0
RHO_N = (B0 / -BZ) ** (1.0 / 3.0)
LAT_B = 90.0 - math.degrees(math.asin(math.sqrt(1.5 * B0 / (RHO_N * (B0 - 0.5 * BZ)))))
RE_KM = 6371.2
OPEN_FLUX = 2 * math.pi * 1.5 * B0 / RHO_N * 1e-9 * (RE_KM * 1e3) ** 2
CAP_AREA = 2 * math.pi * (1 - math.sin(math.radians(LAT_B))) * RE_KM ** 2
EARTH_DIPOLE = (0.0, 0.0, -B0)


def sample(model, n=80, background=True):
    g = fieldlines.sample_grid(model, n)
    g.frame = "sm"               # the samples' dipole lies along z: their frame is SM
    if background:
        g.set_background(moment=EARTH_DIPOLE)
    return g


def test_reference_values():
    assert LAT_B == pytest.approx(71.1876, abs=1e-4)
    assert OPEN_FLUX == pytest.approx(7.958e8, rel=1e-3)


# Per method: the largest error of the dipole's foot latitude (degrees) over the program's closed
# seeds (the plane y = 0, every other one), and of dipole_bz's boundary at 8 MLTs (degrees), its
# open flux and cap area (relative), its last closed equatorial distance (RE), on the 80-per-axis
# samples.  Measured (README of the topology docs): with the background dipole 7e-5 deg, 0.004 deg,
# 4e-4, 4e-4, 0.0033 RE; without it the lookup's own error near the Earth dominates (about a
# degree); the classic lookup is off by up to 9.3 degrees there.
METHOD_CASES = [
    # method, background, foot_lat, boundary, flux, area, equator
    ("cubic", True, 2e-3, 0.02, 5e-3, 5e-3, 0.02),
    ("linear", True, 2e-3, 0.02, 5e-3, 5e-3, 0.02),
    ("cubic", False, 5.0, 2.0, 0.6, 0.1, 0.02),
    ("classic", False, 10.0, 10.0, 1.0, 0.7, 0.1),
]


@pytest.mark.parametrize("method, background, foot_tol, bnd_tol, flux_tol, area_tol, eq_tol", METHOD_CASES)
def test_analytic_fields_per_method(method, background, foot_tol, bnd_tol, flux_tol, area_tol, eq_tol):
    g = sample("dipole", background=background)
    seeds = fieldlines.program_seeds()
    seeds = seeds[seeds[:, 1] == 0][::2]
    x, y, z = seeds.astype(float).T
    L = (x * x + y * y + z * z) ** 1.5 / (x * x + y * y)
    seeds, L = seeds[L < 18], L[L < 18]
    lines = fieldlines.trace(g, seeds, method=method, threads=2)
    t = fieldlines.line_topology(lines, g)
    names = t.topology
    if method == "classic":
        # 999 points are too few for the longest lines of the classic step rule.
        assert set(names) <= {"closed", "unknown"} and (names == "closed").mean() > 0.95
    else:
        assert (names == "closed").all()
    c = t.code == 3
    lat = np.degrees(np.arccos(np.sqrt(1.0 / L[lines.seed_index][c])))
    assert (t.foot_mlat[c, 0] > 0).all() and (t.foot_mlat[c, 1] < 0).all()  # the along end is north
    assert np.abs(np.abs(t.foot_mlat[c]) - lat[:, None]).max() < foot_tol
    np.testing.assert_allclose(np.linalg.norm(t.foot[c], axis=2), 1.0, rtol=1e-6)   # on the sphere
    if method == "classic":
        # The classic last step goes into the sphere: the part beyond the feet is cut off.
        assert (t.length[c] < lines.length[c]).all()
    else:
        # The accurate ends lie on the sphere (to the 32-bit rounding): the line's own arc length.
        np.testing.assert_allclose(t.length, lines.length, rtol=1e-6)

    gb = sample("dipole_bz", background=background)
    b = fieldlines.open_closed_boundary(gb, n_mlt=8, method=method, threads=2)
    assert np.abs(b["boundary"].values - LAT_B).max() < bnd_tol
    assert (b["boundary"].values[:, None] >= 0).all()
    assert list(b["poleward_code"].values[0]) == [2] * 8 and list(b["poleward_code"].values[1]) == [1] * 8
    flux = b["open_flux"].values
    assert flux[0] < 0 < flux[1]                       # into the north, out of the south
    np.testing.assert_allclose(np.abs(flux), OPEN_FLUX, rtol=flux_tol)
    np.testing.assert_allclose(b["cap_area"].values, CAP_AREA, rtol=area_tol)
    assert b.attrs["lines"] < 8 * 2 * 40                # a scan and bisection, not a fine grid
    e = fieldlines.last_closed_equator(gb, n_mlt=4, method=method, threads=2)
    assert np.abs(e["distance"].values - RHO_N).max() < eq_tol


def test_footpoint_map_of_dipole_bz():
    g = sample("dipole_bz")
    m = fieldlines.footpoint_map(g, mlat=(60, 84, 4), mlt_step=6, threads=2)
    assert m["code"].dims == ("hemisphere", "lat", "mlt")
    assert list(m["hemisphere"].values) == ["north", "south"]
    code = m["code"].values
    lat = m["lat"].values
    closed_rows = lat < LAT_B
    assert (code[:, closed_rows, :] == 3).all()
    assert (code[0, ~closed_rows, :] == 2).all() and (code[1, ~closed_rows, :] == 1).all()
    # Closed lines: the conjugate foot in the other hemisphere at the mirrored latitude (the
    # field is symmetric about the equator), the seed's own foot within 0.001 degree of the seed.
    conj = m["conj_mlat"].values[:, closed_rows, :]
    np.testing.assert_allclose(conj, -m["mlat"].values[:, closed_rows, None] * np.ones_like(conj), atol=1e-3)
    own = m["foot_mlat"].values
    np.testing.assert_allclose(own, m["mlat"].values[:, :, None] * np.ones_like(own), atol=1e-3)
    assert np.isnan(m["conj_mlat"].values[:, ~closed_rows, :]).all()
    # L of a closed line from its foot: cos^2(lat) L = 1 holds for the dipole only; here L lies
    # inside the ring.
    assert (m["L"].values[:, closed_rows, :] < RHO_N).all()


def test_uniform_field_is_detached():
    n = 20
    ones = np.ones((n, n, n), np.float32)
    g = fieldlines.Grid(0 * ones, 0 * ones, -10 * ones, lo=-10, hi=10)
    g.frame = "sm"
    seeds = np.array([[x, 0.5 * x, z] for x in (-8.0, -2.0, 1.5, 6.0) for z in (-5.0, 0.0, 7.0)], np.float32)
    for method in ("cubic", "classic"):
        t = fieldlines.trace(g, seeds, method=method).topology(g)
        assert list(t.topology) == ["detached"] * len(seeds), method
        assert np.isnan(t.foot).all() and np.isnan(t.L).all()


@pytest.mark.parametrize("method", ["cubic", "linear", "classic"])
def test_seeds_inside_the_sphere_and_outside_the_grid(method):
    g = sample("dipole")
    inside = np.array([[0.3, 0.0, 0.2], [0.0, -0.5, 0.5], [0.7, 0.0, 0.5]], np.float32)
    lines = fieldlines.trace(g, inside, method=method)
    assert len(lines) >= 2
    t = fieldlines.line_topology(lines, g, r_inner=1.0)
    assert list(t.topology) == ["inside"] * len(lines) and list(t.code) == [-1] * len(lines)
    # Seeds of a map outside the grid have no line: unknown.
    m = fieldlines.footpoint_map(g, r_inner=30.0, mlat=(60, 80, 10), mlt_step=12, method=method)
    assert (m["code"].values == -3).all()


def test_coordinates_through_the_library():
    """Footpoints of a GSM grid at an instant: SM latitude and MLT, GEO latitude and longitude, as
    the coordinate library turns them at that instant (its Python face, the same core)."""
    t = np.datetime64("2005-03-05T20:36:00")
    g = sample("dipole", background=True)
    g.frame = "gsm"
    g.time = t
    seeds = np.array([[3.0, 0.5, 1.0], [-4.0, 2.0, -1.0], [0.5, -5.0, 2.0]], np.float32)
    lt = fieldlines.line_topology(fieldlines.trace(g, seeds, method="cubic"), g)
    assert lt.frame == "gsm" and lt.time == "2005-03-05T20:36:00"
    foot = lt.foot.reshape(-1, 3)
    ok = np.isfinite(foot[:, 0])
    sm = dededudo.transform(foot[ok].astype(np.float32), t, "gsm", "sm").astype(float)
    geo = dededudo.transform(foot[ok].astype(np.float32), t, "gsm", "geo").astype(float)
    mlat = np.degrees(np.arctan2(sm[:, 2], np.hypot(sm[:, 0], sm[:, 1])))
    mlt = (np.degrees(np.arctan2(sm[:, 1], sm[:, 0])) / 15.0 + 12.0) % 24.0
    np.testing.assert_allclose(lt.foot_mlat.reshape(-1)[ok], mlat, atol=1e-9)
    np.testing.assert_allclose(lt.foot_mlt.reshape(-1)[ok], mlt, atol=1e-9)
    glat = np.degrees(np.arctan2(geo[:, 2], np.hypot(geo[:, 0], geo[:, 1])))
    np.testing.assert_allclose(lt.foot_glat.reshape(-1)[ok], glat, atol=1e-9)
    np.testing.assert_allclose(lt.foot_glon.reshape(-1)[ok], np.degrees(np.arctan2(geo[:, 1], geo[:, 0])), atol=1e-9)
    # Seeds of a map: SM into GSM by the library.
    pts = topology.sm_points([2.0, 1.5], [60.0, -45.0], [18.0, 3.0], time=t, frame="gsm")
    lat, ph = np.radians([60.0, -45.0]), np.radians((np.array([18.0, 3.0]) - 12.0) * 15.0)
    want_sm = np.column_stack([np.cos(lat) * np.cos(ph), np.cos(lat) * np.sin(ph), np.sin(lat)]) * [[2.0], [1.5]]
    np.testing.assert_allclose(pts, dededudo.transform(want_sm.astype(np.float32), t, "sm", "gsm"), atol=1e-6)


@pytest.mark.parametrize("kwargs, message", [
    (dict(frame="mag"), "frame must be"),
    (dict(frame="gsm"), "needs an instant"),
    (dict(time="not a time"), "expected an ISO instant"),
    (dict(time="1850-01-01T00:00"), "outside 1901..2099"),
])
def test_refusals(kwargs, message):
    g = fieldlines.sample_grid("dipole", 20)
    lines = fieldlines.trace(g, np.array([[3.0, 0.0, 1.0]], np.float32))
    kw = dict(frame="gsm")
    kw.update(kwargs)
    with pytest.raises(ValueError, match=message):
        fieldlines.line_topology(lines, **kw)


def test_threads_do_not_change_results():
    g = sample("dipole_bz", n=40)
    a = fieldlines.footpoint_map(g, mlat=(56, 88, 8), mlt_step=4, threads=1)
    b = fieldlines.footpoint_map(g, mlat=(56, 88, 8), mlt_step=4, threads=2)
    for k in ("code", "conj_mlat", "L", "length"):
        np.testing.assert_array_equal(a[k].values, b[k].values)


def _grid_file(build_dir, tmp_path, model="dipole_bz", n=40):
    make = build_dir / "make_grid"
    if not make.exists():
        pytest.skip("make_grid is not built")
    path = tmp_path / f"grid_{model}_{n}.dat"
    subprocess.run([str(make), model, "-n", str(n), "-o", str(path)], check=True, capture_output=True, timeout=60)
    return path


def test_topology_command_picture_and_table(build_dir, tmp_path):
    """The command's picture: closed (blue) equatorward of the analytic boundary, open (red)
    poleward of it, at four MLTs in both hemispheres; its table: the boundary per MLT."""
    from matplotlib.colors import to_rgb
    from matplotlib.image import imread

    from fieldlines.topology_plot import COLOURS, plot_to_pixel, save_map
    grid = _grid_file(build_dir, tmp_path)
    png, csv = tmp_path / "map.png", tmp_path / "boundary.csv"
    r = run_cli("topology", grid, "--frame", "sm", "--background", "fit", "-o", png, "--table", csv,
                "--mlat", "50,90,2", "--mlt-step", "1", "--n-mlt", "12", "--threads", "2", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert "north: boundary" in r.stdout and "open flux" in r.stdout
    rows = csv.read_text().splitlines()
    assert rows[0].startswith("hemisphere,mlt_h,boundary_mlat_deg")
    assert len(rows) == 1 + 2 * 12
    bnd = np.array([float(row.split(",")[2]) for row in rows[1:]])
    # The fitted background on a 40-per-axis grid: within half a degree of the analytic boundary.
    np.testing.assert_allclose(np.abs(bnd), LAT_B, atol=0.5)
    assert not list(tmp_path.glob(".*.tmp"))           # written through a temporary name

    img = imread(png)[..., :3]
    # The axes of the same layout (the same latitudes: the dials do not depend on the values).
    probe = fieldlines.footpoint_map(sample("dipole_bz", 20), mlat=(50, 90, 2), mlt_step=12)
    fig = save_map(probe, tmp_path / "probe.png")
    for ax, hem in zip(fig.axes, ("north", "south")):
        for mlt in (5.0, 11.0, 17.0, 23.0):           # away from the labels (MLT 1.5)
            for lat, colour in ((64.0, "closed"), (78.0, f"open_{hem}")):
                col, row = plot_to_pixel(fig, ax, [mlt], [lat])
                px = img[int(round(row[0])), int(round(col[0]))]
                np.testing.assert_allclose(px, to_rgb(COLOURS[colour]), atol=0.08,
                                           err_msg=f"{hem} MLT {mlt} lat {lat}")


QUADRANTS = [  # (MLT of the quadrant's middle, its code's name), midnight, dawn, noon, dusk
    (0.0, "unknown"), (6.0, "closed"), (12.0, "detached"), (18.0, "open_north"),
]


def test_map_picture_puts_dawn_right_and_noon_up(tmp_path):
    """On a map whose topology changes with MLT, each quadrant's colour is where the dial's
    convention puts it (noon up, dawn right, as seen from above the north pole), in both
    hemispheres: a mirrored or turned dial fails.  The places are found from the dial's centre and
    radius alone, not from the axes' own angle convention."""
    import xarray as xr
    from matplotlib.colors import to_rgb
    from matplotlib.image import imread

    from fieldlines.topology_plot import COLOURS, plot_to_pixel, save_map
    lat = np.arange(50.0, 90.1, 2.0)
    mlt = np.arange(0.0, 24.0, 0.5)
    quadrant = np.round(mlt / 6.0).astype(int) % 4
    codes = np.array([topology.TOPOLOGY_CODES[q[1]] for q in QUADRANTS], np.int8)[quadrant]
    code = np.broadcast_to(codes, (2, lat.size, mlt.size)).astype(np.int8)
    fmap = xr.Dataset({"code": (("hemisphere", "lat", "mlt"), code)},
                      coords={"hemisphere": ["north", "south"], "lat": lat, "mlt": mlt})
    fig = save_map(fmap, tmp_path / "quadrants.png")
    img = imread(tmp_path / "quadrants.png")[..., :3]
    for ax, hem in zip(fig.axes, ("north", "south")):
        centre = np.array([v[0] for v in plot_to_pixel(fig, ax, [0.0], [90.0])])
        edge = np.array([v[0] for v in plot_to_pixel(fig, ax, [0.0], [64.0])])
        radius = np.hypot(*(edge - centre))
        for middle, name in QUADRANTS:
            # An hour before the middle (off the grid lines): midnight down, dawn right, noon up,
            # dusk left, i.e. (right, up) = (sin, -cos) of 15 degrees per hour.
            angle = np.radians(15.0 * (middle - 1.0))
            col, row = centre + radius * np.array([np.sin(angle), np.cos(angle)])
            px = img[int(round(row)), int(round(col))]
            np.testing.assert_allclose(px, to_rgb(COLOURS[name]), atol=0.08, err_msg=f"{hem} {name}")


def test_topology_command_failures(tmp_path):
    r = run_cli("topology", tmp_path / "missing.dat", "-o", tmp_path / "m.png", "--frame", "sm", cwd=tmp_path)
    assert r.returncode == 1 and "missing.dat" in r.stderr
    r = run_cli("topology", tmp_path / "missing.dat", cwd=tmp_path)
    assert r.returncode == 1 and "nothing to write" in r.stderr
    r = run_cli("topology", tmp_path / "missing.dat", "-o", tmp_path / "m.gif", cwd=tmp_path)
    assert r.returncode == 1 and "unknown picture format" in r.stderr


TOPOLOGY_BAD_OPTIONS = [  # (options, the message: in the command's own terms)
    (["--mlat", "95,90,1"], "--mlat must be (first, last, step)"),
    (["--mlat", "a,b"], "--mlat 'a,b': expected FIRST,LAST,STEP"),
    (["--mlt-step", "0"], "--mlt-step must be above 0"),
    (["--n-mlt", "0"], "--n-mlt must be at least 1"),
    (["--tol", "0"], "--tol and scan_step must be above 0"),
    (["--r-inner", "-1"], "--r-inner must be finite and above 0"),
    (["--r-iono", "0"], "--r-iono must be finite and above 0"),
    (["--threads=300"], "--threads must be from 0 to 256"),
    (["--time", "yesterday"], "--time must be None or an instant"),
]


@pytest.mark.parametrize("options,message", TOPOLOGY_BAD_OPTIONS, ids=[" ".join(c[0]) for c in TOPOLOGY_BAD_OPTIONS])
def test_topology_command_checks_its_options_before_reading_the_grid(tmp_path, options, message):
    # The grid does not exist: an option refused after reading it would give the missing file.
    r = run_cli("topology", tmp_path / "missing.dat", "--table", tmp_path / "b.csv", *options, cwd=tmp_path)
    assert r.returncode == 1 and message in r.stderr and "missing.dat" not in r.stderr, r.stderr
    assert r.stderr.count("\n") == 1


def test_topology_command_asks_for_an_instant_by_its_options(build_dir, tmp_path):
    grid = _grid_file(build_dir, tmp_path, n=16)
    r = run_cli("topology", grid, "--table", tmp_path / "b.csv", "--threads=2", cwd=tmp_path)
    assert r.returncode == 1 and "carries no instant: give --time" in r.stderr and "or --frame sm" in r.stderr
    assert not (tmp_path / "b.csv").exists()


# --- the batch on a real Dask LocalCluster ----------------------------------------------------------

BATCH_TIMEOUT = 120   # every wait is bounded: a hang fails the test


# Tornado's notice when a LocalCluster starts from synchronous code, and the NetCDF library's
# notice about NumPy's array size: not ours.
@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")
@pytest.mark.filterwarnings("ignore:numpy.ndarray size changed:RuntimeWarning")
def test_batch_topology_on_a_local_cluster(build_dir, tmp_path):
    pytest.importorskip("distributed")
    import json

    import xarray as xr
    from matplotlib.image import imread
    grids = [_grid_file(build_dir, tmp_path, "dipole_bz", n) for n in (24, 32)]
    grids.append(tmp_path / "missing.dat")
    out = tmp_path / "out"
    opts = {"frame": "sm", "background": "fit", "mlat": [50, 90, 5], "mlt_step": 3, "n_mlt": 8, "tol_deg": 0.05}
    client, cluster = fieldlines.local_cluster(2, 1, retries=1)
    try:
        client.wait_for_workers(2, timeout=60)
        res = fieldlines.batch([str(g) for g in grids], str(out), client=client, topology=opts,
                               timeout=BATCH_TIMEOUT)
        again = fieldlines.batch([str(g) for g in grids[:2]], str(out), client=client, topology=opts,
                                 timeout=BATCH_TIMEOUT)
    finally:
        client.close()
        cluster.close()
    assert len(res.done) == 2 and len(res.failed) == 1 and "missing.dat" in res.failed[0]["grid"]
    assert sorted(again.skipped) == sorted(str(g) for g in grids[:2])       # done and unchanged
    entries = [json.loads(line) for line in (out / "manifest.jsonl").read_text().splitlines()]
    done = [e for e in entries if e["status"] == "done"]
    for e in done:
        t = e["topology"]
        assert e["topology_options"]["n_mlt"] == 8
        for h, sign in (("north", -1), ("south", 1)):
            assert np.abs(np.array(t["boundary"][h]) - LAT_B).max() < 1.0
            assert sign * t["open_flux_wb"][h] > 0
            assert t["open_flux_wb"][h] == pytest.approx(sign * OPEN_FLUX, rel=0.05)
            assert t["cap_area_km2"][h] == pytest.approx(CAP_AREA, rel=0.05)
        ds = xr.open_dataset(out / t["map"])
        assert ds["code"].shape == (2, 9, 8) and ds["boundary"].shape == (2, 8)
        assert set(np.unique(ds["code"].values)) <= {1, 2, 3}
        ds.close()
    img = imread(out / "open_flux.png")[..., :3]
    assert img.shape[:2] == (450, 800) and (img < 0.5).any()
    assert not [p for p in out.iterdir() if p.name.startswith(".") and p.name != ".lock"]


def test_batch_topology_command(build_dir, tmp_path):
    pytest.importorskip("distributed")
    grid = _grid_file(build_dir, tmp_path, "dipole_bz", 20)
    out = tmp_path / "out"
    r = run_cli("batch", grid, "--out", out, "--topology", "--frame", "sm", "--mlat", "50,90,10", "--mlt-step", "6",
                "--n-mlt", "4", "--tol", "0.5", "--workers", "1", "--timeout", str(BATCH_TIMEOUT), cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert (out / "TOPO_grid_dipole_bz_20.nc").exists() and (out / "open_flux.png").exists()
    r = run_cli("batch", grid, "--out", out, "--frame", "sm", cwd=tmp_path)
    assert r.returncode == 1 and "go with --topology" in r.stderr


def test_tilted_dipole_of_the_library_in_gsm():
    """A GSM grid sampling the library's dipole at the instant (its moment from the library
    background of the grid), with that dipole kept apart.  The feet follow L in SM coordinates,
    the northern foot (SM) is at the end along the field, the equatorial
    crossing lies on z_SM = 0 at the distance L."""
    t = np.datetime64("2005-06-21T12:00:00")           # near the solstice: tilt about 30 degrees
    n = 40
    zero = np.zeros((n, n, n), np.float32)
    probe = fieldlines.Grid(zero, zero, zero, lo=-20, hi=20)
    probe.frame, probe.time = "gsm", t
    probe.set_background("library")
    m = probe.background["moment"]
    c = -20 + 40 / n * (np.arange(n) + 0.5)
    X, Y, Z = np.meshgrid(c, c, c, indexing="ij")
    r2 = X * X + Y * Y + Z * Z
    mr = m[0] * X + m[1] * Y + m[2] * Z
    b = [(3 * mr * q - m[a] * r2) / r2 ** 2.5 for a, q in enumerate((X, Y, Z))]
    g = fieldlines.Grid(*b, valid=r2 >= 1.0, lo=-20, hi=20)
    g.frame, g.time = "gsm", t
    g.set_background(moment=m)
    tilt = math.degrees(float(dededudo.dipole_tilt(t)))
    assert abs(tilt) > 20
    sm_seeds = np.array([[r * math.cos(a), 0.3 * r, r * math.sin(a)] for r in (3.0, 5.0, 7.0)
                         for a in (-0.4, 0.0, 0.5)], np.float32)
    seeds = dededudo.transform(sm_seeds, t, "sm", "gsm")
    lines = fieldlines.trace(g, seeds, method="cubic", tol=1e-8)
    lt = fieldlines.line_topology(lines, g)
    assert list(lt.topology) == ["closed"] * len(seeds)
    x, y, zz = sm_seeds.astype(float).T
    L = (x * x + y * y + zz * zz) ** 1.5 / (x * x + y * y)
    lat = np.degrees(np.arccos(np.sqrt(1.0 / L)))
    np.testing.assert_allclose(lt.foot_mlat[:, 0], lat, atol=2e-3)
    np.testing.assert_allclose(lt.foot_mlat[:, 1], -lat, atol=2e-3)
    np.testing.assert_allclose(lt.L, L, rtol=2e-3)
    eq_sm = dededudo.transform(lt.equator.astype(np.float32), t, "gsm", "sm").astype(float)
    np.testing.assert_allclose(eq_sm[:, 2], 0.0, atol=1e-5)
    np.testing.assert_allclose(np.linalg.norm(eq_sm, axis=1), L, rtol=2e-4)


# --- grids with a body, mapped on the ionosphere ----------------------------------------------------
# Below the body the lines are the centred dipole's: sin^2(theta) / r is kept, so the boundary on a
# sphere r_i lies at sin^2(theta_i) = sin^2(theta_b) r_i / r_b, where the separatrix meets the body:
# psi(r_b, theta_b) = psi_s gives sin^2(theta_b) = 1.5 B0 / (rho_n (B0 / r_b + |bz| r_b^2 / 2)).  The
# cap's flux is then the dipole's through the ionospheric cap: 2 pi B0 sin^2(theta_i) / r_i.
R_BODY = 2.5


def mapped_boundary(r_i, r_b=R_BODY):
    s2 = 1.5 * B0 / RHO_N / (B0 / r_b - BZ * r_b * r_b / 2.0) * r_i / r_b
    return 90.0 - math.degrees(math.asin(math.sqrt(s2))), 2 * math.pi * B0 * s2 / r_i * 1e-9 * (RE_KM * 1e3) ** 2


@pytest.fixture(scope="module")
def body_run(tmp_path_factory):
    return sample_block_run(str(tmp_path_factory.mktemp("body") / "3d__var_1_e20150317-040000"), levels=3,
                            roots=(2, 2, 2), block_size=(8, 8, 8), box=24.0, r_body=R_BODY)


def body_grid(path, background=True):
    g = fieldlines.load(path)
    g.frame = "sm"               # the sample run's dipole lies along z
    if background:
        g.set_background(EARTH_DIPOLE)
    return g


@pytest.mark.parametrize("r_iono", [topology.IONOSPHERE_RADIUS, 2.0])
def test_open_closed_boundary_mapped_on_the_ionosphere(body_run, r_iono):
    g = body_grid(body_run)
    lat, flux = mapped_boundary(r_iono)
    b = fieldlines.open_closed_boundary(g, n_mlt=4, r_iono=r_iono, threads=2)
    # (measured: 0.0008 degree off for the default ionosphere)
    np.testing.assert_allclose(b["boundary"].values, lat, atol=0.006)
    assert (b["poleward_code"].values == [[2] * 4, [1] * 4]).all()
    np.testing.assert_allclose(b["open_flux"].values, [-flux, flux], rtol=5e-4)
    np.testing.assert_allclose(b["cap_area"].values, 2 * math.pi * (1 - math.sin(math.radians(lat))) *
                               (r_iono * RE_KM) ** 2, rtol=5e-4)
    assert b.attrs["r_inner"] == R_BODY and b.attrs["r_iono"] == r_iono


def test_footpoint_map_mapped_on_the_ionosphere(body_run):
    """Seeds below the body's reach are closed by the dipole, their conjugate the mirror; the
    others are traced from the body and their footpoints come back to the seeds' latitudes."""
    g = body_grid(body_run)
    lat_b = mapped_boundary(topology.IONOSPHERE_RADIUS)[0]
    reach = 90.0 - math.degrees(math.asin(math.sqrt(topology.IONOSPHERE_RADIUS / R_BODY)))  # 50.35 degrees
    m = fieldlines.footpoint_map(g, mlat=(40, 85, 5), mlt_step=6, threads=2)
    lat = m["lat"].values
    code = m["code"].values
    assert (code[:, lat < lat_b, :] == 3).all()
    assert (code[0, lat > lat_b, :] == 2).all() and (code[1, lat > lat_b, :] == 1).all()
    np.testing.assert_allclose(m["foot_mlat"].values, m["mlat"].values[:, :, None] * np.ones(code.shape), atol=2e-3)
    closed = lat < lat_b
    np.testing.assert_allclose(m["conj_mlat"].values[:, closed, :],
                               -m["mlat"].values[:, closed, None] * np.ones((2, closed.sum(), 4)), atol=5e-3)
    np.testing.assert_allclose(m["conj_mlt"].values[:, closed, :], m["mlt"].values * np.ones((2, closed.sum(), 1)),
                               atol=1e-3)
    # Below the body's reach no line is traced: no length; above it the lines have one.
    below = lat < reach
    assert np.isnan(m["length"].values[:, below, :]).all() and (m["length"].values[:, ~below, :] > 0).all()
    assert m.attrs["r_inner"] == R_BODY and m.attrs["r_iono"] == topology.IONOSPHERE_RADIUS


def test_grid_without_a_body_ignores_the_ionosphere():
    g = sample("dipole_bz", n=40)
    kw = dict(mlat=(60, 84, 8), mlt_step=6, threads=2)
    a = fieldlines.footpoint_map(g, **kw)
    b = fieldlines.footpoint_map(g, r_iono=3.0, **kw)
    assert a.identical(b) and "r_iono" not in a.attrs
    a = fieldlines.open_closed_boundary(g, n_mlt=2, threads=2)
    b = fieldlines.open_closed_boundary(g, n_mlt=2, r_iono=3.0, threads=2)
    assert a.identical(b)


def test_topology_command_on_a_body(body_run, tmp_path):
    """--r-iono moves the sphere the boundary is given on (the command keeps no dipole apart here:
    the body's boundary is within 0.2 degree)."""
    found = {}
    for r_iono in (None, 2.0):
        opts = [] if r_iono is None else ["--r-iono", str(r_iono)]
        out = tmp_path / f"b{r_iono}.csv"
        r = run_cli("topology", body_run, "--table", out, "--frame", "sm", "--n-mlt", "2", "--mlat", "50,90,10",
                    "--threads=2", *opts, cwd=tmp_path)
        assert r.returncode == 0, r.stderr
        rows = [line.split(",") for line in out.read_text().splitlines()[1:]]
        found[r_iono] = np.abs([float(row[2]) for row in rows])
    for r_iono, got in found.items():
        np.testing.assert_allclose(got, mapped_boundary(r_iono or topology.IONOSPHERE_RADIUS)[0], atol=0.2)
