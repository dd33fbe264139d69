"""Spacecraft footprints through a run's snapshots, and conjunctions with ground stations.

    footprints(run_or_grid, times, positions=None, frame="gse", units="RE", max_gap=None,
               r_iono=IONOSPHERE_RADIUS, client=None, threads=None, method=None, **trace_kwargs)
        -> xarray.Dataset (dimension time; see footprints())
    read_trajectory(path, frame=None, units=None) -> Trajectory(times, positions, frame, units)
    write_footprints(ds, path)                                NetCDF, written whole or not at all
    conjunctions(footprints, stations, within_km=200.0) -> xarray.Dataset (dimension conjunction)
    read_stations(path) -> [(name, glat, glon)]
    carry_dipole(points, moment, r_to), dipole_moment(grid, time)   the body-to-ionosphere mapping

Every turn between frames is the coordinate library's (dededudo.transform, and the core's
footpoint coordinates); lines, topology and the per-line measures are the tracer's and the
topology code's.  Docs: docs/footprints.md.
"""
import collections
import csv
import math
import os
import time as _time

import numpy as np

from . import _fieldlines
from .readers._common import DEFAULT_FRAME, EARTH_RADIUS_KM
from .run import Run, run as _run
from ._vocabulary import instants_ms
from .topology import TOPOLOGY_CODES, TOPOLOGY_NAMES
from ._modules import callable_module
from ._dipole_map import _seconds_of, _sm_to, _transform, carry_dipole, dipole_moment  # noqa: F401

__all__ = ["footprints", "conjunctions", "read_trajectory", "read_stations", "write_footprints", "carry_dipole",
           "dipole_moment", "Trajectory", "IONOSPHERE_RADIUS", "FOOT_STOPS"]

# 1 RE + 110 km, in RE.
IONOSPHERE_RADIUS = float(_fieldlines.IONOSPHERE_RADIUS)

# The reason of each hemisphere's footprint: the tracer's stop codes of the half-line that went
# there (0 .. 7, "inner_sphere" when the footprint was reached), and the footprint's own:
FOOT_STOPS = dict(enumerate(_fieldlines.STOP_REASONS))
FOOT_STOPS.update({-1: "max_gap", -2: "no_dipole_line", -3: "seed_inside", -4: "same_hemisphere"})
_INNER = list(_fieldlines.STOP_REASONS).index("inner_sphere")
_EMPTY = list(_fieldlines.STOP_REASONS).index("empty")
HEMISPHERES = ("north", "south")
COMPONENTS = ("x", "y", "z")
_UNITS = {"re": 1.0, "km": 1.0 / EARTH_RADIUS_KM}
NEAREST_RULE = ("each sample takes the snapshot nearest in time; at the midpoint between two snapshots the "
                "later one")


# --- the body and the ionosphere -----------------------------------------------------------------

def _inner_radius(grid, r_iono):
    """Where the trace stops: the grid's body (when it has one), its lookup radius, or the
    ionosphere, whichever is farthest out."""
    r = float(r_iono)
    for name in ("r_body", "rint"):
        v = getattr(grid, name, None)
        if v is not None and np.isfinite(float(v)):
            r = max(r, float(v))
    return r


# --- trajectories ---------------------------------------------------------------------------------

Trajectory = collections.namedtuple("Trajectory", "times positions frame units")


def _times(times, what="times"):
    """datetime64[ms] (N,) from datetime64 values, ISO strings or datetime objects."""
    a = np.asarray(times)
    if a.ndim != 1:
        raise ValueError(f"{what} must be one-dimensional, got shape {a.shape}")
    try:
        # checked in the values' own unit: a conversion of one beyond the years held wraps around
        out = instants_ms(a if a.dtype.kind == "M" else np.asarray(
            [str(t).rstrip("Zz") if isinstance(t, str) else t for t in a.tolist()], dtype="datetime64"), what)
    except TypeError:
        out = None
    except ValueError as e:
        if "outside the instants" in str(e):
            raise
        out = None
    if out is None or np.isnat(out).any():
        # Name the first sample that is not an instant.
        for i, t in enumerate(a.tolist()):
            try:
                v = np.datetime64(t.rstrip("Zz") if isinstance(t, str) else t, "ms")
            except (ValueError, TypeError):
                raise ValueError(f"{what}: sample {i}: {t!r} is not an instant (ISO 8601 expected)") from None
            if np.isnat(v):
                raise ValueError(f"{what}: sample {i} is not a valid instant (NaT)")
    return out


