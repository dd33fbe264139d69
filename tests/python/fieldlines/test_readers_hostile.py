"""Hostile and damaged files: every reader refuses them with a ValueError (or an OSError for what
the system refuses) naming the file and the fault; none crashes, hangs, allocates beyond the
machine or makes up a value; the writers behind convert keep the earlier file when a write fails."""
import io
import json
import os
import re
import subprocess
import sys
import textwrap
import zipfile

import numpy as np
import pytest

import fieldlines
from fieldlines import readers

from idl_files import write_idl

NX, NY, NZ = 4, 3, 5
AX = (-2.0 + np.arange(NX), 1.0 + 0.5 * np.arange(NY), -3.0 + 1.5 * np.arange(NZ))
_rng = np.random.default_rng(7)
B = [(_rng.standard_normal((NX, NY, NZ)) * 50).astype(np.float32) for _ in range(3)]


def _grid():
    return fieldlines.Grid(*B, None, x=AX[0], y=AX[1], z=AX[2])


def run_child(code, timeout=60, fsize=None, address_space=None):
    """Runs code in a fresh interpreter (a crash or a hang stays there) -> CompletedProcess; with
    fsize a file-size limit (SIGXFSZ ignored: a write past it fails with EFBIG), with
    address_space a limit on the memory it may map."""
    pre = "import resource, signal\n"
    if fsize is not None:
        pre += (f"signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
                f"resource.setrlimit(resource.RLIMIT_FSIZE, ({fsize}, {fsize}))\n")
    if address_space is not None:
        pre += f"resource.setrlimit(resource.RLIMIT_AS, ({address_space}, {address_space}))\n"
    return subprocess.run([sys.executable, "-c", pre + textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=timeout)


_OUTCOME = """
import json, sys, warnings
warnings.simplefilter("ignore")
from fieldlines import readers
try:
    r = getattr(readers, {call!r})({path!r}, **{opts!r})
    print(json.dumps(["ok", ""]))
except (ValueError, OSError) as e:
    print(json.dumps([type(e).__name__, str(e)]))
"""


def outcome(path, call="load", **opts):
    """(kind, message) of reading path in a child: "ok", "ValueError" or "OSError"."""
    r = run_child(_OUTCOME.format(call=call, path=str(path), opts=opts))
    assert r.returncode == 0, f"the reader died (status {r.returncode}): {r.stderr[-2000:]}"
    return tuple(json.loads(r.stdout.splitlines()[-1]))


# --- VTK XML: the file's own layout checked before any value is used ------------------------------

def _vtk_seed(tmp, suffix=".vti", vtk_writer=False, valid=None):
    """A small .vti/.vtr: the package's writer (appended raw), or VTK's writer with its defaults
    (appended base64, zlib)."""
    path = tmp / f"seed{suffix}"
    if not vtk_writer:
        readers.save(_grid(), path)
        return path
    from vtkmodules.util import numpy_support as ns
    from vtkmodules.vtkCommonDataModel import vtkImageData
    from vtkmodules.vtkIOXML import vtkXMLImageDataWriter
    d = vtkImageData()
    d.SetDimensions(NX, NY, NZ)
    d.SetOrigin(AX[0][0], AX[1][0], AX[2][0])
    d.SetSpacing(1.0, 0.5, 1.5)
    a = ns.numpy_to_vtk(np.stack([c.transpose(2, 1, 0).reshape(-1) for c in B], axis=1), deep=True)
    a.SetName("B")
    d.GetPointData().AddArray(a)
    w = vtkXMLImageDataWriter()
    w.SetFileName(str(path))
    w.SetInputData(d)
    w.SetHeaderTypeToUInt64()
    w.SetBlockSize(64)
    assert w.Write() == 1
    return path


def _sub(pattern, repl, count=0):
    def edit(data):
        out, n = re.subn(pattern, repl, data, count=count)
        assert n, pattern
        return out
    return edit


def _cut_middle(data):
    at = data.index(b"_", data.index(b"<AppendedData")) + 1 + 300
    return data[:at] + data[at + 40:]


def _block_table(blocks):
    def edit(data):
        # the first array's block table in the base64 appended data: its count of blocks
        import base64
        at = data.index(b"_", data.index(b"<AppendedData")) + 1
        off = int(re.search(rb'Name="B"[^>]*offset="(\d+)"', data).group(1))
        head = bytearray(base64.b64decode(data[at + off:at + off + 32]))
        head[0:8] = blocks.to_bytes(8, "little")
        return data[:at + off] + base64.b64encode(bytes(head)) + data[at + off + 32:]
    return edit


def _short_x(data):
    # the x coordinates' header says one value fewer than the extent's points
    at = data.index(b"_", data.index(b"<AppendedData")) + 1
    coords = data[data.index(b"<Coordinates"):]
    off = int(re.search(rb'offset="(\d+)"', coords).group(1))
    size = int.from_bytes(data[at + off:at + off + 4], "little")
    return data[:at + off] + (size - 8).to_bytes(4, "little") + data[at + off + 4:]


# (name, seed, edit, words of the refusal): each once crashed VTK's reader, or loaded made-up values
VTK_HOSTILE = [
    ("whole extent to 2^31-1", ".vti", False, _sub(rb'WholeExtent="[^"]*"', b'WholeExtent="0 2147483647 0 2 0 4"'),
     "whole extent"),
    ("type misspelled", ".vti", False, _sub(rb'type="Float32"', b'type="Strinf"', 1), "Strinf"),
    ("extent of 100000 points in a small file", ".vti", False,
     _sub(rb'Extent="0 3 0 2 0 4"', b'Extent="0 99999 0 2 0 4"'), "bytes"),
    ("block table of 2^40 blocks", ".vti", True, _block_table(1 << 40), "blocks"),
    ("piece short of the whole extent", ".vti", False,
     _sub(rb'<Piece Extent="0 3 0 2 0 4"', b'<Piece Extent="0 3 0 2 0 3"'), "not the whole extent"),
    ("40 bytes cut from the middle", ".vti", False, _cut_middle, "its header says"),
    ("40 bytes cut from compressed data", ".vti", True, _cut_middle, "B"),
    ("x coordinates fewer than the extent", ".vtr", False, _short_x, "x coordinate"),
    ("spacing nan", ".vti", False, _sub(rb'Spacing="[^"]*"', b'Spacing="nan 0.5 1.5"'), "not finite"),
    ("origin inf", ".vti", False, _sub(rb'Origin="[^"]*"', b'Origin="-2 inf -3"'), "not finite"),
    ("offset not a number", ".vti", False, _sub(rb'offset="0"', b'offset="abc"', 1), "offset"),
    ("offset beyond the data", ".vti", False, _sub(rb'offset="0"', b'offset="99999999"', 1), "offset"),
    ("cut before the closing tags", ".vti", False, lambda d: d[:-30], "cut"),
    ("two pieces", ".vti", False, lambda d: d.replace(b"</Piece>", b"</Piece><Piece Extent=\"0 3 0 2 0 4\"/>", 1),
     "2 pieces"),
    ("entities declared", ".vti", False, lambda d: b'<!DOCTYPE x [<!ENTITY a "aaaa">]>\n' + d, "entities"),
]


@pytest.mark.parametrize("name,suffix,vtk_writer,edit,words", VTK_HOSTILE, ids=[c[0] for c in VTK_HOSTILE])
@pytest.mark.parametrize("call", ["load", "read_fields"])
def test_hostile_vtk_refused(tmp_path, name, suffix, vtk_writer, edit, words, call):
    seed = _vtk_seed(tmp_path, suffix, vtk_writer)
    bad = tmp_path / f"bad{suffix}"
    bad.write_bytes(edit(seed.read_bytes()))
    kind, message = outcome(bad, call)
    assert kind == "ValueError", (kind, message)
    assert message.startswith(str(bad)) and words in message, message


@pytest.mark.parametrize("mode", ["ascii", "binary", "appended base64", "lzma"])
def test_vtk_encodings_give_the_true_grid(tmp_path, mode):
    """Every encoding VTK writes is read by the package's own parse into the same grid."""
    from vtkmodules.util import numpy_support as ns
    from vtkmodules.vtkCommonDataModel import vtkImageData
    from vtkmodules.vtkIOXML import vtkXMLImageDataWriter
    d = vtkImageData()
    d.SetDimensions(NX, NY, NZ)
    d.SetOrigin(AX[0][0], AX[1][0], AX[2][0])
    d.SetSpacing(1.0, 0.5, 1.5)
    a = ns.numpy_to_vtk(np.stack([c.transpose(2, 1, 0).reshape(-1) for c in B], axis=1), deep=True)
    a.SetName("B")
    d.GetPointData().AddArray(a)
    path = tmp_path / "e.vti"
    w = vtkXMLImageDataWriter()
    w.SetFileName(str(path))
    w.SetInputData(d)
    if mode == "ascii":
        w.SetDataModeToAscii()
    elif mode == "binary":
        w.SetDataModeToBinary()
    elif mode == "appended base64":
        w.SetCompressorTypeToNone()
    else:
        w.SetCompressorTypeToLZMA()
        w.SetBlockSize(100)
    assert w.Write() == 1
    bx, by, bz, valid = fieldlines.Grid.load(path).to_arrays()
    f = readers.read_fields(path)
    for got, fld, want in zip((bx, by, bz), (f.bx, f.by, f.bz), B):
        assert got.tobytes() == want.tobytes() and fld.tobytes() == want.tobytes()


# --- every loader: a regular file whatever format= says --------------------------------------------

@pytest.mark.parametrize("fmt", ["grid", "vtk", "idl", "hdf5", "netcdf", "npz"])
def test_fifo_and_devices_refused_whatever_the_format(tmp_path, fmt):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    for path in (fifo, "/dev/zero"):
        r = run_child(f"""
            from fieldlines import readers
            try:
                readers.load({str(path)!r}, format={fmt!r})
            except OSError as e:
                print("OSError", e)
            """, timeout=30)
        assert r.returncode == 0, r.stderr
        assert r.stdout.startswith(f"OSError {path}: not a regular file"), r.stdout


# --- sizes against memory, before anything is allocated --------------------------------------------

def test_sizes_checked_against_memory_before_allocation(tmp_path):
    """A 1290^3 dataset never written (a tiny file) and an .npz whose header claims 10^12 values:
    refused from their headers under a 2 GB memory limit, nothing filled."""
    import h5py
    h5 = tmp_path / "huge.h5"
    n = 1290
    with h5py.File(h5, "w") as f:
        for a in "xyz":
            f[a] = np.arange(n, dtype=np.float64)
        for c in ("bx", "by", "bz"):
            f.create_dataset(c, shape=(n, n, n), chunks=(16, 16, 16), dtype="f4")
    assert h5.stat().st_size < 200_000
    npz = tmp_path / "huge.npz"
    with zipfile.ZipFile(npz, "w") as z:
        for name in ("bx", "by", "bz"):
            member = io.BytesIO()
            np.lib.format.write_array_header_1_0(member, {"descr": "<f4", "fortran_order": False,
                                                         "shape": (10000, 10000, 10000)})
            z.writestr(name + ".npy", member.getvalue() + bytes(32))
        for name, a in zip("xyz", AX):
            member = io.BytesIO()
            np.save(member, a)
            z.writestr(name + ".npy", member.getvalue())
    for path, opts in ((h5, {"order": "zyx"}), (h5, {"order": "xyz"}), (npz, {})):
        r = run_child(_OUTCOME.format(call="load", path=str(path), opts=opts), address_space=2 << 30)
        assert r.returncode == 0, r.stderr
        kind, message = json.loads(r.stdout.splitlines()[-1])
        assert kind == "ValueError" and message.startswith(str(path)), message
        assert re.search(r"needs [\d.e+]+ GiB|bytes but its member holds", message), message


# --- HDF5 and NetCDF ------------------------------------------------------------------------------

def _h5(path, dtypes=("f4", "f4", "f4"), **extra):
    import h5py
    with h5py.File(path, "w") as f:
        for a, v in zip("xyz", AX):
            f[a] = v
        for c, comp, dt in zip(("bx", "by", "bz"), B, dtypes):
            f.create_dataset(c, data=comp.astype(dt))
        for k, v in extra.items():
            v(f, k)
    return path


def test_netcdf_fill_and_missing_values_are_no_data(tmp_path):
    import netCDF4
    path = tmp_path / "f.nc"
    with netCDF4.Dataset(path, "w") as f:
        for a, v in zip("xyz", AX):
            f.createDimension(a, v.size)
            f.createVariable(a, "f8", (a,))[:] = v
        bx = f.createVariable("bx", "f4", ("x", "y", "z"), fill_value=-9999.0)
        by = f.createVariable("by", "f4", ("x", "y", "z"))
        bz = f.createVariable("bz", "f4", ("x", "y", "z"))
        by.missing_value = np.float32(-1.0e30)
        data = [c.copy() for c in B]
        data[0][1, 1, 1] = -9999.0
        data[1][2, 0, 3] = -1.0e30
        bx[:], by[:] = data[0], data[1]
        f.set_fill_off()  # bz is written; a second file leaves it unwritten
        bz[:] = data[2]
    f = readers.read_fields(path)
    want = np.ones((NX, NY, NZ), bool)
    want[1, 1, 1] = want[2, 0, 3] = False
    assert f.valid is not None and (f.valid == want).all()
    g = fieldlines.Grid.load(path)
    assert (g.to_arrays()[3] == want).all()
    # a variable never written holds NetCDF's default fill value: no data, not 9.97e36 nT
    empty = tmp_path / "empty.nc"
    with netCDF4.Dataset(empty, "w") as f:
        for a, v in zip("xyz", AX):
            f.createDimension(a, v.size)
            f.createVariable(a, "f8", (a,))[:] = v
        for c, comp in zip(("bx", "by", "bz"), B):
            var = f.createVariable(c, "f4", ("z", "y", "x"))
            if c != "bz":
                var[:] = comp.transpose(2, 1, 0)
    for read in (readers.read_fields, lambda p: readers.fields_of(fieldlines.Grid.load(p))):
        f = read(empty)
        assert f.valid is not None and not f.valid.any()


def test_hdf5_fill_value_attribute_and_mixed_precisions(tmp_path):
    def attr(f, k):
        f["bz"].attrs["_FillValue"] = np.float64(B[2][0, 0, 0])
    path = _h5(tmp_path / "m.h5", dtypes=("f4", "f8", "f4"), fill=attr)
    for order_path in (path,):
        f = readers.read_fields(order_path, order="xyz")
        g = fieldlines.Grid.load(order_path, order="xyz")
        for got in (f.bx, f.by, f.bz):
            assert got.dtype == np.float32
        assert f.by.tobytes() == B[1].tobytes()
        assert not f.valid[0, 0, 0] and f.valid.sum() == f.valid.size - np.count_nonzero(B[2] == B[2][0, 0, 0])
        assert (g.to_arrays()[3] == f.valid).all()
    # stored X fastest (straight into the grid): mixed precisions too
    import h5py
    zyx = tmp_path / "zyx.h5"
    with h5py.File(zyx, "w") as f:
        for a, v in zip("xyz", AX):
            f[a] = v
        for c, comp, dt in zip(("bx", "by", "bz"), B, ("f8", "f4", "f8")):
            f[c] = comp.transpose(2, 1, 0).astype(dt)
    bx, by, bz, _ = fieldlines.Grid.load(zyx, order="zyx").to_arrays()
    assert (bx.tobytes(), by.tobytes(), bz.tobytes()) == tuple(c.tobytes() for c in B)


def _soft(f, k):
    import h5py
    del f["bx"]
    f["bx"] = h5py.SoftLink("/nowhere")


def _external(f, k):
    import h5py
    del f["bx"]
    f["bx"] = h5py.ExternalLink("/etc/passwd", "/bx")


def _axis0(f, k):
    del f["x"]
    f["x"] = np.zeros(0)


def _empty(f, k):
    import h5py
    del f["by"]
    f.create_dataset("by", data=h5py.Empty("f4"))


# (name, extra, options, exception, words)
H5_HOSTILE = [
    ("dangling soft link", _soft, {}, ValueError, "soft link"),
    ("external link", _external, {}, ValueError, "external link"),
    ("axis of length 0", _axis0, {}, ValueError, "x axis has 0"),
    ("empty dataspace", _empty, {"order": "xyz"}, ValueError, "no array of numbers"),
]


@pytest.mark.parametrize("name,extra,opts,exc,words", H5_HOSTILE, ids=[c[0] for c in H5_HOSTILE])
def test_hostile_hdf5_refused(tmp_path, name, extra, opts, exc, words):
    path = _h5(tmp_path / "h.h5", hostile=extra)
    for call in (readers.read_fields, fieldlines.Grid.load):
        with pytest.raises(exc) as e:
            call(path, **opts)
        assert str(e.value).startswith(str(path)) and words in str(e.value), str(e.value)


def test_external_links_followed_when_allowed(tmp_path):
    import h5py
    other = _h5(tmp_path / "other.h5")
    path = _h5(tmp_path / "main.h5")
    with h5py.File(path, "a") as f:
        del f["bx"]
        f["bx"] = h5py.ExternalLink(str(other), "/bx")
    with pytest.raises(ValueError, match="external link"):
        readers.load(path)
    g = readers.load(path, external_links=True)
    assert g.to_arrays()[0].tobytes() == B[0].tobytes()


def test_netcdf_string_variable_refused(tmp_path):
    import netCDF4
    path = tmp_path / "s.nc"
    with netCDF4.Dataset(path, "w") as f:
        for a, v in zip("xyz", AX):
            f.createDimension(a, v.size)
            f.createVariable(a, "f8", (a,))[:] = v
        for c in ("bx", "by", "bz"):
            f.createVariable(c, str, ("x", "y", "z"))
    with pytest.raises(ValueError) as e:
        readers.load(path)
    assert str(e.value).startswith(str(path)), str(e.value)


# --- IDL ------------------------------------------------------------------------------------------

def test_idl_ascii_cut_inside_its_last_number_refused(tmp_path):
    path = tmp_path / "a.out"
    comps = [c.copy() for c in B]
    comps[2][-1, -1, -1] = -28.0
    write_idl(path, *AX, comps, ["bx", "by", "bz"], kind="ascii")
    data = path.read_bytes()
    assert data.endswith(b"-2.800000000e+01\n")
    whole = readers.read_fields(path)
    assert whole.bz[-1, -1, -1] == -28.0
    cut = tmp_path / "cut.out"
    cut.write_bytes(data[:-len(b".800000000e+01\n")])
    with pytest.raises(ValueError, match="ends inside its last data line") as e:
        readers.read_fields(cut)
    assert str(e.value).startswith(str(cut))


def test_idl_impossible_title_marker_is_a_cut_binary_record(tmp_path):
    path = tmp_path / "t.out"
    write_idl(path, *AX, B, ["bx", "by", "bz"], kind="real4")
    data = bytearray(path.read_bytes())
    data[0:4] = (2**31 - 1).to_bytes(4, "little")
    path.write_bytes(bytes(data))
    with pytest.raises(ValueError, match=r"title record at byte 0 is cut: it says 2147483647 bytes"):
        readers.load(path, format="idl")


# --- the writers behind convert: a failed write keeps the earlier file ----------------------------

@pytest.mark.parametrize("suffix", [".vti", ".vtr", ".npz", ".dat"])
def test_convert_under_a_file_size_limit_keeps_the_earlier_file(tmp_path, suffix):
    n = 40
    ax = -19.5 + np.arange(n, dtype=np.float64)
    src = tmp_path / "in.npz"
    np.savez(src, bx=np.ones((n, n, n), np.float32), by=np.zeros((n, n, n), np.float32),
             bz=np.zeros((n, n, n), np.float32), x=ax, y=ax, z=ax)
    out = tmp_path / f"out{suffix}"
    out.write_bytes(b"the earlier file")
    r = run_child(f"""
        import sys
        from fieldlines.cli import main
        sys.exit(main(["convert", {str(src)!r}, {str(out)!r}]))
        """, fsize=200_000)
    assert r.returncode == 1, r.stdout + r.stderr
    assert out.read_bytes() == b"the earlier file"
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(["in.npz", out.name])
    err = r.stderr.strip().splitlines()
    assert len(err) == 1 and str(out) in err[0] and ".tmp" not in err[0], r.stderr


# --- inputs the readers' fuzzing found ------------------------------------------------------------

DATA = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "data", "readers")

