#!/usr/bin/python3
"""The peer a user would reach for: VTK's stream tracer on the same grid and the same seeds.

Usage: /usr/bin/python3 bench/bench_vtk_peer.py [GRID_FILE] [THREADS] [--program BUILD_DIR]
  GRID_FILE  a 4-value grid file (default bench-data/grid_B/grid_Bxyz_160160160_p00_AKp.dat)
  THREADS    threads for VTK's SMP backend (default 2)
  --program BUILD_DIR  also run the program BUILD_DIR/comp_field_lines_XZ on the same file, classic
             and with --method cubic (its defaults: background auto, tol 1e-6), end to end (wall
             time of the process, the grid's read included), and state the dipole invariant error
             of each run's lines and of VTK's: per line the largest relative change of
             L = r^3 / (x^2 + y^2) over its points at r >= 1 RE (the grid must be the dipole
             sample); the median and 95th percentile over lines.  Needs the fieldlines package.

What it does, end to end, as one would write it with numpy and VTK:
  - reads the grid file with numpy (one C-level parse of the whole text, not a line loop);
  - builds a vtkImageData with the point field (the grid points are the cell centres of the
    -20..20 cube, X varying fastest in VTK's order, Z fastest in the file);
  - traces the program's 5430 sweep seeds (3 y-planes x 10 radii x 181 angles, 32-bit
    arithmetic as the program does) with vtkStreamTracer, Runge-Kutta 4-5, both directions,
    initial step 0.5, steps 0.01..2 (grid units), error bound 1e-4, 999 steps per direction;
  - writes nothing.
It prints the time of each phase and the whole, the SMP backend and the thread count it got.
The program stops a line inside the unit sphere; VTK's tracer has no such stop, so its lines run
on through the centre until the field vanishes or leaves the grid: it does at least as much work.
"""
import sys
import time

import numpy as np
import vtk

import vtk_peer


def read_grid(path):
    with open(path, "rb") as f:
        head = f.readline().split()
        nx, ny, nz, nbvec = (int(v) for v in head[:4])
        if nbvec != 4:
            raise SystemExit("only 4-value grids")
        text = f.read()
    # Whitespace-separated numbers: one C-level parse of the whole body.  numpy's text parse is
    # several times faster into doubles than into floats, so parse doubles and round once.
    vals = np.fromstring(text, dtype=np.float64, sep=" ").astype(np.float32)
    rec = vals[: nx * ny * nz * 5].reshape(nx, ny, nz, 5)
    return nx, ny, nz, rec


def sweep_seeds():
    pts = []
    for j in (-1, 0, 1):
        yi = np.float32(j) * np.float32(0.5)
        for ir in range(2, 21, 2):
            for it in range(0, 361, 2):
                a = (np.float32(it) * np.float32(3.14159)) / np.float32(180.0)
                pts.append((np.float32(ir) * np.cos(a), yi, np.float32(ir) * np.sin(a)))
    return np.array(pts, dtype=np.float32)


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "bench-data/grid_B/grid_Bxyz_160160160_p00_AKp.dat"
    threads = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    t0 = time.perf_counter()
    nx, ny, nz, rec = read_grid(path)
    t1 = time.perf_counter()

    # The grid points are the cell centres of the -20..20 cube.
    d = (40.0 / nx, 40.0 / ny, 40.0 / nz)
    img = vtk_peer.image(rec[:, :, :, 0:3], (-20.0 + d[0] / 2, -20.0 + d[1] / 2, -20.0 + d[2] / 2), d)
    seeds = sweep_seeds()
    spd = vtk_peer.seed_points(seeds, np.float32)
    t2 = time.perf_counter()

    st = vtk_peer.stream_tracer(img, spd, threads, initial=0.5, minimum=0.01, maximum=2.0, error=1.0e-4,
                                steps=999, propagation=2000.0)
    st.Update()
    t3 = time.perf_counter()

    out = st.GetOutput()
    print(f"vtk {vtk.vtkVersion.GetVTKVersion()} smp backend {vtk.vtkSMPTools.GetBackend()} "
          f"threads {vtk.vtkSMPTools.GetEstimatedNumberOfThreads()}")
    print(f"seeds {len(seeds)} lines {out.GetNumberOfLines()} points {out.GetNumberOfPoints()}")
    print(f"read {t1 - t0:.3f} s  image {t2 - t1:.3f} s  trace {t3 - t2:.3f} s  total {t3 - t0:.3f} s")
    if "--program" in sys.argv:
        from vtk.util import numpy_support
        P = numpy_support.vtk_to_numpy(out.GetPoints().GetData()).astype(np.float64)
        lines = out.GetLines()
        conn = numpy_support.vtk_to_numpy(lines.GetConnectivityArray())
        offs = numpy_support.vtk_to_numpy(lines.GetOffsetsArray()).astype(np.int64)
        med, p95 = invariant_errors(P[conn], offs)
        print(f"VTK script: {t3 - t0:.2f} s end to end, invariant error median {med:.2e} p95 {p95:.2e}")
        program_runs(sys.argv[sys.argv.index("--program") + 1], path, threads)


