"""A batch run: its arguments checked, its output folder locked, the grids already done skipped,
the rest given to the cluster and recorded in the manifest as they arrive.

    batch(grids, out_dir, client=None, seeds=None, ...) -> BatchResult
    load_seeds(seeds) -> (S, 3) float32 array or None
    topology_options(topology) -> dict or None
    line_options(method, background) -> dict or None
"""
import fcntl
import json
import math
import os
import shutil
import time

from .._files import remove_leftovers
from .._vocabulary import BACKGROUNDS, METHODS, frame_of, instant_seconds
from ..topology import check_boundary_options, check_map_options
from . import cluster
from .manifest import LOCK, MANIFEST, BatchResult, missing_grid_entry, read_manifest, seeds_digest, still_done
from .naming import output_names, topology_output_name
from .picture import OPEN_FLUX_PICTURE, open_flux_picture
from .tasks import PARTIAL_DIR

TOPOLOGY_KEYS = ("time", "frame", "method", "background", "mlat", "mlt_step", "n_mlt", "tol_deg")


def load_seeds(seeds):
    """The seeds of a batch: an (S, 3) array of real numbers or the path of a .npy file of one, as
    finite float32 (None stays None).  TypeError or ValueError naming the fault."""
    if seeds is None:
        return None
    import numpy as np
    if isinstance(seeds, (str, os.PathLike)):
        seeds = np.load(seeds, allow_pickle=False)
    seeds = np.asarray(seeds)
    if seeds.dtype.kind not in "fiu":
        raise TypeError(f"seeds must be an (S, 3) array of real numbers, not of dtype {seeds.dtype}")
    with np.errstate(over="ignore"):
        seeds = np.ascontiguousarray(seeds, dtype=np.float32)
    if seeds.ndim != 2 or seeds.shape[1] != 3:
        raise ValueError(f"seeds must be an (S, 3) array, not {seeds.shape}")
    bad = ~np.isfinite(seeds).all(axis=1)
    if bad.any():
        raise ValueError(f"seeds must be finite (in 32-bit floats); seed {int(np.flatnonzero(bad)[0])} is not")
    return seeds


def _whole(value, name, lo, hi=None, none_ok=False):
    """A whole number argument of the batch, checked before any cluster starts."""
    if value is None and none_ok:
        return None
    if isinstance(value, bool) or not hasattr(value, "__index__"):
        raise TypeError(f"{name} must be a whole number, not {type(value).__name__}")
    value = value.__index__()
    if value < lo or (hi is not None and value > hi):
        raise ValueError(f"{name} must be from {lo}" + (f" to {hi}" if hi is not None else " up") +
                         f", got {value}")
    return value


def topology_options(topology):
    """The topology options as a plain dict (JSON: compared with a manifest's), None when off."""
    if topology is None or topology is False:
        return None
    opts = {} if topology is True else dict(topology)
    bad = sorted(set(opts) - set(TOPOLOGY_KEYS))
    if bad:
        raise ValueError(f"unknown topology options: {', '.join(bad)} (known: {', '.join(TOPOLOGY_KEYS)})")
    out = {k: opts[k] for k in TOPOLOGY_KEYS if opts.get(k) is not None}
    if "mlat" in out:
        out["mlat"] = [float(v) for v in out["mlat"]]
    if "time" in out:
        out["time"] = str(out["time"])
    # The options checked here, before any grid is read or any cluster started.
    mlat = out.get("mlat", (50.0, 90.0, 1.0))
    check_map_options(mlat, out.get("mlt_step", 0.25))
    check_boundary_options(out.get("n_mlt", 96), out.get("tol_deg", 0.01), lat_min=float(mlat[0]))
    if "time" in out:
        instant_seconds(out["time"])
    if "frame" in out:
        frame_of(None, out["frame"])
    if out.get("method", METHODS[0]) not in METHODS:
        raise ValueError(f"method must be one of {', '.join(METHODS)}, not {out['method']!r}")
    return json.loads(json.dumps(out))


def line_options(method=None, background=None):
    """The tracer of a line batch as a plain dict (recorded in the manifest), None for the
    program's (classic, the default: the program's files byte for byte)."""
    if method is None and background is None:
        return None
    if method is None:
        raise ValueError("background goes with method cubic or linear")
    if method not in METHODS:
        raise ValueError(f"method must be one of {', '.join(METHODS)}, not {method!r}")
    if background is not None and method == "classic":
        raise ValueError("background goes with the accurate methods (cubic, linear), not classic")
    if background is not None and background not in BACKGROUNDS:
        raise ValueError(f"background must be one of {', '.join(BACKGROUNDS)}, not {background!r}")
    if method == "classic":
        return None
    return {k: v for k, v in (("method", method), ("background", background)) if v is not None}


