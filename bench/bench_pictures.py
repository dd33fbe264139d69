"""Benchmark of the Python side: reading a field-line file into arrays, drawing it to PNG and
exporting it to VTK, each timed once (wall clock and process CPU time).

  bash scripts/install_python.sh && .venv/bin/python bench/bench_pictures.py [FILE] [--repeat N]

FILE defaults to the sample run's Field_Lines/FL_BXZ_160160160_p00_AKp.dat (scripts/run_sample.sh
makes it).  The picture and the VTK file go to a temporary folder."""
import argparse
import os
import sys
import tempfile
import time

import fieldlines
from fieldlines import plot


def timed(label, fn, repeat, size=None):
    best_wall = best_cpu = float("inf")
    result = None
    for _ in range(repeat):
        w, c = time.perf_counter(), time.process_time()
        result = fn()
        best_wall = min(best_wall, time.perf_counter() - w)
        best_cpu = min(best_cpu, time.process_time() - c)
    rate = f"  {size / best_wall / 1e6:7.0f} MB/s" if size else ""
    print(f"{label:28s} {best_wall:7.2f} s wall {best_cpu:7.2f} s cpu{rate}")
    return result


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("file", nargs="?", default="Field_Lines/FL_BXZ_160160160_p00_AKp.dat")
    ap.add_argument("--repeat", type=int, default=1)
    args = ap.parse_args()
    size = os.path.getsize(args.file)
    print(f"{args.file}: {size / 1e6:.1f} MB; load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    lines = timed("read_lines", lambda: fieldlines.read_lines(args.file), args.repeat, size)
    print(f"  {len(lines)} lines, {lines.points.shape[0]} points")
    with tempfile.TemporaryDirectory() as d:
        timed("write (field-line file)", lambda: lines.write(os.path.join(d, "a.dat")), args.repeat)
        timed("picture PNG (drawing only)", lambda: plot.save_picture(lines, os.path.join(d, "a.png")), args.repeat)
        timed("VTK export (writing only)", lambda: lines.to_vtk(os.path.join(d, "a.vtp")), args.repeat)
        for cmd, extra in (("plot", ["-o", os.path.join(d, "b.png")]), ("export", ["-o", os.path.join(d, "b.vtp")])):
            from fieldlines.cli import main as cli
            timed(f"command {cmd} (read + {cmd})", lambda: cli([cmd, args.file, *extra]), args.repeat)
    return 0


if __name__ == "__main__":
    sys.exit(main())
