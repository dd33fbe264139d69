"""Footprints of a trajectory through a run's snapshots, conjunctions with stations, the command and
its picture.

Reference field: an Earth dipole of 30000 nT plus a uniform field of -10 nT along the dipole axis,
written as snapshots in GSM at several instants (the axis at each instant is the coordinate
library's SM z axis).  It is axisymmetric about that axis with the flux function
psi = -30000 rho^2 / r^3 - 10 rho^2 / 2 (SM of the snapshot's instant), constant along lines, so a
line through p reaches the sphere r in both hemispheres at cos^2(lat) = psi(p) / psi_r with
psi_r = -30000 / r - 10 r^2 / 2, and keeps the SM longitude of p.  The footprint is then turned
into the frames of the sample's own instant by the coordinate library.
"""
import math
import os
import subprocess
import sys
import warnings

import numpy as np
import pytest

import dededudo
import fieldlines
from fieldlines.footprints import (FOOT_STOPS, IONOSPHERE_RADIUS, carry_dipole, conjunctions, footprints,
                                   read_stations, read_trajectory, write_footprints)
from fieldlines.readers import save

B0, BZ = 30000.0, -10.0
RE_KM = 6371.2
SNAP_TIMES = np.array(["2015-03-17T04:00", "2015-03-17T05:00", "2015-03-17T06:00"], dtype="datetime64[s]")
CLUSTER_TIMEOUT = 120

# The NetCDF library's notice about NumPy's array size: not ours.
pytestmark = pytest.mark.filterwarnings("ignore:numpy.ndarray size changed:RuntimeWarning")


def _axis(t):
    """The dipole's (SM z) axis in GSM at instant t."""
    return dededudo.transform([0.0, 0.0, 1.0], np.datetime64(t, "s"), "sm", "gsm").astype(np.float64)


def analytic_grid(t, n=41, half=20.0, r_valid=1.0):
    """The reference field on an n^3 box in GSM at instant t, without data inside r_valid."""
    ax = np.linspace(-half, half, n)
    X, Y, Z = np.meshgrid(ax, ax, ax, indexing="ij")
    p = np.stack([X.ravel(), Y.ravel(), Z.ravel()], 1)
    a = _axis(t)
    m = -B0 * a
    r2 = np.maximum(np.sum(p * p, 1), 1e-30)
    r = np.sqrt(r2)
    b = (3.0 * (p @ m)[:, None] * p - m[None, :] * r2[:, None]) / (r2 * r2 * r)[:, None] + BZ * a[None, :]
    b[r < r_valid] = 0.0
    b = b.reshape(n, n, n, 3).astype(np.float32)
    valid = (r >= r_valid).reshape(n, n, n)
    return fieldlines.Grid(*(np.ascontiguousarray(b[..., c]) for c in range(3)), valid, x=ax, y=ax, z=ax,
                           frame="gsm", time=np.datetime64(t, "s"))


def psi_sphere(r):
    return -B0 / r + BZ * r * r / 2.0


