"""The batch's tasks: the work of one task, run in a worker process (or in any plain process:
nothing here depends on Dask).

    process_grid(grid_path, out_path, seeds=None)      read a grid, sweep it (or trace seeds), write
                                                      its line file
    trace_chunk(grid_path, seeds, part_path)          one chunk of a large seed set, on a grid read
                                                      once per worker
    join_chunks(part_paths, out_path, chunk_results)  the chunks' files, in seed order, as one file
    process_topology(grid_path, out_path, options)    a grid's footpoint map and open-closed
                                                      boundary, as one NetCDF file

Every file is written whole or not at all, through the package's one writer (a temporary name of
its own beside the target, renamed when complete): a task that fails or is killed leaves at most a
temporary file, which the batch removes when it ends.  Chunks' files go into a private folder
`.partial/` of the output folder, removed when the batch ends.
"""
import os
import resource
import shutil
import threading
import time
import warnings

import numpy as np

from .. import topology
from .._files import file_sha256, write_atomic
from .._vocabulary import STOP_REASONS
from ..readers import load
from ..lines import program_seeds
from ..tracing import Grid, GridReadWarning, sweep, trace

PARTIAL_DIR = ".partial"


def grid_key(path):
    """Identity of a grid file's content by its metadata: (absolute path, size, mtime_ns)."""
    st = os.stat(path)
    return (os.path.abspath(path), st.st_size, st.st_mtime_ns)


# --- grids kept by the worker process ------------------------------------------------------------
# A worker that traces several chunks of seeds on one grid reads the grid once.  Only the latest
# grid is kept: grids are large and a worker moves on from one grid to the next.
_cache_lock = threading.Lock()
_cache = {}


