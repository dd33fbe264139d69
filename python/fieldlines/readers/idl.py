"""Plot files of global magnetosphere simulations in the "IDL" form: ascii, real4 and real8.

A snapshot is five header lines, then the data:
  1. title (up to 500 characters)
  2. nStep Time nDim nParam nVar
  3. the nDim sizes
  4. the nParam parameter values (in ascii a line that may be absent when nParam is 0)
  5. the names of the nDim coordinates, the nVar variables and the nParam parameters
Ascii: then one line per point with its coordinates and variables, the first index fastest.
Binary: each header line is a Fortran sequential record (a 4-byte length before and after the
bytes, little or big endian, told by the first marker); then one record with all coordinates (all
points' first coordinate, then the second, the third), then one record per variable.  Reals are
4 or 8 bytes (the second record is 20 or 24 bytes long), integers 4 bytes.  Snapshots may follow
each other in one file.

Taken: Cartesian 3-D files whose points form a rectilinear grid (a box or regular output), every
coordinate within a thousandth of the smallest spacing of its axis.  Refused: nDim < 0
(generalised coordinates), nDim other than 3, point lists that are not a grid (block-adaptive
output).  Coordinates are taken as RE and the field as nT (the form states no units); a title
naming one frame (GSM, SM, GSE, GEO as a word) gives the grid's frame.
"""
import os
import re

import numpy as np

from .. import _fieldlines
from ._common import FRAMES, fault, regular_file
from ._sink import FieldsSink, GridSink

_EXPORT = ("export a Cartesian 3-D box (a regular uniform or stretched output of the field on x, y, z) "
           "instead")


def _frame_of_title(title):
    words = set(re.findall(r"[a-z]+", title.lower()))
    found = [f for f in FRAMES if f in words]
    return found[0] if len(found) == 1 else None


# --- binary -------------------------------------------------------------------------------------

def _endian(head):
    """'<' or '>' when the file starts with a Fortran record marker of a plausible title, else None."""
    if len(head) < 8:
        return None
    for e in "<>":
        n = int(np.frombuffer(head[:4], dtype=e + "i4")[0])
        if 0 < n <= 4096 and len(head) >= 8 + n and np.frombuffer(head[4 + n:8 + n], dtype=e + "i4")[0] == n:
            return e
    return None


class _Records:
    def __init__(self, path, buf, e):
        self.path, self.buf, self.e, self.pos = path, buf, e, 0

    def peek(self):
        if self.pos + 4 > len(self.buf):
            return None
        return int(np.frombuffer(self.buf, self.e + "i4", 1, self.pos)[0])

    def next(self, what, snap):
        p, size = self.pos, len(self.buf)
        if p + 4 > size:
            raise fault(self.path, f"snapshot {snap}: the file ends before the {what} record (byte {p})")
        n = int(np.frombuffer(self.buf, self.e + "i4", 1, p)[0])
        if n < 0 or p + 8 + n > size:
            raise fault(self.path, f"snapshot {snap}: the {what} record at byte {p} is cut: it says {n} bytes "
                                   f"but {max(size - p - 8, 0)} remain")
        m = int(np.frombuffer(self.buf, self.e + "i4", 1, p + 4 + n)[0])
        if m != n:
            raise fault(self.path, f"snapshot {snap}: the {what} record at byte {p} has length markers {n} "
                                   f"and {m} that disagree")
        self.pos = p + 8 + n
        return p + 4, n


def _header_checks(path, snap, ndim, npar, nvar):
    if ndim < 0:
        raise fault(path, f"snapshot {snap}: nDim = {ndim} < 0: the grid is not Cartesian (generalised "
                          f"coordinates); {_EXPORT}")
    if ndim != 3:
        raise fault(path, f"snapshot {snap}: nDim = {ndim}: the grid takes 3-D files; {_EXPORT}")
    if npar < 0 or nvar < 1:
        raise fault(path, f"snapshot {snap}: nParam = {npar}, nVar = {nvar} cannot be")


