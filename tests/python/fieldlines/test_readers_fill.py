"""Grid.load of VTK, IDL, HDF5 and NetCDF files fills the grid straight from the file (or slab by
slab): the grid is, bit for bit, the one made from read_fields' arrays, with the same warnings and
the same refusals."""
import warnings

import numpy as np
import pytest

import fieldlines
from fieldlines import readers
from fieldlines.readers._grid import make_grid

from idl_files import write_idl
from test_readers import AX, B, NX, NY, NZ, VALID, _stretched_vtr, h5_file, nc_file, vtk_image

# A field with points that are not finite: NaN, +inf and -inf, one where the mask already says no data.
ODD = [c.copy() for c in B]
ODD[0][0, 0, 0] = np.nan
ODD[1][2, 3, 1] = np.inf
ODD[2][5, 4, 3] = -np.inf
ODD[0][1, 2, 3] = np.nan  # VALID is False there: not counted as a point taken away

CASES = [
    # (name, file name, writer, load options)
    ("vti", "f.vti", lambda p: vtk_image(p), {}),
    ("vti mask, not finite", "f.vti", lambda p: vtk_image(p, comps=ODD, valid=VALID), {}),
    ("vtr units", "f.vtr", lambda p: vtk_image(p, comps=ODD), {"units": "km", "field_units": "G"}),
    ("vtr stretched", "s.vtr", _stretched_vtr, {}),
    # Raw appended data: read straight from the file into the grid.
    ("vti raw", "f.vti", lambda p: vtk_image(p, raw=True), {}),
    ("vti raw mask, not finite", "f.vti", lambda p: vtk_image(p, comps=ODD, valid=VALID, raw=True), {}),
    ("vti raw float mask", "f.vti", lambda p: vtk_image(p, valid=VALID, raw=True, valid_dtype=np.float32), {}),
    # Raw appended data compressed with zlib block by block (VTK's and ParaView's default compressor).
    ("vti zlib mask, not finite", "f.vti", lambda p: vtk_image(p, comps=ODD, valid=VALID, raw=True, compress=True), {}),
    ("vtr zlib big-endian 8-byte headers units", "f.vtr",
     lambda p: vtk_image(p, comps=ODD, raw=True, compress=True, big_endian=True, header64=True),
     {"units": "km", "field_units": "G"}),
    ("vtr raw big-endian units", "f.vtr", lambda p: vtk_image(p, comps=ODD, raw=True, big_endian=True),
     {"units": "km", "field_units": "G"}),
    ("idl real4", "f.out", lambda p: write_idl(p, *AX, B, ["bx", "by", "bz"], kind="real4"), {}),
    ("idl real4 not finite, units", "f.out", lambda p: write_idl(p, *AX, ODD, ["bx", "by", "bz"], kind="real4"),
     {"field_units": "uT", "frame": "sm", "time": "2015-03-17T12:30"}),
    ("idl real8 big-endian", "f.out",
     lambda p: write_idl(p, *AX, B, ["Bx", "By", "Bz"], kind="real8", endian=">", snapshots=2), {"snapshot": 0}),
    ("idl ascii not finite", "f.out", lambda p: write_idl(p, *AX, ODD, ["bx", "by", "bz"], kind="ascii"), {}),
    # HDF5 and NetCDF: X fastest (zyx) slab by slab into the grid; Z fastest (xyz) by way of the arrays.
    ("hdf5 zyx units", "f.h5", lambda p: h5_file(p, order="zyx", units="km", field_units="T"), {}),
    ("hdf5 zyx float64 mask, not finite", "f.h5", lambda p: _h5_odd(p), {"valid": "mask"}),
    ("hdf5 xyz", "f.h5", lambda p: h5_file(p), {}),
    ("netcdf zyx", "f.nc", nc_file, {}),
]


def _h5_odd(path):
    import h5py
    with h5py.File(path, "w") as f:
        for n, a in zip("xyz", AX):
            f.create_dataset(n, data=a)
        for n, c in zip(("bx", "by", "bz"), ODD):
            f.create_dataset(n, data=c.transpose(2, 1, 0).astype(np.float64))
        f.create_dataset("mask", data=VALID.transpose(2, 1, 0).astype(np.uint8))
    return path


def _load(fn, *args, **kw):
    with warnings.catch_warnings(record=True) as w:
        warnings.simplefilter("always")
        out = fn(*args, **kw)
    return out, sorted(str(x.message) for x in w)


