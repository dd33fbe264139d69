#!/usr/bin/python3
"""Speed of the topology tools on the 160-per-axis dipole_bz sample (southward 10 nT: closed and
open lines), against VTK's stream tracer tracing the same seeds on the same grid values.

Usage: FL_BUILD_DIR=build build/venv/bin/python bench/bench_topology.py [N] [THREADS] [--classic]
       FL_BUILD_DIR=build build/venv/bin/python bench/bench_topology.py --accuracy [N] [THREADS]
       FL_BUILD_DIR=build build/venv/bin/python bench/bench_topology.py --default [N] [THREADS]
  N        points per axis of the sample (default 160)
  THREADS  threads of our core and of VTK's SMP backend (default 2)
  --classic  also the classic lookup and tracer (slow: minutes)
  --accuracy the analytic checks instead: per method and background, the largest errors of the
           dipole's feet (from L) and L over the program's seeds of the plane y = 0 with L < 18,
           and of dipole_bz's boundary (8 MLTs x 2), open flux, cap area and last closed
           equatorial line (4 MLTs) against their values from the flux function
  --default  open_closed_boundary(grid) with no options (the grid as made, its background "auto")
           on the dipole_bz sample: the decision, the time and the largest error over the 96 MLTs
           and both hemispheres against the analytic boundary

What it measures:
  - a footpoint map at 1 degree x 0.25 h of |magnetic latitude| 50..90, both hemispheres
    (41 x 96 x 2 = 7872 seeds, 15744 half-lines): seconds and lines per second, for each method,
    with the Earth's dipole kept apart (the grid's background) and without;
  - VTK's vtkStreamTracer (RK45, both directions, error 1e-6, steps up to one cell, on the grid's
    point values as a vtkImageData) on the same seeds: seconds and lines per second;
  - the open-closed boundary at 96 MLTs to 0.01 degree, both hemispheres: seconds, lines traced,
    and its largest error against the analytic boundary (|mlat| 71.1876 degrees).
Each time is the median of 3 runs.
The grid's frame is SM (the sample's dipole lies along z).
"""
import math
import sys
import time

import numpy as np

import fieldlines

B0, BZ = 30000.0, -10.0
RHO_N = (B0 / -BZ) ** (1.0 / 3.0)
LAT_B = 90.0 - math.degrees(math.asin(math.sqrt(1.5 * B0 / (RHO_N * (B0 - 0.5 * BZ)))))


REPEAT = 3   # each timing is the median of this many runs (the machine is shared)


def timed(f):
    """(median seconds of REPEAT calls, the last result)."""
    times = []
    for _ in range(REPEAT):
        t0 = time.perf_counter()
        out = f()
        times.append(time.perf_counter() - t0)
    return float(np.median(times)), out


def vtk_trace(grid, seeds, threads):
    import vtk
    import vtk_peer
    lo, cell = grid.lo, grid.cell
    t0 = time.perf_counter()
    img = vtk_peer.image(vtk_peer.grid_field(grid), [lo[a] + cell[a] / 2 for a in range(3)], cell)
    st = vtk_peer.stream_tracer(img, vtk_peer.seed_points(seeds, np.float32), threads, initial=0.05,
                                minimum=1e-4, maximum=min(cell), error=1.0e-6, steps=100000,
                                propagation=1.0e4)
    t1 = time.perf_counter()
    times = []
    for _ in range(REPEAT):
        st.Modified()
        t2 = time.perf_counter()
        st.Update()
        times.append(time.perf_counter() - t2)
    out = st.GetOutput()
    return (float(np.median(times)), t1 - t0, out.GetNumberOfLines(), out.GetNumberOfPoints(),
            vtk.vtkSMPTools.GetBackend())


def accuracy(n, threads):
    open_flux = 2 * math.pi * 1.5 * B0 / RHO_N * 1e-9 * (6371.2e3) ** 2
    area = 2 * math.pi * (1 - math.sin(math.radians(LAT_B))) * 6371.2 ** 2
    print(f"{n}^3 samples, frame sm, {threads} threads; boundary {LAT_B:.4f} deg, open flux "
          f"{open_flux / 1e9:.4f} GWb, last closed {RHO_N:.4f} RE")
    print("method  background  foot_lat_deg  L_rel  boundary_deg  open_flux_rel  cap_area_rel  last_closed_RE")
    for method, bg in [("cubic", True), ("linear", True), ("cubic", False), ("linear", False), ("classic", False)]:
        g = fieldlines.sample_grid("dipole", n)
        g.frame = "sm"
        if bg:
            g.set_background(moment=(0.0, 0.0, -B0))
        seeds = fieldlines.program_seeds()
        seeds = seeds[seeds[:, 1] == 0][::2]
        x, y, z = seeds.astype(float).T
        L = (x * x + y * y + z * z) ** 1.5 / (x * x + y * y)
        seeds, L = seeds[L < 18], L[L < 18]
        lines = fieldlines.trace(g, seeds, method=method, threads=threads)
        t = fieldlines.line_topology(lines, g)
        c = t.code == 3
        Lc = L[lines.seed_index][c]
        lat = np.degrees(np.arccos(np.sqrt(1.0 / Lc)))
        foot = np.abs(np.abs(t.foot_mlat[c]) - lat[:, None]).max()
        lerr = np.abs(t.L[c] / Lc - 1).max()
        g = fieldlines.sample_grid("dipole_bz", n)
        g.frame = "sm"
        if bg:
            g.set_background(moment=(0.0, 0.0, -B0))
        b = fieldlines.open_closed_boundary(g, n_mlt=8, method=method, threads=threads)
        e = fieldlines.last_closed_equator(g, n_mlt=4, method=method, threads=threads)
        print(f"{method:7s} {'dipole' if bg else 'none':6s} {c.sum()}/{len(L)} closed  {foot:.2g}  {lerr:.2g}  "
              f"{np.abs(b['boundary'].values - LAT_B).max():.4f}  "
              f"{np.abs(np.abs(b['open_flux'].values) / open_flux - 1).max():.2g}  "
              f"{np.abs(b['cap_area'].values / area - 1).max():.2g}  "
              f"{np.abs(e['distance'].values - RHO_N).max():.4f}")