def _positions(positions, n, units):
    p = np.asarray(positions, dtype=np.float64)
    if p.ndim != 2 or p.shape[1] != 3:
        raise ValueError(f"positions must be an (N, 3) array, got shape {p.shape}")
    if p.shape[0] != n:
        raise ValueError(f"{p.shape[0]} positions for {n} times")
    bad = np.flatnonzero(~np.all(np.isfinite(p), axis=1))
    if bad.size:
        raise ValueError(f"positions: sample {bad[0]} has a coordinate that is not finite")
    u = str(units).lower()
    if u not in _UNITS:
        raise ValueError(f"units must be 'RE' or 'km', not {units!r}")
    return p * _UNITS[u]


def read_trajectory(path, frame=None, units=None):
    """A trajectory from a CSV file (a header line; a time column named "time" or "epoch", else the
    first; x, y, z columns by name, else the three after the time) or a NetCDF file (variables time
    and x, y, z, or position (time, 3); attributes frame and units).  frame, units: the caller's
    word over the file's (default gse, RE).  A row that cannot be read is refused naming it."""
    path = os.fspath(path)
    if not os.path.isfile(path):
        raise OSError(f"{path}: no such file")
    with open(path, "rb") as f:
        head = f.read(8)
    if head.startswith(b"CDF") or head.startswith(b"\x89HDF"):
        return _read_trajectory_nc(path, frame, units)
    return _read_trajectory_csv(path, frame, units)


def _read_trajectory_csv(path, frame, units):
    with open(path, newline="", encoding="utf-8", errors="replace") as f:
        rows = list(csv.reader(f))
    rows = [(i + 1, r) for i, r in enumerate(rows) if r and not (len(r) == 1 and not r[0].strip())
            and not r[0].lstrip().startswith("#")]
    if not rows:
        raise ValueError(f"{path}: the file holds no rows")
    line, header = rows[0]
    names = [h.strip().lower() for h in header]
    if len(names) < 4:
        raise ValueError(f"{path}: line {line}: the header needs a time column and x, y, z (found {len(names)} columns)")
    it = next((names.index(k) for k in ("time", "epoch", "utc", "date") if k in names), 0)
    if all(k in names for k in COMPONENTS):
        cols = [names.index(k) for k in COMPONENTS]
    else:
        rest = [i for i in range(len(names)) if i != it]
        cols = rest[:3]
    times, pos = [], []
    for line, r in rows[1:]:
        if len(r) < len(names):
            raise ValueError(f"{path}: line {line}: {len(r)} columns, the header has {len(names)}")
        try:
            t = np.datetime64(r[it].strip().rstrip("Zz"), "ms")
        except ValueError:
            t = None
        if t is None or np.isnat(t):
            raise ValueError(f"{path}: line {line}: time {r[it].strip()!r} is not an ISO instant")
        try:
            v = [float(r[c]) for c in cols]
        except ValueError:
            raise ValueError(f"{path}: line {line}: a position {[r[c].strip() for c in cols]} is not a number") from None
        if not all(math.isfinite(x) for x in v):
            raise ValueError(f"{path}: line {line}: a position is not finite")
        times.append(t)
        pos.append(v)
    if not times:
        raise ValueError(f"{path}: the file holds a header and no samples")
    return Trajectory(np.array(times, dtype="datetime64[ms]"), np.array(pos, dtype=np.float64),
                      (frame or "gse").lower(), units or "RE")