# (file, what it did): each refused naming the file, under the fuzzing's memory cap
FOUND = [
    ("chunks_beyond_shape.h5", "chunks larger than the dataset: the library gave values from memory it never filled"),
    ("chunk_index_set.h5", "a chunk dimension overwritten: the HDF5 library crashed reading it"),
    ("classic_header_flipped.nc", "four bits flipped in a classic header: the NetCDF library crashed opening it "
                                  "under a memory cap"),
]


@pytest.mark.parametrize("name,what", FOUND, ids=[f[0] for f in FOUND])
def test_inputs_found_by_fuzzing_are_refused(name, what):
    path = os.path.join(DATA, name)
    for call in ("load", "read_fields"):
        r = run_child(_OUTCOME.format(call=call, path=path, opts={}), address_space=3 << 30)
        assert r.returncode == 0, f"{what}: the reader died (status {r.returncode}): {r.stderr[-2000:]}"
        kind, message = json.loads(r.stdout.splitlines()[-1])
        assert kind in ("ValueError", "OSError") and message.startswith(path), (kind, message)


def test_convert_follows_external_links_only_when_told(tmp_path):
    import h5py
    other = _h5(tmp_path / "other.h5")
    path = _h5(tmp_path / "main.h5")
    with h5py.File(path, "a") as f:
        del f["bx"]
        f["bx"] = h5py.ExternalLink(str(other), "/bx")
    out = tmp_path / "out.npz"
    for extra, status in (([], 1), (["--external-links"], 0)):
        r = run_child(f"""
            import sys
            from fieldlines.cli import main
            sys.exit(main(["convert", {str(path)!r}, {str(out)!r}, "--order", "xyz"] + {extra!r}))
            """)
        assert r.returncode == status, r.stdout + r.stderr
        assert out.exists() == (status == 0)
        if status:
            assert "external link" in r.stderr, r.stderr


