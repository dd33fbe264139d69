#!/usr/bin/python3
"""The peer a user would reach for: VTK's stream tracer on the same grid and the same seeds.

Usage: /usr/bin/python3 bench/bench_vtk_peer.py [GRID_FILE] [THREADS]
  GRID_FILE  a 4-value grid file (default bench-data/grid_B/grid_Bxyz_160160160_p00_AKp.dat)
  THREADS    threads for VTK's SMP backend (default 2)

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


if __name__ == "__main__":
    main()