def _read_trajectory_nc(path, frame, units):
    import xarray as xr
    with xr.open_dataset(path) as ds:
        if "time" not in ds.variables:
            raise ValueError(f"{path}: no variable \"time\"")
        t = np.asarray(ds["time"].values)
        if t.dtype.kind != "M":
            raise ValueError(f"{path}: the variable \"time\" holds no instants (dtype {t.dtype})")
        if "position" in ds.variables:
            p = np.asarray(ds["position"].values, dtype=np.float64)
            src = ds["position"]
        elif all(k in ds.variables for k in COMPONENTS):
            p = np.stack([np.asarray(ds[k].values, dtype=np.float64) for k in COMPONENTS], axis=1)
            src = ds["x"]
        else:
            raise ValueError(f"{path}: neither a variable \"position\" (time, 3) nor x, y, z")
        f = frame or ds.attrs.get("frame") or src.attrs.get("frame") or "gse"
        u = units or src.attrs.get("units") or ds.attrs.get("units") or "RE"
    if p.ndim != 2 or p.shape[1] != 3 or p.shape[0] != t.shape[0]:
        raise ValueError(f"{path}: positions of shape {p.shape} for {t.shape[0]} times")
    bad = np.flatnonzero(np.isnat(t))
    if bad.size:
        raise ValueError(f"{path}: sample {bad[0]}: the time is not a valid instant")
    bad = np.flatnonzero(~np.all(np.isfinite(p), axis=1))
    if bad.size:
        raise ValueError(f"{path}: sample {bad[0]}: a position is not finite")
    return Trajectory(t.astype("datetime64[ms]"), p, str(f).lower(), str(u))


# --- one snapshot's samples -----------------------------------------------------------------------

