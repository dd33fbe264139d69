"""Readers: every format, written here by its own library or by a small writer following its
layout, gives the Grid of the arrays it was made from; every malformed file is refused with a
message naming the file and the fault, and nothing is built; convert round trips keep the values."""
import os
import warnings

import numpy as np
import pytest

import fieldlines
from fieldlines import readers
from fieldlines.readers import UnitWarning

from fl_files import run_cli
from idl_files import write_idl

# A field on a small uniform grid that is not the program's box: random values (fixed seed), one
# point without data.
NX, NY, NZ = 6, 5, 4
AX = (-3.0 + 1.5 * np.arange(NX), 2.0 + 0.5 * np.arange(NY), -1.0 + 2.0 * np.arange(NZ))
_rng = np.random.default_rng(7)
B = [(_rng.standard_normal((NX, NY, NZ)) * 100).astype(np.float32) for _ in range(3)]


def expected(scale=1):
    return [b * np.float32(scale) for b in B]


def check_grid(grid, comps, valid=None, axes=AX):
    """The grid holds comps (and valid) at axes: values exactly, axes within float32 rounding."""
    bx, by, bz, v = grid.to_arrays()
    for got, want in zip((bx, by, bz), comps):
        np.testing.assert_array_equal(got, want)
    np.testing.assert_array_equal(v, np.ones_like(v) if valid is None else valid)
    for got, want in zip(readers._grid.grid_axes(grid), axes):
        np.testing.assert_allclose(got, want, rtol=0, atol=1e-5 * (want[1] - want[0]))


# --- writers of each format, as their own libraries write them --------------------------------

def vtk_image(path, cell=False, name="B", extra=True, comps=None, valid=None, raw=False, big_endian=False,
              valid_dtype=np.uint8, compress=False, header64=False):
    """A .vti or .vtr of the test field written by VTK's writer: by default as VTK writes it
    (appended, base64, compressed with zlib); raw=True: appended raw bytes, without compression
    unless compress=True; header64: block headers of 8 bytes."""
    from vtkmodules.util import numpy_support as ns
    from vtkmodules.vtkCommonDataModel import vtkImageData, vtkRectilinearGrid
    from vtkmodules.vtkIOXML import vtkXMLImageDataWriter, vtkXMLRectilinearGridWriter
    comps = B if comps is None else comps
    if path.suffix == ".vti":
        data = vtkImageData()
        data.SetOrigin(AX[0][0], AX[1][0], AX[2][0])
        data.SetSpacing(1.5, 0.5, 2.0)
        w = vtkXMLImageDataWriter()
    else:
        data = vtkRectilinearGrid()
        for setter, a in zip((data.SetXCoordinates, data.SetYCoordinates, data.SetZCoordinates), AX):
            setter(ns.numpy_to_vtk(a.copy(), deep=True))
        w = vtkXMLRectilinearGridWriter()
    if cell:
        data.SetDimensions(NX + 1, NY + 1, NZ + 1)
    else:
        data.SetDimensions(NX, NY, NZ)
    vec = np.stack([c.transpose(2, 1, 0).reshape(-1) for c in comps], axis=1)
    arr = ns.numpy_to_vtk(vec, deep=True)
    arr.SetName(name)
    (data.GetCellData() if cell else data.GetPointData()).AddArray(arr)
    if extra:  # a scalar and a second vector after B: the reader must still take B
        s = ns.numpy_to_vtk(np.arange(NX * NY * NZ, dtype=np.float64), deep=True)
        s.SetName("rho")
        data.GetPointData().AddArray(s)
        u = ns.numpy_to_vtk(np.zeros((NX * NY * NZ, 3)), deep=True)
        u.SetName("U")
        data.GetPointData().AddArray(u)
    if valid is not None:
        m = ns.numpy_to_vtk(valid.transpose(2, 1, 0).reshape(-1).astype(valid_dtype), deep=True)
        m.SetName("valid")
        data.GetPointData().AddArray(m)
    w.SetFileName(str(path))
    w.SetInputData(data)
    if raw:
        w.EncodeAppendedDataOff()
        if not compress:
            w.SetCompressorTypeToNone()
        else:
            w.SetBlockSize(1000)  # blocks that split points (12 bytes), several per array
    if header64:
        w.SetHeaderTypeToUInt64()
    if big_endian:
        w.SetByteOrderToBigEndian()
    assert w.Write() == 1
    return path


