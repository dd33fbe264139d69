"""A grid resampled into a box of cells: the field of any grid (a block-adaptive run's, or a
rectilinear one's accurate lookup) at the centres of a box cut into equal cells, as a Grid on
those centres (for the console program's grid file, ParaView, or any reader of boxes).

    resample(grid, lo, hi, cell) -> Grid         centres lo + (i + 1/2) cell, i = 0 .. (hi - lo) / cell - 1
    program_cube(grid, n) -> Grid                the program's -20..20 RE cube of n cells per axis
"""
import numpy as np

from .. import _fieldlines
from ._common import DEFAULT_FRAME


def _axis(lo, hi, cell, name):
    if not (np.isfinite(lo) and np.isfinite(hi) and hi > lo):
        raise ValueError(f"the box's {name} range {lo}..{hi} is not increasing")
    n = (hi - lo) / cell
    k = int(round(n))
    if k < 2 or abs(n - k) > 1e-9 * max(1.0, n):
        raise ValueError(f"the box's {name} side {hi - lo} RE is not a whole number (at least 2) of cells of {cell} RE")
    return lo + (np.arange(k) + 0.5) * cell


def resample(grid, lo, hi, cell, threads=None):
    """The grid's field at the centres of the box lo..hi (RE, three values each) cut into cells of
    `cell` RE: a Grid on those centres, without data where the grid gives none (outside it, or in
    its body).  The grid's frame and instant are kept."""
    cell = float(cell)
    if not (np.isfinite(cell) and cell > 0):
        raise ValueError(f"the cell size must be a finite value above 0, got {cell}")
    axes = [_axis(float(lo[d]), float(hi[d]), cell, "xyz"[d]) for d in range(3)]
    nx, ny, nz = (a.size for a in axes)
    comps = [np.zeros((nx, ny, nz), np.float32) for _ in range(3)]
    valid = np.zeros((nx, ny, nz), bool)
    yz = np.stack(np.meshgrid(axes[1], axes[2], indexing="ij"), axis=-1).reshape(-1, 2)
    pts = np.empty((yz.shape[0], 3))
    pts[:, 1:] = yz
    for i, x in enumerate(axes[0]):
        pts[:, 0] = x
        b, ok = grid.field(pts, threads=threads)
        for c in range(3):
            comps[c][i] = np.where(ok, b[:, c], 0.0).reshape(ny, nz)
        valid[i] = ok.reshape(ny, nz)
    return _fieldlines.Grid(comps[0], comps[1], comps[2], valid, x=axes[0], y=axes[1], z=axes[2],
                            frame=getattr(grid, "frame", None) or DEFAULT_FRAME, time=getattr(grid, "time", None))


def program_cube(grid, n, threads=None):
    """The grid resampled onto the program's cube: -20..20 RE in n cells per axis."""
    n = int(n)
    if n < 2:
        raise ValueError(f"the program's cube needs at least 2 cells per axis, not {n}")
    return resample(grid, (-20.0,) * 3, (20.0,) * 3, 40.0 / n, threads=threads)