def _snapshot_footprints(grid, t_ms, pos_re, frame, r_iono, threads, method, trace_kwargs, timing):
    """The footprint columns of the samples (times t_ms, positions pos_re in RE in `frame`) on one
    grid: a dict of arrays with one row per sample."""
    from .tracing import trace
    n = t_ms.shape[0]
    gframe = (getattr(grid, "frame", None) or DEFAULT_FRAME).lower()
    gtime = getattr(grid, "time", None)
    sec = t_ms.astype("datetime64[s]").astype(np.int64)
    c0 = _time.perf_counter()
    seeds = _transform(pos_re, t_ms, frame, gframe).astype(np.float32)
    c1 = _time.perf_counter()
    timing["frames"] += c1 - c0
    r_stop = _inner_radius(grid, r_iono)
    kw = dict(trace_kwargs)
    if method is not None:
        kw["method"] = method
    lines = trace(grid, seeds, direction="both", r_inner=r_stop, threads=threads, **kw)
    # The topology's hemispheres at the grid's instant (the first sample's for a grid without one).
    tsec = _seconds_of(gtime) if gtime is not None else int(sec[0])
    topo = _fieldlines.line_topology(lines.points, lines.field, lines.offsets, lines.stops, lines.half_lengths,
                                     lines.length, float(r_stop), gframe, tsec, threads)
    idx = np.asarray(lines.seed_index, dtype=np.int64)
    # Footpoints on the body carried down (or, from a sphere below it, up) to the ionosphere.
    foot = np.asarray(topo["foot"], dtype=np.float64)  # (L, 2, 3)
    moment = dipole_moment(grid, np.datetime64(tsec, "s"))
    if r_stop != float(r_iono):
        iono = carry_dipole(foot.reshape(-1, 3), moment, r_iono).reshape(foot.shape)
    else:
        iono = foot
    lsec = np.repeat(sec[idx], 2)
    mlat, mlt, glat, glon = (a.reshape(-1, 2) for a in
                             _fieldlines.foot_coordinates_at(iono.reshape(-1, 3), gframe, lsec))
    c2 = _time.perf_counter()
    stops = np.asarray(lines.stops, dtype=np.int8)  # (L, 2): along, against
    reached = np.isfinite(foot[:, :, 0])
    lost = reached & ~np.isfinite(iono[:, :, 0])
    end_stop = np.where(lost, np.int8(-2), stops)
    # Which end goes north: the one with the greater latitude among those reached; an end not
    # reached takes the hemisphere its direction leads to (along the field leads north when the
    # moment points south of the magnetic equator, as the Earth's does).
    sm_z = _sm_to(np.array([[0.0, 0.0, 1.0]]), np.array([np.datetime64(tsec, "s")]), gframe)[0]
    along_north = float(np.dot(moment, sm_z)) < 0.0
    lat_ok = np.where(np.isfinite(mlat), mlat, np.nan)
    north_col = np.where(along_north, 0, 1) * np.ones(idx.size, dtype=np.int64)
    both = np.isfinite(lat_ok[:, 0]) & np.isfinite(lat_ok[:, 1])
    one0 = np.isfinite(lat_ok[:, 0]) & ~np.isfinite(lat_ok[:, 1])
    one1 = ~np.isfinite(lat_ok[:, 0]) & np.isfinite(lat_ok[:, 1])
    north_col[both] = np.where(lat_ok[both, 0] >= lat_ok[both, 1], 0, 1)
    north_col[one0] = np.where(lat_ok[one0, 0] >= 0, 0, 1)
    north_col[one1] = np.where(lat_ok[one1, 1] >= 0, 1, 0)
    cols = np.stack([north_col, 1 - north_col], axis=1)  # (L, 2): the end of north, of south
    rows = np.arange(idx.size)[:, None]

    def per_hem(a):
        return a[rows, cols]

    h_mlat, h_mlt, h_glat, h_glon = per_hem(mlat), per_hem(mlt), per_hem(glat), per_hem(glon)
    h_stop = per_hem(end_stop).astype(np.int8)
    # A hemisphere whose end landed on the other side of the magnetic equator has no footprint.
    wrong = np.zeros(h_mlat.shape, dtype=bool)
    wrong[:, 0] = np.isfinite(h_mlat[:, 0]) & (h_mlat[:, 0] < 0)
    wrong[:, 1] = np.isfinite(h_mlat[:, 1]) & (h_mlat[:, 1] >= 0)
    for a in (h_mlat, h_mlt, h_glat, h_glon):
        a[wrong] = np.nan
    h_stop[wrong] = -4
    code_l = np.asarray(topo["code"], dtype=np.int8)
    inside = code_l == TOPOLOGY_CODES["inside"]
    h_stop[inside] = -3
    for a in (h_mlat, h_mlt, h_glat, h_glon):
        a[inside] = np.nan

    out = {
        "code": np.full(n, TOPOLOGY_CODES["unknown"], np.int8),
        "foot_mlat": np.full((n, 2), np.nan), "foot_mlt": np.full((n, 2), np.nan),
        "foot_glat": np.full((n, 2), np.nan), "foot_glon": np.full((n, 2), np.nan),
        "foot_stop": np.full((n, 2), _EMPTY, np.int8),
        "equator_sm": np.full((n, 3), np.nan), "min_b": np.full(n, np.nan),
        "min_b_point_sm": np.full((n, 3), np.nan), "L": np.full(n, np.nan), "length": np.full(n, np.nan),
        "r_stop": np.full(n, r_stop),
    }
    out["code"][idx] = code_l
    out["foot_mlat"][idx], out["foot_mlt"][idx] = h_mlat, h_mlt
    out["foot_glat"][idx], out["foot_glon"][idx] = h_glat, h_glon
    out["foot_stop"][idx] = h_stop
    out["min_b"][idx] = topo["min_b"]
    out["L"][idx] = topo["L"]
    out["length"][idx] = topo["length"]
    ts = t_ms[idx]
    out["equator_sm"][idx] = _transform(topo["equator"], ts, gframe, "sm")
    out["min_b_point_sm"][idx] = _transform(topo["min_b_point"], ts, gframe, "sm")
    timing["trace"] += c2 - c1
    timing["frames"] += _time.perf_counter() - c2
    return out


def _snapshot_task(path, snap_time, load_options, t_ms, pos_re, frame, r_iono, threads, method, trace_kwargs):
    """One snapshot's work on a Dask worker: load, turn, trace, measure."""
    from .run import _load_snapshot
    timing = {"load": 0.0, "frames": 0.0, "trace": 0.0}
    t0 = _time.perf_counter()
    grid = _load_snapshot(path, snap_time, load_options)
    timing["load"] = _time.perf_counter() - t0
    out = _snapshot_footprints(grid, t_ms, pos_re, frame, r_iono, threads, method, trace_kwargs, timing)
    return out, timing


