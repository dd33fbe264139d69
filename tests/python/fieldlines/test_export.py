"""VTK export: the polylines read back by VTK's own reader carry the lines, the field and the
stop reasons; a failed export leaves no file, an interrupted one no temporary."""
import os

import numpy as np
import pytest

import fieldlines
from fieldlines import _fieldlines

from fl_files import program_file, run_cli


@pytest.fixture(scope="module")
def program_lines(build_dir, tmp_path_factory):
    return program_file(build_dir, tmp_path_factory.mktemp("program"), blocks=25)


def _read_vtp(path):
    from vtkmodules.vtkIOXML import vtkXMLPolyDataReader
    from vtkmodules.util.numpy_support import vtk_to_numpy
    r = vtkXMLPolyDataReader()
    r.SetFileName(str(path))
    r.Update()
    pd = r.GetOutput()
    cd, ptd = pd.GetCellData(), pd.GetPointData()
    names = pd.GetFieldData().GetAbstractArray("stop_reasons")
    return dict(
        lines=pd.GetNumberOfLines(), points=vtk_to_numpy(pd.GetPoints().GetData()),
        offsets=vtk_to_numpy(pd.GetLines().GetOffsetsArray()),
        conn=vtk_to_numpy(pd.GetLines().GetConnectivityArray()),
        B=vtk_to_numpy(ptd.GetArray("B")), Bmag=vtk_to_numpy(ptd.GetArray("Bmag")),
        **{k: vtk_to_numpy(cd.GetArray(k)) for k in
           ("line_id", "seed", "half_start", "half_end", "stop_start", "stop_end")},
        stop_reasons=[names.GetValue(i) for i in range(names.GetNumberOfValues())])


def test_vtp_read_back(program_lines, tmp_path):
    lines = fieldlines.read_lines(program_lines)
    out = tmp_path / "lines.vtp"
    r = run_cli("export", program_lines, "-o", out)
    assert r.returncode == 0, r.stderr
    v = _read_vtp(out)
    assert v["lines"] == len(lines) == 25
    assert (v["points"] == lines.points).all()
    assert (v["offsets"] == lines.offsets).all() and (v["conn"] == np.arange(lines.points.shape[0])).all()
    assert v["B"].shape == (lines.points.shape[0], 3) and (v["B"] == lines.field).all()
    assert np.allclose(v["Bmag"], np.linalg.norm(lines.field.astype(np.float64), axis=1), rtol=1e-6)
    assert (v["line_id"] == np.arange(25)).all() and (v["seed"] == lines.seed_index).all()
    assert (v["half_start"] == lines.half_lengths[:, 0]).all() and (v["half_end"] == lines.half_lengths[:, 1]).all()
    assert v["stop_reasons"] == list(fieldlines.STOP_REASONS)
    names = np.array(v["stop_reasons"])
    assert (names[v["stop_start"]] == lines.stop_names()[:, 0]).all()
    assert (names[v["stop_end"]] == lines.stop_names()[:, 1]).all()


def test_lines_to_vtk_from_arrays(tmp_path):
    pts = np.arange(15, dtype=np.float32).reshape(5, 3)
    lines = fieldlines.Lines(pts, pts * 10, [0, 2, 5], half_lengths=[[1, 1], [0, 3]],
                             stops=[[4, 1], [0, 5]])
    lines.to_vtk(tmp_path / "a.vtp")
    v = _read_vtp(tmp_path / "a.vtp")
    assert v["lines"] == 2 and v["offsets"].tolist() == [0, 2, 5]
    assert v["stop_start"].tolist() == [4, 0] and v["stop_end"].tolist() == [1, 5]
    assert v["seed"].tolist() == [-1, -1]
    assert os.listdir(tmp_path) == ["a.vtp"]


@pytest.mark.parametrize("content, out, message", [
    (None, "x.vtp", "No such file"),
    ("     1\n    1.0000\n", "x.vtp", "line 2"),
    ("", "x.vtk", ".vtp"),
])
def test_export_failures(tmp_path, content, out, message):
    path = tmp_path / "in.dat"
    if content is not None:
        path.write_text(content)
    r = run_cli("export", path, "-o", out, cwd=tmp_path)
    assert r.returncode == 1
    assert r.stderr.count("\n") == 1 and message in r.stderr and r.stderr.startswith("fieldlines export: ")
    assert sorted(os.listdir(tmp_path)) == (["in.dat"] if content is not None else [])


@pytest.mark.parametrize("error", [KeyboardInterrupt, OSError])
def test_interrupted_write_leaves_nothing(tmp_path, error):
    with pytest.raises(error):
        with _fieldlines._AtomicFile(tmp_path / "out.vtp") as tmp:
            with open(tmp, "wb") as f:
                f.write(b"partial")
            raise error()
    assert os.listdir(tmp_path) == []
