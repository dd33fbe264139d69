"""Pictures of field lines, looked at as a person would: size, the Earth disk with its dark night
side, the lines in their colours at the places where they are, and the command's failures."""
import os

import numpy as np
import pytest

import fieldlines
from fieldlines import plot

from fl_files import run_cli

SIZE = (600, 500)


@pytest.fixture
def known_lines():
    """Two straight lines: z = 10 from x = -15 to 15 with |B| = 100 nT, and z = -10 with 10000 nT;
    the first half-line of each stops at the Earth, the second at the point limit."""
    x = np.linspace(-15, 15, 31, dtype=np.float32)
    top = np.stack([x, np.zeros_like(x), np.full_like(x, 10)], axis=1)
    bottom = np.stack([x, np.zeros_like(x), np.full_like(x, -10)], axis=1)
    field = np.concatenate([np.tile([0, 0, 100.0], (31, 1)), np.tile([0, 0, 10000.0], (31, 1))])
    stops = np.array([[4, 5], [4, 5]])                 # inner_sphere, point_limit
    return fieldlines.Lines(np.concatenate([top, bottom]), field, [0, 31, 62],
                            half_lengths=[[15, 16], [15, 16]], stops=stops)


def _pixel(img, ax, x, y):
    """RGB of the picture at data point (x, y)."""
    px, py = ax.transData.transform((x, y))
    row, col = int(round(img.shape[0] - py)), int(round(px))
    return img[row - 1:row + 2, col - 1:col + 2, :3].reshape(-1, 3)


def _near(pixels, rgb, tol=0.12):
    return (np.abs(pixels - np.asarray(rgb)).max(axis=1) < tol).any()


def _save(lines, path, **kw):
    from matplotlib.image import imread
    ax = plot.save_picture(lines, path, size=SIZE, linewidth=3, **kw)
    return imread(path), ax


def test_field_picture(known_lines, tmp_path):
    from matplotlib import colormaps
    img, ax = _save(known_lines, tmp_path / "lines.png", title="known")
    assert img.shape[:2] == (SIZE[1], SIZE[0])
    cmap = colormaps["viridis"]
    # The weak field line has the colour of the low end of the scale, the strong one the high end.
    assert _near(_pixel(img, ax, 5, 10), cmap(0.0)[:3])
    assert _near(_pixel(img, ax, -5, -10), cmap(1.0)[:3])
    # The Earth: night side (-X) dark, day side (+X) white; nothing drawn at z = 5.
    assert (_pixel(img, ax, -0.5, 0.0) < 0.2).all()
    assert (_pixel(img, ax, 0.5, 0.0) > 0.95).all()
    assert (_pixel(img, ax, 5, 5) > 0.95).all()
    assert ax.get_xlabel() == "X (RE)" and ax.get_ylabel() == "Z (RE)" and ax.get_title() == "known"
    # A colour bar labelled with the unit.
    assert any("(nT)" in a.get_ylabel() for a in ax.figure.axes if a is not ax)


def test_stop_picture(known_lines, tmp_path):
    from matplotlib.colors import to_rgb
    img, ax = _save(known_lines, tmp_path / "stops.png", color="stop")
    # The first half-line (x < 0) in the colour of inner_sphere, the second of point_limit.
    assert _near(_pixel(img, ax, -8, -10), to_rgb(plot.STOP_COLORS[4]))
    assert _near(_pixel(img, ax, 8, -10), to_rgb(plot.STOP_COLORS[5]))
    labels = [t.get_text() for t in ax.get_legend().get_texts()]
    assert labels == ["inner_sphere", "point_limit"]


@pytest.mark.parametrize("plane, at", [("xy", (5, 0)), ("yz", None)])
def test_other_planes(known_lines, tmp_path, plane, at):
    img, ax = _save(known_lines, tmp_path / f"{plane}.png", plane=plane)
    assert ax.get_xlabel()[0] + ax.get_ylabel()[0] == plane.upper()
    if at is not None:                                    # both lines lie over y = 0 in XY
        assert not (_pixel(img, ax, *at) > 0.95).all()


def test_every_keeps_the_ends(known_lines):
    idx = plot.thin(known_lines, 4)
    assert idx.tolist() == [0, 4, 8, 12, 16, 20, 24, 28, 30, 31, 35, 39, 43, 47, 51, 55, 59, 61]


def test_plot_command(tmp_path):
    path = tmp_path / "FL_small.dat"
    rec = "".join(f"{x:10.4f}{0:10.4f}{z:10.4f}{0:10.1f}{0:10.1f}{500:10.1f}\n"
                  for x, z in zip(np.linspace(2, 10, 20), np.linspace(0, 5, 20)))
    path.write_text(f"{20:6d}\n" + rec)
    r = run_cli("plot", path, "--size", "400x300", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    from matplotlib.image import imread
    img = imread(tmp_path / "FL_small.png")
    assert img.shape[:2] == (300, 400)
    assert (img[..., :3] < 0.5).any()                     # not blank
    for ext, magic in ((".svg", b"<?xml"), (".pdf", b"%PDF")):
        out = tmp_path / f"pic{ext}"
        r = run_cli("plot", path, "-o", out, "--every", "3", "--color", "stop", cwd=tmp_path)
        assert r.returncode == 0, r.stderr
        assert out.read_bytes().startswith(magic)


@pytest.mark.parametrize("content, args, message", [
    (None, [], "No such file"),
    ("     2\n   garbage\n", [], "line 2"),
    ("", ["-o", "pic.gif"], "unknown picture format"),
    ("", ["--every", "0"], "--every"),
    ("", ["--size", "big"], "--size"),
])
def test_plot_failures(tmp_path, content, args, message):
    path = tmp_path / "in.dat"
    if content is not None:
        path.write_text(content)
    r = run_cli("plot", path, *args, cwd=tmp_path)
    assert r.returncode == 1
    assert r.stderr.count("\n") == 1 and message in r.stderr and r.stderr.startswith("fieldlines plot: ")
    assert sorted(os.listdir(tmp_path)) == (["in.dat"] if content is not None else [])