def read_grid(path, threads=1):
    """The grid of a file and the texts of the reader's warnings (GridReadWarning: a record that
    cannot be read, a file that ends early), which the batch records instead of letting them go
    to a worker's standard error."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", GridReadWarning)
        grid = Grid.read(path, threads=threads)
    texts = [str(w.message) for w in caught if issubclass(w.category, GridReadWarning)]
    for w in caught:
        if not issubclass(w.category, GridReadWarning):
            warnings.warn_explicit(w.message, w.category, w.filename, w.lineno)
    return grid, texts


def cached_grid(path, threads=1):
    """The grid of a file, read once per worker: (grid, read seconds, warning texts)."""
    key = grid_key(path)
    with _cache_lock:
        got = _cache.get(key)
        if got is not None:
            return got[0], 0.0, got[1]
        t0 = time.perf_counter()
        grid, texts = read_grid(key[0], threads)
        _cache.clear()
        _cache[key] = (grid, texts)
        return grid, time.perf_counter() - t0, texts


def _stops_counted(lines):
    codes, counts = np.unique(np.asarray(lines.stops).ravel(), return_counts=True)
    return {STOP_REASONS[int(c)]: int(n) for c, n in zip(codes, counts)}


def _lines_stats(lines):
    return {"lines": len(lines), "points": int(lines.points.shape[0]),
            "stops": _stops_counted(lines)}


def _cpu_seconds():
    """CPU time of this process (all its threads) and of its finished child processes."""
    ru = resource.getrusage(resource.RUSAGE_CHILDREN)
    return time.process_time() + ru.ru_utime + ru.ru_stime


def complete(tmp, out_path):
    """The temporary file of out_path is complete and about to be put in place: its sha256."""
    return file_sha256(tmp)


def write_output(out_path, write):
    """Writes out_path whole or not at all: write(tmp) makes the file; returns its sha256."""
    def make(tmp):
        write(tmp)
        return complete(tmp, out_path)
    return write_atomic(out_path, make)


def write_lines_file(path, lines, threads=1):
    """Writes lines as the program's line file at path, as the program writes it (a value too
    wide for its field in asterisks); returns its sha256."""
    return write_output(path, lambda tmp: lines.write(tmp, threads=threads, policy="program"))


def _trace_lines(grid, seeds, threads, options=None):
    """The lines of `seeds` (the program's seeds when None) in the program's file, with the
    tracer of `options` (method, background; default: the program's, and without seeds the
    program's sweep).  Each line depends on its seed only (the classic tracer starts each seed
    with a fresh step factor), so seeds can be cut into chunks freely."""
    o = dict(options or {})
    method = o.get("method", "classic")
    if method != "classic":
        # Set each time: a worker keeps its grid from one task to the next.
        grid.set_background(o.get("background"))
    if seeds is None:
        if method == "classic":
            return sweep(grid, threads=threads)
        seeds = program_seeds()
    return trace(grid, seeds, threads=threads, carry_step=False, method=method, warn=False)


def process_grid(grid_path, out_path, seeds=None, threads=1, options=None):
    """Reads the grid, sweeps it with the program's start points (or traces `seeds`, an (S, 3)
    float32 array), writes the output file at out_path in the program's format.  options: the
    tracer (method, background) when not the program's.

    Returns dict(lines, points, stops={reason: half-lines}, read_seconds, trace_seconds,
    cpu_seconds, sha256, warnings=[the grid reader's warnings]).
    """
    cpu0 = _cpu_seconds()
    out_path = os.path.abspath(out_path)
    t0 = time.perf_counter()
    grid, texts = read_grid(os.path.abspath(grid_path), threads)
    t1 = time.perf_counter()
    lines = _trace_lines(grid, seeds, threads, options)
    digest = write_lines_file(out_path, lines, threads)
    t2 = time.perf_counter()
    result = dict(_lines_stats(lines), read_seconds=t1 - t0, trace_seconds=t2 - t1, warnings=texts)
    result["sha256"] = digest
    result["cpu_seconds"] = _cpu_seconds() - cpu0
    return result


def trace_chunk(grid_path, seeds, part_path, threads=1, options=None):
    """Traces one chunk of a seed set on a grid kept by this worker; writes the chunk's blocks to
    part_path (whole or not at all)."""
    cpu0 = _cpu_seconds()
    grid, read_seconds, texts = cached_grid(grid_path, threads)
    t0 = time.perf_counter()
    lines = _trace_lines(grid, seeds, threads, options)
    write_lines_file(part_path, lines, threads)
    return dict(_lines_stats(lines), read_seconds=read_seconds,
                trace_seconds=time.perf_counter() - t0, cpu_seconds=_cpu_seconds() - cpu0, warnings=texts)


def join_chunks(part_paths, out_path, chunk_results):
    """Joins the chunks' files, in seed order, into the output file (whole or not at all).  The
    file has no header, so the joined file is the file of all lines written at once."""
    def write(tmp):
        with open(tmp, "wb") as dst:
            for p in part_paths:
                with open(p, "rb") as src:
                    shutil.copyfileobj(src, dst, 1 << 22)

    digest = write_output(os.path.abspath(out_path), write)
    stops = {}
    for r in chunk_results:
        for k, v in r["stops"].items():
            stops[k] = stops.get(k, 0) + v
    result = {"lines": sum(r["lines"] for r in chunk_results),
              "points": sum(r["points"] for r in chunk_results), "stops": stops,
              "read_seconds": sum(r["read_seconds"] for r in chunk_results),
              "trace_seconds": sum(r["trace_seconds"] for r in chunk_results),
              "cpu_seconds": sum(r["cpu_seconds"] for r in chunk_results),
              "warnings": list(dict.fromkeys(w for r in chunk_results for w in r.get("warnings", []))),
              "sha256": digest}
    for p in part_paths:
        os.unlink(p)
    return result


# --- topology maps ---------------------------------------------------------------------------------
def process_topology(grid_path, out_path, options, threads=1):
    """Reads the grid, makes its footpoint map and open-closed boundary (fieldlines.topology with
    `options`: time, frame, method, background, mlat, mlt_step, n_mlt, tol_deg), writes both into
    one NetCDF file at out_path (whole or not at all).

    Returns dict(lines, points, stops, read_seconds, trace_seconds, cpu_seconds, sha256, topology)
    with topology = dict(map, boundary {hemisphere: [deg per MLT]}, cap_area_km2, open_flux_wb,
    time, frame, method)."""
    cpu0 = _cpu_seconds()
    out_path = os.path.abspath(out_path)
    o = dict(options or {})
    t0 = time.perf_counter()
    grid = load(os.path.abspath(grid_path))
    if o.get("frame"):
        grid.frame = o["frame"]
    if o.get("time") and grid.time is None:
        grid.time = topology.instant(o["time"])
    if grid.frame != "sm" and grid.time is None:
        raise ValueError(f"{grid_path}: the grid is in {grid.frame} and carries no instant: give the batch's "
                         f"topology time (--time) or frame sm (--frame sm)")
    if o.get("background"):
        grid.set_background(o["background"])
    t1 = time.perf_counter()
    kw = {"method": o["method"]} if o.get("method") else {}
    fmap = topology.footpoint_map(grid, mlat=tuple(o.get("mlat", (50.0, 90.0, 1.0))),
                                  mlt_step=float(o.get("mlt_step", 0.25)), threads=threads, **kw)
    bnd = topology.open_closed_boundary(grid, n_mlt=int(o.get("n_mlt", 96)),
                                        tol_deg=float(o.get("tol_deg", 0.01)),
                                        lat_min=float(fmap["lat"].values[0]), threads=threads, **kw)
    import xarray as xr
    ds = xr.merge([fmap, bnd.rename({"mlt": "mlt_boundary"})], combine_attrs="override")
    for k in ("lines", "rounds", "tol_deg", "scan_step", "lat_min"):
        ds.attrs["boundary_" + k] = bnd.attrs[k]
    digest = write_output(out_path, ds.to_netcdf)
    t2 = time.perf_counter()
    hems = [str(h) for h in bnd["hemisphere"].values]

    def per_hem(values):
        return {h: (None if not np.isfinite(v) else float(v)) for h, v in zip(hems, values)}

    result = {"lines": int(fmap.attrs["seeds"]) + int(bnd.attrs["lines"]), "points": int(fmap.attrs["points"]),
              "stops": {}, "read_seconds": t1 - t0, "trace_seconds": t2 - t1,
              "topology": {"map": os.path.basename(out_path),
                           "boundary": {h: [round(float(v), 4) for v in bnd["boundary"].sel(hemisphere=h).values]
                                        for h in hems},
                           "cap_area_km2": per_hem(bnd["cap_area"].values),
                           "open_flux_wb": per_hem(bnd["open_flux"].values),
                           "time": fmap.attrs["time"], "frame": fmap.attrs["frame"],
                           "method": fmap.attrs["method"]}}
    result["sha256"] = digest
    result["cpu_seconds"] = _cpu_seconds() - cpu0
    return result