# --- the forked child's hand-back: shared memory, released; a hung child ended; threads -----------

def _read_memory():
    """The reader's shared memory files this process still holds open or mapped."""
    fds = []
    for d in os.listdir("/proc/self/fd"):
        try:
            fds.append(os.readlink(f"/proc/self/fd/{d}"))
        except OSError:
            pass
    with open("/proc/self/maps") as f:
        maps = f.read().splitlines()
    return [x for x in fds + maps if "fieldlines-read" in x]


def _children():
    return {c for t in os.listdir("/proc/self/task")
            for c in open(f"/proc/self/task/{t}/children").read().split()}


def _mapping(a):
    """The object whose memory the array uses."""
    while isinstance(a, (np.ndarray, memoryview)):
        a = a.base if isinstance(a, np.ndarray) else a.obj
    return a


def test_hdf5_and_netcdf_arrays_come_back_in_shared_memory_released_after(tmp_path):
    import mmap
    h5 = _h5(tmp_path / "f.h5")
    nc = tmp_path / "f.nc"
    import netCDF4
    with netCDF4.Dataset(nc, "w") as f:
        for a, v in zip("xyz", AX):
            f.createDimension(a, v.size)
            f.createVariable(a, "f8", (a,))[:] = v
        for c, comp in zip(("bx", "by", "bz"), B):
            f.createVariable(c, "f4", ("x", "y", "z"), fill_value=False)[:] = comp
    children, held, shm = _children(), _read_memory(), sorted(os.listdir("/dev/shm"))
    for path in (h5, nc):
        f = readers.read_fields(path)
        # the pages the child wrote, mapped: not a pickled copy
        assert all(isinstance(_mapping(a), mmap.mmap) for a in (f.bx, f.by, f.bz))
        assert [a.tobytes() for a in (f.bx, f.by, f.bz)] == [c.tobytes() for c in B]
        g = fieldlines.Grid.load(path)
        assert [a.tobytes() for a in g.to_arrays()[:3]] == [c.tobytes() for c in B]
        del f, g
        with pytest.raises(ValueError, match="order must be"):     # a refusal releases it too
            readers.read_fields(path, order="xzy")
    assert _read_memory() == held and sorted(os.listdir("/dev/shm")) == shm and _children() <= children