# --- footprints -----------------------------------------------------------------------------------

def _gap_seconds(max_gap):
    if max_gap is None:
        return None
    if isinstance(max_gap, (np.timedelta64,)) or hasattr(max_gap, "total_seconds"):
        v = np.timedelta64(max_gap, "ms").astype(np.int64) / 1000.0
    else:
        v = float(max_gap)
    if not (v >= 0):
        raise ValueError(f"max_gap must be a duration of at least 0 (seconds or timedelta), got {max_gap!r}")
    return v


def footprints(run_or_grid, times, positions=None, frame=None, units=None, max_gap=None, r_iono=IONOSPHERE_RADIUS,
               client=None, threads=None, method=None, start=None, **trace_kwargs):
    """Footprints of a trajectory through a run's snapshots (or one grid) -> xarray.Dataset.

    run_or_grid: a Run, a Grid, or what fieldlines.run takes (a folder, glob or paths; start=
    goes to it).  times: (N,) datetime64 or ISO strings, with positions (N, 3) in `frame` (any
    frame of the coordinate library, default gse) and `units` ("RE" default, or "km"); or the path
    of a trajectory file (read_trajectory) with positions None.

    Each sample takes the snapshot nearest in time (at the midpoint between two the later one);
    max_gap (seconds or a timedelta) leaves samples farther than that from every snapshot without
    footprints (foot_stop "max_gap").  Its position is turned into the snapshot's frame at the
    sample's own instant, the line through it traced both ways (method and trace_kwargs go to
    fieldlines.trace) down to the snapshot's inner sphere (its body, its lookup radius or the
    ionosphere, the farthest out), classified by the topology code, and its ends carried along the
    dipole (the grid's background, else the library's at the snapshot's instant) to the
    ionosphere r_iono (RE).  The samples of a snapshot are traced in one call on all cores (threads);
    with a Dask client each snapshot is one task on the cluster.

    Variables: position (time, component: as given), snapshot (index, -1: none), snapshot_time,
    gap (s), code (topology), foot_mlat, foot_mlt (SM, degrees, hours), foot_glat, foot_glon (GEO at
    the sample's instant, degrees), foot_stop (why a hemisphere has or lacks a footprint: FOOT_STOPS)
    per (time, hemisphere); L, min_b, length, min_b_point_sm and equator_sm (the SM equator crossing;
    SM at the sample's instant), r_stop.  attrs: run, frame, units, r_iono, nearest, the codes, and
    load_seconds, frames_seconds, trace_seconds (the parts of the work)."""
    import xarray as xr
    t_all0 = _time.perf_counter()
    if positions is None:
        if not isinstance(times, (str, os.PathLike)):
            raise ValueError("positions are needed unless times is the path of a trajectory file")
        traj = read_trajectory(times, frame=frame, units=units)
        times, positions, frame, units = traj
    frame = (frame or "gse").lower()
    units = units or "RE"
    import dededudo
    if frame not in dededudo.FRAMES:
        raise ValueError(f"frame must be one of {', '.join(dededudo.FRAMES)}, not {frame!r}")
    t_ms = _times(times)
    given = np.asarray(positions, dtype=np.float64)
    pos_re = _positions(given, t_ms.shape[0], units)
    if not (np.isfinite(r_iono) and r_iono > 0):
        raise ValueError(f"r_iono must be finite and above 0, got {r_iono}")
    gap_max = _gap_seconds(max_gap)
    if isinstance(run_or_grid, Run):
        src = run_or_grid
    elif isinstance(run_or_grid, (str, os.PathLike, list, tuple)):
        src = _run(run_or_grid, start=start)
    else:
        src = None
    n = t_ms.shape[0]
    if src is not None:
        if n:
            snap, gap = src.nearest(t_ms)
        else:
            snap, gap = np.zeros(0, np.int64), np.zeros(0)
        snap_times = src.times
        name = src.name
    else:
        grid = run_or_grid
        gt = getattr(grid, "time", None)
        snap = np.zeros(n, np.int64)
        if gt is not None:
            snap_times = np.array([np.datetime64(gt, "ms")])
            gap = np.abs((t_ms - snap_times[0]).astype(np.int64)) / 1000.0
        else:
            snap_times = np.array([np.datetime64("NaT", "ms")])
            gap = np.full(n, np.nan)
        name = "grid"
    refused = np.zeros(n, bool) if gap_max is None else ~(gap <= gap_max)
    if gap_max is not None and src is None and snap_times[0] != snap_times[0]:
        refused[:] = False  # a grid without an instant has no gap to refuse
    cols = {
        "code": np.full(n, TOPOLOGY_CODES["unknown"], np.int8),
        "foot_mlat": np.full((n, 2), np.nan), "foot_mlt": np.full((n, 2), np.nan),
        "foot_glat": np.full((n, 2), np.nan), "foot_glon": np.full((n, 2), np.nan),
        "foot_stop": np.full((n, 2), -1, np.int8),
        "equator_sm": np.full((n, 3), np.nan), "min_b": np.full(n, np.nan),
        "min_b_point_sm": np.full((n, 3), np.nan), "L": np.full(n, np.nan), "length": np.full(n, np.nan),
        "r_stop": np.full(n, np.nan),
    }
    timing = {"load": 0.0, "frames": 0.0, "trace": 0.0}
    groups = [(k, np.flatnonzero((snap == k) & ~refused)) for k in np.unique(snap[~refused])]
    if src is not None and client is not None and len(groups) > 1:
        futures = [client.submit(_snapshot_task, src.paths[k], src.times[k], src.load_options, t_ms[sel],
                                 pos_re[sel], frame, float(r_iono), threads, method, dict(trace_kwargs),
                                 pure=False) for k, sel in groups]
        results = client.gather(futures)
        for (k, sel), (out, tm) in zip(groups, results):
            _put(cols, sel, out)
            for key in timing:
                timing[key] += tm[key]
    else:
        for k, sel in groups:
            if src is not None:
                l0 = _time.perf_counter()
                grid = src.grid(k)
                timing["load"] += _time.perf_counter() - l0
            out = _snapshot_footprints(grid, t_ms[sel], pos_re[sel], frame, float(r_iono), threads, method,
                                       trace_kwargs, timing)
            _put(cols, sel, out)
    snap_out = np.where(refused, -1, snap).astype(np.int32)
    st = np.where(refused, np.datetime64("NaT", "ms"),
                  snap_times[np.clip(snap, 0, len(snap_times) - 1)] if n else snap_times[:0])
    th = ("time", "hemisphere")
    tc = ("time", "component")
    ds = xr.Dataset(
        {"position": (tc, given), "snapshot": ("time", snap_out),
         "snapshot_time": ("time", st.astype("datetime64[ns]")), "gap": ("time", np.asarray(gap, np.float64)),
         "code": ("time", cols["code"]),
         "foot_mlat": (th, cols["foot_mlat"]), "foot_mlt": (th, cols["foot_mlt"]),
         "foot_glat": (th, cols["foot_glat"]), "foot_glon": (th, cols["foot_glon"]),
         "foot_stop": (th, cols["foot_stop"]),
         "L": ("time", cols["L"]), "min_b": ("time", cols["min_b"]), "length": ("time", cols["length"]),
         "min_b_point_sm": (tc, cols["min_b_point_sm"]), "equator_sm": (tc, cols["equator_sm"]),
         "r_stop": ("time", cols["r_stop"])},
        coords={"time": t_ms.astype("datetime64[ns]"), "hemisphere": list(HEMISPHERES),
                "component": list(COMPONENTS)},
        attrs={"run": str(name), "frame": frame, "units": str(units), "r_iono": float(r_iono),
               "snapshots": int(len(snap_times)), "nearest": NEAREST_RULE,
               "max_gap_seconds": float("nan") if gap_max is None else gap_max,
               "topology_codes": ", ".join(f"{c} {nm}" for c, nm in sorted(TOPOLOGY_NAMES.items(), reverse=True)),
               "foot_stop_codes": ", ".join(f"{c} {nm}" for c, nm in sorted(FOOT_STOPS.items())),
               "load_seconds": timing["load"], "frames_seconds": timing["frames"],
               "trace_seconds": timing["trace"], "total_seconds": _time.perf_counter() - t_all0})
    units_of = {"position": units, "gap": "s", "foot_mlat": "degrees", "foot_mlt": "hours", "foot_glat": "degrees",
                "foot_glon": "degrees east", "L": "RE", "min_b": "nT", "length": "RE", "min_b_point_sm": "RE",
                "equator_sm": "RE", "r_stop": "RE"}
    for k, u in units_of.items():
        ds[k].attrs["units"] = u
    ds["code"].attrs["long_name"] = "topology code"
    ds["foot_stop"].attrs.update(long_name="why the hemisphere has or lacks a footprint",
                                 flag_values=np.array(sorted(FOOT_STOPS), np.int8),
                                 flag_meanings=" ".join(FOOT_STOPS[c] for c in sorted(FOOT_STOPS)))
    return ds