def h5_file(path, order="xyz", units=None, field_units=None, attrs=None, names=("bx", "by", "bz"), x=None):
    import h5py
    with h5py.File(path, "w") as f:
        for n, a in zip("xyz", AX):
            d = f.create_dataset(n, data=a if n != "x" or x is None else x)
            if units:
                d.attrs["units"] = units
        for n, c in zip(names, B):
            d = f.create_dataset(n, data=c if order == "xyz" else c.transpose(2, 1, 0))
            if field_units:
                d.attrs["units"] = field_units
        for k, v in (attrs or {}).items():
            f.attrs[k] = v
    return path


def nc_file(path):
    import netCDF4
    with netCDF4.Dataset(path, "w") as f:
        for n, a in zip("xyz", AX):
            f.createDimension(n, a.size)
            f.createVariable(n, "f8", (n,))[:] = a
        for n, c in zip(("bx", "by", "bz"), B):
            # the usual NetCDF order, X fastest: dimensions (z, y, x)
            f.createVariable(n, "f4", ("z", "y", "x"))[:] = c.transpose(2, 1, 0)
        f.frame = "GSE"
        f.time = "2015-03-17T12:30:00Z"
    return path


def npz_file(path, **override):
    a = dict(bx=B[0], by=B[1], bz=B[2], x=AX[0], y=AX[1], z=AX[2])
    a.update(override)
    a = {k: v for k, v in a.items() if v is not None}
    np.savez(path, **a)
    return path


def idl(kind, **kw):
    def make(path):
        write_idl(path, *AX, B, ["Bx", "By", "Bz"], kind=kind, **kw)
        return path
    return make


def idl_fortran_exponents(path):
    """An ascii file whose numbers carry Fortran's D exponents (1.5D+03)."""
    idl("ascii")(path)
    head, data = path.read_bytes().split(b"Bz\n", 1)
    path.write_bytes(head + b"Bz\n" + data.replace(b"e+", b"D+").replace(b"e-", b"D-"))
    return path


# --- each reader gives the grid of its arrays ---------------------------------------------------

VALID = np.ones((NX, NY, NZ), dtype=bool)
VALID[1, 2, 3] = False

READS = [
    # (name, file name, maker, load options, expected scale of the field, expected valid)
    ("vti", "f.vti", vtk_image, {}, 1, None),
    ("vtr", "f.vtr", vtk_image, {}, 1, None),
    ("vti named array", "f.vti", lambda p: vtk_image(p, name="Bcell", extra=True), {"array": "Bcell"}, 1, None),
    ("vti with mask", "f.vti", lambda p: vtk_image(p, valid=VALID), {}, 1, VALID),
    ("idl ascii", "f.out", idl("ascii"), {}, 1, None),
    ("idl ascii, no parameters line", "f.out", idl("ascii", params_line=False), {}, 1, None),
    ("idl ascii with parameters", "f.out", idl("ascii", params=(1.5, 2.0)), {}, 1, None),
    ("idl ascii with D exponents", "f.out", idl_fortran_exponents, {}, 1, None),
    ("idl real4", "f.out", idl("real4"), {}, 1, None),
    ("idl real8", "f.out", idl("real8"), {}, 1, None),
    ("idl real4 big-endian", "f.out", idl("real4", endian=">"), {}, 1, None),
    ("idl real8 big-endian, parameters", "f.out", idl("real8", endian=">", params=(3.0,)), {}, 1, None),
    ("idl real4 without parameters record", "f.out", idl("real4", params_line=False), {}, 1, None),
    ("idl two snapshots: the last by default", "f.out", idl("real4", snapshots=2), {}, 2, None),
    ("idl two snapshots: the first", "f.out", idl("real8", snapshots=2), {"snapshot": 0}, 1, None),
    ("idl ascii two snapshots: the first", "f.out", idl("ascii", snapshots=2), {"snapshot": -2}, 1, None),
    ("hdf5 xyz", "f.h5", h5_file, {}, 1, None),
    ("hdf5 zyx", "f.h5", lambda p: h5_file(p, order="zyx"), {}, 1, None),
    ("hdf5 named datasets", "f.h5", lambda p: h5_file(p, names=("B1", "B2", "B3")),
     {"fields": ("B1", "B2", "B3")}, 1, None),
    ("hdf5 axes as arrays", "f.h5", h5_file, {"axes": AX}, 1, None),
    ("netcdf (z, y, x)", "f.nc", nc_file, {}, 1, None),
    ("npz", "f.npz", npz_file, {}, 1, None),
    ("npz with mask", "f.npz", lambda p: npz_file(p, valid=VALID), {}, 1, VALID),
]


