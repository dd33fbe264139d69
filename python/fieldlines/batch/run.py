"""Batch tracing of many grids (and large seed sets) on a Dask distributed cluster.

    fieldlines.batch(grids, out_dir, client=None, seeds=None, workers=None, threads_per_worker=1,
                     retries=2, progress=None, chunk_seeds=4096, timeout=None,
                     topology=None) -> BatchResult

One task per grid reads the grid, sweeps it with the program's start points (or traces `seeds`)
and writes the output file into out_dir in the program's format, named as the program names it.
A seed set larger than `chunk_seeds` is cut into chunks traced by several workers, each reading
the grid once; the chunks are joined in seed order into the grid's one output file.

With topology (True or a dict of options: time, frame, method, background, mlat, mlt_step, n_mlt,
tol_deg) each grid's task makes its footpoint map and open-closed boundary instead of its lines:
out_dir/TOPO_<name>.nc (NetCDF) and, in the manifest, the boundary, polar cap area and open flux
per hemisphere; out_dir/open_flux.png draws the open flux against the grid order.

out_dir/manifest.jsonl gets one JSON line per grid as its result arrives.  A grid whose file the
reader warned about (a record that cannot be read, a file that ends early: the lines are traced on
what was read, as the program does) is recorded with status "done_with_warnings" and the warning
texts under "warnings"; the summary counts such grids and the command's exit status is 2 when
there are some and no grid failed.  Running again on the same out_dir skips only the grids done
cleanly ("done") whose grid file and output file are unchanged: grids done with warnings, and
failed ones, are traced again by every run.
"""
import fcntl
import hashlib
import json
import logging
import math
import os
import shutil
import sys
import time
import uuid
import warnings
from dataclasses import dataclass, field

from . import _engine

MANIFEST = "manifest.jsonl"
LOCK = ".lock"
DONE = "done"
DONE_WITH_WARNINGS = "done_with_warnings"
FAILED = "failed"


# --- output names --------------------------------------------------------------------------------
def program_output_name(name):
    """The program's output file name for a grid file name: "FL_" + character 6 + "XZ" +
    characters 10 on (the program's own naming)."""
    from . import _fieldlines
    return _fieldlines.output_name(name)


def follows_program_naming(name):
    """Whether a grid file name has the program's layout grid_?xyz_..., whose dropped characters
    (grid_ and xyz) carry no information."""
    return len(name) > 10 and name.startswith("grid_") and name[6:9] == "xyz"


def output_names(grid_paths):
    """The output file name of each grid (absolute path -> name), all different.

    A grid named in the program's layout gets the program's name; another grid, or one whose
    program name another grid of the batch would also get, gets "FL_" + its own file name; grids
    that would still share a name get a tag made from their absolute path.  A grid's name depends
    only on its path and on which other grids share it, never on their order."""
    paths = [os.path.abspath(p) for p in grid_paths]

    def group(names):
        by = {}
        for p, n in names.items():
            by.setdefault(n, []).append(p)
        return by

    names = {p: program_output_name(os.path.basename(p)) if follows_program_naming(
        os.path.basename(p)) else None for p in paths}
    for n, ps in group({p: n for p, n in names.items() if n is not None}).items():
        if len(ps) > 1:
            for p in ps:
                names[p] = None
    for p in paths:
        if names[p] is None:
            names[p] = "FL_" + os.path.basename(p)
    for n, ps in group(names).items():
        if len(ps) > 1:
            stem, ext = os.path.splitext(n)
            for p in ps:
                names[p] = f"{stem}-{hashlib.sha256(p.encode()).hexdigest()[:8]}{ext}"
    if len(set(names.values())) != len(names):
        raise ValueError("grids would share an output file name")
    return names


# --- manifest ------------------------------------------------------------------------------------
def read_manifest(path):
    """The latest entry of each grid path in a manifest (a line cut by a crash is ignored)."""
    latest = {}
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                try:
                    entry = json.loads(line)
                except ValueError:
                    continue
                if isinstance(entry, dict) and "grid" in entry:
                    latest[entry["grid"]] = entry
    except FileNotFoundError:
        pass
    return latest


