"""What every reader shares: the fields a reader gives, their checks, units and frames, and the one
place where a Grid is made from them.

A reader returns a Fields record: bx, by, bz as float32 arrays of shape (nx, ny, nz) in the core's
point order (Z fastest: point (i, j, k) is element (i * ny + j) * nz + k), an optional boolean
mask of the points with data, the three axes (strictly increasing point coordinates, RE) and the
frame and instant the file states (None when it states none).  Every fault is a ValueError (or an
OSError for a file that cannot be read) whose text begins with the file's path.
"""
import dataclasses
import os
import stat
import warnings

import numpy as np

from .. import _fieldlines
# The Earth radius that converts kilometres and metres to RE; the frames a grid may carry and the
# default when nothing says otherwise (the package's vocabulary).
from .._vocabulary import DEFAULT_FRAME, EARTH_RADIUS_KM, FRAMES  # noqa: F401


class UnitWarning(UserWarning):
    """A file's coordinates or field came in other units than RE and nT and were converted, or in
    units that are not known (taken as RE or nT)."""


@dataclasses.dataclass
class Fields:
    """A field on a rectilinear grid as a reader gives it (see the module's text)."""
    bx: np.ndarray
    by: np.ndarray
    bz: np.ndarray
    valid: object  # boolean (nx, ny, nz) array or None (every point has data)
    x: np.ndarray
    y: np.ndarray
    z: np.ndarray
    frame: object = None  # one of FRAMES, or None
    time: object = None   # numpy.datetime64, or None


def fault(path, text):
    """The ValueError of a file's fault: "<path>: <text>"."""
    return ValueError(f"{os.fspath(path)}: {text}")


def regular_file(path):
    """path as a string once it names a regular file (a symbolic link followed); OSError otherwise:
    a FIFO, a device such as /dev/zero or a folder would hang a reader or feed it without end."""
    path = os.fspath(path)
    try:
        st = os.stat(path)
    except FileNotFoundError:
        raise OSError(f"{path}: no such file") from None
    except OSError as e:
        raise OSError(f"{path}: cannot be read ({e.strerror})") from None
    if not stat.S_ISREG(st.st_mode):
        raise OSError(f"{path}: not a regular file")
    return path


# Bytes a grid made from a file takes per point: its store (three float32 components, the field's
# magnitude and the lookup's tables, as the grid file's reader counts them) and, while it is made,
# the mask of points with data.
GRID_BYTES_PER_POINT = 25
# Bytes of the Fields a reader gives per point: three float32 components and the mask.
FIELDS_BYTES_PER_POINT = 13


def usable_memory():
    """The bytes this process may use (physical memory, control group and resource limits)."""
    return int(_fieldlines._usable_memory())


def check_memory(path, shape, per_point=GRID_BYTES_PER_POINT, extra=0):
    """Refuses, before anything is allocated, a grid of `shape` points whose arrays (per_point bytes
    a point, and `extra` bytes) would not fit in the memory this process may use: the size comes
    from a file's header, which may claim far more than the file holds."""
    n = 1
    for s in shape:
        n *= int(s)
    need = n * int(per_point) + int(extra)
    have = usable_memory()
    if need > have:
        dims = " x ".join(str(int(s)) for s in shape)
        raise fault(path, f"a grid of {dims} points needs {need / 2**30:.3g} GiB, more than the "
                          f"{have / 2**30:.3g} GiB this process may use")


# Coordinate and field units: lower-case name -> factor to RE or nT.
_LENGTH = {"re": 1.0, "r_e": 1.0, "rearth": 1.0, "earth radii": 1.0, "earth radius": 1.0, "r": 1.0,
           "km": 1.0 / EARTH_RADIUS_KM, "kilometre": 1.0 / EARTH_RADIUS_KM, "kilometer": 1.0 / EARTH_RADIUS_KM,
           "kilometres": 1.0 / EARTH_RADIUS_KM, "kilometers": 1.0 / EARTH_RADIUS_KM,
           "m": 1.0 / (EARTH_RADIUS_KM * 1000.0), "metre": 1.0 / (EARTH_RADIUS_KM * 1000.0),
           "meter": 1.0 / (EARTH_RADIUS_KM * 1000.0), "metres": 1.0 / (EARTH_RADIUS_KM * 1000.0),
           "meters": 1.0 / (EARTH_RADIUS_KM * 1000.0)}
_FIELD = {"nt": 1.0, "nanotesla": 1.0, "t": 1.0e9, "tesla": 1.0e9, "ut": 1.0e3, "\u00b5t": 1.0e3,
          "microtesla": 1.0e3, "g": 1.0e5, "gauss": 1.0e5}


def _unit_factor(path, units, table, native, what):
    """The factor from `units` to the native unit; None when units are not stated.  Unknown units:
    a UnitWarning, and factor 1."""
    if units is None:
        return None
    if isinstance(units, bytes):
        units = units.decode("latin-1")
    name = str(units).strip()
    if not name:
        return None
    f = table.get(name.lower())
    if f is None:
        warnings.warn(f"{os.fspath(path)}: {what} in unknown units \"{name}\": taken as {native}", UnitWarning,
                      stacklevel=4)
        return None
    if f != 1.0:
        warnings.warn(f"{os.fspath(path)}: {what} in {name} converted to {native}"
                      + (f" (1 RE = {EARTH_RADIUS_KM} km)" if table is _LENGTH else ""), UnitWarning, stacklevel=4)
        return f
    return None


def coordinate_factor(path, units):
    """Factor from the stated coordinate units to RE (None: already RE or not stated)."""
    return _unit_factor(path, units, _LENGTH, "RE", "coordinates")


def field_factor(path, units):
    """Factor from the stated field units to nT (None: already nT or not stated)."""
    return _unit_factor(path, units, _FIELD, "nT", "field")


