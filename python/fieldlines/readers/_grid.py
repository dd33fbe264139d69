"""The one place where a reader's Fields become a Grid, and where a Grid's axes are read back."""
import numpy as np

from .. import _fieldlines
from ._common import fault, DEFAULT_FRAME


def make_grid(fields, path="arrays", rint=1.0):
    """The Grid of a reader's Fields (the one call of the Grid constructor for files): on the
    file's axes (uniform or stretched), with its frame (gsm when it states none) and instant."""
    f = fields
    try:
        return _fieldlines.Grid(f.bx, f.by, f.bz, f.valid, rint=rint, x=f.x, y=f.y, z=f.z,
                                frame=f.frame or DEFAULT_FRAME, time=f.time)
    except ValueError as e:
        raise fault(path, str(e)) from None


def grid_axes(grid):
    """The grid's point coordinates (x, y, z) as float64 arrays (RE)."""
    return (np.asarray(grid.x, dtype=np.float64), np.asarray(grid.y, dtype=np.float64),
            np.asarray(grid.z, dtype=np.float64))


def grid_time(grid):
    """The grid's instant as numpy.datetime64, or None."""
    t = grid.time
    if t is None:
        return None
    t = np.datetime64(t, "ms")
    return None if np.isnat(t) else t