@pytest.mark.parametrize("slabs", [False, True], ids=["whole", "slabs"])
@pytest.mark.parametrize("name,fname,make,opts", CASES, ids=[c[0] for c in CASES])
def test_load_gives_the_grid_of_the_fields(tmp_path, monkeypatch, name, fname, make, opts, slabs):
    from fieldlines.readers import hdf, idl, vtk_xml
    if slabs:
        # Slabs of one or two planes or rows: the pieces of a big file, on a small one.
        monkeypatch.setattr(vtk_xml, "SLAB_POINTS", 30)
        monkeypatch.setattr(hdf, "SLAB_POINTS", 30)
        monkeypatch.setattr(idl, "CHECK_POINTS", 30)
        monkeypatch.setattr(idl, "COPY_POINTS", 60)
    path = tmp_path / fname
    make(path)
    grid, said = _load(fieldlines.Grid.load, path, rint=0.75, **opts)
    fields, said_fields = _load(readers.read_fields, path, **opts)
    want = make_grid(fields, path=path, rint=0.75)
    assert said == said_fields
    got_arrays, want_arrays = grid.to_arrays(), want.to_arrays()
    for got, ref in zip(got_arrays, want_arrays):
        assert got.dtype == ref.dtype and got.shape == ref.shape
        assert got.tobytes() == ref.tobytes()
    for got, ref in zip((grid.x, grid.y, grid.z), (want.x, want.y, want.z)):
        assert np.asarray(got).tobytes() == np.asarray(ref).tobytes()
    assert (grid.uniform, grid.frame, grid.time, grid.rint, repr(grid)) == \
           (want.uniform, want.frame, want.time, want.rint, repr(want))
    # the lookups agree too (cell centres, bounds and search tables alike)
    pts = np.array([[a[1] + 0.3 * (a[2] - a[1]) for a in AX], [a[-2] for a in AX]])
    for method in ("linear", "cubic"):
        f1, ok1 = grid.field(pts, method=method)
        f2, ok2 = want.field(pts, method=method)
        assert f1.tobytes() == f2.tobytes() and ok1.tobytes() == ok2.tobytes()


def test_raw_files_are_read_straight_into_the_grid(tmp_path, monkeypatch):
    """A raw appended file, plain or compressed with zlib, does not go through VTK's slabs; a
    base64 one does; a raw one cut short, or with a spoilt compressed block, is refused naming the
    file, with nothing built."""
    from fieldlines.readers import _sink
    raw, packed = vtk_image(tmp_path / "raw.vti", raw=True), vtk_image(tmp_path / "packed.vti")
    zlib = vtk_image(tmp_path / "zlib.vti", raw=True, compress=True)
    masked = [vtk_image(tmp_path / "raw_mask.vti", valid=VALID, raw=True),
              vtk_image(tmp_path / "zlib_mask.vti", valid=VALID, raw=True, compress=True)]

    def no_slabs(*a, **k):
        raise AssertionError("read through VTK's slabs")

    monkeypatch.setattr(_sink.GridSink, "put_vectors", no_slabs)
    fieldlines.Grid.load(raw)
    fieldlines.Grid.load(zlib)
    for path in masked:  # a byte mask is read from the file too
        fieldlines.Grid.load(path)
    with pytest.raises(AssertionError, match="VTK's slabs"):
        fieldlines.Grid.load(packed)
    monkeypatch.undo()
    # Cut inside the field's values (VTK itself may already refuse the file, or the read does).
    from fieldlines.readers import vtk_xml
    at = vtk_xml._raw_point_arrays(raw, "vti", (0, NX - 1, 0, NY - 1, 0, NZ - 1))["B"][0]
    cut = tmp_path / "cut.vti"
    cut.write_bytes(raw.read_bytes()[:at + 100])
    with pytest.raises(ValueError) as e:
        fieldlines.Grid.load(cut)
    assert str(e.value).startswith(str(cut))
    # A compressed block spoilt: refused naming the file and the block.
    at = vtk_xml._raw_point_arrays(zlib, "vti", (0, NX - 1, 0, NY - 1, 0, NZ - 1))["B"][0]
    data = bytearray(zlib.read_bytes())
    nblocks = int(np.frombuffer(bytes(data[at:at + 4]), "<u4")[0])
    sizes = np.frombuffer(bytes(data[at + 12:at + 12 + 4 * nblocks]), "<u4")
    last = at + 4 * (3 + nblocks) + int(sizes[:-1].sum())  # the last block: VTK's first look does not read it
    data[last + 2:last + 12] = b"\xff" * 10
    bad = tmp_path / "bad_block.vti"
    bad.write_bytes(bytes(data))
    with pytest.raises(ValueError) as e:
        fieldlines.Grid.load(bad)
    assert str(e.value).startswith(str(bad)) and f"compressed block {nblocks - 1}" in str(e.value)