def _binary_snapshots(path, buf, e):
    """Every snapshot's header and the positions of its data records."""
    rec = _Records(path, buf, e)
    snaps = []
    while rec.pos < len(buf):
        s = len(snaps)
        p, n = rec.next("title", s)
        title = bytes(buf[p:p + n]).decode("latin-1").strip()
        p, n = rec.next("second header (nStep, Time, nDim, nParam, nVar)", s)
        if n not in (20, 24):
            raise fault(path, f"snapshot {s}: the second header record is {n} bytes long, neither 20 (4-byte "
                              "reals) nor 24 (8-byte reals)")
        r = 4 if n == 20 else 8
        nstep = int(np.frombuffer(buf, e + "i4", 1, p)[0])
        t = float(np.frombuffer(buf, e + ("f4" if r == 4 else "f8"), 1, p + 4)[0])
        ndim, npar, nvar = (int(v) for v in np.frombuffer(buf, e + "i4", 3, p + 4 + r))
        _header_checks(path, s, ndim, npar, nvar)
        p, n = rec.next("sizes", s)
        if n != 4 * ndim:
            raise fault(path, f"snapshot {s}: the sizes record is {n} bytes, not {4 * ndim} for nDim = {ndim}")
        sizes = [int(v) for v in np.frombuffer(buf, e + "i4", ndim, p)]
        if min(sizes) < 1:
            raise fault(path, f"snapshot {s}: sizes {sizes} below 1")
        params = np.zeros(0)
        if npar > 0 or rec.peek() == 0:
            p, n = rec.next("parameters", s)
            if n != npar * r:
                raise fault(path, f"snapshot {s}: the parameters record is {n} bytes, not {npar * r} for "
                                  f"nParam = {npar}")
            params = np.frombuffer(buf, e + ("f4" if r == 4 else "f8"), npar, p).astype(np.float64)
        p, n = rec.next("names", s)
        names = bytes(buf[p:p + n]).decode("latin-1").split()
        npts = sizes[0] * sizes[1] * sizes[2]
        p, n = rec.next("coordinates", s)
        if n != npts * ndim * r:
            raise fault(path, f"snapshot {s}: the coordinates record is {n} bytes, not {npts * ndim * r} for "
                              f"sizes {sizes} with {r}-byte reals: the sizes disagree with the data")
        coords = p
        var = []
        for v in range(nvar):
            p, n = rec.next(f"variable {v + 1}", s)
            if n != npts * r:
                raise fault(path, f"snapshot {s}: the record of variable {v + 1} is {n} bytes, not {npts * r} "
                                  f"for sizes {sizes}: the sizes disagree with the data")
            var.append(p)
        snaps.append(dict(title=title, nstep=nstep, time=t, sizes=sizes, params=params, names=names,
                          ndim=ndim, nvar=nvar, npar=npar, real=e + ("f4" if r == 4 else "f8"),
                          coords=coords, vars=var))
    return snaps


# --- ascii --------------------------------------------------------------------------------------

def _ascii_snapshots(path, lines):
    snaps = []
    i = 0
    nl = len(lines)
    while True:
        while i < nl and not lines[i].strip():
            i += 1
        if i >= nl:
            break
        s = len(snaps)

        def need(what):
            if i >= nl:
                raise fault(path, f"snapshot {s}: the file ends before the {what} line")
            return lines[i].decode("latin-1")

        title = need("title").strip()
        i += 1
        words = need("second header (nStep Time nDim nParam nVar)").split()
        try:
            nstep, t, ndim, npar, nvar = int(words[0]), float(words[1].replace("D", "E").replace("d", "e")), \
                int(words[2]), int(words[3]), int(words[4])
        except (ValueError, IndexError):
            raise fault(path, f"snapshot {s}: line {i + 1} is not \"nStep Time nDim nParam nVar\": "
                              f"{' '.join(words)!r}") from None
        i += 1
        _header_checks(path, s, ndim, npar, nvar)
        try:
            sizes = [int(w) for w in need("sizes").split()]
        except ValueError:
            raise fault(path, f"snapshot {s}: line {i + 1} is not the {ndim} sizes") from None
        if len(sizes) != ndim or min(sizes) < 1:
            raise fault(path, f"snapshot {s}: line {i + 1} gives sizes {sizes}, not {ndim} sizes of at least 1")
        i += 1
        params = np.zeros(0)
        if npar > 0:
            try:
                params = np.array([float(w.replace("D", "E").replace("d", "e")) for w in need("parameters").split()])
            except ValueError:
                params = np.zeros(0)
            if params.size != npar:
                raise fault(path, f"snapshot {s}: line {i + 1} does not hold the {npar} parameters")
            i += 1
        elif not need("names").strip():
            i += 1
        names = need("names").split()
        i += 1
        npts = sizes[0] * sizes[1] * sizes[2]
        if i + npts > nl:
            raise fault(path, f"snapshot {s}: {npts} data lines are due from line {i + 1} but the file has "
                              f"{max(nl - i, 0)}: it is cut, or the sizes disagree with the data")
        snaps.append(dict(title=title, nstep=nstep, time=t, sizes=sizes, params=params, names=names, ndim=ndim,
                          nvar=nvar, npar=npar, first=i))
        i += npts
    return snaps