def reference(times, pos_re, frame, snap_times, r_foot=IONOSPHERE_RADIUS, r_body=None):
    """(mlat, mlt, glat, glon) per (sample, hemisphere) by the closed form (NaN where the flux
    function gives no crossing), with the snapshot nearest each sample (the later at a midpoint).
    With r_body: the footprint on the body carried along the dipole to r_foot."""
    n = len(times)
    t = np.asarray(times, "datetime64[s]")
    snap = fieldlines.Run(["a"] * len(snap_times), snap_times, ["file"] * len(snap_times)).nearest(t)[0]
    tk = np.asarray(snap_times, "datetime64[s]")[snap]
    p_gsm = dededudo.transform(pos_re, t, frame, "gsm").astype(np.float64)
    p_sm = dededudo.transform(p_gsm, tk, "gsm", "sm").astype(np.float64)
    psi = fieldlines.flux_function("dipole_bz", p_sm, BZ)
    if r_body is None:
        c2 = psi / psi_sphere(r_foot)
    else:
        c2 = psi / psi_sphere(r_body) * (r_foot / r_body)
    lat = np.degrees(np.arccos(np.sqrt(np.where((c2 > 0) & (c2 <= 1), c2, np.nan))))
    phi = np.arctan2(p_sm[:, 1], p_sm[:, 0])
    out = {k: np.full((n, 2), np.nan) for k in ("mlat", "mlt", "glat", "glon")}
    for h, sign in ((0, 1.0), (1, -1.0)):
        la = np.radians(sign * lat)
        f_sm = r_foot * np.stack([np.cos(la) * np.cos(phi), np.cos(la) * np.sin(phi), np.sin(la)], 1)
        ok = np.isfinite(f_sm[:, 0])
        f_gsm = dededudo.transform(f_sm[ok], tk[ok], "sm", "gsm").astype(np.float64)
        s = dededudo.transform(f_gsm, t[ok], "gsm", "sm").astype(np.float64)
        g = dededudo.transform(f_gsm, t[ok], "gsm", "geo").astype(np.float64)
        rr = np.linalg.norm(s, axis=1)
        out["mlat"][ok, h] = np.degrees(np.arcsin(s[:, 2] / rr))
        out["mlt"][ok, h] = (np.degrees(np.arctan2(s[:, 1], s[:, 0])) / 15.0 + 12.0) % 24.0
        out["glat"][ok, h] = np.degrees(np.arcsin(g[:, 2] / rr))
        out["glon"][ok, h] = np.degrees(np.arctan2(g[:, 1], g[:, 0]))
    return out


def angle_diff(a, b, period):
    d = np.abs(np.asarray(a) - np.asarray(b)) % period
    return np.minimum(d, period - d)


@pytest.fixture(scope="module")
def run_dir(tmp_path_factory):
    d = tmp_path_factory.mktemp("run")
    for t in SNAP_TIMES:
        save(analytic_grid(t), str(d / f"snap_{str(t).replace(':', '')}.npz"))
    return d


@pytest.fixture(scope="module")
def the_run(run_dir):
    return fieldlines.run(run_dir, background="library")


# Closed-line samples (SM of the sample's instant, RE) at a snapshot's instant, between two and at a
# midpoint; the last is on an open line (beyond the separatrix: only one hemisphere is reached).
SAMPLE_TIMES = np.array(["2015-03-17T04:00", "2015-03-17T04:20", "2015-03-17T04:30", "2015-03-17T05:00",
                         "2015-03-17T05:40", "2015-03-17T06:10", "2015-03-17T05:50"], dtype="datetime64[s]")
SAMPLE_SM = np.array([[5.0, 1.0, 0.5], [-6.0, 2.0, 1.0], [3.0, -3.0, -1.5], [0.5, 7.0, 2.0], [-4.0, -4.0, 0.0],
                      [2.5, 0.3, 3.0], [0.0, -18.0, 6.0]])
OPEN = 6


def _positions(frame, units):
    p = dededudo.transform(SAMPLE_SM, SAMPLE_TIMES, "sm", frame).astype(np.float64)
    return p * (RE_KM if units == "km" else 1.0)


# --- the closed form ------------------------------------------------------------------------------

