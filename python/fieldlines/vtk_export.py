"""Field lines as VTK XML PolyData (.vtp) for ParaView: one polyline per line.

Point data: B (the field, 3 components, as in the file) and Bmag (|B|).  Cell data: line_id,
seed (index of the program's seed, -1 when unknown), half_start and half_end (points of the two
half-lines), stop_start and stop_end (why the half-line ending at the polyline's first point and
the one ending at its last point stopped, as codes); the field data array stop_reasons names the
codes.  Written by VTK's own vtkXMLPolyDataWriter, arrays passed from NumPy without a loop."""
import os

import numpy as np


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
    from .lines import STOP_REASONS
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


def write_vtp(lines, path):
    """Writes the lines at path (.vtp) through a temporary name in the same directory, renamed
    when complete; OSError when VTK cannot write it."""
    from ._files import write_atomic
    *_, vtkXMLPolyDataWriter, _ = _vtk()
    pd = polydata(lines)

    def write(tmp):
        w = vtkXMLPolyDataWriter()
        w.SetFileName(tmp)
        w.SetInputData(pd)
        w.SetDataModeToAppended()
        w.EncodeAppendedDataOff()
        w.SetCompressorTypeToLZ4()
        if w.Write() != 1 or not os.path.exists(tmp):
            raise OSError(f"{path}: VTK could not write the file")

    write_atomic(path, write)
