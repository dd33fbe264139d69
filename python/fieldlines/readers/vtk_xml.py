"""VTK XML image data (.vti) and rectilinear grids (.vtr), read and written through VTK's own
readers and writers.

Read: the vector point array named by the caller (default: the 3-component point array named B,
b or Bfield, else the first 3-component point array), the axes from the points' coordinates
(.vti: origin + spacing * index over the whole extent, an axis-aligned image only; .vtr: the
coordinate arrays).  Point data only: a cell array is refused.  Optional metadata the writer
below stores and the reader takes: point array "valid" (1 component, 0 = no data), field data
"frame", "time" (ISO 8601), "coordinate_units", "field_units".

VTK stores points X fastest (point i + nx * (j + ny * k)); the core's order is Z fastest: the file
is read in slabs of Y rows, each put into the core's order as it comes (one copy, and one slab
held beside the field).
"""
import os
import re
import xml.etree.ElementTree as ET

import numpy as np

from ._common import fault
from ._sink import FieldsSink, GridSink

_B_NAMES = ("B", "b", "Bfield")

# Points per slab read from the file (about 6 MB of float32 vectors).
SLAB_POINTS = 1 << 19


def _vtk():
    try:
        from vtkmodules.util import numpy_support
        from vtkmodules.vtkCommonCore import vtkLogger, vtkOutputWindow, vtkStringArray, vtkStringOutputWindow
        from vtkmodules.vtkCommonDataModel import vtkImageData, vtkRectilinearGrid
        from vtkmodules.vtkIOXML import (vtkXMLImageDataReader, vtkXMLImageDataWriter,
                                         vtkXMLRectilinearGridReader, vtkXMLRectilinearGridWriter)
    except ImportError as e:  # pragma: no cover - the Debian package python3-vtk9 provides it
        raise RuntimeError(f"VTK for Python is not installed ({e}); install python3-vtk9") from e
    return dict(ns=numpy_support, vtkLogger=vtkLogger, vtkOutputWindow=vtkOutputWindow,
                vtkStringArray=vtkStringArray, vtkStringOutputWindow=vtkStringOutputWindow,
                vtkImageData=vtkImageData, vtkRectilinearGrid=vtkRectilinearGrid,
                vti=(vtkXMLImageDataReader, vtkXMLImageDataWriter),
                vtr=(vtkXMLRectilinearGridReader, vtkXMLRectilinearGridWriter))


class _Quiet:
    """VTK's messages collected instead of printed while a reader or writer runs."""

    def __init__(self, v):
        self.v = v
        self.errors = []

    def __enter__(self):
        v = self.v
        self.window = v["vtkStringOutputWindow"]()
        self.old_window = v["vtkOutputWindow"].GetInstance()
        v["vtkOutputWindow"].SetInstance(self.window)
        self.old_verbosity = v["vtkLogger"].GetCurrentVerbosityCutoff()
        v["vtkLogger"].SetStderrVerbosity(v["vtkLogger"].VERBOSITY_OFF)
        return self

    def watch(self, obj):
        from vtkmodules.util.misc import calldata_type
        from vtkmodules.vtkCommonCore import VTK_STRING

        @calldata_type(VTK_STRING)
        def on_error(o, e, text):
            self.errors.append(text or "")

        obj.AddObserver("ErrorEvent", on_error)

    def text(self):
        """The first message of VTK's: the parser's (printed to the window) or the reader's."""
        for out in [self.window.GetOutput()] + self.errors:
            for line in str(out).splitlines():
                line = line.strip()
                if line and not line.startswith("ERROR:") and "(0x" in line:
                    return line.split("): ", 1)[-1]
                if line and not line.startswith("ERROR:"):
                    return line
        return "no reason given"

    def __exit__(self, *exc):
        self.v["vtkOutputWindow"].SetInstance(self.old_window)
        self.v["vtkLogger"].SetStderrVerbosity(self.old_verbosity)
        return False