def test_a_hung_child_is_ended_and_refused(tmp_path, monkeypatch):
    from fieldlines.readers import hdf
    path = _h5(tmp_path / "f.h5")
    monkeypatch.setattr(hdf, "READ_SECONDS", 0.5)
    children, held = _children(), _read_memory()

    def hang(empty):
        import time
        time.sleep(600)

    with pytest.raises(ValueError, match=f"^{re.escape(str(path))}: the HDF5 library did not finish reading it within "
                                         "0.5 s: the read was stopped"):
        hdf._isolated(str(path), "HDF5", hang)
    assert _read_memory() == held and _children() <= children


def test_ctrl_c_while_the_child_reads_ends_it_and_releases_its_memory(tmp_path):
    import signal
    from fieldlines.readers import hdf
    path = _h5(tmp_path / "f.h5")
    children, held = _children(), _read_memory()

    def hang(empty):
        empty((1000, 1000), np.float32)[...] = 1.0
        import time
        time.sleep(600)

    def interrupt(signum, frame):
        raise KeyboardInterrupt

    old = signal.signal(signal.SIGALRM, interrupt)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.5)
        with pytest.raises(KeyboardInterrupt):
            hdf._isolated(str(path), "HDF5", hang)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
    assert _read_memory() == held and _children() <= children


def test_a_read_while_another_thread_holds_h5py_lock_does_not_hang(tmp_path):
    """The fork waits for h5py's global lock: a child forked while another thread held it would
    wait for it for ever at its first h5py call."""
    path = _h5(tmp_path / "f.h5")
    r = run_child(f"""
        import threading, time
        import h5py, h5py._objects
        from fieldlines import readers
        held = threading.Event()
        def hold():
            with h5py._objects.phil:
                held.set()
                time.sleep(1.0)
        t = threading.Thread(target=hold)
        t.start()
        held.wait()
        f = readers.read_fields({str(path)!r})
        t.join()
        print(float(f.bx[0, 0, 0]))
        """, timeout=120)
    assert r.returncode == 0, r.stderr[-2000:]
    assert float(r.stdout.split()[-1]) == float(B[0][0, 0, 0])
