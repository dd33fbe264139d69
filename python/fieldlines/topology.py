"""What field lines mean: topology, footpoints in magnetic coordinates, maps, the open-closed boundary.

    line_topology(lines, grid=None, r_inner=1.0, time=None, frame=None) -> LineTopology
    footpoint_map(grid, time=None, frame=None, mlat=(50, 90, 1.0), mlt_step=0.25,
                  hemispheres="both", method=None, **trace_kwargs) -> xarray.Dataset
    open_closed_boundary(grid, time=None, frame=None, n_mlt=96, tol_deg=0.01, ...) -> xarray.Dataset
    last_closed_equator(grid, time=None, frame=None, n_mlt=24, tol_re=0.01, ...) -> xarray.Dataset

Topology codes (the usual magnetosphere convention): 3 closed, 2 open_north, 1 open_south,
0 detached, -1 inside (seed inside the inner sphere), -3 unknown.  The classification, the
footpoints, the coordinates (through the coordinate library's own frames at the instant), the
seeds and the cap quadrature are the C++ core's; this module builds seeds, calls trace and keeps
the bisection's brackets.  Docs: docs/topology.md.
"""
import math

import numpy as np

from . import _fieldlines
from ._line_measures import LineTopology, line_topology, measure, topology_names  # noqa: F401
from ._vocabulary import TOPOLOGY_CODES, TOPOLOGY_NAMES, frame_of, instant, instant_seconds, time_text  # noqa: F401
from ._progress import bar as progress_bar
from .tracing import trace
from ._dipole_map import carry_dipole, dipole_field, dipole_moment

HEMISPHERES = ("north", "south")
# Parts of a set of seeds traced one after the other when progress is shown.
PROGRESS_PARTS = 20
# 1 RE + 110 km, in RE: where maps of a grid with a body are given.
IONOSPHERE_RADIUS = float(_fieldlines.IONOSPHERE_RADIUS)


def footpoint_coordinates(points, time=None, frame="gsm"):
    """(mlat, mlt, glat, glon) of (N, 3) points given in the grid frame at the instant (the core's
    routine for footpoints; NaN rows for NaN points)."""
    return _fieldlines.foot_coordinates(np.asarray(points, dtype=np.float64).reshape(-1, 3), frame_of(None, frame),
                                        instant_seconds(time))


def sm_points(r, mlat, mlt, time=None, frame="gsm", threads=None):
    """(N, 3) float32 points of the grid frame from SM radius (RE), magnetic latitude (degrees) and
    MLT (hours) at the instant."""
    r, mlat, mlt = np.broadcast_arrays(np.asarray(r, np.float64), np.asarray(mlat, np.float64),
                                       np.asarray(mlt, np.float64))
    return _fieldlines.sm_points(r.ravel(), mlat.ravel(), mlt.ravel(), frame_of(None, frame), instant_seconds(time),
                                 threads)


# --- tracing from seeds --------------------------------------------------------------------------

def _trace(grid, seeds, r_inner, threads, method, trace_kwargs):
    kw = dict(trace_kwargs)
    if method is not None:
        kw["method"] = method
    return trace(grid, seeds, direction="both", r_inner=r_inner, threads=threads, warn=False, **kw)