@pytest.mark.parametrize("name,fname,make,opts,scale,valid", READS, ids=[r[0] for r in READS])
def test_reader_gives_the_grid(tmp_path, name, fname, make, opts, scale, valid):
    import pathlib
    path = make(pathlib.Path(tmp_path / fname))
    with warnings.catch_warnings():
        warnings.simplefilter("error", UnitWarning)
        grid = fieldlines.Grid.load(path, **opts)
    check_grid(grid, expected(scale), valid)
    # the file's points as the grid's: a lookup at a point of the grid gives the arrays' field there
    f, ok = grid.field(np.array([[AX[0][2], AX[1][1], AX[2][2]]]))
    assert ok[0]


def test_program_grid_file_loads_as_the_program_reads_it(build_dir, tmp_path):
    make = build_dir / "make_grid"
    if not make.exists():
        pytest.skip("make_grid is not built")
    import subprocess
    subprocess.run([str(make), "dipole", "-n", "8", "6", "5", "-o", str(tmp_path / "g.txt")], check=True,
                   capture_output=True)
    assert readers.detect(tmp_path / "g.txt") == "grid"
    g = fieldlines.Grid.load(tmp_path / "g.txt")
    want = fieldlines.sample_grid("dipole", (8, 6, 5))
    for a, b in zip(g.to_arrays(), want.to_arrays()):
        np.testing.assert_array_equal(a, b)


# --- units and frames ---------------------------------------------------------------------------

def test_units_converted_with_a_warning(tmp_path):
    path = tmp_path / "u.h5"
    import h5py
    with h5py.File(path, "w") as f:
        for n, a in zip("xyz", AX):
            f.create_dataset(n, data=a * 6371.2).attrs["units"] = "km"
        for n, c in zip(("bx", "by", "bz"), B):
            f.create_dataset(n, data=c.astype(np.float64) * 1e-9).attrs["units"] = "T"
    with pytest.warns(UnitWarning) as rec:
        grid = fieldlines.Grid.load(path)
    text = " ".join(str(w.message) for w in rec)
    assert "km converted to RE (1 RE = 6371.2 km)" in text and "T converted to nT" in text and str(path) in text
    bx, by, bz, _ = grid.to_arrays()
    for got, want in zip((bx, by, bz), B):
        np.testing.assert_allclose(got, want, rtol=1e-6)
    for got, want in zip(readers._grid.grid_axes(grid), AX):
        np.testing.assert_allclose(got, want, atol=1e-5)


@pytest.mark.parametrize("units,field_units,factor", [("m", "G", 1e5), ("RE", "nT", 1.0), ("Re", "gauss", 1e5)])
def test_units_table(tmp_path, units, field_units, factor):
    scale = 6371200.0 if units == "m" else 1.0
    path = h5_file(tmp_path / "u.h5", units=units, field_units=field_units)
    import h5py
    with h5py.File(path, "r+") as f:
        for n in "xyz":
            a = f[n][()] * scale
            del f[n]
            f.create_dataset(n, data=a)
            f[n].attrs["units"] = units
    with warnings.catch_warnings(record=True) as rec:
        warnings.simplefilter("always")
        fields = readers.read_fields(path)
    assert (len(rec) > 0) == (factor != 1.0 or scale != 1.0)
    np.testing.assert_allclose(fields.bx, B[0] * factor, rtol=1e-6)
    np.testing.assert_allclose(fields.x, AX[0], atol=1e-6)