@pytest.mark.parametrize("frame,units", [("gse", "RE"), ("gse", "km"), ("geo", "RE"), ("geo", "km")])
def test_footprints_follow_the_flux_function(the_run, frame, units):
    pos = _positions(frame, units)
    ds = footprints(the_run, SAMPLE_TIMES, pos, frame=frame, units=units)
    pos_re = pos / (RE_KM if units == "km" else 1.0)
    ref = reference(SAMPLE_TIMES, pos_re, frame, SNAP_TIMES)
    closed = np.arange(len(SAMPLE_TIMES)) != OPEN
    got = {k: ds[f"foot_{k}"].values for k in ("mlat", "mlt", "glat", "glon")}
    assert np.abs(got["mlat"][closed] - ref["mlat"][closed]).max() < 0.01
    assert angle_diff(got["mlt"][closed], ref["mlt"][closed], 24.0).max() < 0.01 / 15.0 * 24.0
    assert np.abs(got["glat"][closed] - ref["glat"][closed]).max() < 0.01
    assert angle_diff(got["glon"][closed], ref["glon"][closed], 360.0).max() < 0.05
    assert (ds["code"].values[closed] == fieldlines.TOPOLOGY_CODES["closed"]).all()
    inner = list(fieldlines.STOP_REASONS).index("inner_sphere")
    assert (ds["foot_stop"].values[closed] == inner).all()
    # The nearest snapshot: 04:30 is the midpoint of 04:00 and 05:00 and takes the later one.
    assert ds["snapshot"].values.tolist() == [0, 0, 1, 1, 2, 2, 2]
    assert ds["gap"].values.tolist() == [0, 1200, 1800, 0, 1200, 600, 600]
    # L: the apex of the closed form's line is the equatorial distance where psi(r, 0) = psi.
    psi = fieldlines.flux_function("dipole_bz", dededudo.transform(
        dededudo.transform(pos_re, SAMPLE_TIMES, frame, "gsm"), the_run.times[ds["snapshot"].values],
        "gsm", "sm"), BZ)
    L = ds["L"].values[closed]
    np.testing.assert_allclose(-B0 / L + BZ * L * L / 2.0, psi[closed], rtol=1e-3)


def test_a_sample_on_an_open_line_has_one_hemisphere(the_run):
    ds = footprints(the_run, SAMPLE_TIMES[OPEN:], _positions("gse", "RE")[OPEN:])
    ref = reference(SAMPLE_TIMES[OPEN:], _positions("gse", "RE")[OPEN:], "gse", SNAP_TIMES)
    mlat = ds["foot_mlat"].values[0]
    stop = [FOOT_STOPS[int(c)] for c in ds["foot_stop"].values[0]]
    reached = int(np.flatnonzero(np.isfinite(mlat))[0])
    assert np.isnan(mlat[1 - reached]) and np.isnan(ds["foot_glat"].values[0, 1 - reached])
    assert stop[reached] == "inner_sphere" and stop[1 - reached] == "left_grid"
    assert abs(mlat[reached] - ref["mlat"][0, reached]) < 0.01
    assert ds["code"].values[0] in (fieldlines.TOPOLOGY_CODES["open_north"], fieldlines.TOPOLOGY_CODES["open_south"])
    assert np.isnan(ds["L"].values[0])


def test_through_the_body_the_dipole_carries_the_ends(tmp_path):
    # Data from 2.5 RE out: the lines stop on the body and their ends go down along the dipole.
    for t in SNAP_TIMES[:2]:
        save(analytic_grid(t, r_valid=2.5), str(tmp_path / f"body_{str(t).replace(':', '')}.npz"))
    r = fieldlines.run(tmp_path, background="library", rint=2.5)
    t, p = SAMPLE_TIMES[:3], _positions("gse", "RE")[:3]
    ds = footprints(r, t, p)
    ref = reference(t, p, "gse", SNAP_TIMES[:2], r_body=2.5)
    assert np.abs(ds["foot_mlat"].values - ref["mlat"]).max() < 0.01
    assert angle_diff(ds["foot_mlt"].values, ref["mlt"], 24.0).max() < 0.001
    assert (ds["r_stop"].values == 2.5).all()


def test_max_gap_leaves_far_samples_without_footprints(the_run):
    t = np.array(["2015-03-17T05:05", "2015-03-17T09:00"], dtype="datetime64[s]")
    p = np.array([[5.0, 1.0, 0.5], [5.0, 1.0, 0.5]])
    ds = footprints(the_run, t, p, frame="sm", max_gap=600)
    assert np.isfinite(ds["foot_mlat"].values[0]).all()
    assert np.isnan(ds["foot_mlat"].values[1]).all() and ds["snapshot"].values[1] == -1
    assert [FOOT_STOPS[int(c)] for c in ds["foot_stop"].values[1]] == ["max_gap", "max_gap"]
    assert ds["gap"].values[1] == 3 * 3600