def _seeds_digest(seeds):
    if seeds is None:
        return None
    return hashlib.sha256(repr(seeds.shape).encode() + seeds.tobytes()).hexdigest()


def _still_done(entry, st, name, seeds_sha, out_dir, topology=None):
    if not (entry and entry.get("status") == DONE and entry.get("size") == st.st_size
            and entry.get("mtime_ns") == st.st_mtime_ns and entry.get("output") == name
            and entry.get("seeds_sha256") == seeds_sha
            and entry.get("topology_options") == topology):
        return False
    out = os.path.join(out_dir, name)
    try:
        return _engine.file_sha256(out) == entry.get("sha256")
    except OSError:
        return False


# --- tasks (run in the workers) ------------------------------------------------------------------
def _worker_address():
    try:
        from distributed import get_worker
        return get_worker().address
    except (ImportError, ValueError):
        return None


def _grid_task(grid_path, out_path, seeds, threads):
    result = _engine.process_grid(grid_path, out_path, seeds=seeds, threads=threads)
    result["worker"] = _worker_address()
    return result


def _topology_task(grid_path, out_path, options, threads):
    result = _engine.process_topology(grid_path, out_path, options, threads=threads)
    result["worker"] = _worker_address()
    return result


def _chunk_task(grid_path, seeds, part_path, threads):
    result = _engine.trace_chunk(grid_path, seeds, part_path, threads=threads)
    result["worker"] = _worker_address()
    return result


def _join_task(part_paths, out_path, *chunk_results):
    result = _engine.join_chunks(part_paths, out_path, chunk_results)
    result["worker"] = _worker_address()
    result["chunk_workers"] = sorted({r["worker"] for r in chunk_results if r["worker"]})
    return result


# --- the batch -----------------------------------------------------------------------------------
@dataclass
class BatchResult:
    out_dir: str
    entries: list = field(default_factory=list)   # manifest entries written by this run
    skipped: list = field(default_factory=list)   # grids already done by an earlier run
    seconds: float = 0.0

    @property
    def done(self):
        """Entries of grids traced, with or without the reader's warnings."""
        return [e for e in self.entries if e["status"] in (DONE, DONE_WITH_WARNINGS)]

    @property
    def with_warnings(self):
        return [e for e in self.entries if e["status"] == DONE_WITH_WARNINGS]

    @property
    def failed(self):
        return [e for e in self.entries if e["status"] == FAILED]

    @property
    def ok(self):
        return not self.failed

    @property
    def clean(self):
        """No grid failed and none was read with warnings."""
        return not self.failed and not self.with_warnings

    @property
    def exit_status(self):
        """The command's exit status: 1 when a grid failed, 2 when grids were done with the
        reader's warnings (and none failed), 0 when every grid is done cleanly."""
        return 1 if self.failed else 2 if self.with_warnings else 0

    def summary(self):
        n = len(self.entries) + len(self.skipped)
        warned = (f"{len(self.with_warnings)} of them with the grid reader's warnings, "
                  if self.with_warnings else "")
        text = (f"{n} grids: {len(self.done) + len(self.skipped)} done "
                f"({len(self.skipped)} already), {warned}{len(self.failed)} failed, "
                f"{self.seconds:.1f} s; manifest {os.path.join(self.out_dir, MANIFEST)}")
        if self.with_warnings:
            e = self.with_warnings[0]
            text += f"; first warning: {e['grid']}: {e['warnings'][0]}"
        if self.failed:
            e = self.failed[0]
            text += f"; first failure: {e['grid']}: {e['error']}"
        return text


def _load_seeds(seeds):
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


def max_local_workers():
    """The most worker processes a batch starts on this machine: one per core."""
    return max(1, os.cpu_count() or 1)


def _error_text(exc):
    from distributed.scheduler import KilledWorker
    if isinstance(exc, KilledWorker):
        return f"worker processes died while tracing it (KilledWorker: {exc})"
    text = str(exc).strip().splitlines()
    return f"{type(exc).__name__}: {text[-1] if text else ''}".rstrip(": ")