def _kind(path):
    ext = os.path.splitext(os.fspath(path))[1].lower()
    if ext in (".vti", ".vtr"):
        return ext[1:]
    with open(path, "rb") as f:
        head = f.read(2048)
    if b'type="ImageData"' in head:
        return "vti"
    if b'type="RectilinearGrid"' in head:
        return "vtr"
    raise fault(path, "not a VTK XML image data or rectilinear grid file")


_RAW_TYPES = {"Float32": "f4", "Float64": "f8", "UInt8": "u1", "Int8": "u1"}


def _raw_point_arrays(path, kind, ext):
    """Where the point arrays of a file lie when it holds one piece over the whole extent with its
    data appended raw (not base64), uncompressed or compressed with zlib block by block (VTK's and
    ParaView's writers with encoding off; `save` writes uncompressed): {name: (byte offset, dtype
    text, components, zlib)}; the offset is that of the values, or, with zlib = (table entry bytes,
    big-endian), that of the block table.  None for any other file (base64, inline, another
    compressor, several pieces): VTK's reader reads those."""
    with open(path, "rb") as f:
        head = b""
        while True:
            chunk = f.read(1 << 16)
            head += chunk
            at = head.find(b"<AppendedData")
            if at >= 0 and head.find(b"_", at) >= 0:
                break
            if not chunk or len(head) > (16 << 20):
                return None
    start = head.index(b"_", at) + 1
    m = re.match(rb"<AppendedData\s+encoding\s*=\s*\"([^\"]*)\"\s*>\s*_$", head[at:start])
    if m is None or m.group(1) != b"raw":
        return None
    try:
        root = ET.fromstring(head[:at] + b"</VTKFile>")
    except ET.ParseError:
        return None
    compressor = root.get("compressor")
    if compressor not in (None, "vtkZLibDataCompressor"):
        return None
    hsize = {"UInt32": 4, "UInt64": 8}.get(root.get("header_type", "UInt32"))
    order = {"LittleEndian": "<", "BigEndian": ">"}.get(root.get("byte_order", ""))
    data = root.find("ImageData" if kind == "vti" else "RectilinearGrid")
    if hsize is None or order is None or data is None:
        return None
    pieces = data.findall("Piece")
    if len(pieces) != 1 or [int(v) for v in pieces[0].get("Extent", "").split()] != list(ext):
        return None
    pd = pieces[0].find("PointData")
    npts = (ext[1] - ext[0] + 1) * (ext[3] - ext[2] + 1) * (ext[5] - ext[4] + 1)
    out = {}
    with open(path, "rb") as f:
        for da in pd.findall("DataArray") if pd is not None else []:
            t = _RAW_TYPES.get(da.get("type", ""))
            if da.get("format") != "appended" or t is None or da.get("offset") is None:
                continue
            comps = int(da.get("NumberOfComponents", "1"))
            pos = start + int(da.get("offset"))
            dtype = (order if t != "u1" else "|") + t
            if compressor is not None:
                # The block table is checked against the grid's points as the blocks are read.
                out[da.get("Name")] = (pos, dtype, comps, (hsize, order == ">"))
                continue
            f.seek(pos)
            size = np.frombuffer(f.read(hsize).ljust(hsize, b"\0"), dtype=order + ("u4" if hsize == 4 else "u8"))[0]
            # The block's header gives its length in bytes: it must be the array's.
            if int(size) != npts * comps * np.dtype(t).itemsize:
                continue
            out[da.get("Name")] = (pos + hsize, dtype, comps, None)
    return out


def _field_string(fd, name):
    a = fd.GetAbstractArray(name)
    if a is None or a.GetNumberOfValues() < 1:
        return None
    return a.GetValue(0) if hasattr(a, "GetValue") and isinstance(a.GetValue(0), str) else None


