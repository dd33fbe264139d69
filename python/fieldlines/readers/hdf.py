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
  external_links  HDF5: follow external links (to datasets in other files); default False, an
          external link is refused naming the file it points to
Points without data: a field value equal to the variable's "_FillValue" or "missing_value"
attribute, NetCDF's default fill value of the variable's type (a variable never written), or an
HDF5 dataset's own fill value when its maker set one, is a point without data (the grid's mask).
Components of different precisions (32- and 64-bit) are read each in its own and rounded once to
the grid's float32.

The file is read in a child process forked for the read, its arrays handed back through memory
shared with it (the field is written once, by the child, and mapped by the caller): the HDF5 and
NetCDF libraries may crash or abort on a damaged file, and then the child ends, not the caller,
and the read is refused with a ValueError naming the file; so is a read that does not end within
READ_SECONDS and a second for every READ_BYTES_PER_SECOND bytes of the file (the child is ended).
Attributes read when present: "units" of the axes (km, m, RE) and of the field (T, G, nT); the
file's (root) "frame" (or "coordinate_system") and "time" (ISO 8601).  The caller's units=,
field_units=, frame=, time= take the place of the file's.
"""
import dataclasses
import os

import numpy as np

from ._common import (FIELDS_BYTES_PER_POINT, GRID_BYTES_PER_POINT, check_memory, fault, finish, regular_file,
                      z_fastest_into)
from ._grid import make_grid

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
    def __init__(self, path, external_links=False):
        import h5py
        self.path, self.external_links = path, external_links
        try:
            self.f = h5py.File(path, "r")
        except (OSError, ValueError, RuntimeError, KeyError, TypeError, IndexError) as e:
            raise OSError(f"{path}: not readable as HDF5 ({type(e).__name__}: {e})") from None

    def _links(self, name):
        """Each link on the way to name checked: an external link refused unless allowed, a soft
        link that leads nowhere refused; False when a part of the path is not there."""
        import h5py
        parts = [p for p in name.split("/") if p]
        for i in range(1, len(parts) + 1):
            sub = "/" + "/".join(parts[:i])
            try:
                link = self.f.get(sub, getlink=True)
            except (KeyError, ValueError, OSError, RuntimeError):
                return False
            if link is None:
                return False
            if isinstance(link, h5py.ExternalLink) and not self.external_links:
                raise fault(self.path, f"\"{sub}\" is an external link to \"{link.path}\" in the file "
                                       f"\"{link.filename}\": external links are followed only with "
                                       "external_links=True (convert: --external-links)")
            try:
                target = self.f.get(sub)
            except (KeyError, ValueError, OSError, RuntimeError) as e:
                raise fault(self.path, f"\"{sub}\" cannot be opened ({e})") from None
            if target is None:
                if isinstance(link, h5py.SoftLink):
                    raise fault(self.path, f"\"{sub}\" is a soft link to \"{link.path}\", which is not in the file")
                raise fault(self.path, f"\"{sub}\" leads to nothing that can be opened")
        return True

    def has(self, name):
        import h5py
        return self._links(name) and isinstance(self.f[name], h5py.Dataset)

    def fills(self, name):
        """The values of a dataset that mean "no data": its _FillValue and missing_value attributes
        and the fill value its maker set."""
        ds = self.f[name]
        out = [ds.attrs.get(k) for k in ("_FillValue", "missing_value") if k in ds.attrs]
        try:
            if ds.id.get_create_plist().fill_value_defined() == 2:  # H5D_FILL_VALUE_USER_DEFINED
                out.append(ds.fillvalue)
        except (AttributeError, ValueError, OSError, RuntimeError):
            pass
        return out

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
            self.f.set_auto_mask(False)
        except (OSError, ValueError, RuntimeError, KeyError, TypeError, IndexError) as e:
            raise OSError(f"{path}: not readable as NetCDF ({type(e).__name__}: {e})") from None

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

    def fills(self, name):
        """The values of a variable that mean "no data": its _FillValue (or, without one, NetCDF's
        default fill value of its type, unless the file is written without fill) and its
        missing_value."""
        import netCDF4
        v = self.f.variables[name]
        out = []
        if "_FillValue" in v.ncattrs():
            out.append(v.getncattr("_FillValue"))
        else:
            fill = netCDF4.default_fillvals.get(getattr(v.dtype, "str", "")[1:])
            if fill is not None:
                out.append(fill)
        if "missing_value" in v.ncattrs():
            out.append(v.getncattr("missing_value"))
        return out

    def close(self):
        self.f.close()


def _fill_values(path, src, name, dtype):
    """The "no data" values of a field dataset as numbers of its type (None: it states none)."""
    out = []
    for v in src.fills(name):
        try:
            a = np.asarray(v).reshape(-1)
            if a.dtype.kind not in "fiub":
                raise TypeError
            out.extend(float(x) for x in a)
        except (TypeError, ValueError):
            raise fault(path, f"dataset {name}: its fill or missing value {v!r} is not a number") from None
    out = [x for x in out if np.isfinite(x)]  # a NaN fill is taken as no data anyway
    return np.array(out, dtype=dtype) if out else None


def _with_data(parts, fills):
    """False where any component holds its fill value (None: no such point)."""
    m = None
    for part, fill in zip(parts, fills):
        if fill is None:
            continue
        hit = np.isin(part, fill)
        m = ~hit if m is None else m & ~hit
    return m


def _read(path, src, fields, axes, order, valid, frame, time, units, field_units, empty=np.empty):
    """The Fields of the file, read slab by slab along the first index into arrays made by
    empty(shape, dtype)."""
    path = os.fspath(path)
    try:
        return _read_open(path, src, fields, axes, order, valid, frame, time, units, field_units, empty)
    except (OSError, RuntimeError, KeyError, TypeError, AttributeError, IndexError, ValueError) as e:
        # the library's own faults (a damaged chunk, a part it cannot decode) name the file
        if isinstance(e, ValueError) and str(e).startswith(path):
            raise
        if isinstance(e, OSError):
            raise OSError(f"{path}: cannot be read ({e})") from None
        raise fault(path, f"cannot be read ({type(e).__name__}: {e})") from None
    finally:
        src.close()


def _read_open(path, src, fields, axes, order, valid, frame, time, units, field_units, empty):
    if fields is None:
        fields = next((f for f in _DEFAULT_FIELDS if all(src.has(n) for n in f)), None)
        if fields is None:
            raise fault(path, f"no datasets bx, by, bz (give fields=; datasets: {', '.join(src.names()) or 'none'})")
    if isinstance(fields, str) or len(fields) != 3:
        raise ValueError("fields must name three datasets")
    for n in fields:
        if not src.has(n):
            raise fault(path, f"no dataset \"{n}\" (datasets: {', '.join(src.names()) or 'none'})")
    if isinstance(axes, str) or len(axes) != 3:
        raise ValueError("axes must be three names or three arrays")

    def dataset(name, what):
        a = src.array(name)
        shape = a.shape
        if shape is None or not isinstance(getattr(a, "dtype", None), np.dtype):
            raise fault(path, f"{what} {name} holds no array of numbers (an empty dataspace or text)")
        chunks, most = getattr(a, "chunks", None), getattr(a, "maxshape", None)
        if chunks is not None and most is not None and any(
                m is not None and c > max(m, 1) for c, m in zip(chunks, most)):
            # the library reads such a chunk's values from memory it never filled
            raise fault(path, f"{what} {name}: its chunks {tuple(chunks)} exceed its fixed shape {tuple(most)}: "
                              "the file is damaged")
        if what == "axis" and (len(shape) != 1 or shape[0] > 2**31 - 1):
            raise fault(path, f"axis {name} has shape {tuple(shape)}, not that of an axis (one dimension of "
                              "fewer than 2^31 points)")
        return a

    ax = []
    for a, name in zip(axes, "xyz"):
        if isinstance(a, str):
            if not src.has(a):
                raise fault(path, f"no axis dataset \"{a}\" for {name} (give axes= as names or arrays; "
                                  f"datasets: {', '.join(src.names())})")
            ax.append(np.asarray(dataset(a, "axis")[()]))
        else:
            ax.append(np.asarray(a))
    for a, name in zip(ax, "xyz"):
        if a.size < 2:
            raise fault(path, f"the {name} axis has {a.size} point(s); a grid needs at least 2 points on each axis")
    n = tuple(a.size for a in ax)
    shape = tuple(dataset(fields[0], "dataset").shape)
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
        a = dataset(name, "dataset")
        if tuple(a.shape) != want:
            raise fault(path, f"dataset {name} has shape {tuple(a.shape)}, not {want} (order \"{order}\" of "
                              f"axes of {n[0]}, {n[1]}, {n[2]} points)")
        if a.dtype.kind not in "fiu":
            raise fault(path, f"dataset {name} is not real-valued (dtype {a.dtype})")
    if valid is not None:
        if not src.has(valid):
            raise fault(path, f"no mask dataset \"{valid}\"")
        if tuple(dataset(valid, "mask").shape) != want:
            raise fault(path, f"mask {valid} has shape {tuple(src.array(valid).shape)}, not {want}")
    fills = [_fill_values(path, src, name, src.array(name).dtype) for name in fields]
    masked = valid is not None or any(f is not None for f in fills)
    if units is None and isinstance(axes[0], str):
        units = src.attr(axes[0], "units")
    if field_units is None:
        field_units = src.attr(fields[0], "units")
    if frame is None:
        frame = src.attr(None, "frame") or src.attr(None, "coordinate_system")
    if time is None:
        time = src.attr(None, "time")

    def mask_of(s0, s1, parts):
        m = None if valid is None else np.asarray(src.array(valid)[s0:s1]) != 0
        f = _with_data(parts, fills)
        return f if m is None else (m if f is None else m & f)

    # Read in slabs along the first index, each put in place as it comes: the memory held
    # beside the field is one slab.
    step = max(1, SLAB_POINTS // (want[1] * want[2]))
    # The Fields before anything is allocated.
    check_memory(path, n, FIELDS_BYTES_PER_POINT)
    mask = empty(n, dtype=bool) if masked else None

    arrays = [src.array(name) for name in fields]
    comps = [empty(n, dtype=np.float32) for _ in fields]
    for s0 in range(0, want[0], step):
        parts = [np.asarray(a[s0:s0 + step]) for a in arrays]
        m = mask_of(s0, s0 + step, parts) if masked else None
        for part, out in zip(parts, comps):
            if order == "xyz":
                out[s0:s0 + step] = part
            else:
                z_fastest_into(part, [out], k0=s0)
        if m is not None:
            if order == "xyz":
                mask[s0:s0 + step] = m
            else:
                mask[:, :, s0:s0 + step] = m.transpose(2, 1, 0)
    return finish(path, *comps, mask, *ax, coord_units=units, field_units=field_units, frame=frame, time=time)


# The bound on a child's read: READ_SECONDS, and one more second for every READ_BYTES_PER_SECOND
# bytes of the file; a child still reading then is taken as hung, ended and refused.
READ_SECONDS = 300.0
READ_BYTES_PER_SECOND = 10 * 2**20

# Arrays of at most this many bytes that the child made by other means come back pickled.
_PICKLED_BYTES = 1 << 16


def _map_flags():
    import mmap
    # the pages mapped at once (one call) rather than one fault at a time as they are first touched
    return mmap.MAP_SHARED | getattr(mmap, "MAP_POPULATE", 0)


_MAP_FLAGS = _map_flags()


class _Shared:
    """An array the child left in the shared memory: where it lies and what it is."""
    def __init__(self, offset, shape, dtype):
        self.offset, self.shape, self.dtype = offset, tuple(shape), np.dtype(dtype).str


class _SharedArrays:
    """The child's arrays made in one memory file shared with the parent (a memfd, opened before the
    fork): each array a page-aligned region of it, so that the field is written there once and the
    parent maps the same pages instead of receiving a copy."""
    def __init__(self, fd):
        self.fd, self.end, self.made = fd, 0, []

    def empty(self, shape, dtype=np.float64):
        import mmap
        dtype = np.dtype(dtype)
        count = 1
        for s in shape:
            count *= int(s)
        nbytes = count * dtype.itemsize
        if nbytes == 0:
            return np.empty(shape, dtype=dtype)
        offset = -(-self.end // mmap.ALLOCATIONGRANULARITY) * mmap.ALLOCATIONGRANULARITY
        os.ftruncate(self.fd, offset + nbytes)
        try:
            # the pages reserved now: a memory short of them is an error here, not a signal later
            os.posix_fallocate(self.fd, offset, nbytes)
        except OSError as e:
            import errno
            if e.errno in (errno.ENOSPC, errno.ENOMEM, errno.EFBIG):
                raise MemoryError from None
            if e.errno not in (errno.EINVAL, errno.EOPNOTSUPP):
                raise
        self.end = offset + nbytes
        a = np.frombuffer(mmap.mmap(self.fd, nbytes, flags=_MAP_FLAGS, offset=offset), dtype=dtype,
                          count=count).reshape(shape)
        self.made.append((a, offset))
        return a

    def marker(self, a):
        """What stands for the array a in the pipe: a _Shared for an array made here (or a large
        one made otherwise, copied here), else a itself."""
        if not isinstance(a, np.ndarray):
            return a
        for b, offset in self.made:
            if a is b:
                return _Shared(offset, a.shape, a.dtype)
        if a.nbytes <= _PICKLED_BYTES or a.dtype.hasobject:
            return a
        c = self.empty(a.shape, a.dtype)
        c[...] = a
        return self.marker(c)


def _arrays_back(fields, fd):
    """The parent's Fields of the child's: the shared arrays mapped (the pages the child wrote, not
    a copy); the mapping lives as long as its arrays."""
    import mmap
    size = os.fstat(fd).st_size
    mm = mmap.mmap(fd, size, flags=_MAP_FLAGS) if size else None

    def back(v):
        if not isinstance(v, _Shared):
            return v
        dtype = np.dtype(v.dtype)
        count = 1
        for s in v.shape:
            count *= s
        return np.frombuffer(mm, dtype=dtype, count=count, offset=v.offset).reshape(v.shape)

    return dataclasses.replace(fields, **{f.name: back(getattr(fields, f.name)) for f in dataclasses.fields(fields)})


def _isolated(path, library, read):
    """read(empty) (the Fields of a file, its arrays made by empty(shape, dtype)) run in a child
    process forked for it, its result, warnings and refusals handed back: the HDF5 and NetCDF
    libraries may crash or abort on a damaged file (a corrupt B-tree, a header's counts), and a
    crash there ends the child, not the caller's process, and becomes a ValueError naming the file.
    The arrays come back through memory shared with the child (written once, never pickled); the
    rest (shapes, the frame, the instant, warnings) through a pipe.  A child that does not finish
    within the bound (READ_SECONDS and the file's size) is ended and the read refused."""
    import contextlib
    import pickle
    import select
    import signal
    import sys
    import time
    import warnings
    try:
        fd = os.memfd_create("fieldlines-read", os.MFD_CLOEXEC) if hasattr(os, "memfd_create") else None
    except OSError:
        fd = None
    if fd is None:
        import tempfile
        t = tempfile.TemporaryFile(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
        fd = os.dup(t.fileno())
        t.close()
    try:
        r, w = os.pipe()
    except BaseException:
        os.close(fd)
        raise
    # No other thread may hold h5py's global lock while the process forks: the child's copy of it
    # would stay taken, and its first h5py call wait for ever.
    objects = sys.modules.get("h5py._objects")
    lock = objects.phil if objects is not None else contextlib.nullcontext()
    try:
        with lock:
            pid = os.fork()
    except OSError:
        for d in (r, w, fd):
            os.close(d)
        return read(np.empty)
    except BaseException:
        for d in (r, w, fd):
            os.close(d)
        raise
    if pid == 0:  # the child: read, hand back, and end without running the parent's exit handlers
        try:
            os.close(r)
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            shared = _SharedArrays(fd)
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                try:
                    fields = read(shared.empty)
                    out = ("ok", dataclasses.replace(fields, **{f.name: shared.marker(getattr(fields, f.name))
                                                               for f in dataclasses.fields(fields)}))
                except (ValueError, OSError) as e:
                    out = ("error", e)
                except MemoryError:
                    out = ("error", fault(path, "it does not fit in the memory this process may use"))
                except BaseException as e:  # noqa: BLE001 - any fault of the library names the file
                    out = ("error", fault(path, f"the {library} library cannot read it ({type(e).__name__}: {e})"))
            data = pickle.dumps(out + ([(str(x.message), x.category) for x in caught],), protocol=5)
            with os.fdopen(w, "wb") as f:
                f.write(data)
        finally:
            os._exit(0)
    os.close(w)
    try:
        size = os.stat(path).st_size
    except OSError:
        size = 0
    bound = READ_SECONDS + size / READ_BYTES_PER_SECOND
    reaped = False
    try:
        chunks, hung = [], False
        deadline = time.monotonic() + bound
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([r], [], [], left)[0]:
                hung = True
                os.kill(pid, signal.SIGKILL)
                break
            chunk = os.read(r, 1 << 16)
            if not chunk:
                break
            chunks.append(chunk)
        _, status = os.waitpid(pid, 0)
        reaped = True
        if hung:
            raise fault(path, f"the {library} library did not finish reading it within {bound:.3g} s: the read "
                              "was stopped")
        data = b"".join(chunks)
        if not data:
            how = (f"signal {os.WTERMSIG(status)}" if os.WIFSIGNALED(status) else f"status {os.WEXITSTATUS(status)}")
            raise fault(path, f"the {library} library died reading it ({how}): the file is damaged")
        kind, value, caught = pickle.loads(data)
        for text, category in caught:
            warnings.warn(text, category, stacklevel=3)
        if kind == "error":
            raise value
        return _arrays_back(value, fd)
    except BaseException:
        if not reaped:  # Ctrl-C or a fault while the child still runs: it ends with the call
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        raise
    finally:
        # the memory file's pages live on only in the arrays mapped from it
        os.close(r)
        os.close(fd)


def _load(path, library, read, rint):
    fields = _isolated(path, library, read)
    check_memory(path, fields.bx.shape, GRID_BYTES_PER_POINT)
    return make_grid(fields, path=path, rint=rint)


def read_hdf5(path, fields=None, axes=("x", "y", "z"), order=None, valid=None, frame=None, time=None, units=None,
              field_units=None, external_links=False):
    """The Fields of an HDF5 file (see the module's text), read in a child process."""
    path = regular_file(path)
    return _isolated(path, "HDF5", lambda empty: _read(path, _H5(path, external_links), fields, axes, order, valid,
                                                       frame, time, units, field_units, empty))


def read_netcdf(path, fields=None, axes=("x", "y", "z"), order=None, valid=None, frame=None, time=None, units=None,
                field_units=None):
    """The Fields of a NetCDF file (classic or NetCDF-4; see the module's text), read in a child
    process."""
    path = regular_file(path)
    return _isolated(path, "NetCDF", lambda empty: _read(path, _NC(path), fields, axes, order, valid, frame, time,
                                                         units, field_units, empty))


def load_hdf5(path, rint=1.0, fields=None, axes=("x", "y", "z"), order=None, valid=None, frame=None, time=None,
              units=None, field_units=None, external_links=False):
    """The Grid of an HDF5 file: read_hdf5's Fields made into a Grid."""
    path = regular_file(path)
    return _load(path, "HDF5", lambda empty: _read(path, _H5(path, external_links), fields, axes, order, valid, frame,
                                                   time, units, field_units, empty), rint)


def load_netcdf(path, rint=1.0, fields=None, axes=("x", "y", "z"), order=None, valid=None, frame=None, time=None,
                units=None, field_units=None):
    """The Grid of a NetCDF file, as load_hdf5."""
    path = regular_file(path)
    return _load(path, "NetCDF", lambda empty: _read(path, _NC(path), fields, axes, order, valid, frame, time,
                                                     units, field_units, empty), rint)