def _put(cols, sel, out):
    for k, v in out.items():
        cols[k][sel] = v


def write_footprints(ds, path):
    """Writes a footprints (and conjunctions) Dataset as NetCDF, whole or not at all."""
    from ._files import write_atomic
    write_atomic(os.fspath(path), lambda tmp: ds.to_netcdf(tmp))


# --- conjunctions ---------------------------------------------------------------------------------

def read_stations(path):
    """Stations from a CSV file: a header with name, glat (or lat, latitude), glon (or lon,
    longitude) columns, or rows of name, latitude, longitude without one.  A row that cannot be
    read is refused naming it."""
    path = os.fspath(path)
    with open(path, newline="", encoding="utf-8", errors="replace") as f:
        rows = [(i + 1, r) for i, r in enumerate(csv.reader(f))
                if r and any(c.strip() for c in r) and not r[0].lstrip().startswith("#")]
    if not rows:
        raise ValueError(f"{path}: the file holds no stations")
    names = [c.strip().lower() for c in rows[0][1]]
    cols = (0, 1, 2)
    if not _is_number(rows[0][1][1] if len(rows[0][1]) > 1 else ""):
        def col(*keys):
            for k in keys:
                if k in names:
                    return names.index(k)
            raise ValueError(f"{path}: line {rows[0][0]}: no column {keys[0]} in the header")
        cols = (col("name", "station", "code", "iaga"), col("glat", "lat", "latitude"),
                col("glon", "lon", "longitude"))
        rows = rows[1:]
    out = []
    for line, r in rows:
        if len(r) <= max(cols):
            raise ValueError(f"{path}: line {line}: {len(r)} columns, a station needs a name, a latitude and a "
                             "longitude")
        out.append(_station(r[cols[0]].strip(), r[cols[1]], r[cols[2]], f"{path}: line {line}"))
    return out