def test_one_grid_and_iso_times(the_run):
    grid = the_run.grid(1)
    t = ["2015-03-17T05:00:00", "2015-03-17T05:10:00"]
    a = footprints(grid, t, SAMPLE_SM[:2], frame="sm")
    b = footprints(the_run, np.array(t, dtype="datetime64[s]"), SAMPLE_SM[:2], frame="sm")
    np.testing.assert_array_equal(a["foot_mlat"].values, b["foot_mlat"].values)
    assert a.attrs["snapshots"] == 1


@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")
@pytest.mark.filterwarnings("ignore:numpy.ndarray size changed:RuntimeWarning")
def test_a_dask_cluster_gives_the_same_footprints(the_run):
    pytest.importorskip("distributed")
    p = _positions("gse", "RE")
    here = footprints(the_run, SAMPLE_TIMES, p)
    client, cluster = fieldlines.local_cluster(2, 1)
    try:
        client.wait_for_workers(2, timeout=CLUSTER_TIMEOUT)
        there = footprints(the_run, SAMPLE_TIMES, p, client=client)
    finally:
        client.close()
        cluster.close()
    for k in ("foot_mlat", "foot_mlt", "foot_glat", "foot_glon", "foot_stop", "code", "L", "length", "min_b"):
        np.testing.assert_array_equal(here[k].values, there[k].values, err_msg=k)


def test_footprints_written_as_netcdf(the_run, tmp_path):
    import xarray as xr
    ds = footprints(the_run, SAMPLE_TIMES[:3], SAMPLE_SM[:3], frame="sm")
    write_footprints(ds, tmp_path / "fp.nc")
    with xr.open_dataset(tmp_path / "fp.nc") as back:
        np.testing.assert_array_equal(back["foot_mlat"].values, ds["foot_mlat"].values)
        np.testing.assert_array_equal(back["time"].values, ds["time"].values)
        assert back.attrs["frame"] == "sm" and "later" in back.attrs["nearest"]


# --- the dipole between the body and the ionosphere -------------------------------------------------

def test_carry_dipole_keeps_the_line_and_round_trips():
    m = -B0 * _axis("2015-03-17T04:00")
    p = np.array([[2.0, 1.0, 1.5], [-1.0, 0.5, -2.2], [0.0, 0.0, 2.5]])
    down = carry_dipole(p, m, IONOSPHERE_RADIUS)
    np.testing.assert_allclose(np.linalg.norm(down, axis=1), IONOSPHERE_RADIUS, rtol=1e-14)
    back = carry_dipole(down, m, np.linalg.norm(p[0]))
    np.testing.assert_allclose(back[0], p[0], atol=1e-12)
    a = m / np.linalg.norm(m)
    s2 = lambda q: 1.0 - (q @ a / np.linalg.norm(q, axis=-1)) ** 2  # noqa: E731
    np.testing.assert_allclose(s2(down) / IONOSPHERE_RADIUS, s2(p) / np.linalg.norm(p, axis=1), rtol=1e-12)
    assert np.isnan(carry_dipole([3.0, 0.0, 0.0], [0, 0, -1.0], 4.0)).all()   # past the apex
    with pytest.raises(ValueError, match="zero"):
        carry_dipole(p, [0, 0, 0], 1.0)


# --- a run's snapshots ----------------------------------------------------------------------------

def _tiny(t=None):
    ax = np.array([-2.0, 0.0, 2.0])
    b = np.ones((3, 3, 3), np.float32)
    return fieldlines.Grid(b, b, b, x=ax, y=ax, z=ax, frame="gsm", time=t)