def default_boundary(n, threads):
    """open_closed_boundary with no options on a fresh grid: what a user gets."""
    import xarray  # noqa: F401
    grid = fieldlines.sample_grid("dipole_bz", n, threads=threads)
    grid.frame = "sm"   # the sample's dipole lies along z: its frame is SM (no instant needed)
    t0 = time.perf_counter()
    b = fieldlines.open_closed_boundary(grid)
    dt = time.perf_counter() - t0
    err = np.abs(b["boundary"].values - LAT_B)
    bg = grid.background
    print(f"dipole_bz {n}^3, open_closed_boundary(grid) with no options: background {bg['kind']} "
          f"({bg['decision']}), {dt:.2f} s including the decision, {b.attrs['lines']} lines; largest error "
          f"{err.max():.4f} deg over {err.size} MLT x hemisphere (goal <= 0.02), median {np.median(err):.4f}")


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if "--default" in sys.argv:
        default_boundary(int(args[0]) if args else 160, int(args[1]) if len(args) > 1 else 2)
        return
    if "--accuracy" in sys.argv:
        accuracy(int(args[0]) if args else 160, int(args[1]) if len(args) > 1 else 2)
        return
    n = int(args[0]) if args else 160
    threads = int(args[1]) if len(args) > 1 else 2
    classic = "--classic" in sys.argv
    import xarray  # noqa: F401  (imported once before the timings: it takes a second or two)
    t0 = time.perf_counter()
    grid = fieldlines.sample_grid("dipole_bz", n)
    grid.frame = "sm"
    print(f"dipole_bz {n}^3 sample made in {time.perf_counter() - t0:.2f} s; threads {threads}")
    runs = [("cubic", True), ("linear", True), ("cubic", False)] + ([("classic", False)] if classic else [])
    seeds = None
    for method, background in runs:
        grid.set_background(moment=(0.0, 0.0, -B0) if background else None)
        dt, m = timed(lambda: fieldlines.footpoint_map(grid, mlat=(50, 90, 1.0), mlt_step=0.25, method=method,
                                                       threads=threads))
        nseed = int(m.attrs["seeds"])
        closed = int((m["code"].values == 3).sum())
        print(f"map  {method:7s} background {'dipole' if background else 'none  '}: {nseed} seeds "
              f"({2 * nseed} half-lines) in {dt:.2f} s = {nseed / dt:.0f} lines/s, {m.attrs['points']} points, "
              f"{closed} closed")
        dt, b = timed(lambda: fieldlines.open_closed_boundary(grid, n_mlt=96, tol_deg=0.01, method=method,
                                                              threads=threads))
        err = float(np.abs(b["boundary"].values - LAT_B).max())
        flux = b["open_flux"].values
        print(f"boundary {method:7s} background {'dipole' if background else 'none  '}: 96 MLTs x 2 to 0.01 deg in "
              f"{dt:.2f} s ({b.attrs['lines']} lines, {b.attrs['rounds']} rounds), max error {err:.4f} deg, "
              f"open flux {flux[0] / 1e9:.4f} / {flux[1] / 1e9:.4f} GWb")
        if seeds is None:
            r_seed = 1.0 + 1e-5
            S, A, M = np.meshgrid([1.0, -1.0], m["lat"].values, m["mlt"].values, indexing="ij")
            seeds = fieldlines.topology.sm_points(np.full(S.size, r_seed), (S * A).ravel(), M.ravel(), frame="sm")
    grid.set_background(None)
    secs, setup, nl, npts, backend = vtk_trace(grid, seeds, threads)
    print(f"vtk vtkStreamTracer RK45 (error 1e-6, steps <= 1 cell), backend {backend}: {len(seeds)} seeds "
          f"in {secs:.2f} s = {len(seeds) / secs:.0f} lines/s ({nl} lines, {npts} points; image set-up "
          f"{setup:.2f} s); no topology, no footpoints")


if __name__ == "__main__":
    main()
