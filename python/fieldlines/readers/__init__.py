"""Grids from files: the program's grid file, VTK XML (.vti, .vtr), IDL plot files (ascii, real4,
real8), HDF5, NetCDF and the package's own .npz; and grids written back to the program's grid
file, .vti/.vtr and .npz.

    load(path, format=None, rint=1.0, **options) -> Grid    (also Grid.load)
    save(grid, path, format=None)                            (.dat/.txt grid file, .vti, .vtr, .npz)
    read_fields(path, format=None, **options) -> Fields      the arrays before the Grid is made

The format comes from the file's first bytes (HDF5 signature, NetCDF "CDF", a Fortran record
marker, VTK XML, a zip archive, a text header "nx ny nz nbvec"), then from its extension
(.vti .vtr .out .idl .h5 .hdf5 .nc .npz .dat); format= names it outright: "grid", "vtk", "idl",
"hdf5", "netcdf", "npz", "block" (a block-adaptive run's .out with its .info/.h and .tree: load
gives a BlockGrid, block.py).  The options are the reader's (see each reader's module).
"""
import errno
import importlib
import os
import re
import warnings

from .. import _fieldlines
from ._common import DEFAULT_FRAME, EARTH_RADIUS_KM, FRAMES, Fields, UnitWarning, fault, regular_file  # noqa: F401
from ._grid import grid_axes, grid_time, make_grid

__all__ = ["load", "save", "read_fields", "fields_of", "detect", "Fields", "UnitWarning", "FRAMES",
           "EARTH_RADIUS_KM", "FORMATS"]

FORMATS = ("grid", "vtk", "idl", "hdf5", "netcdf", "npz", "block")

_EXT = {".vti": "vtk", ".vtr": "vtk", ".out": "idl", ".idl": "idl", ".h5": "hdf5", ".hdf5": "hdf5", ".he5": "hdf5",
        ".hdf": "hdf5", ".nc": "netcdf", ".nc4": "netcdf", ".cdf": "netcdf", ".npz": "npz", ".dat": "grid"}

_GRID_HEADER = re.compile(rb"^\s*\d+\s+\d+\s+\d+\s+\d+\s*$")


def detect(path):
    """The format of the file at path (one of FORMATS) from its first bytes and its extension."""
    path = regular_file(path)
    with open(path, "rb") as f:
        head = f.read(4104)
    ext = os.path.splitext(path)[1].lower()
    if head.startswith(b"\x89HDF\r\n\x1a\n"):
        return "netcdf" if _EXT.get(ext) == "netcdf" else "hdf5"
    if head[:4] in (b"CDF\x01", b"CDF\x02", b"CDF\x05"):
        return "netcdf"
    if head.startswith(b"PK\x03\x04") or head.startswith(b"PK\x05\x06"):
        return "npz"
    if head.lstrip().startswith((b"<?xml", b"<VTKFile")):
        return "vtk"
    from .block import is_block_run
    if is_block_run(path):
        return "block"
    from .idl import _endian
    if _endian(head) is not None:
        return "idl"
    first = head.split(b"\n", 1)[0]
    if _GRID_HEADER.match(first):
        return "grid"
    if ext in _EXT:
        return _EXT[ext]
    if b"\n" in head:
        second = head.split(b"\n", 2)[1].split()
        if len(second) == 5:
            return "idl"
    raise fault(path, "the file's format is not known (give format= one of " + ", ".join(FORMATS) + ")")


# Per format: its module, its reader of Fields and its loader of a Grid (None: by way of the Fields).
_READERS = {
    "vtk": ("vtk_xml", "read_vtk", "load_vtk"),
    "idl": ("idl", "read_idl", "load_idl"),
    "hdf5": ("hdf", "read_hdf5", "load_hdf5"),
    "netcdf": ("hdf", "read_netcdf", "load_netcdf"),
    "npz": ("npz", "read_npz", None),
    "block": ("block", "read_block", "load_block"),
}


