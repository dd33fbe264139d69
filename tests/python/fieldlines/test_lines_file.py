"""Reading and writing the program's field-line file: exact values, the program's bytes, what is
inferred from a file (half-lines, seeds, stop reasons), and malformed or cut files."""
import ctypes

import numpy as np
import pytest

import fieldlines
from fieldlines import _fieldlines
from fieldlines.lines import STOP_REASONS, program_seeds

from fl_files import program_file


@pytest.fixture(scope="module")
def program_lines(build_dir, tmp_path_factory):
    return program_file(build_dir, tmp_path_factory.mktemp("program"))


def test_round_trip_gives_the_program_bytes(program_lines, tmp_path):
    lines = fieldlines.read_lines(program_lines)
    out = tmp_path / "again.dat"
    lines.write(out)
    assert out.read_bytes() == program_lines.read_bytes()
    assert [p.name for p in tmp_path.iterdir()] == ["again.dat"]   # no temporary left


def test_the_file_is_the_same_for_every_formatting_thread_count(tmp_path):
    # Lines long enough to be formatted in several groups of about 64k points, written in order.
    rng = np.random.default_rng(7)
    sizes = [70000, 1, 3, 140000, 20]
    m = sum(sizes)
    points = rng.uniform(-20, 20, (m, 3)).astype(np.float32)
    field = (rng.standard_normal((m, 3)) * 10.0 ** rng.integers(-3, 5, (m, 1))).astype(np.float32)
    lines = fieldlines.Lines(points, field, np.concatenate([[0], np.cumsum(sizes)]))
    texts = []
    for threads in (1, 2, 3, None):
        out = tmp_path / f"t{threads}.dat"
        lines.write(out, threads=threads)
        texts.append(out.read_bytes())
    assert all(t == texts[0] for t in texts[1:])
    back = fieldlines.read_lines(tmp_path / "t1.dat")
    assert back.offsets.tolist() == lines.offsets.tolist()


def test_lines_of_the_program_file(program_lines):
    lines = fieldlines.read_lines(program_lines)
    text = program_lines.read_text().splitlines()
    assert len(lines) == 60
    assert lines.offsets[-1] == len(text) - 60
    # Every line came from a program seed, in sweep order, and is split at its repeated seed point.
    seeds = program_seeds()
    assert (lines.seed_index >= 0).all() and (np.diff(lines.seed_index) > 0).all()
    for k in (0, 17, 59):
        pts, _ = lines[k]
        h0, h1 = lines.half_lengths[k]
        assert h0 + h1 == len(pts)
        if h0 and h1:
            assert (pts[h0 - 1] == pts[h0]).all()
            seed = pts[h0]
        else:
            seed = pts[-1] if h0 else pts[0]
        assert np.abs(seed - seeds[lines.seed_index[k]]).max() <= 5.1e-5
    names = set(lines.stop_names().ravel())
    assert names <= set(STOP_REASONS) and "empty" not in names
    # A dipole's lines inside the grid come back to the Earth.
    assert "inner_sphere" in names
    assert lines.seeds is None


def test_first_seed_of_the_sweep():
    s = program_seeds()
    assert s.shape == (5430, 3) and s.dtype == np.float32
    assert s[0].tolist() == [2.0, -0.5, 0.0]
    # Angle 360 lands just below the X axis (-5.07e-6 times the radius).
    assert s[180, 0] == 2.0 and -1.1e-5 < s[180, 2] < 0


def _strtof(text):
    libc = ctypes.CDLL(None)
    libc.strtof.restype = ctypes.c_float
    libc.strtof.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
    return np.float32(libc.strtof(text.encode(), None))


