"""Grids and tracing: the core's grid value, lines through seeds, the program's sweep.

    Grid.read(path, threads=None)                      a grid file as the program reads it
    Grid(bx, by, bz, valid=None, lo=(-20, -20, -20), hi=(20, 20, 20), rint=1.0)
    Grid(bx, by, bz, valid=None, x=..., y=..., z=..., scale=None, units=None, frame="gsm",
         time=None, background=None)                   a grid on given (stretched) axes
    grid.field(points, method="cubic") -> (fields, ok) the accurate lookups ("cubic", "linear")
                                                       or the program's ("classic")
    grid.set_background("auto" (default) | None | "library" | "fit" | moment=(mx, my, mz)); grid.background
    grid.x, grid.y, grid.z, grid.frame, grid.time, grid.uniform
    analytic_field(model, points), flux_function(model, points)   the sample fields exactly
    trace(grid, seeds, direction="both", method="cubic", ...) -> Lines
    sweep(grid, threads=None) -> Lines                 the program's 5430 seeds and rules
    program_seeds(), output_name(grid_path), sample_grid(model, n)

Directions: the program traces from each seed a half-line with dir = +1, whose steps run AGAINST
the field vector, and then one with dir = -1, ALONG the field vector; its line (a block of the
output file) is the dir = -1 half-line reversed followed by the dir = +1 half-line.  Here "along"
is the dir = -1 half-line (column 0 of half_lengths and stops: it comes first in a block) and
"against" the dir = +1 one (column 1: it comes last).
"""
import warnings

import numpy as np

from . import _fieldlines
from ._progress import bar as progress_bar
from ._progress import showing
from ._vocabulary import SEED_STATUS
from ._naming import output_name  # noqa: F401  (the program's naming, re-exported here)
from .lines import Lines, program_seeds  # noqa: F401  (the program's seeds, re-exported here)
from .readers import load

Grid = _fieldlines.Grid
_MEMORY_LIMIT = _fieldlines.STOP_REASONS.index("memory_limit")
GridReadWarning = _fieldlines.GridReadWarning
# Grid.load(path, **options): a grid from any file the readers know (fieldlines.readers.load).
Grid.load = staticmethod(load)


def _check_grid(grid):
    if not isinstance(grid, Grid):
        raise TypeError(f"grid must be a fieldlines.Grid, not {type(grid).__name__}")


# Parts of a set of seeds traced one after the other when progress is shown.
PROGRESS_PARTS = 20


def _joined(parts, bounds, seeds):
    """One result of the core's trace from the results of consecutive parts of the seeds."""
    first = parts[0]
    if len(parts) == 1:
        return first
    d = {"seeds": seeds}
    counts = [p["offsets"][-1] for p in parts]
    d["points"] = np.concatenate([p["points"] for p in parts])
    d["field"] = np.concatenate([p["field"] for p in parts])
    shift = np.cumsum([0] + counts[:-1])
    d["offsets"] = np.concatenate([parts[0]["offsets"][:1]] + [p["offsets"][1:] + s for p, s in zip(parts, shift)])
    d["seed_index"] = np.concatenate([p["seed_index"] + a for p, a in zip(parts, bounds[:-1])])
    for name in Lines.PER_LINE + ("seed_status",):
        if name != "seed_index" and first.get(name) is not None:
            d[name] = np.concatenate([p[name] for p in parts])
    if first.get("totals") is not None:
        d["totals"] = {k: (-1 if any(p["totals"][k] < 0 for p in parts) else sum(p["totals"][k] for p in parts))
                       for k in first["totals"]}
    return d


class SeedWarning(UserWarning):
    """Seeds given to trace that gave no line (outside the grid, without data, in a zero field),
    or that lie inside the inner sphere: how many, and why (lines.seed_status says which)."""


def _lines(d):
    return Lines(d["points"], d["field"], d["offsets"], seeds=d.get("seeds"), seed_status=d.get("seed_status"),
                 totals=d.get("totals"), **{name: d.get(name) for name in Lines.PER_LINE})


