#!/usr/bin/python3
"""Speed of footprints through a run: a day of one-minute samples through a run's snapshots.

Usage: FL_BUILD_DIR=build build/venv/bin/python bench/bench_footprints.py [N] [SNAPSHOTS] [SAMPLES] [THREADS]
  N          points per axis of each snapshot (default 160: -20..20 RE, 0.25 RE cells)
  SNAPSHOTS  snapshots of the run, evenly over the day (default 60: every 24 minutes)
  SAMPLES    one-minute samples from 00:00 (default 1440: the whole day)
  THREADS    threads of the tracer (default: all cores)

The snapshots are the dipole (30000 nT) plus a uniform -10 nT along its axis, in GSM at their
instants (the axis the coordinate library's SM z), written as .npz files in a temporary folder
(not timed) and opened as a run with the library's dipole kept apart.  The spacecraft circles the
Earth at 6.6 RE in 4 hours, 2 RE above the SM equator, given in GSE.

Printed: the total and its parts (loading the snapshots, turning frames, tracing with the
topology and the footprints' coordinates), per snapshot the mean loading and tracing time, and
whether tracing one snapshot's samples costs less than loading it.
"""
import os
import shutil
import sys
import tempfile
import time

import numpy as np
import xarray  # noqa: F401  (imported before the timing: footprints returns a Dataset)

import dededudo
import fieldlines
from fieldlines.readers import save

B0, BZ = 30000.0, -10.0


def snapshot(t, n):
    ax = np.linspace(-20.0, 20.0, n)
    a = dededudo.transform([0.0, 0.0, 1.0], np.datetime64(t, "s"), "sm", "gsm").astype(np.float64)
    m = -B0 * a
    out = [np.empty((n, n, n), np.float32) for _ in range(3)]
    valid = np.empty((n, n, n), bool)
    Y, Z = np.meshgrid(ax, ax, indexing="ij")
    for i, x in enumerate(ax):   # a plane at a time: the memory of one plane of doubles
        p = np.stack([np.full(Y.size, x), Y.ravel(), Z.ravel()], 1)
        r2 = np.maximum(np.sum(p * p, 1), 1e-12)
        r = np.sqrt(r2)
        b = (3.0 * (p @ m)[:, None] * p - m[None, :] * r2[:, None]) / (r2 * r2 * r)[:, None] + BZ * a[None, :]
        b[r < 1.0] = 0.0
        for c in range(3):
            out[c][i] = b[:, c].reshape(n, n)
        valid[i] = (r >= 1.0).reshape(n, n)
    return fieldlines.Grid(*out, valid, x=ax, y=ax, z=ax, frame="gsm", time=np.datetime64(t, "s"))


def main(argv):
    n = int(argv[0]) if len(argv) > 0 else 160
    snaps = int(argv[1]) if len(argv) > 1 else 60
    samples = int(argv[2]) if len(argv) > 2 else 1440
    threads = int(argv[3]) if len(argv) > 3 else None
    day = np.datetime64("2015-03-17T00:00", "s")
    folder = tempfile.mkdtemp(prefix="bench_footprints_")
    try:
        t0 = time.perf_counter()
        step = 86400 // snaps
        for k in range(snaps):
            t = day + np.timedelta64(k * step, "s")
            save(snapshot(t, n), os.path.join(folder, f"snap_{k:03d}.npz"))
        made = time.perf_counter() - t0
        size = sum(os.path.getsize(os.path.join(folder, f)) for f in os.listdir(folder))
        print(f"snapshots: {snaps} of {n}^3 written in {made:.1f} s ({size / 1e9:.2f} GB; not timed below)")

        times = day + np.arange(samples) * np.timedelta64(60, "s")
        ang = np.arange(samples) * (2 * np.pi / 240.0)
        sm = np.stack([6.6 * np.cos(ang), 6.6 * np.sin(ang), np.full(samples, 2.0)], 1)
        gse = dededudo.transform(sm, times, "sm", "gse").astype(np.float64)

        t0 = time.perf_counter()
        run = fieldlines.run(folder, background="library")
        opened = time.perf_counter() - t0
        t0 = time.perf_counter()
        ds = fieldlines.footprints(run, times, gse, frame="gse", threads=threads)
        total = time.perf_counter() - t0
        a = ds.attrs
        used = len(np.unique(ds["snapshot"].values))
        rest = total - a["load_seconds"] - a["frames_seconds"] - a["trace_seconds"]
        print(f"samples: {samples} one-minute samples through {used} snapshots, threads "
              f"{threads or os.cpu_count()}")
        print(f"  opening the run (instants from the files): {opened:.2f} s")
        print(f"  total {total:.2f} s = loading {a['load_seconds']:.2f} + turning frames {a['frames_seconds']:.2f}"
              f" + tracing {a['trace_seconds']:.2f} + the rest {rest:.2f}")
        load1 = a["load_seconds"] / used
        trace1 = a["trace_seconds"] / used
        print(f"  per snapshot: loading {load1:.3f} s, tracing its {samples / used:.0f} samples {trace1:.3f} s "
              f"({'less' if trace1 < load1 else 'more'} than loading it)")
        reached = np.isfinite(ds["foot_mlat"].values).sum(axis=0)
        print(f"  footprints reached: north {reached[0]}, south {reached[1]} of {samples}; "
              f"snapshots loaded {run.loads}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1:])
