#!/usr/bin/python3
"""Work against precision of field-line tracing: our methods (classic, linear, cubic) and VTK's
stream tracer (Runge-Kutta 4-5) on the same grid values and the same seeds.

    build/venv/bin/python bench/work_precision.py [--n 80 160] [--fields dipole dipole_bz dipole_ring]
        [--threads 2] [--picture docs/work_precision.png] [--no-vtk] [--quick] [--goal]

Fields: the analytic sample fields (fieldlines.sample_grid), sampled at n points per axis on the
-20..20 RE cube (no data inside 1 RE):
  dipole       invariant L = r^3 / (x^2 + y^2), i.e. the flux function psi = -30000 / L;
  dipole_bz    the dipole and a uniform Bz = -10 nT: axisymmetric, psi = rho^2 (-30000 / r^3 + bz / 2)
               is constant along a line (B = grad psi x grad phi);
  dipole_ring  the dipole and a ring current at 5 RE (psi from fieldlines.flux_function).
Each grid is traced as it is, and (our accurate methods) with the Earth's dipole kept apart as the
grid's background (grid.set_background(moment=(0, 0, -30000))).
Seeds: the program's 5430 seeds whose exact line stays well inside the box and closes on the inner
sphere (psi below its value at 18.5 RE on the equator), plus seeds on the inner sphere (latitudes
+-15..75 degrees, 12 longitudes).
Per run (2 threads): wall time of the trace, points, and over lines: the median and 95th percentile
of the largest relative change of psi along the line (points at r >= 1 RE), and over line ends on
the inner sphere the median and 95th percentile of the footpoint latitude error (degrees) against
the exact footpoint of the line's psi.  For VTK the footpoint is where its line first crosses
r = 1 RE (linear between its points), the same for classic (whose last point lies inside).
Prints one table (markdown) and draws time against the median invariant error, one curve per
method and one for VTK, per field (n = the largest given).  Then the goal of the program's 5430 seeds,
both directions, cubic at the default tolerance against the classic sweep, on the dipole sample.
"""
import argparse
import os
import sys
import time

import numpy as np

import fieldlines

B0 = 30000.0
MOMENT = (0.0, 0.0, -B0)
OUR_TOLS = {"classic": [1e-2, 1e-3, 1e-4], "linear": [1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8],
            "cubic": [1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9]}
VTK_TOLS = [1e-3, 1e-4, 1e-5, 1e-6, 1e-7]


def psi(field, pts):
    return fieldlines.flux_function(field, np.ascontiguousarray(pts, np.float64).reshape(-1, 3), bz=-10.0)


def select_seeds(field):
    """The program's seeds whose exact line closes well inside the box, and seeds on the inner sphere."""
    prog = fieldlines.program_seeds()
    lat = np.radians(np.concatenate([np.arange(15.0, 75.1, 5.0), -np.arange(15.0, 75.1, 5.0)]))
    lon = np.radians(np.arange(0.0, 360.0, 30.0))
    la, lo = np.meshgrid(lat, lon, indexing="ij")
    sphere = np.stack([np.cos(la) * np.cos(lo), np.cos(la) * np.sin(lo), np.sin(la)], -1).reshape(-1, 3)
    seeds = np.concatenate([prog, sphere.astype(np.float32)])
    p0 = psi(field, seeds)
    limit = psi(field, [[18.5, 0.0, 0.0]])[0]
    r = np.sqrt((seeds.astype(np.float64) ** 2).sum(1))
    keep = (p0 < limit) & (r > 0.999)
    if field == "dipole_bz":   # closed lines only: psi below its value at the neutral ring
        rho = np.linspace(5.0, 19.0, 2000)
        ring = psi(field, np.stack([rho, 0 * rho, 0 * rho], -1)).max()
        keep &= p0 < 1.03 * ring
    return np.ascontiguousarray(seeds[keep])