def test_unknown_units_warn_and_are_kept(tmp_path):
    path = h5_file(tmp_path / "u.h5", units="furlong")
    with pytest.warns(UnitWarning, match="unknown units \"furlong\": taken as RE"):
        fields = readers.read_fields(path)
    np.testing.assert_array_equal(fields.x, AX[0])


FRAMES = [
    ("netcdf attributes", "f.nc", nc_file, {}, "gse", np.datetime64("2015-03-17T12:30:00", "ms")),
    ("hdf5 attributes", "f.h5", lambda p: h5_file(p, attrs={"coordinate_system": "SM", "time": "2001-01-02T03:04:05"}),
     {}, "sm", np.datetime64("2001-01-02T03:04:05", "ms")),
    ("idl title", "f.out", idl("real4", title="BATS-R-US 3D box, GSM coordinates"), {}, "gsm", None),
    ("idl title with two frames: none", "f.out", idl("real4", title="GSM or GSE"), {}, None, None),
    ("caller's word over the file's", "f.nc", nc_file, {"frame": "geo", "time": "2020-05-05T00:00:00"}, "geo",
     np.datetime64("2020-05-05T00:00:00", "ms")),
    ("npz", "f.npz", lambda p: npz_file(p, frame=np.array("sm"), time=np.datetime64("2010-01-01T00:00:00", "ms")),
     {}, "sm", np.datetime64("2010-01-01", "ms")),
]


@pytest.mark.parametrize("name,fname,make,opts,frame,time", FRAMES, ids=[f[0] for f in FRAMES])
def test_frame_and_instant_from_the_file(tmp_path, name, fname, make, opts, frame, time):
    fields = readers.read_fields(make(tmp_path / fname), **opts)
    assert fields.frame == frame
    assert (fields.time is None and time is None) or fields.time == time


def test_unknown_frame_refused(tmp_path):
    path = h5_file(tmp_path / "f.h5", attrs={"frame": "HGI"})
    with pytest.raises(ValueError, match=f"{tmp_path}.*frame \"HGI\" is not one of gsm, sm, gse, geo"):
        fieldlines.Grid.load(path)
    assert readers.read_fields(path, frame="gse").frame == "gse"


# --- malformed files ----------------------------------------------------------------------------

def _patch(path, offset, data):
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(data)


def _cut(path, n):
    os.truncate(path, os.path.getsize(path) - n)


def _idl_bin(tmp, **kw):
    p = tmp / "bad.out"
    write_idl(p, *AX, B, ["bx", "by", "bz"], kind="real4", **kw)
    return p


def _idl_ascii(tmp, **kw):
    p = tmp / "bad.out"
    write_idl(p, *AX, B, ["bx", "by", "bz"], kind="ascii", **kw)
    return p


# Offsets in a real4 file: title record 0..507, second record 508..535 (nDim at 520), sizes
# 536..555 (nz at 548).
def _m_cut_record(tmp):
    p = _idl_bin(tmp)
    _cut(p, 10)
    return p


def _m_wrong_marker(tmp):
    p = _idl_bin(tmp)
    _patch(p, os.path.getsize(p) - 4, np.array([7], "<i4").tobytes())
    return p


def _m_second_record(tmp):
    p = _idl_bin(tmp)
    with open(p, "rb") as f:
        data = f.read()
    # a second header record of 28 bytes
    rec = data[508:536]
    new = np.array([28], "<i4").tobytes() + rec[4:-4] + b"\0" * 8 + np.array([28], "<i4").tobytes()
    with open(p, "wb") as f:
        f.write(data[:508] + new + data[536:])
    return p


def _m_sizes(tmp):
    p = _idl_bin(tmp)
    _patch(p, 548, np.array([NZ + 1], "<i4").tobytes())
    return p


