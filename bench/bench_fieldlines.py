"""Benchmark of the fieldlines package against the program comp_field_lines_XZ.

    build/venv/bin/python bench/bench_fieldlines.py [--grid GRID] [--program build/comp_field_lines_XZ]
                                                    [--repeat 3]

GRID (default grid_B/grid_Bxyz_160160160_p00_AKp.dat, the sample that scripts/run_sample.sh makes)
is a grid file in the program's naming.
Each measurement runs in a fresh process (so that its peak memory is its own) and is repeated;
the medians are printed.
1. The program on GRID (read, sweep, write) against Grid.read + sweep + Lines.write, and each part.
2. Peak memory of Grid.read + sweep + write beyond the grid's arrays and the returned arrays.
3. Grid(bx, by, bz) from three (n, n, n) float32 arrays of the grid's size, and from float64 arrays
   in Fortran order (median of 3 calls in a process).
4. grid.field on 10^6 random points of the box: lookups per second on all cores and on one, and
   the program's plain lookup (one point at a time) on one core.
"""
import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def rss_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def child(mode, grid_path, out_dir):
    import numpy as np
    import fieldlines
    from fieldlines import _testing
    base = rss_mb()
    res = {}
    if mode == "sweep":
        t0 = time.perf_counter()
        grid = fieldlines.Grid.read(grid_path)
        t1 = time.perf_counter()
        with_grid = rss_mb()
        lines = fieldlines.sweep(grid)
        t2 = time.perf_counter()
        lines.write(os.path.join(out_dir, fieldlines.output_name(grid_path)))
        t3 = time.perf_counter()
        returned = sum(getattr(lines, a).nbytes for a in ("points", "field", "offsets", "seed_index",
                                                        "half_lengths", "stops", "seeds"))
        res = dict(read=t1 - t0, sweep=t2 - t1, write=t3 - t2, total=t3 - t0,
                   grid_mb=with_grid - base, returned_mb=returned / 2**20,
                   extra_mb=peak_mb() - with_grid - returned / 2**20, points=int(lines.points.shape[0]))
    elif mode == "arrays":
        bx, by, bz, _ = fieldlines.Grid.read(grid_path).to_arrays()
        times = []
        for _ in range(3):
            t0 = time.perf_counter()
            fieldlines.Grid(bx, by, bz)
            times.append(time.perf_counter() - t0)
        f64 = [np.asfortranarray(a, np.float64) for a in (bx, by, bz)]
        times64 = []
        for _ in range(3):
            t0 = time.perf_counter()
            fieldlines.Grid(*f64)
            times64.append(time.perf_counter() - t0)
        res = dict(f32=statistics.median(times), f64_fortran=statistics.median(times64), n=bx.shape)
    elif mode == "field":
        grid = fieldlines.Grid.read(grid_path)
        rng = np.random.default_rng(1)
        pts = rng.uniform(-20.0, 20.0, (10**6, 3)).astype(np.float32)
        out = {}
        for name, call in (("all_cores", lambda: grid.field(pts, method="classic")),
                           ("one_core", lambda: grid.field(pts, method="classic", threads=1)),
                           ("plain_one_core", lambda: _testing.lookup_plain(grid, pts))):
            t0 = time.perf_counter()
            call()
            out[name] = len(pts) / (time.perf_counter() - t0)
        res = out
    print(json.dumps(res))


def run_child(mode, grid, out_dir):
    os.sync()
    r = subprocess.run([sys.executable, __file__, "--child", mode, "--grid", grid, "--out", out_dir],
                       capture_output=True, text=True, check=True)
    return json.loads(r.stdout.strip().splitlines()[-1])


def run_program(program, grid, work):
    os.makedirs(os.path.join(work, "Field_Lines"), exist_ok=True)
    link = os.path.join(work, os.path.basename(grid))
    if not os.path.exists(link):
        os.symlink(os.path.abspath(grid), link)
    os.sync()       # the previous run's file is on disk: no write-back of it during this run
    t0 = time.perf_counter()
    subprocess.run([program], input=os.path.basename(grid) + "\n", text=True, cwd=work, check=True,
                   capture_output=True)
    return time.perf_counter() - t0


def median(rows, key):
    return statistics.median(r[key] for r in rows)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--grid", default=os.path.join(HERE, "..", "grid_B", "grid_Bxyz_160160160_p00_AKp.dat"))
    ap.add_argument("--program", default=os.path.join(HERE, "..", "build", "comp_field_lines_XZ"))
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--child")
    ap.add_argument("--out")
    a = ap.parse_args()
    if a.child:
        child(a.child, a.grid, a.out)
        return
    with tempfile.TemporaryDirectory() as tmp:
        prog, py = [], []
        for _ in range(a.repeat):       # alternate, so that a burst of load hits both
            prog.append(run_program(a.program, a.grid, os.path.join(tmp, "prog")))
            py.append(run_child("sweep", a.grid, tmp))
        name = os.path.basename(a.grid)
        from_prog = os.path.join(tmp, "prog", "Field_Lines", "FL_" + name[5] + "XZ" + name[9:])
        same = open(from_prog, "rb").read() == open(os.path.join(tmp, os.path.basename(from_prog)), "rb").read()
        p = statistics.median(prog)
        t = median(py, "total")
        print(f"grid {a.grid}, {a.repeat} runs each, medians; {os.cpu_count()} cores")
        print(f"program (read + sweep + write):          {p:7.2f} s")
        print(f"fieldlines read + sweep + write:         {t:7.2f} s  ({100 * (t / p - 1):+.1f} %), "
              f"file identical: {same}")
        print(f"  Grid.read {median(py, 'read'):.2f} s, sweep {median(py, 'sweep'):.2f} s, "
              f"write {median(py, 'write'):.2f} s; {py[0]['points']} points")
        print(f"memory: grid {median(py, 'grid_mb'):.0f} MB, returned arrays {median(py, 'returned_mb'):.0f} MB, "
              f"peak beyond both {median(py, 'extra_mb'):.0f} MB")
        arr = [run_child("arrays", a.grid, tmp) for _ in range(a.repeat)]
        n = "x".join(map(str, arr[0]["n"]))
        print(f"Grid(bx, by, bz) from {n} float32 arrays: {median(arr, 'f32'):.3f} s; "
              f"from float64 Fortran-order: {median(arr, 'f64_fortran'):.3f} s")
        fld = [run_child("field", a.grid, tmp) for _ in range(a.repeat)]
        print(f"grid.field, 10^6 random points: {median(fld, 'all_cores') / 1e6:.1f} M lookups/s on all cores, "
              f"{median(fld, 'one_core') / 1e6:.1f} M/s on one; the program's plain lookup "
              f"{median(fld, 'plain_one_core') / 1e6:.1f} M/s on one")


if __name__ == "__main__":
    main()