def test_run_instants_from_file_info_and_name(tmp_path):
    save(_tiny("2015-03-17T04:00:00"), str(tmp_path / "a.npz"))                   # the file's attribute
    save(_tiny(), str(tmp_path / "b.npz"))                                        # a sibling .info
    (tmp_path / "b.info").write_text("#STARTTIME\n2015 year\n3 month\n17 day\n3 hour\n0 minute\n0 second\n\n"
                                     "#TIMESIMULATION\n1800.0 tSimulation\n")
    save(_tiny(), str(tmp_path / "c_e20150317-031500.npz"))                       # the name's instant
    save(_tiny(), str(tmp_path / "d_t00000600.npz"))                              # the name's seconds + start
    pytest.importorskip("vtk")
    save(_tiny("2015-03-17T05:00:00"), str(tmp_path / "e.vti"))                   # loaded to learn it
    r = fieldlines.run(tmp_path, start="2015-03-17T02:00")
    names = [os.path.basename(p) for p in r.paths]
    assert names == ["d_t00000600.npz", "c_e20150317-031500.npz", "b.npz", "a.npz", "e.vti"]
    assert r.sources == ["name+start", "name", "info", "file", "file"]
    assert [str(t) for t in r.times.astype("datetime64[m]")] == [
        "2015-03-17T02:10", "2015-03-17T03:15", "2015-03-17T03:30", "2015-03-17T04:00", "2015-03-17T05:00"]
    assert r.name == tmp_path.name
    # Without start the _t name has no instant: refused, naming the file.
    with pytest.raises(ValueError, match=r"need start=\) for: .*d_t00000600\.npz$"):
        fieldlines.run(tmp_path)


@pytest.mark.parametrize("files,match", [
    ({"x_e20150317-031500.npz": None, "y_e20150317-031500.npz": None},
     r"one instant: .*x_e20150317-031500\.npz and .*y_e20150317-031500\.npz at 2015-03-17T03:15"),
    ({"x.npz": "2015-03-17T04:00:00", "y_e20150317-040000.npz": None}, r"one instant: .*x\.npz and .*y_e"),
    ({"x.npz": None, "y.npz": "2015-03-17T04:00:00"}, r"no instant .*: .*x\.npz$"),
])
def test_run_refusals_name_the_files(tmp_path, files, match):
    for name, t in files.items():
        save(_tiny(t), str(tmp_path / name))
    with pytest.raises(ValueError, match=match):
        fieldlines.run(tmp_path)


def test_run_loads_lazily_and_holds_a_few(tmp_path):
    for k in range(4):
        save(_tiny(f"2015-03-17T0{k}:00:00"), str(tmp_path / f"s{k}.npz"))
    r = fieldlines.run(str(tmp_path / "s*.npz"), keep=2)
    assert r.loads == 0 and r.held == []
    for k in (0, 1, 2, 1):
        assert r[k].time is not None
    assert r.loads == 3 and [os.path.basename(p) for p in r.held] == ["s2.npz", "s1.npz"]
    assert r[3].time == np.datetime64("2015-03-17T03:00:00")
    assert len(r.held) == 2


@pytest.mark.parametrize("t,index,gap", [
    ("2015-03-17T03:59:50", 0, 10.0),
    ("2015-03-17T04:00:29.999", 0, 29.999),
    ("2015-03-17T04:00:30", 1, 30.0),        # the midpoint: the later snapshot
    ("2015-03-17T04:01:59.999", 1, 59.999),
    ("2015-03-17T04:02:00", 2, 60.0),        # the midpoint of 04:01 and 04:03
    ("2015-03-17T05:00:00", 2, 3420.0),
])
def test_nearest_snapshot_and_the_midpoint(t, index, gap):
    r = fieldlines.Run(["a", "b", "c"], np.array(["2015-03-17T04:00", "2015-03-17T04:01", "2015-03-17T04:03"],
                                                 dtype="datetime64[ms]"), ["file"] * 3)
    i, g = r.nearest(np.array([t], dtype="datetime64[ms]"))
    assert int(i[0]) == index and g[0] == pytest.approx(gap, abs=1e-9)


# --- trajectories ---------------------------------------------------------------------------------