def _ascii_table(path, snap, lines, s):
    npts = int(np.prod(snap["sizes"]))
    cols = snap["ndim"] + snap["nvar"]
    chunk = b"\n".join(lines[snap["first"]:snap["first"] + npts]).replace(b"D", b"E").replace(b"d", b"e")
    try:
        table = np.array(chunk.split(), dtype=np.float64)
    except ValueError as e:
        raise fault(path, f"snapshot {s}: a data line holds a value that is not a number ({e})") from None
    if table.size != npts * cols:
        counts = [len(line.split()) for line in lines[snap["first"]:snap["first"] + npts]]
        bad = next(k for k, c in enumerate(counts) if c != cols)
        raise fault(path, f"snapshot {s}: line {snap['first'] + bad + 1} holds {counts[bad]} values, not {cols} "
                          f"(nDim + nVar): the sizes disagree with the data")
    return table.reshape(npts, cols)


# --- both ---------------------------------------------------------------------------------------

# Points per slab of coordinates checked (4 MB of real4 values), and of the three variables copied
# (COPY_POINTS / 2 each, 4 MB of real4 values): small next to the field, and Z runs of 16 values at
# 256 x 256 points a plane (whole cache lines).
CHECK_POINTS = 1 << 20
COPY_POINTS = 1 << 21