def invariant_errors(points, offsets, seeds=None):
    """Per line the largest relative change of the dipole's L = r^3 / (x^2 + y^2) against its
    seed's, over its points at r >= 1 RE: (median, 95th percentile) over lines.  seeds: the index
    of each line's seed point (default its first point)."""
    r2 = (points ** 2).sum(1)
    rho2 = points[:, 0] ** 2 + points[:, 1] ** 2
    with np.errstate(divide="ignore", invalid="ignore"):
        L = r2 ** 1.5 / rho2
    if seeds is None:
        seeds = offsets[:-1]
    errs = []
    for a, b, s in zip(offsets[:-1], offsets[1:], seeds):
        keep = (r2[a:b] >= 1.0) & np.isfinite(L[a:b])
        if not np.isfinite(L[s]) or keep.sum() < 2:
            continue
        errs.append(np.abs(L[a:b][keep] / L[s] - 1.0).max())
    errs = np.array(errs)
    return float(np.median(errs)), float(np.percentile(errs, 95))


def program_runs(build_dir, grid_path, threads):
    """The program on the grid file: classic, then --method cubic; wall time and invariant error."""
    import os
    import subprocess
    import tempfile
    import fieldlines
    prog = os.path.abspath(os.path.join(build_dir, "comp_field_lines_XZ"))
    name = os.path.basename(grid_path)
    with tempfile.TemporaryDirectory() as tmp:
        os.mkdir(os.path.join(tmp, "grid_B"))
        os.mkdir(os.path.join(tmp, "Field_Lines"))
        os.symlink(os.path.abspath(grid_path), os.path.join(tmp, "grid_B", name))
        for opts in ([], ["--method", "cubic"]):
            t0 = time.perf_counter()
            run = subprocess.run([prog, "--threads", str(threads), *opts], cwd=tmp, input=f"grid_B/{name}\n",
                                 text=True, capture_output=True)
            dt = time.perf_counter() - t0
            if run.returncode != 0:
                raise SystemExit(run.stderr)
            lines = fieldlines.read_lines(os.path.join(tmp, "Field_Lines", fieldlines.output_name(name)))
            # the seed of a block: the last point of its first half (read_lines finds the split)
            seeds = lines.offsets[:-1] + np.maximum(lines.half_lengths[:, 0] - 1, 0)
            med, p95 = invariant_errors(lines.points.astype(np.float64), lines.offsets, seeds)
            label = "program " + (" ".join(opts) or "classic")
            print(f"{label}: {dt:.2f} s end to end, {len(lines)} lines, {lines.points.shape[0]} points, "
                  f"invariant error median {med:.2e} p95 {p95:.2e}")


if __name__ == "__main__":
    main()