def test_trajectory_files_give_the_arrays(the_run, tmp_path):
    import xarray as xr
    p = _positions("gse", "km")
    csv = tmp_path / "t.csv"
    csv.write_text("# a comment\ntime,x,y,z\n" + "".join(
        f"{t}Z,{a!r},{b!r},{c!r}\n" for t, (a, b, c) in zip(SAMPLE_TIMES[:3], p[:3])))
    nc = tmp_path / "t.nc"
    xr.Dataset({"position": (("time", "xyz"), p[:3])}, coords={"time": SAMPLE_TIMES[:3].astype("datetime64[ns]")},
               attrs={"frame": "gse", "units": "km"}).to_netcdf(nc)
    want = footprints(the_run, SAMPLE_TIMES[:3], p[:3], frame="gse", units="km")
    for path, kw in ((csv, {"units": "km"}), (nc, {})):
        tr = read_trajectory(path, **kw)
        assert tr.frame == "gse" and tr.units == "km"
        got = footprints(the_run, str(path), units=kw.get("units"))
        np.testing.assert_array_equal(got["foot_mlat"].values, want["foot_mlat"].values)


@pytest.mark.parametrize("text,match", [
    ("time,x,y,z\n2015-03-17T04:00,1,2,3\n2015-03-17T04:01,1,abc,3\n", r"line 3: a position .*'abc'"),
    ("time,x,y,z\n2015-03-17T04:00,1,2,3\nyesterday,1,2,3\n", r"line 3: time 'yesterday'"),
    ("time,x,y,z\n2015-03-17T04:00,1,2,3\n\n2015-03-17T04:02,1,2\n", r"line 4: 3 columns"),
    ("time,x,y,z\n2015-03-17T04:00,1,nan,3\n", r"line 2: a position is not finite"),
    ("time,x,y,z\n", r"no samples"),
    ("time,x,y\n2015-03-17T04:00,1,2\n", r"line 1: the header needs"),
])
def test_malformed_trajectory_files_are_refused_naming_the_row(tmp_path, text, match):
    path = tmp_path / "bad.csv"
    path.write_text(text)
    with pytest.raises(ValueError, match=match):
        read_trajectory(path)


@pytest.mark.parametrize("times,positions,kw,match", [
    (["2015-03-17T04:00", "2015-03-17T04:01"], [[5, 0, 1], [5, np.nan, 1]], {}, r"sample 1 .*not finite"),
    (["2015-03-17T04:00", "soon"], [[5, 0, 1], [5, 0, 1]], {}, r"sample 1: 'soon'"),
    (["2015-03-17T04:00"], [[5, 0]], {}, r"\(N, 3\)"),
    (["2015-03-17T04:00"], [[5, 0, 1], [5, 0, 1]], {}, r"2 positions for 1 times"),
    (["2015-03-17T04:00"], [[5, 0, 1]], {"units": "mi"}, r"units"),
    (["2015-03-17T04:00"], [[5, 0, 1]], {"frame": "hgi"}, r"frame"),
])
def test_malformed_trajectory_arrays_are_refused(the_run, times, positions, kw, match):
    with pytest.raises(ValueError, match=match):
        footprints(the_run, times, positions, **kw)


def test_a_netcdf_trajectory_without_time_is_refused(tmp_path):
    import xarray as xr
    path = tmp_path / "t.nc"
    xr.Dataset({"x": ("n", [1.0]), "y": ("n", [1.0]), "z": ("n", [1.0])}).to_netcdf(path)
    with pytest.raises(ValueError, match=r"t\.nc: no variable \"time\""):
        read_trajectory(path)


# --- conjunctions ---------------------------------------------------------------------------------

def _along_meridian(lat, lon, km, r_iono=IONOSPHERE_RADIUS):
    """The point km along the meridian poleward of (lat, lon) on the ionosphere's sphere."""
    return lat + math.degrees(km / (r_iono * RE_KM)), lon


