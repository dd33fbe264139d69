"""Benchmark of the readers: loading an n^3 .vti, an n^3 real4 IDL plot file and n^3 HDF5 and NetCDF
files against NumPy reading the same field's three raw float32 arrays (np.fromfile).

    build/venv/bin/python bench/bench_readers.py [--n 256] [--rounds 5] [--dir DIR] [--cases h5,nc]

The files (a dipole with a uniform Bz on -20..20 RE: .vti written by VTK's writer, appended raw
data without compression; IDL real4 by the tests' writer; HDF5 by h5py, NetCDF-4 by netCDF4; three
raw .f32 files) are made once in
a temporary folder and read from the page cache.  Each case runs in a fresh interpreter, with the
modules it needs imported before the clock starts:
  numpy raw            np.fromfile of the three arrays
  numpy IDL file       np.fromfile of the whole IDL file (coordinates and variables, as bytes)
  numpy raw + Grid     the same, then fieldlines.Grid(bx, by, bz, lo=, hi=)
  vti fields / idl fields   the reader alone: fieldlines.readers.read_fields (the arrays the Grid is
                       made from, in the core's order, axes checked)
  vti Grid.load / idl Grid.load   the whole load
  vti zlib Grid.load   the .vti compressed with zlib block by block, inflated into the grid on all
                       cores; "vti zlib fields + Grid": the same file's read_fields arrays (the
                       package's own parse and inflation) made into a Grid
  h5 zyx / h5 xyz / nc  HDF5 files of the field stored X fastest (order "zyx") and Z fastest
                       (order "xyz"), and a NetCDF-4 file (dimensions z, y, x): "fields" is
                       read_fields, "Grid.load" the whole load; both read the file in a forked
                       child (the libraries may crash on a damaged file) that hands the arrays back
                       through shared memory
--cases keeps the cases whose names contain one of the comma-separated words (the NumPy cases
the ratios need are kept too).
Figures: --rounds rounds, each running every case once in turn (so that a busy spell of a shared
machine falls on all of them); per case the median wall time, the median processor time (user +
system, all threads, and the reading child's) and the peak resident memory the case added (the
process's high-water mark, reset after the imports, less its resident size then; the HDF5/NetCDF
child's own memory is not in it, and the shared pages it wrote count once the caller touches them),
against the field's own bytes
(3 x 4 x n^3) and against what the case keeps at its end (the resident size it added: the arrays,
or the Grid).  The time ratios are medians of the per-round ratios.  Goals: Grid.load within
1.5x of NumPy's time and its added peak at most the grid it keeps plus 10 %; the reader's added
peak at most the field's bytes plus 10 % (its time is given: its arrays are in the core's order,
Z fastest, so it transposes the file's layout, which Grid.load keeps).
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

CASE = r"""
import json, resource, sys, time
import numpy as np
import fieldlines
from fieldlines import readers
import fieldlines.readers.vtk_xml, fieldlines.readers.idl, fieldlines.readers.hdf, fieldlines.readers._grid, h5py, netCDF4, vtkmodules.vtkIOXML
case, folder, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
def status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
# The peak is counted from here: the kernel's high-water mark reset (clear_refs 5) to the current
# resident size, so that the imports' own peak does not hide the case's.
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
base = status("VmRSS")
def rss():
    return status("VmHWM")
def cpu():
    # the case's own and its reaped children's (the HDF5/NetCDF reading child)
    u, c = resource.getrusage(resource.RUSAGE_SELF), resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime + c.ru_utime + c.ru_stime
c0 = cpu()
t0 = time.perf_counter()
if case == "numpy IDL file":
    b = np.fromfile(f"{folder}/field.out", dtype=np.uint8)
elif case.startswith("numpy raw"):
    b = [np.fromfile(f"{folder}/{c}.f32", dtype=np.float32).reshape(n, n, n) for c in ("bx", "by", "bz")]
    if case == "numpy raw + Grid":
        g = fieldlines.Grid(*b, lo=(-20, -20, -20), hi=(20, 20, 20))