def read_vtk(path, array=None, frame=None, time=None, units=None, field_units=None):
    """The Fields of a .vti or .vtr file (see the module's text).  array: the name of the field's
    3-component point array.  frame, time, units, field_units: the caller's word, taking the place
    of the file's.

    The file is read in slabs of Y rows (VTK's readers read an extent of the file at a time), each
    put into the core's order as it comes: the memory held beside the field is one slab."""
    return _read(path, FieldsSink(), array, frame, time, units, field_units)


def load_vtk(path, rint=1.0, array=None, frame=None, time=None, units=None, field_units=None):
    """The Grid of a .vti or .vtr file: read_vtk's Fields made into a Grid, each slab written
    straight into the Grid's store (no copy of the whole field beside the grid)."""
    return _read(path, GridSink(rint), array, frame, time, units, field_units)


def _read(path, sink, array, frame, time, units, field_units):
    path = os.fspath(path)
    if not os.path.isfile(path):
        raise OSError(f"{path}: no such file")
    kind = _kind(path)
    v = _vtk()
    ns = v["ns"]
    from vtkmodules.vtkCommonExecutionModel import vtkStreamingDemandDrivenPipeline
    with _Quiet(v) as q:
        r = v[kind][0]()
        q.watch(r)
        if not r.CanReadFile(path):
            raise fault(path, f"not a VTK XML {'image data' if kind == 'vti' else 'rectilinear grid'} file")
        r.SetFileName(path)

        def update(extent):
            # The slab held before is let go first, so that two are never held at once.
            r.GetOutput().Initialize()
            r.UpdateExtent(tuple(int(e) for e in extent))
            if q.errors:
                raise fault(path, "VTK cannot read it: " + q.text())
            return r.GetOutput()

        r.UpdateInformation()
        if q.errors:
            raise fault(path, "VTK cannot read it: " + q.text())
        ext = r.GetOutputInformation(0).Get(vtkStreamingDemandDrivenPipeline.WHOLE_EXTENT())
        nx, ny, nz = (ext[1] - ext[0] + 1, ext[3] - ext[2] + 1, ext[5] - ext[4] + 1)
        if min(nx, ny, nz) < 1:
            raise fault(path, f"the whole extent {tuple(ext)} holds no points")
        # A first layer of cells (two Z planes) tells the arrays, their components and the metadata.
        data = update(ext[:5] + (min(ext[4] + 1, ext[5]),))
        pd, cd = data.GetPointData(), data.GetCellData()

        def vectors(d):
            return [d.GetArrayName(i) for i in range(d.GetNumberOfArrays())
                    if d.GetArray(i) is not None and d.GetArray(i).GetNumberOfComponents() == 3]

        point_vectors, cell_vectors = vectors(pd), vectors(cd)
        if array is not None:
            if pd.GetArray(array) is None:
                if cd.GetArray(array) is not None:
                    raise fault(path, f"array \"{array}\" is cell data (one value per cell); the grid takes point data")
                raise fault(path, f"no point array \"{array}\" (3-component point arrays: "
                                  f"{', '.join(point_vectors) or 'none'})")
            if pd.GetArray(array).GetNumberOfComponents() != 3:
                raise fault(path, f"array \"{array}\" has {pd.GetArray(array).GetNumberOfComponents()} components, "
                                  "not 3")
            name = array
        else:
            named = [n for n in _B_NAMES if n in point_vectors]
            if named:
                name = named[0]
            elif point_vectors:
                name = point_vectors[0]
            elif cell_vectors:
                raise fault(path, f"the only vector array, \"{cell_vectors[0]}\", is cell data (one value per "
                                  "cell); the grid takes point data (resample it to the points, e.g. ParaView's Cell "
                                  "Data to Point Data)")
            else:
                raise fault(path, "no 3-component point array (the field B)")
        if ns.vtk_to_numpy(pd.GetArray(name)).dtype.kind not in "fiu":
            raise fault(path, f"array \"{name}\" is not real-valued")
        va = pd.GetArray("valid")
        with_valid = va is not None and va.GetNumberOfComponents() == 1
        if kind == "vti":
            if hasattr(data, "GetDirectionMatrix"):
                m = data.GetDirectionMatrix()
                if any(m.GetElement(i, j) != (1.0 if i == j else 0.0) for i in range(3) for j in range(3)):
                    raise fault(path, "the image is rotated (its direction matrix is not the identity); "
                                      "the grid's axes are X, Y, Z")
            o, sp = data.GetOrigin(), data.GetSpacing()
            axes = [o[a] + sp[a] * np.arange(ext[2 * a], ext[2 * a + 1] + 1, dtype=np.float64) for a in range(3)]
        else:
            axes = [ns.vtk_to_numpy(data.GetXCoordinates()).astype(np.float64),
                    ns.vtk_to_numpy(data.GetYCoordinates()).astype(np.float64), None]
        fd = data.GetFieldData()
        meta = {k: _field_string(fd, k) for k in ("coordinate_units", "field_units", "frame", "time")}

        units_now = units if units is not None else meta["coordinate_units"]
        field_units_now = field_units if field_units is not None else meta["field_units"]
        raw = _raw_point_arrays(path, kind, ext) if isinstance(sink, GridSink) else None
        if raw and name in raw and raw[name][2] == 3 and raw[name][1][1] == "f" and (
                not with_valid or ("valid" in raw and raw["valid"][1][1:] == "u1" and raw["valid"][2] == 1)):
            # The file's bytes straight into the grid: VTK has told the arrays, axes and metadata.
            if kind == "vtr":
                axes[2] = ns.vtk_to_numpy(update(ext[:1] * 2 + ext[2:3] * 2 + ext[4:]).GetZCoordinates()).astype(
                    np.float64)
            sink.begin(path, (nx, ny, nz), with_valid, units=units_now, field_units=field_units_now)
            with open(path, "rb") as f:
                sink.read_vectors(f.fileno(), raw[name], axes, raw["valid"] if with_valid else None)
            return sink.done(frame=frame if frame is not None else meta["frame"],
                             time=time if time is not None else meta["time"])

        # Only the field (and the mask) from here on.
        sel = r.GetPointDataArraySelection()
        for i in range(sel.GetNumberOfArrays()):
            n = sel.GetArrayName(i)
            sel.SetArraySetting(n, 1 if n in (name, "valid") else 0)
        r.GetCellDataArraySelection().DisableAllArrays()
        sink.begin(path, (nx, ny, nz), with_valid, units=units_now, field_units=field_units_now)
        # Slabs of Y rows (every X and Z): the copy into the core's order then writes whole Z rows.
        step = max(1, SLAB_POINTS // (nx * nz))
        for j0 in range(0, ny, step):
            j1 = min(ny, j0 + step)
            want = ext[:2] + (ext[2] + j0, ext[2] + j1 - 1) + ext[4:]
            data = update(want)
            # VTK may answer with more than was asked for (an extent it already holds).
            oe = data.GetExtent()
            held = [oe[2 * a + 1] - oe[2 * a] + 1 for a in range(3)]
            cut = tuple(slice(want[2 * a] - oe[2 * a], want[2 * a + 1] - oe[2 * a] + 1) for a in (2, 1, 0))
            b = data.GetPointData().GetArray(name)
            if (any(want[2 * a] < oe[2 * a] or want[2 * a + 1] > oe[2 * a + 1] for a in range(3)) or b is None
                    or b.GetNumberOfTuples() != held[0] * held[1] * held[2]):
                raise fault(path, f"array \"{name}\" of Y rows {j0}..{j1 - 1} does not hold their "
                                  f"{nx * (j1 - j0) * nz} points")
            m = None
            if with_valid:
                m = ns.vtk_to_numpy(data.GetPointData().GetArray("valid")).reshape(held[2], held[1], held[0])[cut]
            if kind == "vtr" and j0 == 0:
                axes[2] = ns.vtk_to_numpy(data.GetZCoordinates()).astype(np.float64)[cut[0]]
            sink.put_vectors(ns.vtk_to_numpy(b).reshape(held[2], held[1], held[0], 3)[cut], m, j0=j0, axes=axes)
    return sink.done(frame=frame if frame is not None else meta["frame"],
                     time=time if time is not None else meta["time"])


def _uniform_spacing(x):
    d = (x[-1] - x[0]) / (x.size - 1)
    return d if np.all(np.abs(x - (x[0] + d * np.arange(x.size))) <= 1.0e-3 * d) else None


def write_vtk(path, bx, by, bz, valid, x, y, z, frame=None, time=None):
    """Writes a field on axes x, y, z (RE, nT) at path: .vti (uniform axes) or .vtr, uncompressed
    appended raw data; point arrays B (3 components, float32) and valid (uint8), field data frame
    and time.  Written through a temporary name, renamed when complete."""
    from .._files import write_atomic
    path = os.fspath(path)
    kind = os.path.splitext(path)[1].lower()[1:]
    v = _vtk()
    ns = v["ns"]
    nx, ny, nz = bx.shape
    if kind == "vti":
        d = [_uniform_spacing(a) for a in (x, y, z)]
        if any(s is None for s in d):
            axis = "xyz"[[s is None for s in d].index(True)]
            raise ValueError(f"{path}: the {axis} axis is stretched; image data (.vti) take uniform axes: "
                             "write a .vtr")
        data = v["vtkImageData"]()
        data.SetDimensions(nx, ny, nz)
        data.SetOrigin(float(x[0]), float(y[0]), float(z[0]))
        data.SetSpacing(*(float(s) for s in d))
    elif kind == "vtr":
        data = v["vtkRectilinearGrid"]()
        data.SetDimensions(nx, ny, nz)
        data.SetXCoordinates(ns.numpy_to_vtk(np.ascontiguousarray(x, dtype=np.float64), deep=True))
        data.SetYCoordinates(ns.numpy_to_vtk(np.ascontiguousarray(y, dtype=np.float64), deep=True))
        data.SetZCoordinates(ns.numpy_to_vtk(np.ascontiguousarray(z, dtype=np.float64), deep=True))
    else:
        raise ValueError(f"{path}: VTK files are written as .vti or .vtr")
    b = np.empty((nz, ny, nx, 3), dtype=np.float32)
    for j in range(ny):
        for c, comp in enumerate((bx, by, bz)):
            b[:, j, :, c] = comp[:, j, :].T
    arr = ns.numpy_to_vtk(b.reshape(-1, 3), deep=False)
    arr.SetName("B")
    data.GetPointData().AddArray(arr)
    data.GetPointData().SetActiveVectors("B")
    if valid is not None:
        m = np.ascontiguousarray(np.asarray(valid).transpose(2, 1, 0), dtype=np.uint8).reshape(-1)
        va = ns.numpy_to_vtk(m, deep=True)
        va.SetName("valid")
        data.GetPointData().AddArray(va)
    for name, value in (("frame", frame), ("time", None if time is None else str(np.datetime64(time, "ms")))):
        if value is not None:
            s = v["vtkStringArray"]()
            s.SetName(name)
            s.InsertNextValue(value)
            data.GetFieldData().AddArray(s)

    def write(tmp):
        with _Quiet(v) as q:
            w = v[kind][1]()
            q.watch(w)
            w.SetFileName(tmp)
            w.SetInputData(data)
            w.SetDataModeToAppended()
            w.EncodeAppendedDataOff()
            w.SetCompressorTypeToNone()
            if w.Write() != 1 or q.errors or not os.path.exists(tmp):
                raise OSError(f"{path}: VTK could not write the file")

    write_atomic(path, write)