def test_a_conjunction_found_and_one_missed_by_a_kilometre(the_run):
    ds = footprints(the_run, SAMPLE_TIMES[:4], _positions("gse", "RE")[:4])
    k = 1
    lat, lon = ds["foot_glat"].values[k, 0], ds["foot_glon"].values[k, 0]
    within = 150.0
    near = ("NEAR",) + _along_meridian(lat, lon, within - 1.0)
    far = ("FAR",) + _along_meridian(lat, lon, within + 1.0)
    c = conjunctions(ds, [near, far], within_km=within)
    assert c["station"].values.tolist() == ["NEAR"]
    assert c["conj_hemisphere"].values.tolist() == ["north"]
    assert c["closest_km"].values[0] == pytest.approx(within - 1.0, abs=1e-6)
    assert c["closest_time"].values[0] == ds["time"].values[k]
    assert c["start"].values[0] == c["end"].values[0] == ds["time"].values[k] and c["samples"].values[0] == 1


def test_conjunctions_between_two_spacecraft(the_run):
    a = footprints(the_run, SAMPLE_TIMES[:4], _positions("gse", "RE")[:4])
    b = a.copy(deep=True)
    b["foot_glat"].values[2, :] += 5.0   # the second spacecraft maps elsewhere at the third sample
    c = conjunctions(a, b, within_km=10.0)
    assert c["station"].values.tolist() == ["spacecraft"] * 4
    got = sorted(zip(c["conj_hemisphere"].values.tolist(), c["samples"].values.tolist()))
    assert got == [("north", 1), ("north", 2), ("south", 1), ("south", 2)]
    assert (c["closest_km"].values == 0.0).all()


@pytest.mark.parametrize("text,match", [
    ("name,glat,glon\nTRO,69.66,18.94\nBAD,north,3\n", r"line 3: latitude 'north'"),
    ("name,glat,glon\nTRO,95,18.94\n", r"line 2: latitude 95"),
    ("name,glat,glon\nTRO,69.66\n", r"line 2: 2 columns"),
    ("station,height\nTRO,1\n", r"line 1: no column glat"),
    ("# nothing\n", r"no stations"),
])
def test_malformed_station_files_are_refused_naming_the_row(tmp_path, text, match):
    path = tmp_path / "st.csv"
    path.write_text(text)
    with pytest.raises(ValueError, match=match):
        read_stations(path)


def test_stations_as_rows_or_headerless_csv(the_run, tmp_path):
    path = tmp_path / "st.csv"
    path.write_text("TRO, 69.66, 18.94\nSKT,65.42,-52.9\n")
    assert read_stations(path) == [("TRO", 69.66, 18.94), ("SKT", 65.42, -52.9)]
    ds = footprints(the_run, ["2015-03-17T04:00"], [[5.0, 1.0, 0.5]], frame="sm")
    with pytest.raises(ValueError, match=r"stations: row 1: expected \(name, latitude, longitude\)"):
        conjunctions(ds, [("TRO", 69.66, 18.94), ("SKT", 65.42)])


# --- the picture and the command ------------------------------------------------------------------

