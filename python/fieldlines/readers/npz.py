"""The package's own .npz grid layout (NumPy's uncompressed zip of arrays):

  bx, by, bz   float32 (nx, ny, nz), Z fastest (point (i, j, k) at x[i], y[j], z[k]), nT
  valid        bool (nx, ny, nz): True where the point has data (optional: all)
  x, y, z      float64 axes, strictly increasing point coordinates, RE
  frame        0-d string: gsm, sm, gse or geo (optional: gsm)
  time         0-d datetime64[ms] (optional; NaT: none)
"""
import os
import zipfile
import zlib

import numpy as np

from ._common import FIELDS_BYTES_PER_POINT, check_memory, fault, finish, regular_file


def _check_members(path):
    """Each array's header read before NumPy reads the array: its size (from the shape it states)
    must be the bytes its member holds, and the grid's arrays must fit in memory (NumPy makes an
    array of the stated shape before it reads a byte of it)."""
    try:
        with zipfile.ZipFile(path) as zf:
            for info in zf.infolist():
                if not info.filename.endswith(".npy"):
                    continue
                with zf.open(info) as m:
                    version = np.lib.format.read_magic(m)
                    if version == (1, 0):
                        shape, fortran, dtype = np.lib.format.read_array_header_1_0(m)
                    else:
                        shape, fortran, dtype = np.lib.format.read_array_header_2_0(m)
                    header = m.tell()
                n = 1
                for s in shape:
                    n *= int(s)
                name = info.filename[:-4]
                if dtype.hasobject:
                    raise fault(path, f"array {name} holds Python objects, which are not read")
                if header + n * dtype.itemsize != info.file_size:
                    raise fault(path, f"array {name} of shape {shape} ({dtype}) needs {n * dtype.itemsize} bytes "
                                      f"but its member holds {info.file_size - header}")
                if name == "bx":
                    check_memory(path, shape, FIELDS_BYTES_PER_POINT)
    except (zipfile.BadZipFile, zipfile.LargeZipFile, ValueError, EOFError, OSError, KeyError, NotImplementedError,
            RuntimeError, SyntaxError, TypeError, zlib.error) as e:
        if isinstance(e, ValueError) and str(e).startswith(path):
            raise
        raise fault(path, f"not a readable .npz file ({type(e).__name__}: {e})") from None


def read_npz(path, frame=None, time=None, units=None, field_units=None):
    """The Fields of a .npz grid file (see the module's text)."""
    path = regular_file(path)
    _check_members(path)
    try:
        z = np.load(path, allow_pickle=False)
    except (zipfile.BadZipFile, ValueError, EOFError, OSError, KeyError, zlib.error) as e:
        raise fault(path, f"not a readable .npz file ({e})") from None
    with z:
        missing = [k for k in ("bx", "by", "bz", "x", "y", "z") if k not in z.files]
        if missing:
            raise fault(path, f"no array {', '.join(missing)} (arrays: {', '.join(z.files) or 'none'})")
        try:
            b = [z[k] for k in ("bx", "by", "bz")]
            ax = [z[k] for k in ("x", "y", "z")]
            valid = z["valid"] if "valid" in z.files else None
            if frame is None and "frame" in z.files:
                frame = str(z["frame"])
            if time is None and "time" in z.files:
                t = z["time"]
                time = None if np.isnat(t) else t
        except (zipfile.BadZipFile, ValueError, EOFError, OSError, KeyError, zlib.error, NotImplementedError) as e:
            raise fault(path, f"an array cannot be read ({e})") from None
    shape = b[0].shape
    if b[0].ndim != 3:
        raise fault(path, f"bx has shape {shape}, not (nx, ny, nz)")
    for name, a in zip(("bx", "by", "bz"), b):
        if a.shape != shape:
            raise fault(path, f"{name} has shape {a.shape}, bx {shape}: the components differ")
        if a.dtype.kind not in "fiu":
            raise fault(path, f"{name} is not real-valued (dtype {a.dtype})")
    b = [a if a.dtype == np.float32 and a.flags.c_contiguous else np.ascontiguousarray(a, dtype=np.float32)
         for a in b]
    return finish(path, *b, valid, *ax, coord_units=units, field_units=field_units, frame=frame, time=time)


def write_npz(path, bx, by, bz, valid, x, y, z, frame=None, time=None):
    """Writes the layout above at path, through a temporary name renamed when complete."""
    from .._files import write_atomic
    arrays = dict(bx=np.ascontiguousarray(bx, dtype=np.float32), by=np.ascontiguousarray(by, dtype=np.float32),
                  bz=np.ascontiguousarray(bz, dtype=np.float32),
                  valid=np.ones(bx.shape, dtype=bool) if valid is None else np.asarray(valid, dtype=bool),
                  x=np.asarray(x, dtype=np.float64), y=np.asarray(y, dtype=np.float64),
                  z=np.asarray(z, dtype=np.float64), frame=np.array(frame or "gsm"),
                  time=np.datetime64("NaT", "ms") if time is None else np.datetime64(time, "ms"))

    def write(tmp):
        # NumPy's .npz layout (an uncompressed zip of .npy members), the archive closed on every
        # path so that a failed write ends in one OSError (no half-closed archive left behind).
        with open(tmp, "wb") as f, zipfile.ZipFile(f, "w", zipfile.ZIP_STORED, allowZip64=True) as zf:
            for name, a in arrays.items():
                with zf.open(name + ".npy", "w", force_zip64=True) as m:
                    np.lib.format.write_array(m, a, allow_pickle=False)

    write_atomic(os.fspath(path), write)