def _warn_about_seeds(lines, r_inner):
    """A SeedWarning that says how many seeds gave no line and why, and how many lie inside the
    inner sphere."""
    if lines.seed_status is None:
        return
    codes = np.bincount(lines.seed_status, minlength=len(SEED_STATUS))
    n = int(lines.seed_status.size)
    lost = {name: int(c) for name, c in zip(SEED_STATUS, codes) if name not in ("traced", "inside") and c}
    if lost:
        why = ", ".join(f"{c} {WHY_NOT_TRACED.get(name, name)}" for name, c in lost.items())
        warnings.warn(f"{sum(lost.values())} of {n} seeds gave no line: {why} (lines.seed_status says which)",
                      SeedWarning, stacklevel=3)
    inside = int(codes[SEED_STATUS.index("inside")])
    if inside:
        warnings.warn(f"{inside} of {n} seeds lie inside the inner sphere (r_inner = {r_inner:g} RE)",
                      SeedWarning, stacklevel=3)


# Why a seed gave no line, in words, by its status.
WHY_NOT_TRACED = {"outside": "outside the grid", "no_data": "without data", "zero_field": "in a zero field"}


def trace(grid, seeds, direction="both", r_inner=1.0, max_points=None, tol=None, threads=None,
          carry_step=False, *, method="cubic", max_step=None, min_step=None, max_length=None, warn=True,
          progress=False):
    """Field lines through (N, 3) seeds (RE) on a grid -> Lines, one line per seed with a field
    at its start (seed_index maps lines to seeds); lines.length gives each line's length (RE).

    direction: "both" (a line is the half-line along the field, reversed, then the one against it),
    "along" or "against" (one half-line each).  threads: None or 0 for all cores; the result is the
    same for any count.

    method="cubic" (default) or "linear": the accurate tracer on the grid's accurate lookup
    (Dormand-Prince 5(4) in double precision along the unit tangent, arc length in RE).
      tol: error bound of a step, RE within 1 RE of the origin and relative beyond
           (|error| <= tol * max(1, r)); default 1e-6.
      max_step: longest step (RE), default one cell of the grid (on stretched axes the narrowest
           side of the cell each step starts in); min_step: shortest (RE), default 1e-6, also how
           closely the edge of the data is found.
      max_length: arc length of a half-line at most (RE), default 1e4 (stop "length_limit").
      max_points: points of a half-line at most, 1..2^30, default 100000 (stop "point_limit").
      The points of one call are bounded by half the memory the process may use (the machine's,
      or a lower limit of its control group or address space): the line that meets the bound
      ends there (stop "memory_limit"), it is the last line returned, and a RuntimeWarning says
      so.  A long line can be interrupted (Ctrl-C: KeyboardInterrupt) within a few thousand steps.
      r_inner: a half-line crossing this sphere inward ends with its last point on it.
      A half-line leaving the lookup's box ends with its last point on the box's face.
    method="classic": the program's lookup and tracer, bit for bit as before (tol default 1e-4,
      max_points 1..999, default 999; a half-line moving inward ends inside r_inner).
      carry_step=False: every seed starts from the same step factor, so each line depends on its
      seed only.  carry_step=True: the step factor carries from one half-line to the next in seed
      order, as in the program's sweep (with the program's seeds: the program's lines bit for
      bit).  carry_step=True with another method, and max_step, min_step or max_length with
      classic, raise ValueError.

    lines.seed_status says what became of each seed (SEED_STATUS); seeds that gave no line, and
    seeds inside the inner sphere, are counted in a SeedWarning (warn=False: not).  lines.totals
    and the per-line steps_accepted, steps_rejected and evaluations give the tracer's work.

    progress: True shows the seeds traced on standard error when the call takes more than a couple
    of seconds (None: when standard error is a terminal).  The seeds are then traced in parts, one
    after the other: the same lines, as each line depends on its own seed alone (with carry_step=True
    they are traced in one part and the bar fills at the end).

    The accurate methods interpolate the grid's values minus its background (grid.background; by
    default "auto": the fitted dipole of a grid that holds an Earth, kept apart, else none) and
    add it back exactly; lines.background is that record (None for classic).

    One seed may be given as a (3,) point.  Every argument is checked before anything is traced: a
    bad method name, tolerance or limit, or seeds not (N, 3) or not finite, raise ValueError.

    On a BlockGrid (a block-adaptive run, fieldlines.load(RUN.out)) the accurate tracer runs on its
    continuous interpolation (method "cubic" and "linear" both mean it; max_step None: the cell
    each step starts in); r_inner is best the grid's body radius (grid.r_body)."""
    if isinstance(grid, _fieldlines.BlockGrid):
        if method == "classic" or carry_step:
            raise ValueError("a block grid is traced by the accurate tracer: method=\"classic\" and carry_step "
                             "do not apply")
        return _lines(_fieldlines.trace_block(grid, seeds, direction, r_inner, max_points, tol, max_step, min_step,
                                              max_length, threads))
    _check_grid(grid)
    if np.ndim(seeds) == 1 and np.shape(seeds) == (3,):
        seeds = np.reshape(seeds, (1, 3))

    def call(part):
        return _fieldlines.trace(grid, part, direction, method, r_inner, max_points, tol, max_step, min_step,
                                 max_length, threads, carry_step)

    if not showing(progress):
        lines = _lines(call(seeds))
    else:
        seeds = np.asarray(seeds)
        n = seeds.shape[0] if seeds.ndim == 2 else 0
        # Parts only for seeds the core takes whole (any other is refused by the one call, before
        # anything is traced; the first part checks the other arguments).
        whole = seeds.ndim == 2 and seeds.shape[1] == 3 and seeds.dtype.kind in "fiu" and bool(
            np.isfinite(seeds).all())
        parts = min(PROGRESS_PARTS, n) if whole and not carry_step and n > 1 else 1
        bounds = [n * i // parts for i in range(parts + 1)]
        done = []
        with progress_bar(n, "trace", unit="seed", show=progress) as bar:
            for a, z in zip(bounds[:-1], bounds[1:]):
                done.append(call(seeds[a:z] if parts > 1 else seeds))
                bar.update(z - a)
        lines = _lines(_joined(done, bounds, seeds))
    # The background the accurate lookups kept apart (grid.background: with "auto" its decision).
    lines.background = None if method == "classic" else grid.background
    if warn:
        _warn_about_seeds(lines, r_inner)
    if len(lines) and (lines.stops[-1] == _MEMORY_LIMIT).any():
        warnings.warn(f"trace stopped at seed {int(lines.seed_index[-1])}: the lines reached the memory bound "
                      "of one call (half the memory this process may use); the seeds after it have no "
                      "line. Lower max_points or max_length, or trace fewer seeds at a time.",
                      RuntimeWarning, stacklevel=2)
    return lines


def sweep(grid, threads=None):
    """The program's sweep on a grid: its 5430 seeds (program_seeds()), both directions, inner
    radius 1 RE, tolerance 1e-4, 999 points, the step factor carried -> Lines.  Written with
    lines.write(path, policy="program"), the program's output file byte for byte (lines.write(path)
    gives the same bytes, or refuses a line with a value too wide for the file's fields)."""
    _check_grid(grid)
    return _lines(_fieldlines.sweep(grid, threads))


def sample_grid(model, n=40, bz=-10.0, rint=1.0, threads=None):
    """The analytic sample grid of the tool make_grid as a Grid, equal to reading make_grid's file
    (every value as it reads back from the file's text).  model: "dipole" (an Earth dipole of
    30000 nT at 1 RE on the equator, no data inside 1 RE), "dipole_bz" (the dipole plus a uniform
    Bz, bz nT) or "dipole_ring" (the dipole plus a ring current at 5 RE that weakens the field
    there by 80 nT).  n: points per axis, or (nx, ny, nz).  The box is -20..20 RE on each axis."""
    return _fieldlines.sample_grid(model, n, bz, rint, threads)


def analytic_field(model, points, bz=-10.0):
    """The exact field (nT, (N, 3) float64) of a sample model ("dipole", "dipole_bz",
    "dipole_ring"; bz: the uniform Bz of dipole_bz) at (N, 3) points (RE), in double precision."""
    return _fieldlines.analytic_field(model, points, float(bz))


def flux_function(model, points, bz=-10.0):
    """The flux function psi (nT RE^2, (N,) float64) of a sample model at (N, 3) points (RE):
    constant along every field line (the fields are axisymmetric about Z with
    B = grad psi x grad phi).  dipole: -30000 rho^2 / r^3; dipole_bz adds bz rho^2 / 2;
    dipole_ring adds -40 rho^2 exp(-((rho - 5)^2 + z^2) / 2)."""
    return _fieldlines.flux_function(model, points, float(bz))
