"""HDF5 (h5py) and NetCDF (netCDF4) files of simulations: the caller names the three field
datasets or variables and the axes, or gives the axes as arrays.

Options (both formats):
  fields  three dataset / variable names (paths inside groups allowed in HDF5); default the
          first of ("bx", "by", "bz"), ("Bx", "By", "Bz"), ("BX", "BY", "BZ") present
  axes    three names of 1-D datasets / variables, or three arrays; default ("x", "y", "z")
  order   "xyz": a field array is indexed [x][y][z] (Z fastest, the grid's own order);
          "zyx": indexed [z][y][x] (X fastest, as Fortran codes and most NetCDF files write);
          default: from the NetCDF dimension names when they are the axes' names, else from the
          shape when only one order fits (a cube needs order=)
  valid   the name of a mask dataset (non-zero: the point has data), same shape as the field
Attributes read when present: "units" of the axes (km, m, RE) and of the field (T, G, nT); the
file's (root) "frame" (or "coordinate_system") and "time" (ISO 8601).  The caller's units=,
field_units=, frame=, time= take the place of the file's.
"""
import os

import numpy as np

from ._common import fault, finish, transposed, z_fastest_into
from ._grid import make_grid
from ._sink import GridSink

_DEFAULT_FIELDS = (("bx", "by", "bz"), ("Bx", "By", "Bz"), ("BX", "BY", "BZ"))

# Points per slab read from a dataset (4 MB of float32 values).
SLAB_POINTS = 1 << 20


def _text(v):
    if v is None:
        return None
    if isinstance(v, bytes):
        return v.decode("latin-1")
    if isinstance(v, np.ndarray):
        v = v.reshape(-1)[0] if v.size else None
        return _text(v)
    return str(v)


class _H5:
    def __init__(self, path):
        import h5py
        try:
            self.f = h5py.File(path, "r")
        except OSError as e:
            raise OSError(f"{path}: not readable as HDF5 ({e})") from None

    def has(self, name):
        import h5py
        return name in self.f and isinstance(self.f[name], h5py.Dataset)

    def names(self):
        import h5py
        out = []
        self.f.visititems(lambda n, o: out.append(n) if isinstance(o, h5py.Dataset) else None)
        return out

    def array(self, name):
        return self.f[name]

    def attr(self, name, key):
        obj = self.f[name] if name is not None else self.f
        return _text(obj.attrs.get(key))

    def dims(self, name):
        return None

    def close(self):
        self.f.close()


class _NC:
    def __init__(self, path):
        import netCDF4
        try:
            self.f = netCDF4.Dataset(path, "r")
        except OSError as e:
            raise OSError(f"{path}: not readable as NetCDF ({e})") from None
        self.f.set_auto_mask(False)

    def has(self, name):
        return name in self.f.variables

    def names(self):
        return list(self.f.variables)

    def array(self, name):
        return self.f.variables[name]

    def attr(self, name, key):
        obj = self.f.variables[name] if name is not None else self.f
        return _text(getattr(obj, key, None)) if key in obj.ncattrs() else None

    def dims(self, name):
        return tuple(self.f.variables[name].dimensions)

    def close(self):
        self.f.close()