elif case.startswith(("h5", "nc")):
    fmt, order = case.split()[:2] if case.startswith("h5") else ("nc", None)
    path = f"{folder}/field_{order}.h5" if fmt == "h5" else f"{folder}/field.nc"
    if case.endswith("fields"):
        f = readers.read_fields(path, order=order)
    else:
        g = fieldlines.Grid.load(path, order=order)
elif case.endswith("fields"):
    f = readers.read_fields(f"{folder}/field.{case.split()[0].replace('idl', 'out')}")
elif case == "vti zlib Grid.load":
    g = fieldlines.Grid.load(f"{folder}/field_zlib.vti")
elif case == "vti zlib fields + Grid":
    g = readers._grid.make_grid(readers.read_fields(f"{folder}/field_zlib.vti"))
else:
    g = fieldlines.Grid.load(f"{folder}/field.{case.split()[0].replace('idl', 'out')}")
t = time.perf_counter() - t0
c = cpu() - c0
# What the case keeps (the arrays, or the Grid) while it is still held.
print(json.dumps({"time": t, "cpu": c, "peak": rss() - base, "held": status("VmRSS") - base}))
"""

CASES = ["numpy raw", "numpy IDL file", "numpy raw + Grid", "vti fields", "vti Grid.load", "idl fields", "idl Grid.load",
         "vti zlib Grid.load", "vti zlib fields + Grid", "h5 zyx fields", "h5 zyx Grid.load", "h5 xyz fields",
         "h5 xyz Grid.load", "nc fields", "nc Grid.load"]


def make_files(folder, n):
    import numpy as np
    import fieldlines
    from fieldlines.readers import fields_of
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python", "fieldlines"))
    from idl_files import write_idl
    from vtkmodules.util import numpy_support as ns
    from vtkmodules.vtkCommonDataModel import vtkImageData
    from vtkmodules.vtkIOXML import vtkXMLImageDataWriter

    f = fields_of(fieldlines.sample_grid("dipole_bz", n))
    comps = (f.bx, f.by, f.bz)
    for name, c in zip(("bx", "by", "bz"), comps):
        c.tofile(os.path.join(folder, f"{name}.f32"))
    img = vtkImageData()
    img.SetDimensions(n, n, n)
    img.SetOrigin(f.x[0], f.y[0], f.z[0])
    d = f.x[1] - f.x[0]
    img.SetSpacing(d, d, d)
    vec = np.empty((n, n, n, 3), dtype=np.float32)
    for k, c in enumerate(comps):
        vec[..., k] = c.transpose(2, 1, 0)
    arr = ns.numpy_to_vtk(vec.reshape(-1, 3), deep=False)
    arr.SetName("B")
    img.GetPointData().AddArray(arr)
    w = vtkXMLImageDataWriter()
    w.SetFileName(os.path.join(folder, "field.vti"))
    w.SetInputData(img)
    w.SetDataModeToAppended()
    w.EncodeAppendedDataOff()
    w.SetCompressorTypeToNone()
    assert w.Write() == 1
    # The same compressed with zlib block by block (VTK's and ParaView's default compressor).
    w.SetFileName(os.path.join(folder, "field_zlib.vti"))
    w.SetCompressorTypeToZLib()
    assert w.Write() == 1
    del vec, arr, img
    write_idl(os.path.join(folder, "field.out"), f.x, f.y, f.z, comps, ["bx", "by", "bz"], kind="real4")
    import h5py
    for order in ("zyx", "xyz"):
        with h5py.File(os.path.join(folder, f"field_{order}.h5"), "w") as h:
            for name, a in zip("xyz", (f.x, f.y, f.z)):
                h.create_dataset(name, data=a)
            for name, c in zip(("bx", "by", "bz"), comps):
                h.create_dataset(name, data=np.ascontiguousarray(c.transpose(2, 1, 0)) if order == "zyx" else c)
    import netCDF4
    with netCDF4.Dataset(os.path.join(folder, "field.nc"), "w") as nc:
        for name, a in zip("xyz", (f.x, f.y, f.z)):
            nc.createDimension(name, a.size)
            nc.createVariable(name, "f8", (name,))[:] = a
        for name, c in zip(("bx", "by", "bz"), comps):
            nc.createVariable(name, "f4", ("z", "y", "x"), fill_value=False)[:] = c.transpose(2, 1, 0)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--n", type=int, default=256)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--dir")
    ap.add_argument("--cases", help="comma-separated words: run only the cases whose names contain one")
    args = ap.parse_args()
    cases = CASES
    if args.cases:
        words = [w.strip() for w in args.cases.split(",") if w.strip()]
        cases = [c for c in CASES if c.startswith("numpy") or any(w in c for w in words)]
    n = args.n
    folder = tempfile.mkdtemp(prefix="bench_readers-", dir=args.dir)
    try:
        make_files(folder, n)
        field = 3 * 4 * n ** 3
        sizes = {k: os.path.getsize(os.path.join(folder, k)) for k in ("field.vti", "field.out")}
        print(f"n = {n}: field {field / 2**20:.0f} MiB; .vti {sizes['field.vti'] / 2**20:.0f} MiB, "
              f"IDL real4 {sizes['field.out'] / 2**20:.0f} MiB; {os.cpu_count()} cores; {args.rounds} rounds; "
              f"load average {os.getloadavg()[0]:.1f}")
        runs = {case: [] for case in cases}
        for _ in range(args.rounds):
            for case in cases:
                out = subprocess.run([sys.executable, "-c", CASE, case, folder, str(n)], check=True,
                                     capture_output=True, text=True).stdout
                runs[case].append(json.loads(out.strip().splitlines()[-1]))
        med = statistics.median
        for case in cases:
            r = runs[case]
            peak = max(x["peak"] for x in r)
            held = med(x["held"] for x in r)
            print(f"  {case:22s} wall {med(x['time'] for x in r):7.3f} s  processor {med(x['cpu'] for x in r):7.3f} s  "
                  f"peak +{peak / 2**20:5.0f} MiB ({peak / field:4.2f} x the field, {peak / held:4.2f} x what it "
                  f"keeps: {held / 2**20:.0f} MiB)")

        def ratio(a, b, key="time"):
            return med(x[key] / y[key] for x, y in zip(runs[a], runs[b]))

        for fmt in ("vti", "idl", "h5 zyx", "h5 xyz", "nc"):
            if f"{fmt} fields" not in runs:
                continue
            tr, cr = ratio(f"{fmt} fields", "numpy raw"), ratio(f"{fmt} fields", "numpy raw", "cpu")
            pr = max(x["peak"] for x in runs[f"{fmt} fields"]) / field
            print(f"  {fmt}: reader {tr:.2f}x NumPy's wall time, {cr:.2f}x its processor time (arrays in the core's "
                  f"order: a transposition of the file's); peak {pr:.2f}x the field (goal 1.10x: "
                  f"{'met' if pr <= 1.10 else 'not met'}); Grid.load {ratio(f'{fmt} Grid.load', 'numpy raw + Grid'):.2f}x "
                  f"the wall time of NumPy + Grid")
            load = f"{fmt} Grid.load"
            tr, cr = ratio(load, "numpy raw"), ratio(load, "numpy raw", "cpu")
            pr = max(x["peak"] / x["held"] for x in runs[load])
            print(f"  {fmt}: Grid.load {tr:.2f}x NumPy's wall time, {cr:.2f}x its processor time (goal 1.5x: "
                  f"{'met' if tr <= 1.5 else 'not met'}); peak {pr:.2f}x the grid it keeps (goal 1.10x: "
                  f"{'met' if pr <= 1.10 else 'not met'})")
        if "idl Grid.load" in runs:
            print(f"  idl: Grid.load {ratio('idl Grid.load', 'numpy IDL file'):.2f}x the wall time of NumPy reading the "
                  "whole IDL file (its coordinates, which the reader checks, and its variables)")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