def exact_footpoint_lat(field, p0):
    """|latitude| (degrees) where psi = p0 on r = 1 (fixed-point on cos^2(lat) = p0 / (psi / cos^2))."""
    lat = np.arccos(np.sqrt(np.clip(p0 / -B0, 0, 1)))
    for _ in range(6):
        pts = np.stack([np.cos(lat), 0 * lat, np.sin(lat)], -1)
        per = psi(field, pts) / np.cos(lat) ** 2
        lat = np.arccos(np.sqrt(np.clip(p0 / per, 0, 1)))
    return np.degrees(lat)


def halves_of_lines(lines):
    """Our Lines as half-lines from the seed outward: (points, offsets, seed id per half)."""
    pts, off, si, hl = lines.points, lines.offsets, lines.seed_index, lines.half_lengths
    idx, hoff, hseed = [], [0], []
    for k in range(len(lines)):      # per line only (a few thousand): the points move by slices
        a, b, lm = off[k], off[k + 1], hl[k, 0]
        if lm > 0:
            idx.append(np.arange(a + lm - 1, a - 1, -1))
            hoff.append(hoff[-1] + lm)
            hseed.append(si[k])
        if b - (a + lm) > 0:
            idx.append(np.arange(a + lm, b))
            hoff.append(hoff[-1] + b - a - lm)
            hseed.append(si[k])
    idx = np.concatenate(idx) if idx else np.zeros(0, np.int64)
    return pts[idx].astype(np.float64), np.array(hoff), np.array(hseed)


def metrics(field, seeds, P, H, S):
    """Invariant errors per line (largest over its half-lines) and footpoint latitude errors."""
    nh = len(H) - 1
    r = np.sqrt((P ** 2).sum(1))
    p0_seed = psi(field, seeds)
    counts = np.diff(H)
    half_of = np.repeat(np.arange(nh), counts)
    pos = np.arange(P.shape[0]) - H[:-1][half_of]
    inside = r <= 1.0 + 2e-7
    # first point inside the sphere of each half-line (beyond the seed), or -1
    big = np.iinfo(np.int64).max
    cand = np.where(inside & (pos > 0), np.arange(P.shape[0]), big)
    first_in = np.full(nh, big)
    nz = counts > 0
    first_in[nz] = np.minimum.reduceat(cand, H[:-1][nz])
    # points that count: up to and including the crossing (our sphere end; the others' last point
    # outside), r >= 1
    end_at = np.where(first_in < big, first_in, H[1:] - 1)
    use = (np.arange(P.shape[0]) <= end_at[half_of]) & (r >= 1.0 - 1e-6)
    rel = np.abs(psi(field, P) - p0_seed[S][half_of]) / np.abs(p0_seed[S][half_of])
    rel = np.where(use, rel, 0.0)
    half_err = np.zeros(nh)
    half_err[nz] = np.maximum.reduceat(rel, H[:-1][nz])
    line_err = {}
    for s, e in zip(S, half_err):
        line_err[s] = max(line_err.get(s, 0.0), e)
    errs = np.array(list(line_err.values()))
    # footpoints: the crossing of r = 1 between the point before first_in and first_in
    ok = first_in < big
    j = first_in[ok]
    a, b = P[j - 1], P[j]
    ra, rb = r[j - 1], r[j]
    t = np.clip((ra - 1.0) / np.where(ra - rb == 0, 1, ra - rb), 0.0, 1.5)
    foot = a + t[:, None] * (b - a)
    lat = np.degrees(np.arcsin(np.clip(foot[:, 2] / np.sqrt((foot ** 2).sum(1)), -1, 1)))
    exact = exact_footpoint_lat(field, p0_seed[S[ok]])
    ferr = np.abs(np.abs(lat) - exact)
    return errs, ferr, int(ok.sum()), nh


def run_ours(grid, seeds, method, tol, threads):
    t0 = time.perf_counter()
    lines = fieldlines.trace(grid, seeds, method=method, tol=tol, threads=threads)
    t = time.perf_counter() - t0
    return t, lines