def _read(path, src, fields, axes, order, valid, frame, time, units, field_units, sink=None):
    """The Fields of the file; or, with a GridSink, its Grid: a field stored X fastest (order "zyx")
    goes into the grid slab by slab (the grid keeps that layout), one stored Z fastest by way of
    the Fields."""
    path = os.fspath(path)
    try:
        if fields is None:
            fields = next((f for f in _DEFAULT_FIELDS if all(src.has(n) for n in f)), None)
            if fields is None:
                raise fault(path, f"no datasets bx, by, bz (give fields=; datasets: {', '.join(src.names()) or 'none'})")
        if len(fields) != 3:
            raise ValueError("fields must name three datasets")
        for n in fields:
            if not src.has(n):
                raise fault(path, f"no dataset \"{n}\" (datasets: {', '.join(src.names()) or 'none'})")
        if len(axes) != 3:
            raise ValueError("axes must be three names or three arrays")
        ax = []
        for a, name in zip(axes, "xyz"):
            if isinstance(a, str):
                if not src.has(a):
                    raise fault(path, f"no axis dataset \"{a}\" for {name} (give axes= as names or arrays; "
                                      f"datasets: {', '.join(src.names())})")
                ax.append(np.asarray(src.array(a)[()]))
            else:
                ax.append(np.asarray(a))
        n = tuple(a.size for a in ax)
        shape = tuple(src.array(fields[0]).shape)
        if order is None:
            dims = src.dims(fields[0])
            if dims is not None and all(isinstance(a, str) for a in axes) and dims in (tuple(axes), tuple(axes)[::-1]):
                order = "xyz" if dims == tuple(axes) else "zyx"
            elif shape == n and shape != n[::-1]:
                order = "xyz"
            elif shape == n[::-1] and shape != n:
                order = "zyx"
            elif shape == n:
                raise fault(path, f"the field's shape {shape} fits both orders: say order=\"xyz\" (indexed "
                                  f"[x][y][z], Z fastest) or order=\"zyx\" (indexed [z][y][x], X fastest)")
            else:
                raise fault(path, f"dataset {fields[0]} has shape {shape}, which is not (nx, ny, nz) = {n} of the "
                                  "axes in either order")
        if order not in ("xyz", "zyx"):
            raise ValueError(f"order must be \"xyz\" or \"zyx\", not {order!r}")
        want = n if order == "xyz" else n[::-1]
        for name in fields:
            a = src.array(name)
            if tuple(a.shape) != want:
                raise fault(path, f"dataset {name} has shape {tuple(a.shape)}, not {want} (order \"{order}\" of "
                                  f"axes of {n[0]}, {n[1]}, {n[2]} points)")
            if a.dtype.kind not in "fiu":
                raise fault(path, f"dataset {name} is not real-valued (dtype {a.dtype})")
        if valid is not None:
            if not src.has(valid):
                raise fault(path, f"no mask dataset \"{valid}\"")
            if tuple(src.array(valid).shape) != want:
                raise fault(path, f"mask {valid} has shape {tuple(src.array(valid).shape)}, not {want}")
        if units is None and isinstance(axes[0], str):
            units = src.attr(axes[0], "units")
        if field_units is None:
            field_units = src.attr(fields[0], "units")
        if frame is None:
            frame = src.attr(None, "frame") or src.attr(None, "coordinate_system")
        if time is None:
            time = src.attr(None, "time")
        # Read in slabs along the first index, each put in place as it comes: the memory held
        # beside the field is one slab.
        step = max(1, SLAB_POINTS // (want[1] * want[2]))
        if sink is not None and order == "zyx":
            sink.begin(path, n, valid is not None, units=units, field_units=field_units)
            arrays = [src.array(name) for name in fields]
            for s0 in range(0, want[0], step):
                m = None if valid is None else np.asarray(src.array(valid)[s0:s0 + step]) != 0
                sink.put(*(np.asarray(a[s0:s0 + step]) for a in arrays), m, k0=s0, axes=ax)
            return sink.done(frame=frame, time=time)

        def component(name):
            a = src.array(name)
            out = np.empty(n, dtype=np.float32)
            for s0 in range(0, want[0], step):
                part = np.asarray(a[s0:s0 + step])
                if order == "xyz":
                    out[s0:s0 + step] = part
                else:
                    z_fastest_into(part, [out], k0=s0)
            return out

        comps = [component(name) for name in fields]
        mask = None
        if valid is not None:
            m = np.asarray(src.array(valid)[()])
            mask = (m != 0) if order == "xyz" else transposed(m != 0, *n, dtype=bool)
    finally:
        src.close()
    out = finish(path, *comps, mask, *ax, coord_units=units, field_units=field_units, frame=frame, time=time)
    return out if sink is None else make_grid(out, path=path, rint=sink.rint)


def read_hdf5(path, fields=None, axes=("x", "y", "z"), order=None, valid=None, frame=None, time=None, units=None,
              field_units=None):
    """The Fields of an HDF5 file (see the module's text)."""
    return _read(path, _H5(os.fspath(path)), fields, axes, order, valid, frame, time, units, field_units)


def read_netcdf(path, fields=None, axes=("x", "y", "z"), order=None, valid=None, frame=None, time=None, units=None,
                field_units=None):
    """The Fields of a NetCDF file (classic or NetCDF-4; see the module's text)."""
    return _read(path, _NC(os.fspath(path)), fields, axes, order, valid, frame, time, units, field_units)


def load_hdf5(path, rint=1.0, fields=None, axes=("x", "y", "z"), order=None, valid=None, frame=None, time=None,
              units=None, field_units=None):
    """The Grid of an HDF5 file: read_hdf5's Fields made into a Grid (a field stored X fastest goes
    into the grid slab by slab, with no copy of the whole field beside it)."""
    return _read(path, _H5(os.fspath(path)), fields, axes, order, valid, frame, time, units, field_units,
                 GridSink(rint))


def load_netcdf(path, rint=1.0, fields=None, axes=("x", "y", "z"), order=None, valid=None, frame=None, time=None,
                units=None, field_units=None):
    """The Grid of a NetCDF file, as load_hdf5."""
    return _read(path, _NC(os.fspath(path)), fields, axes, order, valid, frame, time, units, field_units,
                 GridSink(rint))
