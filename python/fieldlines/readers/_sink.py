"""Where a reader's slabs go: arrays in the core's order (read_fields), or a Grid's store directly
(load).

A reader gives its field slab by slab in the file's own layout: three (planes, rows, nx) arrays, X
fastest, any strides (or one (planes, rows, nx, 3) array of vectors), with an optional data mask
of the same shape, placed at Y row j0 and Z plane k0 of the grid.  Before the first slab it says
the grid's shape and the units the file states; the axes come with any slab (a reader may learn
the last one while reading) and are needed by the first.

FieldsSink turns the slabs into the Fields record of read_fields (one compiled copy into the
core's order, then the checks of finish()).  GridSink writes them straight into the Grid (the
core's GridFill: the grid holds the files' layout, X fastest, so a slab is a plain copy), with the
same checks, warnings and result, bit for bit, as making the Grid from the Fields; a reader whose
file holds the field as plain arrays at known offsets has GridSink read them from the file
straight into the grid instead (read_components_on_axes, read_vectors), on every core.
"""
import os
import warnings

import numpy as np

from .. import _fieldlines
from ._common import (DEFAULT_FRAME, FIELDS_BYTES_PER_POINT, GRID_BYTES_PER_POINT, check_axis, check_memory,
                      coordinate_factor, fault, field_factor, finish, frame_name, instant, z_fastest_into)


class FieldsSink:
    """The slabs as float32 (nx, ny, nz) arrays in the core's order; done() gives the Fields."""

    def begin(self, path, shape, with_valid, units=None, field_units=None):
        self.path, self.units, self.field_units = path, units, field_units
        check_memory(path, shape, FIELDS_BYTES_PER_POINT)
        self.outs = [np.empty(shape, dtype=np.float32) for _ in range(3)]
        self.valid = np.empty(shape, dtype=bool) if with_valid else None
        self.axes = None

    def put(self, bx, by, bz, valid=None, j0=0, k0=0, axes=None):
        self.axes = axes if axes is not None else self.axes
        for src, out in zip((bx, by, bz), self.outs):
            z_fastest_into(src, [out], k0, j0)
        self._mask(valid, j0, k0)

    def put_vectors(self, b, valid=None, j0=0, k0=0, axes=None):
        self.axes = axes if axes is not None else self.axes
        z_fastest_into(b, self.outs, k0, j0)
        self._mask(valid, j0, k0)

    def _mask(self, valid, j0, k0):
        if valid is not None:
            kc, jc, _ = valid.shape
            self.valid[:, j0:j0 + jc, k0:k0 + kc] = np.asarray(valid != 0).transpose(2, 1, 0)

    def done(self, frame=None, time=None):
        return finish(self.path, *self.outs, self.valid, *self.axes, coord_units=self.units,
                      field_units=self.field_units, frame=frame, time=time)


class GridSink:
    """The slabs written straight into a Grid's store; done() gives the Grid."""

    def __init__(self, rint=1.0):
        self.rint = rint

    def begin(self, path, shape, with_valid, units=None, field_units=None):
        self.path, self.shape, self.units, self.field_units = path, shape, units, field_units
        check_memory(path, shape, GRID_BYTES_PER_POINT)
        self.fill = None

    def _start(self, axes):
        # The axes checked and converted as finish() does, then the grid's store (not yet touched).
        path = self.path
        nx, ny, nz = self.shape
        x, y, z = (check_axis(path, name, a, n) for name, a, n in zip("xyz", axes, (nx, ny, nz)))
        f = coordinate_factor(path, self.units)
        if f is not None:
            x, y, z = x * f, y * f, z * f
        f = field_factor(path, self.field_units)
        self.factor = 1.0 if f is None else float(f)
        try:
            self.fill = _fieldlines._GridFill(nx, ny, nz, x, y, z, rint=self.rint)
        except ValueError as e:
            raise fault(path, str(e)) from None

    def put(self, bx, by, bz, valid=None, j0=0, k0=0, axes=None):
        if self.fill is None:
            self._start(axes)
        comps = [c if c.dtype in (np.dtype(np.float32), np.dtype(np.float64)) else c.astype(np.float32)
                 for c in (bx, by, bz)]
        if len({c.dtype for c in comps}) > 1:
            # Components of mixed precision: each widened exactly to float64, rounded once by the grid.
            comps = [c.astype(np.float64) for c in comps]
        if valid is not None and not (valid.dtype == np.bool_ or valid.dtype == np.uint8):
            valid = valid != 0
        try:
            self.fill.put(*comps, valid, j0=j0, k0=k0, factor=self.factor)
        except ValueError as e:
            raise fault(self.path, str(e)) from None

    def read_components_on_axes(self, fd, offsets, coord_offsets, dtype, axes, tol):
        """read_components, and in the same pass every point's coordinates from coord_offsets
        (nx * ny * nz values each, X fastest) checked against axes (the file's units) within tol:
        -1, or the first axis (0, 1, 2) whose coordinates are off."""
        if self.fill is None:
            self._start(axes)
        try:
            return self.fill.read_components_on_axes(fd, offsets, coord_offsets, dtype, axes, tol,
                                                     factor=self.factor)
        except ValueError as e:
            raise fault(self.path, str(e)) from None

    def read_vectors(self, fd, field, axes, mask=None):
        """The field straight from the file open on fd: field = (byte offset, dtype text, 3, zlib)
        of nx * ny * nz vectors (bx, by, bz), X fastest; mask the same of one byte per point (0: no
        data), or None.  zlib: None for values at the offset, or (table entry bytes, big-endian) for
        an array compressed block by block whose block table is at the offset."""
        if self.fill is None:
            self._start(axes)
        try:
            for array, what in ((field, 3), (mask, 4)):
                if array is None:
                    continue
                offset, dtype, _, zlib = array
                if zlib is not None:
                    self.fill.read_zlib(fd, offset, zlib[0], zlib[1], dtype, what,
                                        factor=self.factor if what == 3 else 1.0)
                elif what == 3:
                    self.fill.read_vectors(fd, offset, dtype, factor=self.factor)
                else:
                    self.fill.read_mask(fd, offset)
        except ValueError as e:
            raise fault(self.path, str(e)) from None

    def put_vectors(self, b, valid=None, j0=0, k0=0, axes=None):
        if b.dtype not in (np.dtype(np.float32), np.dtype(np.float64)):
            b = b.astype(np.float32)
        self.put(b[..., 0], b[..., 1], b[..., 2], valid, j0, k0, axes)

    def done(self, frame=None, time=None):
        path = self.path
        frame, time = frame_name(path, frame), instant(path, time)
        try:
            grid = self.fill.finish(frame=frame or DEFAULT_FRAME, time=time)
        except ValueError as e:
            raise fault(path, str(e)) from None
        lost = self.fill.dropped
        if lost:
            warnings.warn(f"{os.fspath(path)}: {lost} points with a field that is not finite are taken as "
                          "without data", UserWarning, stacklevel=3)
        return grid