def vtk_image(grid):
    """The grid as VTK's image data (the -20..20 cube's cell centres) and its cell size."""
    import vtk_peer
    b = vtk_peer.grid_field(grid)
    d = tuple(40.0 / n for n in b.shape[:3])
    return vtk_peer.image(b, tuple(-20.0 + h / 2 for h in d), d, deep=True), d[0]


def run_vtk(img, cell, seeds, tol, threads):
    import vtk_peer
    from vtk.util import numpy_support
    st = vtk_peer.stream_tracer(img, vtk_peer.seed_points(seeds, np.float64), threads, initial=0.1 * cell,
                                minimum=1e-6, maximum=cell, error=tol, steps=1000000, propagation=1000.0,
                                terminal_speed=1e-12)
    t0 = time.perf_counter()
    st.Update()
    t = time.perf_counter() - t0
    out = st.GetOutput()
    P = numpy_support.vtk_to_numpy(out.GetPoints().GetData()).astype(np.float64)
    lines = out.GetLines()
    conn = numpy_support.vtk_to_numpy(lines.GetConnectivityArray())
    offs = numpy_support.vtk_to_numpy(lines.GetOffsetsArray()).astype(np.int64)
    seed_ids = numpy_support.vtk_to_numpy(out.GetCellData().GetArray("SeedIds")).astype(np.int64)
    # each polyline runs from its seed outward (forward or backward): it is a half-line
    return t, P[conn], offs, seed_ids


