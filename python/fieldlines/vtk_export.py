"""Field lines as VTK XML PolyData (.vtp) for ParaView: one polyline per line.

Point data: B (the field, 3 components, as in the file) and Bmag (|B|).  Cell data: line_id,
seed (index of the program's seed, -1 when unknown), half_start and half_end (points of the two
half-lines), stop_start and stop_end (why the half-line ending at the polyline's first point and
the one ending at its last point stopped, as codes); the field data array stop_reasons names the
codes.  Written by VTK's own vtkXMLPolyDataWriter, arrays passed from NumPy without a loop."""
import os

import numpy as np

from ._files import write_atomic
from ._vocabulary import STOP_REASONS


def _vtk():
    try:
        from vtkmodules.vtkCommonCore import vtkPoints, vtkStringArray
        from vtkmodules.vtkCommonDataModel import vtkCellArray, vtkPolyData
        from vtkmodules.vtkIOXML import vtkXMLPolyDataWriter
        from vtkmodules.util import numpy_support
    except ImportError as e:  # pragma: no cover - the Debian package python3-vtk9 provides it
        raise RuntimeError(f"VTK for Python is not installed ({e}); install python3-vtk9") from e
    return vtkPoints, vtkStringArray, vtkCellArray, vtkPolyData, vtkXMLPolyDataWriter, numpy_support


def polydata(lines):
    """The vtkPolyData of the lines (arrays copied from NumPy)."""
    vtkPoints, vtkStringArray, vtkCellArray, vtkPolyData, _, ns = _vtk()
    m = lines.points.shape[0]
    pts = vtkPoints()
    pts.SetData(ns.numpy_to_vtk(lines.points, deep=True))
    cells = vtkCellArray()
    offsets = ns.numpy_to_vtk(lines.offsets.astype(np.int64), deep=True, array_type=ns.get_vtk_array_type(np.int64))
    conn = ns.numpy_to_vtk(np.arange(m, dtype=np.int64), deep=True, array_type=ns.get_vtk_array_type(np.int64))
    cells.SetData(offsets, conn)
    pd = vtkPolyData()
    pd.SetPoints(pts)
    pd.SetLines(cells)

    def add(data, name, values):
        arr = ns.numpy_to_vtk(np.ascontiguousarray(values), deep=True)
        arr.SetName(name)
        data.AddArray(arr)

    add(pd.GetPointData(), "B", lines.field)
    add(pd.GetPointData(), "Bmag", np.sqrt((lines.field.astype(np.float64) ** 2).sum(axis=1)).astype(np.float32))
    pd.GetPointData().SetActiveVectors("B")
    cd = pd.GetCellData()
    add(cd, "line_id", np.arange(len(lines), dtype=np.int32))
    add(cd, "seed", lines.seed_index.astype(np.int32))
    add(cd, "half_start", lines.half_lengths[:, 0].astype(np.int32))
    add(cd, "half_end", lines.half_lengths[:, 1].astype(np.int32))
    add(cd, "stop_start", lines.stops[:, 0].astype(np.int32))
    add(cd, "stop_end", lines.stops[:, 1].astype(np.int32))
    add(cd, "length", lines.length.astype(np.float64))
    names = vtkStringArray()
    names.SetName("stop_reasons")
    for s in STOP_REASONS:
        names.InsertNextValue(s)
    pd.GetFieldData().AddArray(names)
    return pd


# The last bytes of a complete VTK XML file.
_END_TAG = b"</VTKFile>"


def write_vtp(lines, path):
    """Writes the lines at path (.vtp) through the core's one writer of whole files (a temporary
    name of its own in the target's folder, renamed over the target when complete; a symbolic
    link followed, a target that is not a regular file refused).  OSError, naming the target, when
    VTK reports an error or the file it wrote is not complete (a full disk, a file-size limit):
    the earlier file at path, if any, stays as it was."""
    *_, vtkXMLPolyDataWriter, _ = _vtk()
    pd = polydata(lines)

    def make(tmp):
        w = vtkXMLPolyDataWriter()
        w.SetFileName(tmp)
        w.SetInputData(pd)
        w.SetDataModeToAppended()
        w.EncodeAppendedDataOff()
        w.SetCompressorTypeToLZ4()
        # VTK's error messages become this call's exception instead of lines on the console.
        messages = []
        keep = lambda obj, event: messages.append(event)  # noqa: E731
        for source in (w, w.GetExecutive()):
            source.AddObserver("ErrorEvent", keep)
            source.AddObserver("WarningEvent", keep)
        ok = w.Write() == 1 and w.GetErrorCode() == 0
        reason = "VTK's writer failed"
        if w.GetErrorCode() != 0:
            from vtkmodules.vtkCommonMisc import vtkErrorCode
            reason += f" ({vtkErrorCode.GetStringFromErrorCode(w.GetErrorCode())})"
        if ok:
            # VTK's writer does not always report a short write: the file must end with its tag.
            with open(tmp, "rb") as f:
                f.seek(0, os.SEEK_END)
                size = f.tell()
                f.seek(max(0, size - 64))
                ok = f.read().rstrip().endswith(_END_TAG)
            reason = "the file VTK wrote is incomplete (is the disk full or a file-size limit reached?)"
        if not ok:
            raise OSError(f"cannot write \"{os.fspath(path)}\": {reason}; nothing was replaced")

    write_atomic(path, make)