def batch(grids, out_dir, client=None, seeds=None, workers=None, threads_per_worker=1, retries=2,
          progress=None, chunk_seeds=4096, timeout=None, topology=None, method=None, background=None):
    """Traces every grid of `grids` on a Dask cluster into out_dir; returns a BatchResult.

    client: a distributed.Client of a running cluster whose workers see the same files; None
        starts a LocalCluster of `workers` processes (all cores by default) and closes it after.
    seeds: an (S, 3) array or the path of a .npy file: trace these seeds (each with a fresh step
        factor) instead of the program's sweep; more than `chunk_seeds` seeds are cut into chunks.
    threads_per_worker: threads of the field-line core in each task (each worker runs one task
        at a time).
    retries: a failing task is tried again up to this many times, also when its worker process
        dies (on a LocalCluster; a running cluster keeps its scheduler's allowed-failures).
    progress: show the grids done on standard error when the batch takes more than a couple of
        seconds (None: when standard error is a terminal; False: never).
    timeout: seconds for the whole batch; grids not finished by then are failed.
    topology: True or a dict of options (time, frame, method, background, mlat, mlt_step, n_mlt,
        tol_deg): each grid gives its footpoint map and boundary (TOPO_<name>.nc) instead of its
        lines; the manifest holds the boundary, cap area and open flux; open_flux.png the flux
        against the grid order.  Not together with seeds.
    method, background: the tracer of the lines: None or "classic" (the default) the program's,
        the program's files byte for byte; "cubic" or "linear" the accurate tracer from the same
        seeds (the program's, or `seeds`), written in the same format and naming, with the
        background dipole given ("fit", "library") or none.  Not together with topology (whose
        options hold its own).
    """
    t_start = time.perf_counter()
    # Every argument is checked before anything is written or started.
    threads_per_worker = _whole(threads_per_worker, "threads_per_worker", 1, 256)
    workers = _whole(workers, "workers", 1, none_ok=True)
    retries = _whole(retries, "retries", 0)
    chunk_seeds = _whole(chunk_seeds, "chunk_seeds", 1)
    if timeout is not None:
        if isinstance(timeout, bool) or not isinstance(timeout, (int, float)) or not timeout > 0 \
                or not math.isfinite(timeout):
            raise ValueError(f"timeout must be a number of seconds above 0, got {timeout!r}")
    topo = topology_options(topology)
    if topo is not None and seeds is not None:
        raise ValueError("topology maps have their own seeds: give either seeds or topology")
    lines = line_options(method, background)
    if topo is not None and (method is not None or background is not None):
        raise ValueError("topology maps take their method and background among the topology options")
    seeds = load_seeds(seeds)
    out_dir = os.path.abspath(out_dir)
    os.makedirs(out_dir, exist_ok=True)
    seeds_sha = seeds_digest(seeds)
    grid_paths = list(dict.fromkeys(os.path.abspath(g) for g in grids))
    names = output_names(grid_paths)
    if topo is not None:
        names = {g: topology_output_name(n) for g, n in names.items()}

    lock = open(os.path.join(out_dir, LOCK), "a")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        lock.close()
        raise RuntimeError(f"another batch is writing into {out_dir}") from None
    result = BatchResult(out_dir)
    manifest_path = os.path.join(out_dir, MANIFEST)
    partial = os.path.join(out_dir, PARTIAL_DIR)
    own_cluster = None
    futures = {}

    def clean_up():
        # What killed writers (of this batch or of one killed before it) left: the folder of
        # chunks and the temporary files of the outputs.  The lock keeps other batches out.
        shutil.rmtree(partial, ignore_errors=True)
        for name in names.values():
            remove_leftovers(os.path.join(out_dir, name))

    try:
        clean_up()
        earlier = read_manifest(manifest_path)
        with open(manifest_path, "a", encoding="utf-8") as manifest:

            def record(entry):
                result.entries.append(entry)
                manifest.write(json.dumps(entry) + "\n")
                manifest.flush()

            todo = []
            for g in grid_paths:
                try:
                    st = os.stat(g)
                except OSError as e:
                    record(missing_grid_entry(g, f"{type(e).__name__}: {e.strerror}", names[g], seeds_sha))
                    continue
                if still_done(earlier.get(g), st, names[g], seeds_sha, out_dir, topo, lines):
                    result.skipped.append(g)
                else:
                    todo.append((g, st))

            if todo:
                if client is None:
                    client, own_cluster = cluster.local_cluster(workers, threads_per_worker, retries)
                futures = cluster.submit(client, todo, names, out_dir, seeds, threads_per_worker,
                                         retries, chunk_seeds, topo, lines)
                cluster.collect(futures, record, progress, timeout, seeds_sha, names, topo, lines)
        if topo is not None:
            latest = read_manifest(manifest_path)
            open_flux_picture([latest.get(g) for g in grid_paths], os.path.join(out_dir, OPEN_FLUX_PICTURE))
    finally:
        for fut in futures:
            fut.cancel()
        if own_cluster is not None:
            client.close()
            own_cluster.close()
        clean_up()
        lock.close()
    result.seconds = time.perf_counter() - t_start
    return result