def _reader(fmt, load=False):
    """The format's reader of Fields, or (load=True) its loader of a Grid (None when it has none)."""
    if fmt not in _READERS:
        raise ValueError(f"format must be one of {', '.join(FORMATS)}, not {fmt!r}")
    module, read, loader = _READERS[fmt]
    name = loader if load else read
    return None if name is None else getattr(importlib.import_module(f".{module}", __name__), name)


def read_fields(path, format=None, **options):
    """The Fields (arrays, axes, frame, instant) of a file in any format but the program's grid file."""
    # A FIFO or a device is refused whatever format= says: it would hang the reader or feed it
    # without end.
    path = regular_file(path)
    fmt = format or detect(path)
    if fmt == "grid":
        grid = _fieldlines.Grid.read(os.fspath(path))
        return fields_of(grid)
    return _reader(fmt)(path, **options)


def load(path, format=None, rint=1.0, **options):
    """The Grid of the file at path (see the module's text).  rint: the lookup radius (RE).
    ValueError names the file and its fault; OSError a file that cannot be read (or that is not a
    regular file, whatever format= says)."""
    path = regular_file(path)
    fmt = format or detect(path)
    if fmt == "grid":
        if options:
            raise TypeError(f"the program's grid file takes no options ({', '.join(options)})")
        return _fieldlines.Grid.read(os.fspath(path), rint=rint)
    loader = _reader(fmt, load=True)
    if loader is not None:
        return loader(path, rint=rint, **options)
    return make_grid(_reader(fmt)(path, **options), path=path, rint=rint)


def fields_of(grid):
    """The Fields of a grid (copies of its arrays, its axes, frame and instant)."""
    bx, by, bz, valid = grid.to_arrays()
    x, y, z = grid_axes(grid)
    return Fields(bx, by, bz, valid, x, y, z, grid.frame, grid_time(grid))


_OUT = {".vti": "vti", ".vtr": "vtr", ".npz": "npz", ".dat": "grid", ".txt": "grid"}


def _write_grid_file(tmp, grid):
    """The program's grid file at the temporary name tmp; its OSError gives the system's reason
    alone (the caller names the target, not the temporary file)."""
    try:
        _fieldlines._write_grid_file(tmp, grid)
    except OSError as e:
        reason = str(e).rsplit(": ", 1)[-1] if tmp in str(e) else str(e)
        code = e.errno or next((c for c in errno.errorcode if os.strerror(c) == reason), errno.EIO)
        raise OSError(code, reason) from None


def save(grid, path, format=None):
    """Writes a grid at path: "grid" (the program's grid file, .dat or .txt: its box must be the
    program's -20..20 RE), "vti" (uniform axes) or "vtr" (VTK XML), "npz" (the package's layout).
    The file appears whole or not at all."""
    path = os.fspath(path)
    fmt = format or _OUT.get(os.path.splitext(path)[1].lower())
    if fmt is None:
        raise ValueError(f"{path}: the output format is not known from the extension (.dat/.txt, .vti, .vtr, "
                         ".npz; or give format=)")
    if fmt == "grid":
        from .._files import write_atomic
        if grid.frame != DEFAULT_FRAME:
            warnings.warn(f"{path}: the program's grid file carries no frame; the grid's frame "
                          f"{grid.frame} is not kept", UserWarning, stacklevel=2)
        write_atomic(path, lambda tmp: _write_grid_file(tmp, grid))
        return
    f = fields_of(grid)
    if fmt in ("vti", "vtr"):
        from .vtk_xml import write_vtk
        if os.path.splitext(path)[1].lower() != "." + fmt:
            raise ValueError(f"{path}: a VTK file is named .{fmt}")
        write_vtk(path, f.bx, f.by, f.bz, f.valid, f.x, f.y, f.z, frame=f.frame, time=f.time)
    elif fmt == "npz":
        from .npz import write_npz
        write_npz(path, f.bx, f.by, f.bz, f.valid, f.x, f.y, f.z, frame=f.frame, time=f.time)
    else:
        raise ValueError(f"format must be one of grid, vti, vtr, npz, not {fmt!r}")