@pytest.mark.parametrize("kind,endian", [("real4", "<"), ("real8", ">")])
@pytest.mark.parametrize("axis", [0, 1, 2])
def test_idl_point_off_its_axis_refused_by_load_and_read(tmp_path, kind, endian, axis):
    """One point's coordinate moved, away from the first row, column and plane from which the
    axes are taken: Grid.load (which checks every point while it reads the variables) and
    read_fields refuse it alike, naming the file and the axis."""
    X, Y, Z = (a.transpose(2, 1, 0).reshape(-1).copy() for a in np.meshgrid(*AX, indexing="ij"))
    coords = [X, Y, Z]
    p = NX * NY * (NZ - 1) - 2  # last plane but one, inside a row
    coords[axis][p] += 0.3 * float(np.diff(AX[axis]).min())
    path = tmp_path / "off.out"
    write_idl(path, *AX, B, ["bx", "by", "bz"], kind=kind, endian=endian, coords=tuple(coords))
    for fn in (fieldlines.Grid.load, readers.read_fields):
        with pytest.raises(ValueError) as e:
            fn(path)
        assert str(e.value).startswith(str(path))
        assert f"({'xyz'[axis]} varies along another index" in str(e.value)


def test_points_taken_away_are_counted_once(tmp_path):
    path = tmp_path / "f.vti"
    vtk_image(path, comps=ODD, valid=VALID)
    _, said = _load(fieldlines.Grid.load, path)
    assert said == [f"{path}: 3 points with a field that is not finite are taken as without data"]


@pytest.mark.parametrize("opts,words", [
    ({"frame": "hgi"}, "frame \"hgi\""),
    ({"time": "not a time"}, "is not an instant"),
    ({"array": "nothing"}, "no point array \"nothing\""),
])
def test_refusals_name_the_file(tmp_path, opts, words):
    path = tmp_path / "f.vti"
    vtk_image(path)
    with pytest.raises(ValueError) as e:
        fieldlines.Grid.load(path, **opts)
    assert str(e.value).startswith(str(path)) and words in str(e.value)


def test_grid_fill_refuses_slabs_that_do_not_fit():
    ax = np.arange(3.0)
    fill = fieldlines._fieldlines._GridFill(3, 3, 3, ax, ax, ax)
    b = np.zeros((3, 3, 3), dtype=np.float32)
    with pytest.raises(ValueError, match="shape"):
        fill.put(b, b, b[:2])
    with pytest.raises(ValueError, match="float32 or float64"):
        fill.put(b, b, b.astype(np.int32))
    with pytest.raises(ValueError, match="beyond the grid"):
        fill.put(b, b, b, k0=1)
    fill.put(b[:2], b[:2], b[:2])
    with pytest.raises(RuntimeError, match="values of component 0 were given"):
        fill.finish()


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("axis", [0, 1, 2])
def test_coordinates_on_axis_as_numpy_forms_it(axis, dtype):
    # Coordinates of a slab (Z planes 2..4 of a 5 x 4 x 6 grid) off their axis value by about the
    # tolerance: the compiled check answers as |c - axis value| <= tol formed in c's precision does.
    rng = np.random.default_rng(axis)
    pos = [np.cumsum(rng.uniform(0.5, 1.5, n)) for n in (5, 4, 6)]
    tol = 1.0e-3 * min(np.diff(p).min() for p in pos)
    grid = np.meshgrid(pos[0], pos[1], pos[2][2:5], indexing="ij")[axis].transpose(2, 1, 0)
    ref = grid.astype(dtype)

    def numpy_says(c):
        d = np.subtract(c, ref)
        np.abs(d, out=d)
        return bool(np.all(d <= tol))

    on = fieldlines._fieldlines._on_axis
    c = ref.copy()
    assert on(c, axis, pos[axis], 0, 2, tol) and numpy_says(c)
    for off in (tol * 0.999, tol, tol * 1.0000001, tol * 1.001, -tol * 1.001):
        c = ref.copy()
        c[1, 2, 3] = c[1, 2, 3] + dtype(off)
        assert on(c, axis, pos[axis], 0, 2, tol) == numpy_says(c), off
    c = ref.copy()
    c[2, 0, 4] = np.nan
    assert not on(c, axis, pos[axis], 0, 2, tol)
    # strided views (every other plane) and the slab's first row/plane offsets
    assert on(ref[::2], axis, pos[axis], 0, 2, tol) == (axis != 2)