def batch(grids, out_dir, client=None, seeds=None, workers=None, threads_per_worker=1, retries=2,
          progress=None, chunk_seeds=4096, timeout=None, topology=None):
    """Traces every grid of `grids` on a Dask cluster into out_dir; returns a BatchResult.

    client: a distributed.Client of a running cluster whose workers see the same files; None
        starts a LocalCluster of `workers` processes (all cores by default) and closes it after.
    seeds: an (S, 3) array or the path of a .npy file: trace these seeds (each with a fresh step
        factor) instead of the program's sweep; more than `chunk_seeds` seeds are cut into chunks.
    threads_per_worker: threads of the field-line core in each task (each worker runs one task
        at a time).
    retries: a failing task is tried again up to this many times, also when its worker process
        dies (on a LocalCluster; a running cluster keeps its scheduler's allowed-failures).
    progress: show a progress bar on standard error (None: when standard error is a terminal).
    timeout: seconds for the whole batch; grids not finished by then are failed.
    topology: True or a dict of options (time, frame, method, background, mlat, mlt_step, n_mlt,
        tol_deg): each grid gives its footpoint map and boundary (TOPO_<name>.nc) instead of its
        lines; the manifest holds the boundary, cap area and open flux; open_flux.png the flux
        against the grid order.  Not together with seeds.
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
    topo = _topology_options(topology)
    if topo is not None and seeds is not None:
        raise ValueError("topology maps have their own seeds: give either seeds or topology")
    seeds = _load_seeds(seeds)
    out_dir = os.path.abspath(out_dir)
    os.makedirs(out_dir, exist_ok=True)
    seeds_sha = _seeds_digest(seeds)
    grid_paths = list(dict.fromkeys(os.path.abspath(g) for g in grids))
    names = output_names(grid_paths)
    if topo is not None:
        names = {g: _engine.topology_output_name(n) for g, n in names.items()}

    lock = open(os.path.join(out_dir, LOCK), "a")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        lock.close()
        raise RuntimeError(f"another batch is writing into {out_dir}") from None
    result = BatchResult(out_dir)
    manifest_path = os.path.join(out_dir, MANIFEST)
    partial = os.path.join(out_dir, _engine.PARTIAL_DIR)
    own_cluster = None
    futures = {}
    try:
        shutil.rmtree(partial, ignore_errors=True)     # left by a batch that was killed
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
                    record({"grid": g, "size": None, "mtime_ns": None, "status": FAILED,
                            "error": f"{type(e).__name__}: {e.strerror}", "output": names[g],
                            "seeds_sha256": seeds_sha})
                    continue
                if _still_done(earlier.get(g), st, names[g], seeds_sha, out_dir, topo):
                    result.skipped.append(g)
                else:
                    todo.append((g, st))

            if todo:
                if client is None:
                    client, own_cluster = local_cluster(workers, threads_per_worker, retries)
                futures = _submit(client, todo, names, out_dir, seeds, threads_per_worker,
                                  retries, chunk_seeds, topo)
                _collect(futures, record, progress, timeout, seeds_sha, names, topo)
        if topo is not None:
            latest = read_manifest(manifest_path)
            open_flux_picture([latest.get(g) for g in grid_paths], os.path.join(out_dir, OPEN_FLUX_PICTURE))
    finally:
        for fut in futures:
            fut.cancel()
        if own_cluster is not None:
            client.close()
            own_cluster.close()
        shutil.rmtree(partial, ignore_errors=True)
        lock.close()
    result.seconds = time.perf_counter() - t_start
    return result


# A batch's own cluster runs nothing but long tasks: Dask's per-worker statistical profiler (a
# stack sample every 10 ms), its event-loop health tick every 20 ms, its system monitor every
# 0.5 s and its memory monitor and work stealing every 0.1 s are turned down.  On 2 cores they
# took about 7 % of the machine (0.75 s of processor time in 5 s of tasks that only slept,
# against 0.16 s with these settings), time taken from the tracing.
QUIET_CLUSTER = {
    "distributed.worker.profile.enabled": False,
    "distributed.admin.tick.interval": "1s",
    "distributed.admin.system-monitor.interval": "2s",
    "distributed.worker.memory.monitor-interval": "1s",
    "distributed.scheduler.work-stealing-interval": "1s",
}


def local_cluster(workers=None, threads_per_worker=1, retries=2):
    """Starts a LocalCluster of `workers` worker processes (all cores divided by
    threads_per_worker by default) as the batch starts its own; returns (client, cluster).

    Everything listens on this machine only, on free ports, with no dashboard; a task whose
    worker dies is given to another worker up to `retries` times.  More workers than the machine
    has cores (max_local_workers()) are not started: the count is capped, with a RuntimeWarning
    that says so."""
    import dask
    from distributed import Client, LocalCluster
    if workers is None:
        workers = max(1, (os.cpu_count() or 1) // max(1, threads_per_worker))
    if workers > max_local_workers():
        warnings.warn(f"{workers} workers asked on a machine of {max_local_workers()} cores: "
                      f"{max_local_workers()} started", RuntimeWarning, stacklevel=2)
        workers = max_local_workers()
    with dask.config.set({**QUIET_CLUSTER, "distributed.scheduler.allowed-failures": retries}):
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address=None,
                               scheduler_kwargs={"dashboard_address": "127.0.0.1:0"},
                               silence_logs=logging.CRITICAL)
    try:
        client = Client(cluster, timeout=60)
    except BaseException:
        cluster.close()
        raise
    return client, cluster


def _submit(client, todo, names, out_dir, seeds, threads, retries, chunk_seeds, topology=None):
    """Submits the tasks of every grid; returns {future of the grid's result: (grid, stat)}."""
    futures = {}
    for g, st in todo:
        out = os.path.join(out_dir, names[g])
        if topology is not None:
            fut = client.submit(_topology_task, g, out, topology, threads, retries=retries, pure=False,
                                key=f"fieldlines-{names[g]}-{uuid.uuid4().hex}")
        elif seeds is None or len(seeds) <= chunk_seeds:
            fut = client.submit(_grid_task, g, out, seeds, threads, retries=retries, pure=False,
                                key=f"fieldlines-{names[g]}-{uuid.uuid4().hex}")
        else:
            parts_dir = os.path.join(out_dir, _engine.PARTIAL_DIR, names[g] + ".parts")
            os.makedirs(parts_dir, exist_ok=True)
            n = math.ceil(len(seeds) / chunk_seeds)
            bounds = [len(seeds) * i // n for i in range(n + 1)]
            parts, chunk_futs = [], []
            for i in range(n):
                part = os.path.join(parts_dir, f"{i:06d}")
                parts.append(part)
                chunk_futs.append(client.submit(
                    _chunk_task, g, seeds[bounds[i]:bounds[i + 1]], part, threads,
                    retries=retries, pure=False,
                    key=f"fieldlines-{names[g]}-chunk{i}-{uuid.uuid4().hex}"))
            fut = client.submit(_join_task, parts, out, *chunk_futs, retries=retries, pure=False,
                                key=f"fieldlines-{names[g]}-join-{uuid.uuid4().hex}")
        futures[fut] = (g, st)
    return futures


def _collect(futures, record, progress, timeout, seeds_sha, names, topology=None):
    """Writes a manifest entry for each grid as its result arrives."""
    from distributed import wait
    if progress is None:
        progress = sys.stderr.isatty()
    from tqdm import tqdm
    bar = tqdm(total=len(futures), unit="grid", disable=not progress, file=sys.stderr,
               desc="batch", dynamic_ncols=True)
    deadline = None if timeout is None else time.monotonic() + timeout
    pending = set(futures)
    nfailed = 0
    try:
        while pending:
            left = None if deadline is None else deadline - time.monotonic()
            try:
                if left is not None and left <= 0:
                    raise TimeoutError
                done, pending = wait(list(pending), timeout=left, return_when="FIRST_COMPLETED")
                pending = set(pending)
            except TimeoutError:
                for fut in pending:
                    g, st = futures[fut]
                    nfailed += 1
                    record(_entry(g, st, names[g], seeds_sha, None,
                                  f"not finished within {timeout} s", topology))
                break
            for fut in done:
                g, st = futures[fut]
                if fut.status == "finished":
                    record(_entry(g, st, names[g], seeds_sha, fut.result(), None, topology))
                else:
                    nfailed += 1
                    exc = fut.exception() if fut.status == "error" else RuntimeError(fut.status)
                    record(_entry(g, st, names[g], seeds_sha, None, _error_text(exc), topology))
                bar.set_postfix(failed=nfailed, refresh=False)
                bar.update(1)
    finally:
        bar.close()


def _entry(grid, st, name, seeds_sha, res, error, topology=None):
    entry = {"grid": grid, "size": st.st_size, "mtime_ns": st.st_mtime_ns,
             "status": FAILED if error is not None else DONE_WITH_WARNINGS if res.get("warnings") else DONE}
    if error is not None:
        entry["error"] = error
        entry["output"] = name
    else:
        entry.update(lines=res["lines"], points=res["points"], stops=res["stops"], output=name,
                     sha256=res["sha256"], read_seconds=round(res["read_seconds"], 6),
                     trace_seconds=round(res["trace_seconds"], 6),
                     cpu_seconds=round(res["cpu_seconds"], 6), worker=res["worker"])
        if "chunk_workers" in res:
            entry["chunk_workers"] = res["chunk_workers"]
        if res.get("warnings"):
            entry["warnings"] = list(res["warnings"])
        if "topology" in res:
            entry["topology"] = res["topology"]
    entry["seeds_sha256"] = seeds_sha
    if topology is not None:
        entry["topology_options"] = topology
    entry["finished"] = time.strftime("%Y-%m-%dT%H:%M:%S%z")
    return entry


# --- topology over many grids ----------------------------------------------------------------------
OPEN_FLUX_PICTURE = "open_flux.png"
_TOPOLOGY_KEYS = ("time", "frame", "method", "background", "mlat", "mlt_step", "n_mlt", "tol_deg")


def _topology_options(topology):
    """The topology options as a plain dict (JSON: compared with a manifest's), None when off."""
    if topology is None or topology is False:
        return None
    opts = {} if topology is True else dict(topology)
    bad = sorted(set(opts) - set(_TOPOLOGY_KEYS))
    if bad:
        raise ValueError(f"unknown topology options: {', '.join(bad)} (known: {', '.join(_TOPOLOGY_KEYS)})")
    out = {k: opts[k] for k in _TOPOLOGY_KEYS if opts.get(k) is not None}
    if "mlat" in out:
        out["mlat"] = [float(v) for v in out["mlat"]]
    if "time" in out:
        out["time"] = str(out["time"])
    return json.loads(json.dumps(out))


def open_flux_picture(entries, path):
    """The open flux (GWb, both hemispheres) of each grid against its place in the batch's order,
    from manifest entries (None or failed entries leave gaps); written through a temporary name."""
    import matplotlib
    matplotlib.use("Agg")
    import numpy as np
    from matplotlib.figure import Figure

    from ._files import write_atomic
    n = len(entries)
    flux = {h: np.full(n, np.nan) for h in ("north", "south")}
    for i, e in enumerate(entries):
        t = (e or {}).get("topology") if (e or {}).get("status") in (DONE, DONE_WITH_WARNINGS) else None
        for h in flux:
            v = (t or {}).get("open_flux_wb", {}).get(h)
            if v is not None:
                flux[h][i] = abs(v) / 1e9
    fig = Figure(figsize=(8, 4.5), dpi=100)
    ax = fig.add_subplot(1, 1, 1)
    x = np.arange(n)
    for h, colour in (("north", "#d62728"), ("south", "#1f77b4")):
        ax.plot(x, flux[h], marker="o", color=colour, label=f"{h} |open flux|")
    ax.set_xlabel("grid (order of the batch)")
    ax.set_ylabel("open magnetic flux (GWb)")
    ax.set_title("Open flux through the inner sphere per grid")
    ax.grid(True, alpha=0.4)
    ax.legend()
    write_atomic(path, lambda tmp: fig.savefig(tmp, format="png"))