def scale_field(arrays, factor):
    """Multiplies float32 arrays in place by factor, each product formed in double and rounded once."""
    if factor is None:
        return
    for a in arrays:
        np.multiply(a, factor, out=a, dtype=np.float64, casting="unsafe")


def frame_name(path, frame):
    """A stated frame as one of FRAMES (None when not stated); ValueError for one not known."""
    if frame is None:
        return None
    if isinstance(frame, bytes):
        frame = frame.decode("latin-1")
    name = str(frame).strip().lower()
    if not name:
        return None
    if name not in FRAMES:
        raise fault(path, f"frame \"{frame}\" is not one of {', '.join(FRAMES)} (give frame= to say which it is)")
    return name


def instant(path, time):
    """A stated instant as numpy.datetime64 in ms (None when not stated); ValueError when it is
    unreadable or outside the instants the package holds (years 1..9999: never wrapped around)."""
    if time is None:
        return None
    if isinstance(time, bytes):
        time = time.decode("latin-1")
    if isinstance(time, str):
        time = time.strip()
        if time.endswith(("Z", "z")):
            time = time[:-1]
    try:
        if _fieldlines.instant_seconds(time, missing_ok=True) is None:
            return None
        # within years 1..9999 the conversion to milliseconds is exact
        return np.datetime64(time, "ms")
    except (ValueError, TypeError) as e:
        raise fault(path, f"time \"{time}\" is not an instant (an ISO 8601 date and time is expected): {e}") from None


def z_fastest_into(src, outs, k0=0, j0=0):
    """outs[c][i, j0 + j, k0 + k] = src[k, j, i, c]: Z planes k0.. and Y rows j0.. of a field stored
    X fastest (src of shape (kc, jc, nx), or (kc, jc, nx, m) for m components; any strides) into
    float32 (nx, ny, nz) arrays in the core's order (outs: one array per component).  The copy is compiled (cache-sized
    tiles on all cores); values of another type or byte order are first converted by NumPy
    (callers pass slabs when that copy should stay small)."""
    if src.dtype not in (np.dtype(np.float32), np.dtype(np.float64)):
        src = src.astype(np.float32)
    _fieldlines._to_z_fastest(src, list(outs), k0, j0)


def transposed(a, nx, ny, nz, dtype=np.float32):
    """A field stored X fastest (any array of nx * ny * nz values, point i + nx * (j + ny * k)) as
    (nx, ny, nz) Z fastest (float32, or dtype): one copy."""
    src = np.asarray(a).reshape(nz, ny, nx)
    out = np.empty((nx, ny, nz), dtype=dtype)
    if out.dtype == np.float32:
        z_fastest_into(src, [out])
    else:
        for j in range(ny):
            out[:, j, :] = src[:, j, :].T
    return out


def check_axis(path, name, a, n):
    """A 1-D axis of n strictly increasing finite coordinates, as float64; ValueError otherwise."""
    a = np.asarray(a)
    if a.dtype.kind not in "fiu":
        raise fault(path, f"the {name} axis is not real-valued (dtype {a.dtype})")
    a = a.astype(np.float64).reshape(-1) if a.ndim <= 1 else a
    if a.ndim != 1:
        raise fault(path, f"the {name} axis is not one-dimensional (shape {a.shape})")
    if a.size != n:
        raise fault(path, f"the {name} axis has {a.size} points but the field has {n} along {name}")
    if n < 2:
        raise fault(path, f"the {name} axis has {n} point; a grid needs at least 2 points on each axis")
    bad = np.flatnonzero(~np.isfinite(a))
    if bad.size:
        raise fault(path, f"the {name} axis has a value that is not finite ({a[bad[0]]}) at index {bad[0]}")
    down = np.flatnonzero(np.diff(a) <= 0)
    if down.size:
        i = down[0]
        raise fault(path, f"the {name} axis is not strictly increasing: {a[i]} at index {i}, "
                          f"then {a[i + 1]} at index {i + 1}")
    return a


def finish(path, bx, by, bz, valid, x, y, z, coord_units=None, field_units=None, frame=None, time=None):
    """The Fields of a reader's arrays: axes checked, units converted (with a UnitWarning), points
    with a field that is not finite marked as without data (with a warning saying how many)."""
    shape = bx.shape
    x = check_axis(path, "x", x, shape[0])
    y = check_axis(path, "y", y, shape[1])
    z = check_axis(path, "z", z, shape[2])
    for name, a in (("by", by), ("bz", bz)):
        if a.shape != shape:
            raise fault(path, f"{name} has shape {a.shape}, bx {shape}: the components differ")
    if valid is not None:
        valid = np.asarray(valid, dtype=bool)
        if valid.shape != shape:
            raise fault(path, f"the data mask has shape {valid.shape}, the field {shape}")
    f = coordinate_factor(path, coord_units)
    if f is not None:
        x, y, z = x * f, y * f, z * f
    scale_field((bx, by, bz), field_factor(path, field_units))
    # A sum in double of float32 values is finite exactly when every value is.
    if not all(np.isfinite(np.add.reduce(a, axis=None, dtype=np.float64)) for a in (bx, by, bz)):
        ok = np.isfinite(bx) & np.isfinite(by) & np.isfinite(bz)
        if valid is not None:
            ok &= valid
        lost = int(ok.size - np.count_nonzero(ok)) - (0 if valid is None else int(valid.size - np.count_nonzero(valid)))
        if lost:
            warnings.warn(f"{os.fspath(path)}: {lost} points with a field that is not finite are taken as "
                          "without data", UserWarning, stacklevel=3)
        valid = ok
    return Fields(bx, by, bz, valid, x, y, z, frame_name(path, frame), instant(path, time))