def _slabs(nx, ny, nz, points=None):
    """Ranges k0:k1 of Z planes of about `points` points (CHECK_POINTS by default), the unit in
    which data are checked and copied (small next to the field: the memory held beside it)."""
    step = max(1, (CHECK_POINTS if points is None else points) // (nx * ny))
    return [(k0, min(nz, k0 + step)) for k0 in range(0, nz, step)]


def _off_grid(path, s, a):
    return fault(path, f"snapshot {s}: the points do not form a rectilinear grid ({'xyz'[a]} varies along another "
                       f"index, or is not finite: a block-adaptive point list or a rotated grid); {_EXPORT}")


def _axes(path, s, slab, z_of_planes, sizes, check=True):
    """The axes of a snapshot whose point coordinates slab(a, k0, k1) gives (coordinate a of the
    points of Z planes k0..k1-1 as a (k1 - k0, ny, nx) array) and z_of_planes() the Z coordinate of
    each plane's first point, checked to form a rectilinear grid: every coordinate within a
    thousandth of its axis's smallest spacing of the axis value (tol, given with the axes).  With
    check=False the axes alone are checked (finite, increasing): the caller checks every point
    (straight from the file, as it reads the variables)."""
    nx, ny, nz = sizes
    # (each copied out at once: slab() may give the same buffer again)
    axes = [slab(0, 0, 1)[0][0, :].astype(np.float64), slab(1, 0, 1)[0][:, 0].astype(np.float64),
            np.asarray(z_of_planes(), dtype=np.float64)]
    for a, name in enumerate("xyz"):
        bad = np.flatnonzero(~np.isfinite(axes[a]))
        if bad.size:
            raise fault(path, f"snapshot {s}: the {name} axis has a value that is not finite ({axes[a][bad[0]]}) "
                              f"at index {bad[0]}")
        down = np.flatnonzero(np.diff(axes[a]) <= 0)
        if down.size:
            i = down[0]
            raise fault(path, f"snapshot {s}: the {name} axis is not strictly increasing ({axes[a][i]} at index "
                              f"{i}, then {axes[a][i + 1]}): not a grid with the first index fastest (a "
                              f"block-adaptive point list?); {_EXPORT}")
    tol = [1.0e-3 * float(np.diff(ax).min()) if ax.size > 1 else 0.0 for ax in axes]
    if not check:
        return axes, tol
    for k0, k1 in _slabs(nx, ny, nz):
        for a in range(3):
            c = slab(a, k0, k1)
            if not c.dtype.isnative:
                c = c.astype(c.dtype.type)
            # |coordinate - axis value| <= tol, formed in the file's precision, in one compiled pass
            if not _fieldlines._on_axis(c, a, axes[a], 0, k0, tol[a]):
                raise _off_grid(path, s, a)
    return axes, tol


class _FileSlabs:
    """Z planes of a binary snapshot's records, read from the file as they are needed (the memory
    held is one slab, whatever the file's size)."""

    def __init__(self, path, snap):
        self.f = open(path, "rb")
        self.snap = snap
        self.dt = np.dtype(snap["real"])
        self.nx, self.ny, self.nz = snap["sizes"]
        self.coord_buf = None

    def read(self, start, k0, k1, out=None):
        """Z planes k0..k1-1 of the record at byte start as (k1 - k0, ny, nx); into out's bytes when
        given (a buffer used again from slab to slab: its pages are had once)."""
        plane = self.nx * self.ny
        count = (k1 - k0) * plane
        self.f.seek(start + k0 * plane * self.dt.itemsize)
        if out is None:
            a = np.fromfile(self.f, dtype=self.dt, count=count)
        else:
            a = out[:count * self.dt.itemsize].view(self.dt)
            got = self.f.readinto(memoryview(a).cast("B"))
            if got != a.nbytes:
                raise fault(self.f.name, f"the file ends inside a record (byte {start + k0 * plane * self.dt.itemsize})")
        return a.reshape(k1 - k0, self.ny, self.nx)

    def coord(self, a, k0, k1):
        """Coordinate a of Z planes k0..k1-1, in a buffer used again by the next call."""
        npts, size = self.nx * self.ny * self.nz, (k1 - k0) * self.nx * self.ny * self.dt.itemsize
        if self.coord_buf is None or self.coord_buf.size < size:
            self.coord_buf = np.empty(size, dtype=np.uint8)
        return self.read(self.snap["coords"] + a * npts * self.dt.itemsize, k0, k1, self.coord_buf)

    def z_of_planes(self):
        """The Z coordinate of the first point of each Z plane (one value read per plane)."""
        npts, plane, size = self.nx * self.ny * self.nz, self.nx * self.ny, self.dt.itemsize
        out = np.empty(self.nz, dtype=np.float64)
        for k in range(self.nz):
            self.f.seek(self.snap["coords"] + (2 * npts + k * plane) * size)
            out[k] = np.fromfile(self.f, dtype=self.dt, count=1)[0]
        return out

    def var(self, v):
        return lambda k0, k1: self.read(self.snap["vars"][v], k0, k1)

    def close(self):
        self.f.close()


def _var_index(path, snap, s, want):
    vnames = snap["names"][snap["ndim"]:snap["ndim"] + snap["nvar"]]
    low = [n.lower() for n in vnames]
    out = []
    for w in want:
        if w in vnames:
            out.append(vnames.index(w))
        elif w.lower() in low:
            out.append(low.index(w.lower()))
        else:
            raise fault(path, f"snapshot {s}: no variable \"{w}\" (variables: {' '.join(vnames) or 'none'})")
    return out


def read_idl(path, snapshot=-1, variables=("bx", "by", "bz"), frame=None, time=None, units=None, field_units=None):
    """The Fields of one snapshot of an IDL plot file (see the module's text).

    snapshot: its index in the file (0 the first; negative from the end; default -1, the last).
    variables: the names of the three field components (any case).  frame, time, units,
    field_units: what the file does not say (the time of the file is a simulation time, not an
    instant: give time= for the grid's instant)."""
    return _read(path, FieldsSink(), snapshot, variables, frame, time, units, field_units)


def load_idl(path, rint=1.0, snapshot=-1, variables=("bx", "by", "bz"), frame=None, time=None, units=None,
             field_units=None):
    """The Grid of one snapshot of an IDL plot file: read_idl's Fields made into a Grid, each slab
    of the variables written straight into the Grid's store (no copy of the whole field beside it)."""
    return _read(path, GridSink(rint), snapshot, variables, frame, time, units, field_units)


def _binary_marker(head):
    """'<' or '>' for a file whose first four bytes can only be a record marker (they hold a byte
    that no text holds), the byte order of the smaller length; None for text."""
    if len(head) < 4 or not any(b < 9 or 14 <= b < 32 or b == 127 for b in head[:4]):
        return None
    le, be = (int(np.frombuffer(head[:4], dtype=e + "i4")[0]) for e in "<>")
    return "<" if 0 <= le and (be < 0 or le <= be) else ">"


def _read(path, sink, snapshot, variables, frame, time, units, field_units):
    path = regular_file(path)
    with open(path, "rb") as f:
        head = f.read(4104)
    e = _endian(head)
    if e is None:
        # A record marker of a title too long or cut (not text): the records' own checks refuse it.
        e = _binary_marker(head)
    if e is not None:
        buf = np.memmap(path, dtype=np.uint8, mode="r") if os.path.getsize(path) else b""
        snaps = _binary_snapshots(path, buf, e)
    else:
        with open(path, "rb") as f:
            lines = f.read().split(b"\n")
        snaps = _ascii_snapshots(path, lines)
    if not snaps:
        raise fault(path, "no snapshot in the file")
    if not -len(snaps) <= snapshot < len(snaps):
        raise fault(path, f"snapshot={snapshot} is out of range: the file has {len(snaps)} snapshots")
    s = snapshot % len(snaps)
    snap = snaps[s]
    if len(variables) != 3:
        raise ValueError("variables must name three components")
    vi = _var_index(path, snap, s, variables)
    nx, ny, nz = snap["sizes"]
    sink.begin(path, (nx, ny, nz), False, units=units, field_units=field_units)
    # The three variables go a slab of Z planes at a time.
    slabs = _slabs(nx, ny, nz, COPY_POINTS // 2)
    if e is not None:
        del buf
        fs = _FileSlabs(path, snap)
        try:
            if isinstance(sink, GridSink):
                # Each variable's record straight into the grid's arrays (the file's layout), every
                # point's coordinates checked in the same pass: the grid is let go if they are not a grid.
                axes, tol = _axes(path, s, fs.coord, fs.z_of_planes, snap["sizes"], check=False)
                fs.coord_buf = None
                npts = nx * ny * nz
                off = sink.read_components_on_axes(
                    fs.f.fileno(), [snap["vars"][v] for v in vi],
                    [snap["coords"] + a * npts * fs.dt.itemsize for a in range(3)], fs.dt.str, axes, tol)
                if off >= 0:
                    raise _off_grid(path, s, off)
            else:
                axes, _ = _axes(path, s, fs.coord, fs.z_of_planes, snap["sizes"])
                fs.coord_buf = None
                size = (slabs[0][1] - slabs[0][0]) * nx * ny * fs.dt.itemsize
                bufs = [np.empty(size, dtype=np.uint8) for _ in vi]
                for k0, k1 in slabs:
                    sink.put(*(fs.read(snap["vars"][v], k0, k1, out) for v, out in zip(vi, bufs)), k0=k0, axes=axes)
                del bufs
        finally:
            fs.close()
    else:
        last = snap["first"] + nx * ny * nz - 1
        if last == len(lines) - 1 and lines[last].strip():
            # A program ends every line it writes: a last line without its end may be cut inside
            # its last number (-2 of -28), which would read as a wrong value.
            raise fault(path, f"snapshot {s}: the file ends inside its last data line (line {last + 1} has no "
                              "line end): it is cut")
        table = _ascii_table(path, snap, lines, s)
        del lines

        def column(c):
            return lambda k0, k1: table[k0 * nx * ny:k1 * nx * ny, c].reshape(k1 - k0, ny, nx)

        axes, _ = _axes(path, s, lambda a, k0, k1: column(a)(k0, k1), lambda: table[::nx * ny, 2], snap["sizes"])
        for k0, k1 in slabs:
            sink.put(*(column(3 + v)(k0, k1) for v in vi), k0=k0, axes=axes)
    return sink.done(frame=frame if frame is not None else _frame_of_title(snap["title"]), time=time)

