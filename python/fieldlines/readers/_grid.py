"""The one place where a reader's Fields become a Grid, and where a Grid's axes are read back."""
import os

import numpy as np

from .. import _fieldlines
from ._common import fault, DEFAULT_FRAME


def _constructor_takes_axes():
    doc = _fieldlines.Grid.__init__.__doc__ or ""
    return " x:" in doc and " frame:" in doc


def core_axis(lo, hi, n):
    """The cell centres the core places on lo..hi cut into n cells, in its 32-bit arithmetic:
    ((i * d) + lo) + d * 0.5 with d = (hi - lo) / n."""
    f32 = np.float32
    d = f32(f32(hi) - f32(lo)) / f32(n)
    return (np.arange(n, dtype=f32) * d + f32(lo)) + d * f32(0.5)


def uniform_bounds(path, name, a):
    """The bounds lo, hi of cells whose centres are the points of axis a (uniform within a
    thousandth of a cell); ValueError naming the axis when it is stretched."""
    n = a.size
    d = (a[-1] - a[0]) / (n - 1)
    lo = np.float32(a[0] - d / 2)
    hi = np.float32(a[-1] + d / 2)
    c = core_axis(lo, hi, n).astype(np.float64)
    off = np.abs(c - a)
    i = int(np.argmax(off))
    if not off[i] <= 1.0e-3 * d:
        raise fault(path, f"the {name} axis is stretched (point {i} at {a[i]!r}, {off[i]:.6g} RE from the "
                          f"uniform spacing {d:.6g}): this grid takes uniform axes only")
    return lo, hi


def make_grid(fields, path="arrays", rint=1.0):
    """The Grid of a reader's Fields (the one call of the Grid constructor for files)."""
    Grid = _fieldlines.Grid
    f = fields
    if _constructor_takes_axes():
        return Grid(f.bx, f.by, f.bz, f.valid, x=f.x, y=f.y, z=f.z, frame=f.frame or DEFAULT_FRAME, time=f.time,
                    rint=rint)
    if f.frame not in (None, DEFAULT_FRAME) or f.time is not None:
        import warnings
        warnings.warn(f"{os.fspath(path)}: this grid carries no frame or instant; frame {f.frame!r} and "
                      f"time {f.time!r} of the file are not kept", UserWarning, stacklevel=3)
    lo = [0.0] * 3
    hi = [0.0] * 3
    for a, (name, ax) in enumerate((("x", f.x), ("y", f.y), ("z", f.z))):
        lo[a], hi[a] = uniform_bounds(path, name, ax)
    return Grid(f.bx, f.by, f.bz, f.valid, lo=tuple(float(v) for v in lo), hi=tuple(float(v) for v in hi), rint=rint)


def grid_axes(grid):
    """The grid's point coordinates (x, y, z) as float64 arrays (RE)."""
    if hasattr(grid, "x"):
        return (np.asarray(grid.x, dtype=np.float64), np.asarray(grid.y, dtype=np.float64),
                np.asarray(grid.z, dtype=np.float64))
    return tuple(core_axis(lo, hi, n).astype(np.float64) for lo, hi, n in zip(grid.lo, grid.hi, grid.shape))


def grid_frame(grid):
    """The grid's frame (DEFAULT_FRAME for grids that carry none)."""
    return getattr(grid, "frame", None) or DEFAULT_FRAME


def grid_time(grid):
    """The grid's instant as numpy.datetime64, or None."""
    t = getattr(grid, "time", None)
    if t is None:
        return None
    t = np.datetime64(t, "ms")
    return None if np.isnat(t) else t