def _is_number(s):
    try:
        float(s)
        return True
    except ValueError:
        return False


def _station(name, lat, lon, where):
    try:
        la, lo = float(lat), float(lon)
    except (TypeError, ValueError):
        raise ValueError(f"{where}: latitude {lat!r} or longitude {lon!r} is not a number") from None
    if not name:
        raise ValueError(f"{where}: the station has no name")
    if not (-90.0 <= la <= 90.0):
        raise ValueError(f"{where}: latitude {la} is outside -90..90 degrees")
    if not (-360.0 <= lo <= 360.0):
        raise ValueError(f"{where}: longitude {lo} is outside -360..360 degrees")
    return (str(name), la, lo)


def _stations(stations):
    if isinstance(stations, (str, os.PathLike)):
        return read_stations(stations)
    out = []
    for i, s in enumerate(stations):
        try:
            name, lat, lon = s
        except (TypeError, ValueError):
            raise ValueError(f"stations: row {i}: expected (name, latitude, longitude), got {s!r}") from None
        out.append(_station(str(name).strip(), lat, lon, f"stations: row {i}"))
    if not out:
        raise ValueError("stations: none given")
    return out


def great_circle_km(lat1, lon1, lat2, lon2, radius_km):
    """Distance along a sphere of radius_km between points given in degrees (haversine)."""
    p1, p2 = np.radians(lat1), np.radians(lat2)
    dl = np.radians(np.asarray(lon2) - np.asarray(lon1))
    h = np.sin((p2 - p1) / 2) ** 2 + np.cos(p1) * np.cos(p2) * np.sin(dl / 2) ** 2
    return 2.0 * radius_km * np.arcsin(np.sqrt(np.clip(h, 0.0, 1.0)))