def test_values_are_the_floats_nearest_to_the_printed_decimals():
    rng = np.random.default_rng(7)
    coords = [f"{v:10.4f}" for v in rng.uniform(-9999, 9999, 3000)] + \
        ["    0.0000", "   -0.0000", "   99.9999", "-9999.9999", "99999.9999", "    0.0001"]
    fields = [f"{v:10.1f}" for v in rng.uniform(-9.9e6, 9.9e7, 3000)] + \
        ["       0.0", "      -0.0", "99999999.9", "16777217.0", "16777219.0", "33554433.0"]
    n = min(len(coords), len(fields))
    records = [coords[i] + coords[-1 - i] + coords[i // 2] + fields[i] + fields[-1 - i] + fields[i // 2]
               for i in range(n)]
    data = f"{n:6d}\n" + "".join(r + "\n" for r in records)
    d = _fieldlines.parse_lines(data.encode())
    pts, fld, off = (np.asarray(d[k]) for k in ("points", "field", "offsets"))
    got = np.concatenate([pts, fld], axis=1)
    want = np.array([[_strtof(r[10 * j:10 * j + 10]) for j in range(6)] for r in records], np.float32)
    assert (got.view(np.uint32) == want.view(np.uint32)).all()    # the sign of -0.0 included
    assert off.tolist() == [0, n]


def test_too_wide_values_written_as_asterisks_and_refused_when_read():
    rec = "**********   -0.5000    0.0000   -5752.2**********       0.0"
    with pytest.raises(ValueError, match="line 2"):
        _fieldlines.parse_lines(f"     1\n{rec}\n".encode())
    wide = _fieldlines.format_lines(np.array([[1e6, -1e5, 99999.99994]], np.float32),
                                 np.array([[1e9, -1e8, 12345678.0]], np.float32), [0, 1])
    # 99999.99994 is 100000.0 in float32 (11 characters); -1e8 needs 11 too.
    assert wide.decode().splitlines()[1] == "*" * 30 + "*" * 20 + "12345678.0"


GOOD = "     2\n" + "    2.0000   -0.5000    0.0000    -330.4      95.2    3448.9\n" * 2


@pytest.mark.parametrize("data, line", [
    (GOOD.replace("     2\n", "    3\n", 1), 1),                        # count record too short
    (GOOD.replace("     2\n", "   two\n", 1), 1),                        # count not a number
    (GOOD.replace("     2\n", "     3\n", 1), 4),                        # cut: a point record missing
    (GOOD[:-5], 3),                                                      # cut inside the last record
    (GOOD.replace("2.0000", "2.00000", 1), 2),                           # record too long
    (GOOD.replace("   -0.5000", "   -0,5000", 1), 2),                    # not a decimal point
    (GOOD.replace("    0.0000", "    0.00x0", 1), 2),                    # a letter among digits
    (GOOD.replace("    -330.4", "    -330.  ", 1)[:-1], 2),              # digits missing after the point
    (GOOD + "     1\n", 5),                                              # a block cut after its count
])
def test_malformed_or_cut_files_name_the_line(tmp_path, data, line):
    path = tmp_path / "bad.dat"
    path.write_text(data)
    with pytest.raises(ValueError, match=rf"bad\.dat: line {line}:"):
        fieldlines.read_lines(path)


def test_a_file_that_cannot_be_opened(tmp_path):
    with pytest.raises(OSError):
        fieldlines.read_lines(tmp_path / "missing.dat")
    with pytest.raises(OSError):
        fieldlines.read_lines(tmp_path)


def test_empty_file_has_no_lines(tmp_path):
    path = tmp_path / "empty.dat"
    path.write_bytes(b"")
    lines = fieldlines.read_lines(path)
    assert len(lines) == 0 and lines.points.shape == (0, 3)


def test_stops_inferred_where_certain():
    # Line 0: a half-line of 999 points (point_limit) then one ending inside the Earth, moving in.
    # Line 1: one half-line (the second: it starts at the seed (4, 0, 0)) ending near the cube's
    # face, far from the Earth.
    a = np.zeros((999, 3), np.float32)
    a[:, 0] = np.linspace(30, 2, 999)          # far end first: reversed half-line
    b = np.array([[2, 0, 0], [1.5, 0, 0], [0.95, 0, 0]], np.float32)
    c = np.array([[4, 0, 0], [10, 0, 0], [19.2, 0, 0]], np.float32)
    pts = np.concatenate([a, b, c])
    off = np.array([0, 999 + 3, 999 + 6])
    lines = fieldlines.lines.lines_from_file_arrays(pts, np.ones_like(pts), off)
    assert lines.half_lengths.tolist() == [[999, 3], [0, 3]]
    assert [list(r) for r in lines.stop_names()] == [["point_limit", "inner_sphere"], ["empty", "left_grid"]]
    # Seeds (2, 0, 0) and (4, 0, 0): Y = 0 (the second 1810), radius 2 or 4, angle 0.
    assert lines.seed_index.tolist() == [1810, 1810 + 181]
    # The same far ends with the last points near the Earth but moving out: not certain.
    lines = fieldlines.lines.lines_from_file_arrays(c[::-1].copy(), np.ones_like(c), np.array([0, 3]))
    assert [list(r) for r in lines.stop_names()] == [["left_grid", "empty"]]


def test_line_with_several_repeated_points_is_split_at_its_seed():
    # A half-line that stalls (the same point three times) before reaching the seed (2, -0.5, 0).
    pts = np.array([[5, 1, 1], [5, 1, 1], [5, 1, 1], [3, -0.5, 0.5], [2, -0.5, 0], [2, -0.5, 0],
                    [1.5, -0.5, 0]], np.float32)
    lines = fieldlines.lines.lines_from_file_arrays(pts, np.ones_like(pts), np.array([0, 7]))
    assert lines.half_lengths.tolist() == [[5, 2]] and lines.seed_index.tolist() == [0]
    # Without a seed among them the line stays one half-line of unknown split.
    lines = fieldlines.lines.lines_from_file_arrays(pts[:4], np.ones_like(pts[:4]), np.array([0, 4]))
    assert lines.half_lengths.tolist() == [[4, 0]] and lines.seed_index.tolist() == [-1]