def fmt(v):
    return f"{v:.1e}" if np.isfinite(v) else "-"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--n", type=int, nargs="+", default=[80, 160])
    ap.add_argument("--fields", nargs="+", default=["dipole", "dipole_bz", "dipole_ring"])
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--picture", default="docs/work_precision.png")
    ap.add_argument("--no-vtk", action="store_true")
    ap.add_argument("--quick", action="store_true", help="fewer tolerances")
    ap.add_argument("--json", help="also write the rows to this file")
    ap.add_argument("--goal", action="store_true",
                    help="only what a user gets by default (trace(grid, seeds)) and VTK, with the goals")
    args = ap.parse_args()
    tols = {m: (t[1::2] if args.quick else t) for m, t in OUR_TOLS.items()}
    vtk_tols = VTK_TOLS[::2] if args.quick else VTK_TOLS
    rows = []
    print("| field | n | background | method | tol | time s | points | L/psi err median | p95 | "
          "footpoint err median (deg) | p95 | half-lines on sphere |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for n in args.n:
        for field in args.fields:
            seeds = select_seeds(field)
            # What a user gets: trace(grid, seeds) with no options on a fresh grid, the time
            # including the background's "auto" decision (made on first use).
            grid = fieldlines.sample_grid(field, n)
            t0 = time.perf_counter()
            lines = fieldlines.trace(grid, seeds, threads=args.threads)
            t = time.perf_counter() - t0
            P, H, S = halves_of_lines(lines)
            errs, ferr, nfoot, nh = metrics(field, seeds, P, H, S)
            row = dict(field=field, n=n, bg="auto:" + grid.background["kind"], method="default", tol=1e-6, time=t,
                       points=lines.points.shape[0], med=np.median(errs), p95=np.percentile(errs, 95),
                       fmed=np.median(ferr) if ferr.size else np.nan,
                       f95=np.percentile(ferr, 95) if ferr.size else np.nan, nfoot=nfoot, nh=nh)
            rows.append(row)
            print(f"| {field} | {n} | {row['bg']} | default (cubic) | 1e-06 | {t:.3f} | {row['points']} | "
                  f"{fmt(row['med'])} | {fmt(row['p95'])} | {fmt(row['fmed'])} | {fmt(row['f95'])} | {nfoot}/{nh} |",
                  flush=True)
            runs = [(m, "none", tol) for m in ("classic", "linear", "cubic") for tol in tols[m]]
            runs += [(m, "dipole", tol) for m in ("linear", "cubic") for tol in tols[m]]
            if args.goal:
                runs = []
            for method, bg, tol in runs:
                grid.set_background(moment=MOMENT) if bg == "dipole" else grid.set_background(None)
                t, lines = run_ours(grid, seeds, method, tol, args.threads)
                P, H, S = halves_of_lines(lines)
                errs, ferr, nfoot, nh = metrics(field, seeds, P, H, S)
                row = dict(field=field, n=n, bg=bg, method=method, tol=tol, time=t, points=lines.points.shape[0],
                           med=np.median(errs), p95=np.percentile(errs, 95),
                           fmed=np.median(ferr) if ferr.size else np.nan,
                           f95=np.percentile(ferr, 95) if ferr.size else np.nan, nfoot=nfoot, nh=nh)
                rows.append(row)
                print(f"| {field} | {n} | {bg} | {method} | {tol:.0e} | {t:.3f} | {row['points']} | {fmt(row['med'])} | "
                      f"{fmt(row['p95'])} | {fmt(row['fmed'])} | {fmt(row['f95'])} | {nfoot}/{nh} |", flush=True)
            grid.set_background(None)
            if not args.no_vtk:
                img, cell = vtk_image(grid)
                for tol in vtk_tols:
                    t, P, H, S = run_vtk(img, cell, seeds, tol, args.threads)
                    errs, ferr, nfoot, nh = metrics(field, seeds, P, H, S)
                    row = dict(field=field, n=n, bg="none", method="vtk", tol=tol, time=t, points=P.shape[0],
                               med=np.median(errs), p95=np.percentile(errs, 95),
                               fmed=np.median(ferr) if ferr.size else np.nan,
                               f95=np.percentile(ferr, 95) if ferr.size else np.nan, nfoot=nfoot, nh=nh)
                    rows.append(row)
                    print(f"| {field} | {n} | none | vtk RK45 | {tol:.0e} | {t:.3f} | {row['points']} | "
                          f"{fmt(row['med'])} | {fmt(row['p95'])} | {fmt(row['fmed'])} | {fmt(row['f95'])} | "
                          f"{nfoot}/{nh} |", flush=True)
    if args.json:
        import json
        with open(args.json, "w") as f:
            json.dump([{k: (float(v) if isinstance(v, (np.floating, float)) else v) for k, v in r.items()}
                       for r in rows], f, default=int)
    print(f"\nseeds per field: " + ", ".join(f"{f} {len(select_seeds(f))}" for f in args.fields))
    goals(rows, max(args.n), args.fields)
    if args.goal:
        return
    if args.picture:
        picture(rows, sorted(args.n), args.fields, args.picture)
    program_seeds_goal(max(args.n), args.threads)


def goals(rows, n, fields):
    print(f"\nGoals at n = {n}:")
    for field in fields:
        d = [r for r in rows if r["n"] == n and r["field"] == field and r["method"] == "default"]
        vtk = [r for r in rows if r["n"] == n and r["field"] == field and r["method"] == "vtk"]
        if d and vtk:
            d, bv = d[0], min(vtk, key=lambda r: r["med"])
            print(f"  {field}: trace(grid, seeds) with no options ({d['bg']}): median {d['med']:.2e} in {d['time']:.2f} s; "
                  f"VTK's best {bv['med']:.2e} (tol {bv['tol']:.0e}) in {bv['time']:.2f} s: error ratio "
                  f"{d['med'] / bv['med']:.2e} (goal <= 0.1), time ratio {d['time'] / bv['time']:.3f} (goal <= 1)")
    for field in fields:
        ours = [r for r in rows if r["n"] == n and r["field"] == field and r["method"] not in ("vtk", "default")]
        vtk = [r for r in rows if r["n"] == n and r["field"] == field and r["method"] == "vtk"]
        if not ours:
            continue
        best = min(ours, key=lambda r: r["med"])
        line = (f"  {field}: best median invariant error ours {best['med']:.2e} ({best['method']}, "
                f"background {best['bg']}, tol {best['tol']:.0e})")
        if vtk:
            bv = min(vtk, key=lambda r: r["med"])
            line += f", VTK {bv['med']:.2e} (tol {bv['tol']:.0e}): ratio {best['med'] / bv['med']:.3f} (goal <= 0.1)"
            # at every error level VTK reaches: our fastest run at least as accurate, against VTK's time
            worst = 0.0
            for v in vtk:
                good = [r for r in ours if r["med"] <= v["med"]]
                if good:
                    worst = max(worst, min(r["time"] for r in good) / v["time"])
                else:
                    worst = np.inf
            line += f"; time ratio at VTK's error levels, worst {worst:.3f} (goal <= 0.5)"
        dip = [r for r in ours if r["method"] != "classic"]
        bf = min(dip, key=lambda r: r["fmed"])
        line += f"; footpoint median best {bf['fmed']:.2e} deg ({bf['method']}, {bf['bg']}, tol {bf['tol']:.0e})"
        print(line)


def picture(rows, ns, fields, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(len(ns), len(fields), figsize=(5.0 * len(fields), 4.2 * len(ns)), squeeze=False)
    styles = {("classic", "none"): ("tab:gray", "o-"), ("linear", "none"): ("tab:blue", "s-"),
              ("cubic", "none"): ("tab:green", "^-"), ("linear", "dipole"): ("tab:blue", "s--"),
              ("cubic", "dipole"): ("tab:green", "^--"), ("vtk", "none"): ("tab:red", "D-")}
    for row_axes, n in zip(axes, ns):
        for ax, field in zip(row_axes, fields):
            for (method, bg), (color, style) in styles.items():
                rs = [r for r in rows if r["n"] == n and r["field"] == field and r["method"] == method and
                      r["bg"] == bg]
                if not rs:
                    continue
                label = "VTK RK45" if method == "vtk" else method + (" + background dipole" if bg == "dipole" else "")
                ax.loglog([r["med"] for r in rs], [r["time"] for r in rs], style, color=color, label=label, ms=4)
            ax.set_xlabel("median over lines of the largest relative invariant error")
            ax.set_ylabel("wall time (s), 2 threads")
            ax.set_title(f"{field}, {n} per axis")
            ax.grid(True, which="both", alpha=0.3)
    axes[0][0].legend(fontsize=8)
    fig.tight_layout()
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    fig.savefig(path, dpi=100)
    print(f"picture: {path}")


def program_seeds_goal(n, threads):
    grid = fieldlines.sample_grid("dipole", n)
    seeds = fieldlines.program_seeds()
    best = {}
    for name, call in (("classic sweep", lambda: fieldlines.sweep(grid, threads=threads)),
                       ("cubic, the defaults (background auto)", lambda: fieldlines.trace(grid, seeds, threads=threads)),
                       ("cubic + background dipole", None)):
        if call is None:
            grid.set_background(moment=MOMENT)
            call = lambda: fieldlines.trace(grid, seeds, threads=threads)  # noqa: E731
        ts = []
        for _ in range(3):
            t0 = time.perf_counter()
            lines = call()
            ts.append(time.perf_counter() - t0)
        best[name] = (min(ts), lines.points.shape[0])
    grid.set_background(None)
    c = best["classic sweep"][0]
    print(f"\nThe program's 5430 seeds, both directions, dipole {n} per axis, {threads} threads (best of 3):")
    for name, (t, pts) in best.items():
        print(f"  {name}: {t:.3f} s, {pts} points, {t / c:.3f} of the classic sweep (goal <= 0.2)")


if __name__ == "__main__":
    sys.exit(main())