def test_the_picture_shows_track_stations_and_boundary(the_run, tmp_path):
    from matplotlib import colormaps
    from matplotlib import colors as mpl_colors
    from matplotlib.image import imread

    from fieldlines.footprints_plot import STATION_COLOUR, boundaries_at, dial_pixel, save_footprints_picture
    t = np.arange(np.datetime64("2015-03-17T04:00"), np.datetime64("2015-03-17T06:00"), np.timedelta64(10, "m"))
    ang = np.linspace(0.0, 1.8 * np.pi, t.size)
    sm = np.stack([7 * np.cos(ang), 7 * np.sin(ang), np.full(t.size, 1.0)], 1)
    ds = footprints(the_run, t, sm, frame="sm")
    st = [("TRO", 69.66, 18.94)]
    bnd = boundaries_at(the_run, [t[6]], n_mlt=24, tol_deg=0.2)
    png = tmp_path / "fp.png"
    fig = save_footprints_picture(ds, png, stations=st, boundaries=bnd)
    img = imread(png)[..., :3]
    assert img.shape[:2] == (1150, 1200)

    def colour_near(ax, mlt, lat, rgb, tol=0.08, box=3):
        x, y = dial_pixel(fig, ax, [mlt], [lat])
        c, r = int(round(x[0])), int(round(y[0]))
        patch = img[r - box:r + box + 1, c - box:c + box + 1]
        return (np.abs(patch - np.asarray(rgb)).max(axis=-1) < tol).any()

    ax = fig.dials["north"]
    cmap = colormaps["viridis"]
    # The first sample is drawn in the colour map's first colour, the last in its last.
    first = (ds["foot_mlt"].values[0, 0], ds["foot_mlat"].values[0, 0])
    last = (ds["foot_mlt"].values[-1, 0], ds["foot_mlat"].values[-1, 0])
    assert colour_near(ax, *first, cmap(0.0)[:3])
    assert colour_near(ax, *last, cmap(1.0)[:3])
    # The boundary in black where it was found.
    mlt, lat = bnd[0][1], bnd[0][2]["north"]
    assert np.isfinite(lat).all()
    assert colour_near(ax, mlt[3], lat[3], (0, 0, 0), tol=0.3)
    # The station's star where the station stands in MLat and MLT at the middle of the track.
    from fieldlines.footprints_plot import _station_place
    slat, smlt, shem = _station_place(69.66, 18.94, t[t.size // 2], IONOSPHERE_RADIUS)
    assert shem == "north"
    assert colour_near(fig.dials[shem], smlt, slat, mpl_colors.to_rgb(STATION_COLOUR), tol=0.05)
    # The time series: MLat, MLT, topology and L, with their units.
    labels = [a.get_ylabel() for a in fig.series]
    assert labels == ["footprint MLat\n(degrees)", "footprint MLT\n(hours)", "topology", "L\n(RE)"]
    assert fig.series[-1].get_xlabel() == "time (UT)"
    assert list(fig.series[1].get_yticks()) == [0, 6, 12, 18, 24]


def test_the_command_writes_footprints_conjunctions_and_picture(run_dir, tmp_path):
    import xarray as xr
    from matplotlib.image import imread
    p = _positions("gse", "RE")[:4]
    traj = tmp_path / "sc.csv"
    traj.write_text("time,x,y,z\n" + "".join(f"{t},{a},{b},{c}\n" for t, (a, b, c) in zip(SAMPLE_TIMES[:4], p)))
    ds = footprints(fieldlines.run(run_dir, background="library"), SAMPLE_TIMES[:4], p)
    lat, lon = _along_meridian(ds["foot_glat"].values[2, 1], ds["foot_glon"].values[2, 1], 50.0)
    stations = tmp_path / "st.csv"
    stations.write_text(f"name,glat,glon\nHERE,{lat!r},{lon!r}\nFAR,0,0\n")
    out, png = tmp_path / "fp.nc", tmp_path / "fp.png"
    r = subprocess.run([sys.executable, "-m", "fieldlines", "footprints", str(run_dir), str(traj), "-o", str(out),
                        "--frame", "gse", "--png", str(png), "--stations", str(stations), "--within", "100",
                        "--background", "library", "--boundary-mlt", "8"], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    assert "4 samples through 3 snapshots" in r.stdout and "HERE south" in r.stdout
    with xr.open_dataset(out) as back:
        np.testing.assert_array_equal(back["foot_mlat"].values, ds["foot_mlat"].values)
        assert back["station"].values.tolist() == ["HERE"]
        assert back["closest_km"].values[0] == pytest.approx(50.0, abs=1e-6)
    img = imread(png)[..., :3]
    assert img.shape[:2] == (1150, 1200) and (img < 0.2).all(axis=-1).any()
    # Failures: one line on standard error, exit status 1.
    bad = tmp_path / "bad.csv"
    bad.write_text("time,x,y,z\n2015-03-17T04:00,1,2\n")
    r = subprocess.run([sys.executable, "-m", "fieldlines", "footprints", str(run_dir), str(bad), "-o",
                        str(tmp_path / "x.nc")], capture_output=True, text=True, timeout=120)
    assert r.returncode == 1 and "line 2: 3 columns" in r.stderr and not (tmp_path / "x.nc").exists()
