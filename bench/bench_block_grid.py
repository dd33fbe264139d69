"""Block-adaptive runs: load time, peak memory and lookup time on a run of about 9 million cells.

    build/venv/bin/python bench/bench_block_grid.py [--folder DIR] [--keep] [--points N]

Writes a sample run (the dipole plus a southward field of -10 nT, real4, blocks of 8^3 cells, 8^3
root blocks over +-64 RE, four levels of refinement towards the Earth: cells from 2 RE down to
0.125 RE) with the tests' writer, then prints:
  - load: fieldlines.load(RUN.out) (every cell placed through the tree and checked) against
    NumPy reading the file's arrays (the coordinates and the three field records, np.fromfile),
    best of 3;
  - memory: the peak resident memory that the load adds (a fresh process), against the field's
    arrays (3 x 4 bytes a cell);
  - lookup: one field lookup (random points in +-16 RE, one thread, processor time) on the block
    grid against the cubic lookup on a uniform grid of the same finest cell (0.125 RE, 256^3 points).
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

import fieldlines
from fieldlines.readers.block import _out_header
from fieldlines.readers.block_write import sample_block_run

_MEMORY = """
import sys, fieldlines
def hwm():
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM"):
            return int(line.split()[1]) * 1024
base = hwm()
g = fieldlines.load(sys.argv[1])
print(base, hwm(), g.cell_count)
"""


def _best_both(f, n=3):
    """Best wall time and best processor time (all threads) of n runs (s): on a machine shared with
    other work the processor time says what the call costs."""
    wall = cpu = float("inf")
    for _ in range(n):
        t, c = time.perf_counter(), time.process_time()
        f()
        wall, cpu = min(wall, time.perf_counter() - t), min(cpu, time.process_time() - c)
    return wall, cpu


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--folder", help="where the run is written (default: a temporary folder)")
    ap.add_argument("--keep", action="store_true", help="keep the run's files")
    ap.add_argument("--points", type=int, default=400000, help="lookups timed (default 400000)")
    a = ap.parse_args()
    folder = a.folder or tempfile.mkdtemp(prefix="bench_block_")
    os.makedirs(folder, exist_ok=True)
    stem = os.path.join(folder, "3d__var_1_e20150317-040000")
    if not os.path.exists(stem + ".out"):
        t = time.perf_counter()
        sample_block_run(stem, form="real4", levels=4, roots=(8, 8, 8), box=64.0, near=[56, 36, 20, 10], date=None)
        print(f"written: {stem}.out in {time.perf_counter() - t:.1f} s")
    path = stem + ".out"
    g = fieldlines.load(path)
    n = g.cell_count
    print(f"run: {n} cells in {g.leaf_count} blocks of 8^3, levels 0..{g.max_level}, "
          f"{os.path.getsize(path) / 1e6:.0f} MB")

    h = _out_header(path)
    vi = [h["names"][3:].index(v) for v in ("bx", "by", "bz")]

    def numpy_read():
        with open(path, "rb") as f:
            for at in h["coords"] + [h["vars"][v] for v in vi]:
                f.seek(at)
                np.fromfile(f, dtype="<f4", count=n)

    t_np, c_np = _best_both(numpy_read)
    t_load, c_load = _best_both(lambda: fieldlines.load(path))
    print(f"load: {t_load:.3f} s; NumPy reading the arrays: {t_np:.3f} s; ratio {t_load / t_np:.2f} (goal 1.5)")
    print(f"load, processor time of all threads: {c_load:.3f} s; NumPy: {c_np:.3f} s; ratio {c_load / c_np:.2f}")
    print(f"load average while measuring: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")

    r = subprocess.run([sys.executable, "-c", _MEMORY, path], capture_output=True, text=True, check=True)
    base, peak, cells = (int(x) for x in r.stdout.split())
    field_bytes = 12 * cells
    print(f"memory: the load adds {(peak - base) / 1e6:.0f} MB at its peak; the field's arrays are "
          f"{field_bytes / 1e6:.0f} MB; ratio {(peak - base) / field_bytes:.2f} (goal 1.3)")

    rng = np.random.default_rng(1)
    pts = rng.uniform(-16.0, 16.0, size=(a.points, 3))
    pts = pts[np.linalg.norm(pts, axis=1) > 3.0]
    # One thread each: the processor time is the lookup's cost whatever else runs on the machine.
    t_block = _best_both(lambda: g.field(pts, threads=1))[1] / len(pts)
    # A uniform grid of 0.125 RE cells over +-16 RE (its values do not matter for the time).
    ax = -16.0 + 0.125 * (np.arange(256) + 0.5)
    comps = [rng.standard_normal((256, 256, 256), dtype=np.float32) for _ in range(3)]
    uni = fieldlines.Grid(*comps, None, x=ax, y=ax, z=ax)
    del comps
    inside = np.all(np.abs(pts) < 15.9, axis=1)
    t_cubic = _best_both(lambda: uni.field(pts[inside], method="cubic", threads=1))[1] / int(inside.sum())
    print(f"lookup: {t_block * 1e9:.0f} ns a point on the block grid; cubic on a uniform 256^3 grid of the finest "
          f"cell: {t_cubic * 1e9:.0f} ns; ratio {t_block / t_cubic:.2f} (goal 2)")
    print(f"machine: {_cpu()}")
    if not a.keep and a.folder is None:
        for e in (".out", ".info", ".tree"):
            os.remove(stem + e)
        os.rmdir(folder)


def _cpu():
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip() + f", {os.cpu_count()} cores"
    except OSError:
        pass
    return "unknown"


if __name__ == "__main__":
    main()
