"""The batch on a Dask distributed cluster: a LocalCluster of its own, the tasks submitted for each
grid (one task, or chunks of a seed set and their join), and their results collected as they
arrive.

    local_cluster(workers=None, threads_per_worker=1, retries=2) -> (client, cluster)
    max_local_workers()
    submit(client, todo, names, out_dir, seeds, threads, retries, chunk_seeds, topology=None, lines=None)
    collect(futures, record, progress, timeout, seeds_sha, names, topology=None, lines=None)
"""
import logging
import math
import os
import time
import uuid
import warnings

from .._progress import bar as progress_bar
from . import tasks
from .manifest import entry


def max_local_workers():
    """The most worker processes a batch starts on this machine: one per core."""
    return max(1, os.cpu_count() or 1)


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


# --- what the workers run: a task and the worker that ran it --------------------------------------
def _worker_address():
    try:
        from distributed import get_worker
        return get_worker().address
    except (ImportError, ValueError):
        return None


def _grid_task(grid_path, out_path, seeds, threads, lines):
    result = tasks.process_grid(grid_path, out_path, seeds=seeds, threads=threads, options=lines)
    result["worker"] = _worker_address()
    return result


def _topology_task(grid_path, out_path, options, threads):
    result = tasks.process_topology(grid_path, out_path, options, threads=threads)
    result["worker"] = _worker_address()
    return result


def _chunk_task(grid_path, seeds, part_path, threads, lines):
    result = tasks.trace_chunk(grid_path, seeds, part_path, threads=threads, options=lines)
    result["worker"] = _worker_address()
    return result


def _join_task(part_paths, out_path, *chunk_results):
    result = tasks.join_chunks(part_paths, out_path, chunk_results)
    result["worker"] = _worker_address()
    result["chunk_workers"] = sorted({r["worker"] for r in chunk_results if r["worker"]})
    return result


def error_text(exc):
    """A task's failure as one line for the manifest."""
    from distributed.scheduler import KilledWorker
    if isinstance(exc, KilledWorker):
        return f"worker processes died while tracing it (KilledWorker: {exc})"
    text = str(exc).strip().splitlines()
    return f"{type(exc).__name__}: {text[-1] if text else ''}".rstrip(": ")


def submit(client, todo, names, out_dir, seeds, threads, retries, chunk_seeds, topology=None, lines=None):
    """Submits the tasks of every grid; returns {future of the grid's result: (grid, stat)}."""
    futures = {}
    for g, st in todo:
        out = os.path.join(out_dir, names[g])
        if topology is not None:
            fut = client.submit(_topology_task, g, out, topology, threads, retries=retries, pure=False,
                                key=f"fieldlines-{names[g]}-{uuid.uuid4().hex}")
        elif seeds is None or len(seeds) <= chunk_seeds:
            fut = client.submit(_grid_task, g, out, seeds, threads, lines, retries=retries, pure=False,
                                key=f"fieldlines-{names[g]}-{uuid.uuid4().hex}")
        else:
            parts_dir = os.path.join(out_dir, tasks.PARTIAL_DIR, names[g] + ".parts")
            os.makedirs(parts_dir, exist_ok=True)
            n = math.ceil(len(seeds) / chunk_seeds)
            bounds = [len(seeds) * i // n for i in range(n + 1)]
            parts, chunk_futs = [], []
            for i in range(n):
                part = os.path.join(parts_dir, f"{i:06d}")
                parts.append(part)
                chunk_futs.append(client.submit(
                    _chunk_task, g, seeds[bounds[i]:bounds[i + 1]], part, threads, lines,
                    retries=retries, pure=False,
                    key=f"fieldlines-{names[g]}-chunk{i}-{uuid.uuid4().hex}"))
            fut = client.submit(_join_task, parts, out, *chunk_futs, retries=retries, pure=False,
                                key=f"fieldlines-{names[g]}-join-{uuid.uuid4().hex}")
        futures[fut] = (g, st)
    return futures


def collect(futures, record, progress, timeout, seeds_sha, names, topology=None, lines=None):
    """Writes a manifest entry for each grid as its result arrives."""
    from distributed import wait
    bar = progress_bar(len(futures), "batch", unit="grid", show=progress)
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
                    record(entry(g, st, names[g], seeds_sha, None,
                                 f"not finished within {timeout} s", topology, lines))
                break
            for fut in done:
                g, st = futures[fut]
                if fut.status == "finished":
                    record(entry(g, st, names[g], seeds_sha, fut.result(), None, topology, lines))
                else:
                    nfailed += 1
                    exc = fut.exception() if fut.status == "error" else RuntimeError(fut.status)
                    record(entry(g, st, names[g], seeds_sha, None, error_text(exc), topology, lines))
                bar.set_postfix(failed=nfailed, refresh=False)
                bar.update(1)
    finally:
        bar.close()