def _intervals(times, dist, within):
    """(first, last, closest index) of every run of consecutive samples with dist <= within."""
    inside = np.isfinite(dist) & (dist <= within)
    out = []
    i, n = 0, inside.size
    while i < n:
        if not inside[i]:
            i += 1
            continue
        j = i
        while j + 1 < n and inside[j + 1]:
            j += 1
        k = i + int(np.argmin(dist[i:j + 1]))
        out.append((i, j, k))
        i = j + 1
    return out


def conjunctions(footprints, stations, within_km=200.0):
    """The intervals when a footprint lies within within_km of a station, along the ionosphere's
    sphere (radius r_iono of the footprints, RE = 6371.2 km), in either hemisphere -> xarray.Dataset
    with dimension conjunction: station, hemisphere, start, end (the first and last samples within),
    closest_time, closest_km, samples.  stations: (name, geographic latitude, east longitude in
    degrees) rows or a CSV file (read_stations); or another spacecraft's footprints Dataset (its
    footprint at the same times, hemisphere by hemisphere; station "spacecraft")."""
    import xarray as xr
    within = float(within_km)
    if not (within >= 0):
        raise ValueError(f"within_km must be a distance of at least 0, got {within_km!r}")
    fp = footprints
    radius = float(fp.attrs.get("r_iono", IONOSPHERE_RADIUS)) * EARTH_RADIUS_KM
    times = fp["time"].values
    rows = []
    if isinstance(stations, xr.Dataset):
        other = stations
        a, b = xr.align(fp[["foot_glat", "foot_glon"]], other[["foot_glat", "foot_glon"]], join="inner")
        times = a["time"].values
        for h in HEMISPHERES:
            d = great_circle_km(a["foot_glat"].sel(hemisphere=h).values, a["foot_glon"].sel(hemisphere=h).values,
                                b["foot_glat"].sel(hemisphere=h).values, b["foot_glon"].sel(hemisphere=h).values,
                                radius)
            rows += [("spacecraft", h, i, j, k, d[k]) for i, j, k in _intervals(times, d, within)]
    else:
        for name, lat, lon in _stations(stations):
            for h in HEMISPHERES:
                d = great_circle_km(fp["foot_glat"].sel(hemisphere=h).values, fp["foot_glon"].sel(hemisphere=h).values,
                                    lat, lon, radius)
                rows += [(name, h, i, j, k, d[k]) for i, j, k in _intervals(times, d, within)]
    rows.sort(key=lambda r: (times[r[2]], r[0], r[1]))
    dims = ("conjunction",)
    ds = xr.Dataset(
        {"station": (dims, np.array([r[0] for r in rows], dtype=str)),
         "conj_hemisphere": (dims, np.array([r[1] for r in rows], dtype=str)),
         "start": (dims, np.array([times[r[2]] for r in rows], dtype="datetime64[ns]")),
         "end": (dims, np.array([times[r[3]] for r in rows], dtype="datetime64[ns]")),
         "closest_time": (dims, np.array([times[r[4]] for r in rows], dtype="datetime64[ns]")),
         "closest_km": (dims, np.array([r[5] for r in rows], dtype=np.float64)),
         "samples": (dims, np.array([r[3] - r[2] + 1 for r in rows], dtype=np.int32))},
        attrs={"within_km": within, "sphere_radius_km": radius})
    ds["closest_km"].attrs["units"] = "km"
    return ds


# fieldlines.footprints(...) is this module's footprints(...).
callable_module(__name__, footprints)