def _classify_seeds(grid, seeds, fr, sec, r_inner, threads, method, trace_kwargs, bar=None):
    """Traces the seeds both ways and returns (per-seed codes, the points traced, the core's
    per-line dict, each line's seed).  A seed without a line (no field at its start) is unknown.
    With a shown progress bar the seeds are traced in parts, each part counted on the bar (every
    line depends on its own seed alone: the same lines)."""
    n = seeds.shape[0]
    parts = 1 if bar is None or bar.disable else max(1, min(PROGRESS_PARTS, n))
    bounds = [n * i // parts for i in range(parts + 1)]
    code = np.full(n, TOPOLOGY_CODES["unknown"], np.int8)
    per_line, idx, points = [], [], 0
    for a, z in zip(bounds[:-1], bounds[1:]):
        lines = _trace(grid, seeds[a:z], r_inner, threads, method, trace_kwargs)
        t = measure(lines, r_inner, fr, sec, threads)
        code[a + lines.seed_index] = t["code"]
        per_line.append(t)
        idx.append(a + lines.seed_index)
        points += lines.points.shape[0]
        if bar is not None:
            bar.update(z - a)
    t = per_line[0] if parts == 1 else {k: np.concatenate([d[k] for d in per_line]) for k in per_line[0]}
    return code, points, t, np.concatenate(idx)


class _Mapping:
    """Seeds given on the ionosphere of a grid with a body: carried up to the sphere traced from
    along the centred dipole, their lines' footpoints carried back down.  r: the sphere the lines
    are traced to (the body, or r_inner when farther out); moment: the dipole (grid frame)."""

    def __init__(self, grid, r_inner, r_iono, seed_height, time):
        self.r_iono = float(r_iono)
        self.r = max(float(getattr(grid, "r_body", 0.0) or 0.0), float(r_inner))
        self.moment = dipole_moment(grid, None if time is None else np.datetime64(time, "s"))
        self.r_seed = self.r * (1.0 + seed_height)

    def classify(self, grid, seeds, fr, sec, threads, method, trace_kwargs, bar=None):
        """As _classify_seeds for seeds on the ionosphere.  A seed whose dipole line turns back
        below the traced sphere is closed (its line never leaves the dipole); it is given no
        line.  The per-line footpoints (foot, foot_mlat, foot_mlt, foot_glat, foot_glon) are those
        on the ionosphere."""
        n = seeds.shape[0]
        up = carry_dipole(seeds, self.moment, self.r_seed)
        ok = np.flatnonzero(np.isfinite(up[:, 0]))
        code = np.full(n, TOPOLOGY_CODES["closed"], np.int8)
        if bar is not None:
            bar.update(n - ok.size)
        if ok.size == 0:
            return code, 0, None, ok
        c, points, t, idx = _classify_seeds(grid, up[ok].astype(np.float32), fr, sec, self.r, threads, method,
                                            trace_kwargs, bar)
        code[ok] = c
        foot = np.asarray(t["foot"], dtype=np.float64)
        down = carry_dipole(foot.reshape(-1, 3), self.moment, self.r_iono).reshape(foot.shape)
        t = dict(t)
        t["foot"] = down
        coords = footpoint_coordinates(down.reshape(-1, 3), sec, fr)
        for k, v in zip(("foot_mlat", "foot_mlt", "foot_glat", "foot_glon"), coords):
            t[k] = np.asarray(v).reshape(foot.shape[:2])
        return code, points, t, ok[idx]

    def conjugate(self, points):
        """The dipole's conjugate of (N, 3) points: their mirror in its magnetic equator."""
        p = np.asarray(points, dtype=np.float64)
        m = self.moment / np.linalg.norm(self.moment)
        return p - 2.0 * (p @ m)[:, None] * m[None, :]


def _mapping(grid, r_inner, r_iono, seed_height, time):
    """The ionosphere mapping of a grid with a body whose traced sphere (the body, or r_inner) is
    above r_iono; None otherwise (a grid without a body is traced from r_inner as given)."""
    if not (np.isfinite(r_iono) and r_iono > 0):
        raise ValueError(f"r_iono must be finite and above 0, got {r_iono}")
    r_body = getattr(grid, "r_body", None)
    if r_body is None or not float(r_body) > 0:
        return None
    m = _Mapping(grid, r_inner, r_iono, seed_height, time)
    return m if m.r > m.r_iono else None


def _hemispheres(hemispheres):
    if hemispheres == "both":
        return HEMISPHERES
    if hemispheres in HEMISPHERES:
        return (hemispheres,)
    raise ValueError(f"hemispheres must be 'both', 'north' or 'south', not {hemispheres!r}")


def _check_inner(r_inner, seed_height):
    if not (np.isfinite(r_inner) and r_inner > 0):
        raise ValueError(f"r_inner must be finite and above 0, got {r_inner}")
    if not (np.isfinite(seed_height) and 0 < seed_height < 1):
        raise ValueError(f"seed_height must be above 0 and below 1 (a fraction of r_inner), got {seed_height}")


def check_map_options(mlat, mlt_step, r_inner=1.0, seed_height=1e-5):
    """The checks of footpoint_map's options, before any grid is needed: (first, last, step) of
    mlat as floats; ValueError naming the option."""
    _check_inner(r_inner, seed_height)
    lo, hi, step = (float(v) for v in mlat)
    if not (0 <= lo <= hi <= 90 and step > 0):
        raise ValueError(f"mlat must be (first, last, step) with 0 <= first <= last <= 90 and step > 0, got {mlat}")
    if not (0 < mlt_step <= 24):
        raise ValueError(f"mlt_step must be above 0 and at most 24 hours, got {mlt_step}")
    return lo, hi, step


def check_boundary_options(n_mlt, tol_deg, scan_step=2.0, lat_min=50.0, r_inner=1.0, seed_height=1e-5):
    """The checks of open_closed_boundary's options, before any grid is needed; ValueError."""
    _check_inner(r_inner, seed_height)
    if int(n_mlt) < 1:
        raise ValueError(f"n_mlt must be at least 1, got {n_mlt}")
    if not (tol_deg > 0 and scan_step > 0 and 0 <= lat_min < 90):
        raise ValueError("tol_deg and scan_step must be above 0, lat_min from 0 to below 90")


def footpoint_map(grid, time=None, frame=None, mlat=(50.0, 90.0, 1.0), mlt_step=0.25, hemispheres="both",
                  r_inner=1.0, seed_height=1e-5, threads=None, method=None, progress=False,
                  r_iono=IONOSPHERE_RADIUS, **trace_kwargs):
    """Seeds on the inner sphere on a magnetic latitude x MLT grid, turned from SM into the grid's
    frame at the instant, traced both ways, classified -> xarray.Dataset.

    mlat: (first, last, step) of |magnetic latitude| in degrees; mlt_step in hours (MLT from 0).
    Seeds lie at r_inner * (1 + seed_height), so that the half-line going down meets the sphere
    within a step or two; the seed's own footpoint is within 0.0002 degree of its nominal latitude
    for the default height (1e-5).  method and trace_kwargs go to fieldlines.trace.  progress:
    True shows the seeds traced on standard error when the map takes more than a couple of
    seconds (None: when standard error is a terminal); the map is the same.

    A grid with a body (grid.r_body) above r_iono (RE, default 1 RE + 110 km) is mapped on the
    ionosphere: the seeds lie on the sphere r_iono, are carried up along the centred dipole
    (dipole_moment(grid)) to the body (or r_inner when farther out), traced from there, and their
    lines' footpoints carried back down to r_iono; a seed whose dipole line turns back below the
    body is closed, its conjugate the mirror in the dipole's magnetic equator.  attrs r_iono (the
    sphere of the seeds and footpoints, only when mapped); r_inner is the sphere traced to.

    Variables (dims hemisphere, lat, mlt): code (int8), conj_mlat, conj_mlt, conj_glat, conj_glon
    (the footpoint of the line's other end, NaN unless closed), foot_mlat, foot_mlt, foot_glat,
    foot_glon (the seed end's own footpoint), L, min_b, length.  Coordinates: lat (|mlat|), mlt,
    mlat (signed, per hemisphere), hemisphere.  attrs: frame, time, r_inner, method, seeds,
    points, codes."""
    import xarray as xr
    fr = frame_of(grid, frame)
    sec = instant_seconds(time, grid)
    lo, hi, step = check_map_options(mlat, mlt_step, r_inner, seed_height)
    lat = np.arange(lo, hi + step * 0.5, step)
    lat = lat[lat <= 90.0 + 1e-9]
    mlt = np.arange(0.0, 24.0 - 1e-9, mlt_step)
    hem = _hemispheres(hemispheres)
    sign = np.array([1.0 if h == "north" else -1.0 for h in hem])
    S, A, M = np.meshgrid(sign, lat, mlt, indexing="ij")
    mp = _mapping(grid, r_inner, r_iono, seed_height, sec)
    r_seed = r_inner * (1.0 + seed_height) if mp is None else float(r_iono)
    seeds = _fieldlines.sm_points(np.full(S.size, r_seed), (S * A).ravel(), M.ravel(), fr, sec, threads)
    with progress_bar(seeds.shape[0], "footpoint map", unit="seed", show=progress) as b:
        if mp is None:
            code, points, t, idx = _classify_seeds(grid, seeds, fr, sec, r_inner, threads, method, trace_kwargs, b)
        else:
            code, points, t, idx = mp.classify(grid, seeds, fr, sec, threads, method, trace_kwargs, b)
    n = seeds.shape[0]
    if t is None:       # every seed's dipole line turned back below the body
        t = {k: np.zeros((0, 2, 3) if k == "foot" else ((0, 2) if k.startswith("foot") else 0))
             for k in ("foot", "foot_mlat", "foot_mlt", "foot_glat", "foot_glon", "L", "min_b", "length")}
    # The seed's end: the footpoint nearest the seed; the conjugate is the other end.
    foot = t["foot"]
    gap = np.linalg.norm(foot - seeds[idx][:, None, :].astype(np.float64), axis=2)
    own = np.where(np.isnan(gap[:, 1]) | (gap[:, 0] <= np.nan_to_num(gap[:, 1], nan=np.inf)), 0, 1)
    rows = np.arange(idx.size)

    def per_seed(values, col):
        out = np.full(n, np.nan)
        out[idx] = values[rows, col] if values.ndim == 2 else values
        return out.reshape(S.shape)

    feet = {k: per_seed(t[k], own) for k in ("foot_mlat", "foot_mlt", "foot_glat", "foot_glon")}
    conj = {k: per_seed(t[k], 1 - own) for k in ("foot_mlat", "foot_mlt", "foot_glat", "foot_glon")}
    if mp is not None:
        # Seeds without a traced line (closed below the body): the seed and its dipole conjugate.
        below = code == TOPOLOGY_CODES["closed"]
        below[idx] = False
        if below.any():
            own_c = footpoint_coordinates(seeds[below], sec, fr)
            other_c = footpoint_coordinates(mp.conjugate(seeds[below]), sec, fr)
            for j, k in enumerate(("foot_mlat", "foot_mlt", "foot_glat", "foot_glon")):
                feet[k].reshape(-1)[below] = own_c[j]
                conj[k].reshape(-1)[below] = other_c[j]
    shape_dims = ("hemisphere", "lat", "mlt")
    ds = xr.Dataset(
        {"code": (shape_dims, code.reshape(S.shape)),
         "foot_mlat": (shape_dims, feet["foot_mlat"]),
         "foot_mlt": (shape_dims, feet["foot_mlt"]),
         "foot_glat": (shape_dims, feet["foot_glat"]),
         "foot_glon": (shape_dims, feet["foot_glon"]),
         "conj_mlat": (shape_dims, conj["foot_mlat"]),
         "conj_mlt": (shape_dims, conj["foot_mlt"]),
         "conj_glat": (shape_dims, conj["foot_glat"]),
         "conj_glon": (shape_dims, conj["foot_glon"]),
         "L": (shape_dims, per_seed(t["L"], None)),
         "min_b": (shape_dims, per_seed(t["min_b"], None)),
         "length": (shape_dims, per_seed(t["length"], None))},
        coords={"hemisphere": list(hem), "lat": lat, "mlt": mlt,
                "mlat": (("hemisphere", "lat"), sign[:, None] * lat[None, :])},
        attrs={"frame": fr, "time": time_text(sec) or "", "r_inner": float(r_inner if mp is None else mp.r),
               "method": "" if method is None else str(method), "seeds": int(n),
               "points": int(points),
               "codes": ", ".join(f"{c} {nme}" for c, nme in sorted(TOPOLOGY_NAMES.items(), reverse=True))})
    if mp is not None:
        ds.attrs["r_iono"] = mp.r_iono
    ds["code"].attrs["long_name"] = "topology code"
    ds["L"].attrs["units"] = "RE"
    ds["min_b"].attrs["units"] = "nT"
    ds["length"].attrs["units"] = "RE"
    return ds


# --- the open-closed boundary ---------------------------------------------------------------------

def _bisect(classify, lo, hi, tol, max_iter=60):
    """Bisection of every bracket [lo, hi] at once, closed at lo and not closed at hi, to a width
    of at most tol.  classify(values) -> (closed mask, codes).  Returns (lo, hi, code at hi, the
    number of lines traced)."""
    lo = lo.copy()
    hi = hi.copy()
    active = np.isfinite(lo) & np.isfinite(hi)
    code_hi = np.full(lo.shape, TOPOLOGY_CODES["unknown"], np.int8)
    traced = 0
    for _ in range(max_iter):
        todo = active & (hi - lo > tol)
        if not todo.any():
            break
        mid = 0.5 * (lo[todo] + hi[todo])
        closed, codes = classify(todo, mid)
        traced += mid.size
        sel = np.flatnonzero(todo)
        lo[sel[closed]] = mid[closed]
        hi[sel[~closed]] = mid[~closed]
        code_hi[sel[~closed]] = codes[~closed]
    return lo, hi, code_hi, traced


def open_closed_boundary(grid, time=None, frame=None, n_mlt=96, tol_deg=0.01, lat_min=50.0, scan_step=2.0,
                         hemispheres="both", r_inner=1.0, seed_height=1e-5, flux=True, n_lat=16, n_phi=4,
                         threads=None, method=None, progress=False, r_iono=IONOSPHERE_RADIUS, **trace_kwargs):
    """The latitude where closed field turns open, per MLT meridian and hemisphere, by bisection.

    On each of n_mlt meridians (MLT 24 k / n_mlt) a coarse scan from lat_min to 90 degrees in
    steps of scan_step brackets the first latitude, going poleward, whose line is not closed; the
    bracket is then halved until it is at most tol_deg wide (about log2(scan_step / tol_deg)
    rounds, every meridian traced together in each).  boundary: the middle of the final bracket
    (NaN where the line at lat_min is not closed; 90 where all are closed).

    With flux=True the polar cap (poleward of the boundary, each meridian's latitude held over
    its MLT sector) gives: cap_area (km^2, on the sphere r_inner, RE = 6371.2 km) and open_flux
    (Wb): the integral of B_r over the cap, B from grid.field at n_lat Gauss-Legendre latitudes x
    n_phi MLTs per sector (signed: negative where the field goes in, as in the north of an
    Earth-like dipole).  Where a boundary is NaN both are NaN.

    progress: True shows the rounds done on standard error when the search takes more than a
    couple of seconds (None: when standard error is a terminal); the result is the same.

    A grid with a body above r_iono is searched on the ionosphere as footpoint_map maps it: the
    boundary is the ionospheric |magnetic latitude| (seeds carried along the centred dipole to the
    body and traced from there); the cap lies on the sphere r_iono and its flux is the dipole's
    there (equal, under the mapping, to the flux through the cap carried up to the body).

    -> xarray.Dataset: boundary, poleward_code (the topology just poleward: 2/1 open, 0, -3)
    (hemisphere, mlt); cap_area, open_flux (hemisphere); attrs lines (traced), rounds."""
    fr = frame_of(grid, frame)
    sec = instant_seconds(time, grid)
    check_boundary_options(n_mlt, tol_deg, scan_step, lat_min, r_inner, seed_height)
    n_mlt = int(n_mlt)
    hem = _hemispheres(hemispheres)
    sign = np.array([1.0 if h == "north" else -1.0 for h in hem])
    mlt = np.arange(n_mlt) * (24.0 / n_mlt)
    mp = _mapping(grid, r_inner, r_iono, seed_height, sec)
    r_seed = r_inner * (1.0 + seed_height) if mp is None else float(r_iono)
    scan = np.append(np.arange(lat_min, 90.0, scan_step), 90.0)
    H = len(hem)
    total = [0]
    rounds = int(math.ceil(math.log2(max(scan_step / tol_deg, 1.0))))
    with progress_bar(1 + rounds + (H if flux else 0), "open-closed boundary", unit="round", show=progress) as bar:
        return _boundary(grid, fr, sec, hem, sign, mlt, r_seed, scan, H, total, rounds, tol_deg, scan_step, lat_min,
                         r_inner, flux, n_lat, n_phi, threads, method, trace_kwargs, bar, mp)


def _boundary(grid, fr, sec, hem, sign, mlt, r_seed, scan, H, total, rounds, tol_deg, scan_step, lat_min, r_inner,
              flux, n_lat, n_phi, threads, method, trace_kwargs, bar, mp=None):
    import xarray as xr

    def classify_at(sig, mlts, lats):
        seeds = _fieldlines.sm_points(np.full(lats.size, r_seed), sig * lats, mlts, fr, sec, threads)
        if mp is None:
            code = _classify_seeds(grid, seeds, fr, sec, r_inner, threads, method, trace_kwargs)[0]
        else:
            code = mp.classify(grid, seeds, fr, sec, threads, method, trace_kwargs)[0]
        total[0] += lats.size
        bar.update(1)
        return code == TOPOLOGY_CODES["closed"], code

    # Coarse scan: (H, n_scan, n_mlt).
    S, A, M = np.meshgrid(sign, scan, mlt, indexing="ij")
    closed, code = classify_at(S.ravel(), M.ravel(), A.ravel())
    closed = closed.reshape(S.shape)
    code = code.reshape(S.shape)
    first_open = np.argmax(~closed, axis=1)                 # (H, n_mlt): first index not closed
    any_open = (~closed).any(axis=1)
    lo = np.where(any_open & (first_open > 0), scan[np.maximum(first_open - 1, 0)], np.nan)
    hi = np.where(any_open & (first_open > 0), scan[first_open], np.nan)
    code_first = np.take_along_axis(code, first_open[:, None, :], axis=1)[:, 0, :]
    sig_all = np.broadcast_to(sign[:, None], lo.shape).ravel()
    mlt_all = np.broadcast_to(mlt[None, :], lo.shape).ravel()

    def classify(todo, mid):
        return classify_at(sig_all[todo], mlt_all[todo], mid)

    lo_f, hi_f, code_hi, _ = _bisect(classify, lo.ravel(), hi.ravel(), float(tol_deg))
    boundary = (0.5 * (lo_f + hi_f)).reshape(lo.shape)
    boundary[~any_open] = 90.0
    poleward = np.where(code_hi != TOPOLOGY_CODES["unknown"], code_hi, code_first.ravel()).reshape(lo.shape)
    poleward[~any_open] = TOPOLOGY_CODES["closed"]

    cap_area = np.full(H, np.nan)
    open_flux = np.full(H, np.nan)
    if flux:
        re_km = _fieldlines.EARTH_RADIUS_KM
        for h in range(H):
            r_cap = float(r_inner) if mp is None else mp.r_iono
            nodes, weights, area = _fieldlines.cap_quadrature(boundary[h], bool(sign[h] > 0), r_cap, fr, sec,
                                                              int(n_lat), int(n_phi))
            cap_area[h] = area * re_km * re_km
            if np.isfinite(area) and mp is not None:
                nodes = np.asarray(nodes)
                fields = dipole_field(nodes, mp.moment).astype(np.asarray(nodes).dtype)
                open_flux[h] = _fieldlines.radial_flux(nodes, weights, fields, np.ones(nodes.shape[0], bool))
            elif np.isfinite(area):
                fields, ok = _field(grid, nodes, method, threads)
                open_flux[h] = _fieldlines.radial_flux(nodes, weights, fields, ok)
            bar.update(1)
    ds = xr.Dataset(
        {"boundary": (("hemisphere", "mlt"), boundary),
         "poleward_code": (("hemisphere", "mlt"), poleward.astype(np.int8)),
         "cap_area": (("hemisphere",), cap_area),
         "open_flux": (("hemisphere",), open_flux)},
        coords={"hemisphere": list(hem), "mlt": mlt},
        attrs={"frame": fr, "time": time_text(sec) or "", "r_inner": float(r_inner), "tol_deg": float(tol_deg),
               "scan_step": float(scan_step), "lat_min": float(lat_min),
               "method": "" if method is None else str(method), "lines": int(total[0]), "rounds": rounds})
    if mp is not None:
        ds.attrs["r_inner"] = mp.r
        ds.attrs["r_iono"] = mp.r_iono
    ds["boundary"].attrs.update(units="degrees", long_name="|magnetic latitude| of the open-closed boundary")
    ds["cap_area"].attrs["units"] = "km^2"
    ds["open_flux"].attrs["units"] = "Wb"
    return ds


def _field(grid, points, method, threads):
    """The grid's field at points by the given method (the grid's default when None)."""
    if method is None:
        return grid.field(points, threads=threads)
    return grid.field(points, method=method, threads=threads)


def last_closed_equator(grid, time=None, frame=None, n_mlt=24, tol_re=0.01, r_min=2.0, r_max=None, scan_step=1.0,
                        r_inner=1.0, threads=None, method=None, **trace_kwargs):
    """The last closed line in the SM equatorial plane per MLT: the distance (RE) where a seed on
    the MLT's ray in the plane z_SM = 0 stops giving a closed line, by a scan from r_min in steps of
    scan_step and bisection to tol_re.  r_max: the farthest radius tried (default: 98 % of the
    grid's nearest face).  NaN where the line at r_min is not closed; r_max where all are closed.
    -> xarray.Dataset: distance (mlt, RE), beyond_code (mlt: the topology just beyond it); attrs
    frame, time, tol_re, r_max, lines (traced)."""
    import xarray as xr
    fr = frame_of(grid, frame)
    sec = instant_seconds(time, grid)
    if r_max is None:
        lo_g, hi_g = np.asarray(grid.lo, float), np.asarray(grid.hi, float)
        r_max = 0.98 * float(min(np.abs(lo_g).min(), np.abs(hi_g).min()))
    if not (0 < r_inner < r_min < r_max and tol_re > 0 and scan_step > 0):
        raise ValueError("need 0 < r_inner < r_min < r_max, tol_re > 0 and scan_step > 0")
    n_mlt = int(n_mlt)
    mlt = np.arange(n_mlt) * (24.0 / n_mlt)
    radii = np.append(np.arange(r_min, r_max, scan_step), r_max)
    total = [0]

    def classify_at(mlts, rs):
        seeds = _fieldlines.sm_points(rs, np.zeros(rs.size), mlts, fr, sec, threads)
        code = _classify_seeds(grid, seeds, fr, sec, r_inner, threads, method, trace_kwargs)[0]
        total[0] += rs.size
        return code == TOPOLOGY_CODES["closed"], code

    R, M = np.meshgrid(radii, mlt, indexing="ij")
    closed = classify_at(M.ravel(), R.ravel())[0].reshape(R.shape)
    first = np.argmax(~closed, axis=0)
    any_open = (~closed).any(axis=0)
    ok = any_open & (first > 0)
    lo = np.where(ok, radii[np.maximum(first - 1, 0)], np.nan)
    hi = np.where(ok, radii[first], np.nan)
    lo_f, hi_f, code_hi, _ = _bisect(lambda todo, mid: classify_at(mlt[todo], mid), lo, hi, float(tol_re))
    dist = 0.5 * (lo_f + hi_f)
    dist[~any_open] = r_max
    ds = xr.Dataset({"distance": (("mlt",), dist), "beyond_code": (("mlt",), code_hi)},
                    coords={"mlt": mlt},
                    attrs={"frame": fr, "time": time_text(sec) or "", "tol_re": float(tol_re),
                           "r_max": float(r_max), "lines": int(total[0])})
    ds["distance"].attrs["units"] = "RE"
    return ds
