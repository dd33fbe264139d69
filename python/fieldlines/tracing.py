"""Grids and tracing: the core's grid value, lines through seeds, the program's sweep.

    Grid.read(path, threads=None)                      a grid file as the program reads it
    Grid(bx, by, bz, valid=None, lo=(-20, -20, -20), hi=(20, 20, 20), rint=1.0)
    Grid(bx, by, bz, valid=None, x=..., y=..., z=..., scale=None, units=None, frame="gsm",
         time=None, background=None)                   a grid on given (stretched) axes
    grid.field(points, method="cubic") -> (fields, ok) the accurate lookups ("cubic", "linear")
                                                       or the program's ("classic")
    grid.set_background(None | "library" | "fit" | moment=(mx, my, mz)); grid.background
    grid.x, grid.y, grid.z, grid.frame, grid.time, grid.uniform
    analytic_field(model, points), flux_function(model, points)   the sample fields exactly
    trace(grid, seeds, direction="both", ...) -> Lines
    sweep(grid, threads=None) -> Lines                 the program's 5430 seeds and rules
    program_seeds(), output_name(grid_path), sample_grid(model, n)

Directions: the program traces from each seed a half-line with dir = +1, whose steps run AGAINST
the field vector, and then one with dir = -1, ALONG the field vector; its line (a block of the
output file) is the dir = -1 half-line reversed followed by the dir = +1 half-line.  Here "along"
is the dir = -1 half-line (column 0 of half_lengths and stops: it comes first in a block) and
"against" the dir = +1 one (column 1: it comes last).
"""
import os

from . import _fieldlines
from .batch import program_output_name
from .lines import Lines

Grid = _fieldlines.Grid
GridReadWarning = _fieldlines.GridReadWarning


def _check_grid(grid):
    if not isinstance(grid, Grid):
        raise TypeError(f"grid must be a fieldlines.Grid, not {type(grid).__name__}")


def _lines(d):
    return Lines(d["points"], d["field"], d["offsets"], seed_index=d["seed_index"], seeds=d.get("seeds"),
                 half_lengths=d["half_lengths"], stops=d["stops"])


def trace(grid, seeds, direction="both", r_inner=1.0, max_points=999, tol=1e-4, threads=None,
          carry_step=False):
    """Field lines through (N, 3) seeds (RE) on a grid -> Lines, one line per seed with a field
    at its start (seed_index maps lines to seeds).

    direction: "both" (a line is the half-line along the field, reversed, then the one against it),
    "along" or "against" (one half-line each).  r_inner: a half-line moving inward ends inside this
    radius; max_points: points per half-line (1..999); tol: the step's error bound.  threads: None
    or 0 for all cores; the result is the same for any count.  Seeds not (N, 3) or not finite
    raise ValueError before anything is traced.

    carry_step=False: every seed starts from the same step factor, so each line depends on its
    seed only (trace(g, s)[k] is trace(g, s[k:k+1])[0]).  carry_step=True: the step factor carries
    from one half-line to the next in seed order, as in the program's sweep; with the program's
    seeds this gives the program's lines bit for bit."""
    _check_grid(grid)
    return _lines(_fieldlines.trace(grid, seeds, direction, r_inner, max_points, tol, threads, carry_step))


def sweep(grid, threads=None):
    """The program's sweep on a grid: its 5430 seeds (program_seeds()), both directions, inner
    radius 1 RE, tolerance 1e-4, 999 points, the step factor carried -> Lines.  Written with
    lines.write, the program's output file byte for byte."""
    _check_grid(grid)
    return _lines(_fieldlines.sweep(grid, threads))


def program_seeds():
    """The program's 5430 seeds in sweep order, (5430, 3) float32: Y = -0.5, 0, 0.5; radius 2, 4,
    ..., 20 RE; angle 0, 2, ..., 360 degrees in the XZ plane."""
    return _fieldlines.program_seeds()


def output_name(grid_path):
    """The program's output file name for a grid file: "FL_" + character 6 of the file name +
    "XZ" + the file name from character 10 on (the program writes it under Field_Lines/)."""
    return program_output_name(os.path.basename(os.fspath(grid_path)))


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
