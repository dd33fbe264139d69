"""Accuracy and cost of the grid lookups against the analytic fields.

    python3 bench/lookup_accuracy.py [--n 160] [--model dipole] [--points 20000] [--threads 2]

Prints a Markdown table: the median |B - B_exact| / |B_exact| at random points in shells of
radius 1.5-2, 2-3, 3-5 and 5-10 RE of the sample grid (fieldlines.sample_grid(model, n): the
exact field at the grid points, as make_grid writes it), for the classic lookup and the accurate
ones, without and with a background dipole (fitted to the grid's own values, set_background("fit")).
Then the fitted moment against the true one, and the cost per lookup (ns, one thread) of linear
and cubic on the uniform grid and on a stretched grid of the same point count, at points
scattered over 2-15 RE (a cache miss each: bench/bench_interpolate.cpp also measures points
along walks, as a tracer asks).
"""
import argparse
import time

import numpy as np

import fieldlines

SHELLS = [(1.5, 2.0), (2.0, 3.0), (3.0, 5.0), (5.0, 10.0)]


def shell_points(rng, r0, r1, n):
    u = rng.normal(size=(n, 3))
    u /= np.linalg.norm(u, axis=1)[:, None]
    r = rng.uniform(r0, r1, n)
    return u * r[:, None]


def median_error(grid, pts, exact, method, threads):
    b, ok = grid.field(pts, method=method, threads=threads)
    b = b.astype(np.float64)
    err = np.linalg.norm(b - exact, axis=1) / np.linalg.norm(exact, axis=1)
    err[~ok] = np.inf
    return np.median(err), (~ok).sum()


def cost_ns(grid, method, pts, repeat=3):
    best = np.inf
    for _ in range(repeat):
        t0 = time.process_time()  # processor time: other work on a shared machine does not count
        grid.field(pts, method=method, threads=1)
        best = min(best, time.process_time() - t0)
    return best / len(pts) * 1e9


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--n", type=int, default=160)
    ap.add_argument("--model", default="dipole", choices=["dipole", "dipole_bz", "dipole_ring"])
    ap.add_argument("--bz", type=float, default=-10.0)
    ap.add_argument("--points", type=int, default=20000)
    ap.add_argument("--threads", type=int, default=2)
    a = ap.parse_args()

    rng = np.random.default_rng(2024)
    grid = fieldlines.sample_grid(a.model, a.n, bz=a.bz, threads=a.threads)
    shells = [shell_points(rng, r0, r1, a.points) for r0, r1 in SHELLS]
    exact = [fieldlines.analytic_field(a.model, p, bz=a.bz) for p in shells]

    rows = []
    for method in ("classic", "linear", "cubic"):
        rows.append((method, "none", [median_error(grid, p, e, method, a.threads) for p, e in zip(shells, exact)]))
    grid.set_background("fit")
    fit = grid.background
    for method in ("linear", "cubic"):
        rows.append((method, "fit", [median_error(grid, p, e, method, a.threads) for p, e in zip(shells, exact)]))

    print(f"median |B - B_exact| / |B_exact|, {a.model} sample, {a.n} per axis, {a.points} random points per shell")
    print()
    print("| lookup | background | " + " | ".join(f"r {r0:g}-{r1:g} RE" for r0, r1 in SHELLS) + " |")
    print("|---|---|" + "---|" * len(SHELLS))
    for method, bg, errs in rows:
        cells = []
        for med, bad in errs:
            cells.append(f"{100 * med:.2g} %" + (f" ({bad} without field)" if bad else ""))
        print(f"| {method} | {bg} | " + " | ".join(cells) + " |")
    print()
    m = fit["moment"]
    true = np.array([0.0, 0.0, -30000.0])
    print(f"fitted moment {np.array2string(m, precision=4)} nT RE^3 from {fit['points']} points at "
          f"r {fit['r_min']:.3f}-{fit['r_max']:.3f} RE; |m - m_true| / |m_true| = "
          f"{np.linalg.norm(m - true) / 30000.0:.2e}; misfit rms {fit['rms']:.3g} nT of {fit['rms_field']:.4g} nT")

    # Cost per lookup, one thread, random points in r 2-15 RE; a stretched grid of the same count
    # (geometric spacing, finer near 0) against the uniform one.
    grid.set_background(None)
    pts = np.concatenate([shell_points(rng, 2.0, 15.0, 200000)])
    n = a.n
    s = np.sinh(np.linspace(-2.5, 2.5, n)) / np.sinh(2.5) * 19.9
    bx, by, bz, valid = grid.to_arrays()
    stretched = fieldlines.Grid(bx, by, bz, valid=valid, x=s, y=s, z=s)
    print()
    print("| cost per lookup (ns, one thread) | linear | cubic |")
    print("|---|---|---|")
    for name, g in (("uniform", grid), ("stretched", stretched)):
        print(f"| {name} {n}^3 | {cost_ns(g, 'linear', pts):.0f} | {cost_ns(g, 'cubic', pts):.0f} |")


if __name__ == "__main__":
    main()