def _m_ndim(value):
    def make(tmp):
        p = _idl_bin(tmp)
        _patch(p, 520, np.array([value], "<i4").tobytes())
        return p
    return make


def _m_nan_axis(tmp):
    X, Y, Z = (a.transpose(2, 1, 0).reshape(-1) for a in np.meshgrid(*AX, indexing="ij"))
    X = X.copy()
    X[X == AX[0][3]] = np.nan
    p = tmp / "bad.out"
    write_idl(p, *AX, B, ["bx", "by", "bz"], kind="real8", coords=(X, Y, Z))
    return p


def _m_block_list(tmp):
    X, Y, Z = (a.transpose(2, 1, 0).reshape(-1) for a in np.meshgrid(*AX, indexing="ij"))
    order = np.random.default_rng(1).permutation(X.size)
    p = tmp / "bad.out"
    write_idl(p, *AX, B, ["bx", "by", "bz"], kind="real4", coords=(X[order], Y[order], Z[order]))
    return p


def _m_ascii_short_line(tmp):
    p = _idl_ascii(tmp)
    lines = open(p).read().split("\n")
    lines[10] = " ".join(lines[10].split()[:-1])
    open(p, "w").write("\n".join(lines))
    return p


def _m_ascii_cut(tmp):
    p = _idl_ascii(tmp)
    lines = open(p).read().split("\n")
    open(p, "w").write("\n".join(lines[:-20]))
    return p


