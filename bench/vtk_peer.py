"""VTK's stream tracer as the peer the benchmarks compare with: a grid's point field as a
vtkImageData, seeds as vtkPolyData, and a vtkStreamTracer set up for Runge-Kutta 4-5 in both
directions, lengths in world units, on a given number of SMP threads.

Used by bench_vtk_peer.py, work_precision.py and bench_topology.py (run as `python3 bench/X.py`,
which puts this folder first on the import path).
"""
import numpy as np
import vtk
from vtk.util import numpy_support


def image(b, origin, spacing, deep=False):
    """vtkImageData of the point field b, shape (nx, ny, nz, 3) in the core's order (Z fastest),
    first point at origin, spacing per axis; the vectors are the point array "B".

    VTK wants X fastest, so the array is transposed to (k, j, i).  With deep=False VTK uses the
    transposed copy in place (numpy_support keeps it alive with the array)."""
    nx, ny, nz = b.shape[:3]
    flat = np.ascontiguousarray(b.transpose(2, 1, 0, 3)).reshape(-1, 3)
    img = vtk.vtkImageData()
    img.SetDimensions(nx, ny, nz)
    img.SetSpacing(*spacing)
    img.SetOrigin(*origin)
    arr = numpy_support.numpy_to_vtk(flat, deep=deep)
    arr.SetName("B")
    img.GetPointData().SetVectors(arr)
    return img


def grid_field(grid):
    """A fieldlines Grid's point field as one (nx, ny, nz, 3) array."""
    bx, by, bz, _ = grid.to_arrays()
    return np.stack([bx, by, bz], axis=-1)


def seed_points(seeds, dtype=np.float32):
    """vtkPolyData of the seed points (n, 3), as dtype."""
    sp = vtk.vtkPoints()
    sp.SetData(numpy_support.numpy_to_vtk(np.ascontiguousarray(seeds, dtype), deep=1))
    spd = vtk.vtkPolyData()
    spd.SetPoints(sp)
    return spd


def stream_tracer(img, seeds, threads, *, initial, minimum, maximum, error, steps, propagation,
                  terminal_speed=None):
    """A vtkStreamTracer on img from the seed polydata, RK45 both ways, steps in length units;
    not yet run (call Update()).  Sets VTK's SMP backend to the given number of threads."""
    vtk.vtkSMPTools.Initialize(threads)
    st = vtk.vtkStreamTracer()
    st.SetInputData(img)
    st.SetSourceData(seeds)
    st.SetInputArrayToProcess(0, 0, 0, vtk.vtkDataObject.FIELD_ASSOCIATION_POINTS, "B")
    st.SetIntegratorTypeToRungeKutta45()
    st.SetIntegrationDirectionToBoth()
    st.SetIntegrationStepUnit(vtk.vtkStreamTracer.LENGTH_UNIT)
    st.SetInitialIntegrationStep(initial)
    st.SetMinimumIntegrationStep(minimum)
    st.SetMaximumIntegrationStep(maximum)
    st.SetMaximumError(error)
    st.SetMaximumNumberOfSteps(steps)
    st.SetMaximumPropagation(propagation)
    if terminal_speed is not None:
        st.SetTerminalSpeed(terminal_speed)
    st.SetComputeVorticity(False)
    return st