def _m_vtk_cut(tmp):
    p = vtk_image(tmp / "bad.vti")
    _cut(p, os.path.getsize(p) // 2)
    return p


def _m_h5_decreasing(tmp):
    return h5_file(tmp / "bad.h5", x=AX[0][::-1].copy())


def _m_h5_shape(tmp):
    import h5py
    p = h5_file(tmp / "bad.h5")
    with h5py.File(p, "r+") as f:
        del f["bz"]
        f.create_dataset("bz", data=np.zeros((NX, NY, NZ + 1)))
    return p


MALFORMED = [
    # (name, maker, load options, words of the message)
    ("idl cut record", _m_cut_record, {}, "is cut"),
    ("idl wrong record length", _m_wrong_marker, {}, "length markers"),
    ("idl second record neither real4 nor real8", _m_second_record, {}, "neither 20"),
    ("idl sizes disagree with the data", _m_sizes, {}, "the sizes disagree with the data"),
    ("idl negative nDim", _m_ndim(-3), {}, "not Cartesian"),
    ("idl 2-D", _m_ndim(2), {}, "nDim = 2"),
    ("idl missing variable", lambda t: _idl_bin(t), {"variables": ("bx", "by", "bw")}, "no variable \"bw\""),
    ("idl snapshot out of range", lambda t: _idl_bin(t, snapshots=2), {"snapshot": 2}, "out of range"),
    ("idl NaN in the axes", _m_nan_axis, {}, "not finite"),
    ("idl block-adaptive point list", _m_block_list, {}, "block-adaptive"),
    ("idl ascii line short of values", _m_ascii_short_line, {}, "the sizes disagree with the data"),
    ("idl ascii cut", _m_ascii_cut, {}, "it is cut"),
    ("vti cut", _m_vtk_cut, {}, "the file is cut"),
    ("vti cell data", lambda t: vtk_image(t / "bad.vti", cell=True, extra=False), {}, "cell data"),
    ("vti named cell array", lambda t: vtk_image(t / "bad.vti", cell=True, extra=False), {"array": "B"},
     "array \"B\" is cell data"),
    ("vti missing array", lambda t: vtk_image(t / "bad.vti"), {"array": "E"}, "no point array \"E\""),
    ("hdf5 missing dataset", lambda t: h5_file(t / "bad.h5"), {"fields": ("bx", "by", "bq")},
     "no dataset \"bq\""),
    ("hdf5 axis not increasing", _m_h5_decreasing, {}, "not strictly increasing"),
    ("hdf5 shapes disagree", _m_h5_shape, {}, "has shape"),
    ("hdf5 cube without order", lambda t: h5_file(t / "bad.h5"), {"axes": (AX[0], AX[0], AX[0][:4])},
     "not (nx, ny, nz)"),
    ("npz NaN in an axis", lambda t: npz_file(t / "bad.npz", y=np.array([0, 1, np.nan, 3, 4.0])), {},
     "the y axis has a value that is not finite"),
    ("npz axis not increasing", lambda t: npz_file(t / "bad.npz", z=np.array([0, 1, 1, 3.0])), {},
     "the z axis is not strictly increasing"),
    ("npz missing array", lambda t: npz_file(t / "bad.npz", bz=None), {}, "no array bz"),
    ("npz axis of the wrong length", lambda t: npz_file(t / "bad.npz", x=np.arange(5.0)), {},
     "the x axis has 5 points but the field has 6"),
]


@pytest.mark.parametrize("name,make,opts,words", MALFORMED, ids=[m[0] for m in MALFORMED])
def test_malformed_refused(tmp_path, name, make, opts, words):
    path = make(tmp_path)
    with pytest.raises((ValueError, OSError)) as e:
        readers.read_fields(path, **opts)
    assert str(e.value).startswith(str(path)), str(e.value)
    assert words in str(e.value)
    # the same through Grid.load: no grid comes back
    with pytest.raises((ValueError, OSError)):
        fieldlines.Grid.load(path, **opts)


def test_points_without_a_finite_field_have_no_data(tmp_path):
    bx = B[0].copy()
    bx[2, 1, 0] = np.nan
    bx[0, 0, 3] = np.inf
    with pytest.warns(UserWarning, match="2 points with a field that is not finite are taken as without data"):
        grid = fieldlines.Grid.load(npz_file(tmp_path / "f.npz", bx=bx))
    want = np.ones((NX, NY, NZ), dtype=bool)
    want[2, 1, 0] = want[0, 0, 3] = False
    np.testing.assert_array_equal(grid.to_arrays()[3], want)


def test_unknown_format_and_missing_file(tmp_path):
    p = tmp_path / "x.bin"
    p.write_bytes(b"\x00\x01\x02 nothing known")
    with pytest.raises(ValueError, match="format is not known"):
        fieldlines.Grid.load(p)
    with pytest.raises(OSError, match="no such file"):
        fieldlines.Grid.load(tmp_path / "none.vti")


def test_detect_by_content(tmp_path):
    # the content decides, whatever the extension says
    for make, fmt in ((lambda p: vtk_image(p), "vtk"), (h5_file, "hdf5"), (npz_file, "npz"),
                      (idl("real8", endian=">"), "idl"), (idl("ascii"), "idl")):
        p = tmp_path / "data.bin"
        if p.exists():
            p.unlink()
        import pathlib
        src = make(pathlib.Path(tmp_path / ("src" + {"vtk": ".vti", "hdf5": ".h5", "npz": ".npz", "idl": ".out"}[fmt])))
        os.replace(src, p)
        assert readers.detect(p) == fmt


# --- convert ------------------------------------------------------------------------------------

def test_convert_round_trip(build_dir, tmp_path):
    make = build_dir / "make_grid"
    if not make.exists():
        pytest.skip("make_grid is not built")
    import subprocess
    src = tmp_path / "grid_Bxyz_010008006_p00_AKp.dat"
    subprocess.run([str(make), "dipole_bz", "-n", "10", "8", "6", "-o", str(src)], check=True, capture_output=True)
    chain = [src, tmp_path / "a.vti", tmp_path / "b.npz", tmp_path / "c.vtr", tmp_path / "d.dat"]
    for a, b in zip(chain, chain[1:]):
        r = run_cli("convert", a, b)
        assert r.returncode == 0, r.stderr
        assert str(b) in r.stdout
    # the program's grid file again, byte for byte (values, counts, |B| as make_grid writes them)
    assert (tmp_path / "d.dat").read_bytes() == src.read_bytes()
    assert sorted(os.listdir(tmp_path)) == sorted(p.name for p in chain)


def test_convert_refuses_a_box_not_the_programs(tmp_path):
    src = npz_file(tmp_path / "f.npz")
    r = run_cli("convert", src, tmp_path / "out.dat")
    assert r.returncode == 1
    assert "spans -20..20 RE" in r.stderr and r.stderr.count("\n") == 1
    assert sorted(os.listdir(tmp_path)) == ["f.npz"]


def test_convert_refuses_a_bad_input_and_writes_nothing(tmp_path):
    p = _m_cut_record(tmp_path)
    r = run_cli("convert", p, tmp_path / "out.vti")
    assert r.returncode == 1 and str(p) in r.stderr and "is cut" in r.stderr
    assert sorted(os.listdir(tmp_path)) == ["bad.out"]


def test_convert_options(tmp_path):
    src = h5_file(tmp_path / "f.h5", order="zyx", names=("B1", "B2", "B3"))
    r = run_cli("convert", src, tmp_path / "f.npz", "--fields", "B1", "B2", "B3", "--order", "zyx",
                "--frame", "sm", "--time", "2003-10-29T06:00:00")
    assert r.returncode == 0, r.stderr
    fields = readers.read_fields(tmp_path / "f.npz")
    np.testing.assert_array_equal(fields.by, B[1])
    r = run_cli("convert", h5_file(tmp_path / "km.h5", units="km"), tmp_path / "km.npz")
    assert r.returncode == 0 and "warning: " in r.stderr and "coordinates in km converted to RE" in r.stderr
    r = run_cli("convert", src, tmp_path / "g.npz", "--snapshot", "1")
    assert r.returncode == 1 and "--snapshot does not apply to a hdf5 file" in r.stderr


def test_vti_refuses_stretched_axes(tmp_path):
    x = np.array([0.0, 1.0, 3.0, 7.0, 8.0, 9.0])
    from fieldlines.readers.vtk_xml import write_vtk
    with pytest.raises(ValueError, match="x axis is stretched.*write a .vtr"):
        write_vtk(tmp_path / "s.vti", *B, None, x, AX[1], AX[2])
    assert os.listdir(tmp_path) == []


# --- stretched grids ----------------------------------------------------------------------------

# Finer near the middle: spacings 2, 1, 0.5, 0.5, 1 on x; 0.25, 0.5, 1, 2 on y; 3, 1, 3 on z.
SX = (np.array([-5.0, -3.0, -2.0, -1.5, -1.0, 0.0]), np.array([1.0, 1.25, 1.75, 2.75, 4.75]),
      np.array([-4.0, -1.0, 0.0, 3.0]))


def _stretched_vtr(path):
    from vtkmodules.util import numpy_support as ns
    from vtkmodules.vtkCommonDataModel import vtkRectilinearGrid
    from vtkmodules.vtkIOXML import vtkXMLRectilinearGridWriter
    data = vtkRectilinearGrid()
    data.SetDimensions(NX, NY, NZ)
    for setter, a in zip((data.SetXCoordinates, data.SetYCoordinates, data.SetZCoordinates), SX):
        setter(ns.numpy_to_vtk(a.copy(), deep=True))
    arr = ns.numpy_to_vtk(np.stack([c.transpose(2, 1, 0).reshape(-1) for c in B], axis=1), deep=True)
    arr.SetName("Bfield")
    data.GetPointData().AddArray(arr)
    w = vtkXMLRectilinearGridWriter()
    w.SetFileName(str(path))
    w.SetInputData(data)
    assert w.Write() == 1
    return path


def _stretched_h5(path):
    import h5py
    with h5py.File(path, "w") as f:
        for n, a in zip("xyz", SX):
            f.create_dataset(n, data=a)
        for n, c in zip(("bx", "by", "bz"), B):
            f.create_dataset(n, data=c.transpose(2, 1, 0))
    return path


STRETCHED = [
    ("vtr", "s.vtr", _stretched_vtr, {}),
    ("idl real4", "s.out", lambda p: write_idl(p, *SX, B, ["bx", "by", "bz"], kind="real4") and p, {}),
    ("idl ascii", "s.out", lambda p: write_idl(p, *SX, B, ["BX", "BY", "BZ"], kind="ascii") and p, {}),
    ("hdf5 zyx", "s.h5", _stretched_h5, {"order": "zyx"}),
    ("npz", "s.npz", lambda p: npz_file(p, x=SX[0], y=SX[1], z=SX[2]), {}),
]


@pytest.mark.parametrize("name,fname,make,opts", STRETCHED, ids=[s[0] for s in STRETCHED])
def test_stretched_grid(tmp_path, name, fname, make, opts):
    path = make(tmp_path / fname)
    grid = fieldlines.Grid.load(path, **opts)
    assert not grid.uniform
    check_grid(grid, B, axes=SX)
    # the accurate lookup at the grid's own points gives the values there
    i, j, k = 3, 2, 1
    f, ok = grid.field(np.array([[SX[0][i], SX[1][j], SX[2][k]]]), method="linear")
    assert ok[0]
    np.testing.assert_allclose(f[0], [b[i, j, k] for b in B], rtol=1e-6)


def test_stretched_grid_converts_to_vtr_and_npz_but_not_vti_or_the_program_file(tmp_path):
    src = _stretched_vtr(tmp_path / "s.vtr")
    for out in ("t.npz", "u.vtr"):
        r = run_cli("convert", src, tmp_path / out)
        assert r.returncode == 0, r.stderr
        check_grid(fieldlines.Grid.load(tmp_path / out), B, axes=SX)
    r = run_cli("convert", src, tmp_path / "v.vti")
    assert r.returncode == 1 and "stretched" in r.stderr and "write a .vtr" in r.stderr
    r = run_cli("convert", src, tmp_path / "w.dat")
    assert r.returncode == 1 and "spans -20..20 RE" in r.stderr
    assert sorted(os.listdir(tmp_path)) == ["s.vtr", "t.npz", "u.vtr"]


def test_grid_carries_the_files_frame_and_instant(tmp_path):
    grid = fieldlines.Grid.load(nc_file(tmp_path / "f.nc"))
    assert grid.frame == "gse"
    assert grid.time == np.datetime64("2015-03-17T12:30:00")
    # and keeps them through .npz and .vti
    for out in ("g.npz", "g.vti"):
        readers.save(grid, tmp_path / out)
        back = fieldlines.Grid.load(tmp_path / out)
        assert back.frame == "gse" and back.time == grid.time, out
    assert fieldlines.Grid.load(npz_file(tmp_path / "plain.npz")).frame == "gsm"


SLABBED = [
    ("vti with mask", "f.vti", lambda p: vtk_image(p, valid=VALID), VALID, AX),
    ("vtr stretched", "s.vtr", _stretched_vtr, None, SX),
    ("idl real8 big-endian", "f.out", idl("real8", endian=">"), None, AX),
    ("idl ascii", "f.out", idl("ascii"), None, AX),
    ("hdf5 xyz", "f.h5", h5_file, None, AX),
    ("hdf5 zyx stretched", "s.h5", _stretched_h5, None, SX),
    ("netcdf zyx", "f.nc", nc_file, None, AX),
]


@pytest.mark.parametrize("name,fname,make,valid,axes", SLABBED, ids=[s[0] for s in SLABBED])
def test_files_read_in_slabs_of_planes(tmp_path, monkeypatch, name, fname, make, valid, axes):
    # Slabs of one or two planes (a Y row of planes or a Z plane is 24 or 30 points): the pieces of a
    # big file, on a small one.
    from fieldlines.readers import hdf, idl as idl_reader, vtk_xml
    monkeypatch.setattr(vtk_xml, "SLAB_POINTS", 30)
    monkeypatch.setattr(hdf, "SLAB_POINTS", 30)
    monkeypatch.setattr(idl_reader, "CHECK_POINTS", 30)
    monkeypatch.setattr(idl_reader, "COPY_POINTS", 60)
    check_grid(fieldlines.Grid.load(make(tmp_path / fname)), B, valid, axes=axes)
