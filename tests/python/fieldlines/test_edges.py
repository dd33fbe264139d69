"""The edges a user meets: short memory, full disks, FIFOs, links, Ctrl-C, bad arguments, and the
first commands of the README."""
import os
import pathlib
import stat
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import fieldlines
from fieldlines import Grid, Lines

from fl_files import program_file, run_cli


def run_python(code, timeout=120, **kw):
    """Runs code in a fresh interpreter -> CompletedProcess (text)."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=timeout, **kw)


@pytest.fixture(scope="module")
def program_lines(build_dir, tmp_path_factory):
    return program_file(build_dir, tmp_path_factory.mktemp("program"), blocks=20)


@pytest.fixture(scope="module")
def small_lines():
    g = fieldlines.sample_grid("dipole", 40)
    lines = fieldlines.trace(g, [[4, 0.5, 0], [0, 0.5, 5], [-6, 0.5, 1], [8, 0.5, -2]])
    assert len(lines) == 4
    return lines


# --- memory: MemoryError, never a crash -------------------------------------------------------

MEMORY_CASES = {
    "Grid of float64 arrays": "a = np.zeros((465, 465, 465)); fieldlines.Grid(a, a, a)",
    "Grid of a broadcast": "b = np.broadcast_to(np.float32(1), (1000, 1000, 1000)); fieldlines.Grid(b, b, b)",
    "Grid whose store cannot be had": "fieldlines.Grid(A32, A32, A32)",
    "field of broadcast points": "G.field(np.broadcast_to(np.float32(1), (200_000_000, 3)))",
    "trace of broadcast seeds": "fieldlines.trace(G, np.broadcast_to(np.float32(5), (200_000_000, 3)))",
    "a sample grid too large": "fieldlines.sample_grid('dipole', 600)",
}


@pytest.mark.parametrize("case", sorted(MEMORY_CASES))
def test_short_memory_raises_memory_error(case):
    r = run_python(f"""
        import resource, numpy as np, fieldlines
        G = fieldlines.sample_grid("dipole", 8)
        A32 = np.zeros((400, 400, 400), np.float32)
        resource.setrlimit(resource.RLIMIT_AS, (1_800_000_000, 1_800_000_000))
        try:
            {MEMORY_CASES[case]}
            print("no error")
        except MemoryError:
            print("MemoryError")
        """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "MemoryError", r.stdout + r.stderr


# --- Ctrl-C: KeyboardInterrupt while the core works --------------------------------------------

INTERRUPT_CASES = {
    # each call runs for many seconds on this machine when not interrupted
    "trace": ("S = np.random.default_rng(1).uniform(-15, 15, (1_000_000, 3)).astype(np.float32)",
              "fieldlines.trace(G, S)"),
    "field": ("P = np.random.default_rng(1).uniform(-15, 15, (60_000_000, 3)).astype(np.float32)",
              "G.field(P)"),
    "sunrise_sunset": ("D = np.datetime64('2000-01-01') + np.arange(20000).astype('timedelta64[D]')",
                       "dededudo.sunrise_sunset(D, 0.8, 0.1)"),
    "transform": ("V = np.ones((20_000_000, 3), np.float32); "
                  "T = np.datetime64('2000-01-01') + np.arange(20_000_000).astype('timedelta64[s]')",
                  "dededudo.transform(V, T, 'gse', 'gsm')"),
}


@pytest.mark.parametrize("case", sorted(INTERRUPT_CASES))
def test_ctrl_c_interrupts_a_long_call(case):
    setup, call = INTERRUPT_CASES[case]
    r = run_python(f"""
        import os, signal, threading, time, numpy as np, fieldlines, dededudo
        G = fieldlines.sample_grid("dipole", 40)
        {setup}
        def fire():
            time.sleep(0.5)
            os.kill(os.getpid(), signal.SIGINT)
        threading.Thread(target=fire, daemon=True).start()
        try:
            {call}
            print("finished")
        except KeyboardInterrupt:
            print("KeyboardInterrupt")
        # the core is usable again at once
        print(len(fieldlines.trace(G, [[4, 0, 0]])))
        """, timeout=300)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == ["KeyboardInterrupt", "1"], r.stdout + r.stderr


@pytest.fixture(scope="module")
def long_inputs(build_dir, tmp_path_factory):
    """A 160-per-axis grid file and a field-line file of about 200 MB, for calls that run long."""
    d = tmp_path_factory.mktemp("long")
    grid = d / "grid.dat"
    subprocess.run([str(build_dir / "make_grid"), "dipole", "-n", "160", "-o", str(grid)], check=True,
                   capture_output=True)
    g = Grid.read(grid)
    seeds = np.random.default_rng(1).uniform(-15, 15, (3000, 3)).astype(np.float32)
    fieldlines.trace(g, seeds, method="classic").write(d / "lines.dat")
    return grid, d / "lines.dat"


# Calls whose parallel or long loops poll the cancellation flag: (set-up, call, check afterwards
# that nothing was half-built).
LONG_CALLS = {
    "Grid.read": ("", "G2 = fieldlines.Grid.read(GRID, threads=1)", "'G2' not in globals()"),
    "read_lines": ("from fieldlines import _fieldlines", "L = _fieldlines.read_lines(LINES, 1)", "'L' not in globals()"),
    "parse_lines": ("from fieldlines import _fieldlines; TEXT = open(LINES, 'rb').read()",
                    "L = _fieldlines.parse_lines(TEXT)", "'L' not in globals()"),
    "field, cubic": ("P = np.random.default_rng(1).uniform(-15, 15, (3_000_000, 3))",
                     "F = G.field(P, threads=1)", "'F' not in globals()"),
    "field, linear": ("P = np.random.default_rng(1).uniform(-15, 15, (6_000_000, 3))",
                      "F = G.field(P, method='linear', threads=1)", "'F' not in globals()"),
    "fit_background": ("G.set_background(None)", "G.set_background('fit', shell=40)", "G.background is None"),
}


@pytest.mark.parametrize("case", sorted(LONG_CALLS))
def test_ctrl_c_ends_a_long_call_at_its_next_poll(case, long_inputs):
    # The call is timed whole first; the signal then comes a tenth of the way in, and the call
    # must end soon after it.
    setup, call, check = LONG_CALLS[case]
    grid, lines = long_inputs
    r = run_python(f"""
        import os, signal, threading, time, numpy as np, fieldlines
        GRID, LINES = {str(grid)!r}, {str(lines)!r}
        G = fieldlines.Grid.read(GRID)
        {setup}
        t0 = time.perf_counter()
        {call}
        full = time.perf_counter() - t0
        for name in ("G2", "L", "F"):
            globals().pop(name, None)
        G.set_background(None)
        def fire():
            time.sleep(full / 10)
            os.kill(os.getpid(), signal.SIGINT)
        threading.Thread(target=fire, daemon=True).start()
        t0 = time.perf_counter()
        try:
            {call}
            print("finished")
        except KeyboardInterrupt:
            print("KeyboardInterrupt")
        took = time.perf_counter() - t0
        # Acted on well within half a second of the signal (its poll comes every few tens of ms;
        # the margin is for a loaded machine), and nothing half-built.
        print(took - full / 10 < 0.5, {check})
        """, timeout=300)
    assert r.returncode == 0, r.stderr
    if r.stdout.split()[:1] == ["finished"]:
        pytest.skip("the call finished before the signal came: too short a workload on this machine")
    assert r.stdout.split() == ["KeyboardInterrupt", "True", "True"], r.stdout + r.stderr


def test_ctrl_c_while_writing_leaves_no_file(tmp_path):
    r = run_python(f"""
        import os, signal, threading, time, numpy as np, fieldlines
        n = 3_000_000
        lines = fieldlines.Lines(np.ones((n, 3), np.float32), np.ones((n, 3), np.float32),
                                 np.arange(0, n + 1, 1000))
        def fire():
            time.sleep(0.05)
            os.kill(os.getpid(), signal.SIGINT)
        threading.Thread(target=fire, daemon=True).start()
        try:
            for _ in range(100):
                lines.write({str(tmp_path / 'out.dat')!r}, threads=1)
                os.unlink({str(tmp_path / 'out.dat')!r})
        except KeyboardInterrupt:
            print("KeyboardInterrupt")
        """)
    assert r.stdout.strip() == "KeyboardInterrupt", r.stdout + r.stderr
    assert os.listdir(tmp_path) == []


# --- full disks: nothing reported as done, the earlier file kept ------------------------------

@pytest.mark.parametrize("what", ["to_vtk", "export", "write", "plot"])
def test_a_file_size_limit_fails_the_write_and_keeps_the_earlier_file(program_lines, tmp_path, what):
    ext = {"to_vtk": ".vtp", "export": ".vtp", "write": ".dat", "plot": ".svg"}[what]
    out = tmp_path / ("out" + ext)
    out.write_bytes(b"earlier")
    r = run_python(f"""
        import resource, signal, sys
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (20000, 20000))
        import fieldlines
        from fieldlines.cli import main
        lines = fieldlines.read_lines({str(program_lines)!r})
        what, out = {what!r}, {str(out)!r}
        if what == "export":
            sys.exit(main(["export", {str(program_lines)!r}, "-o", out]))
        try:
            if what == "to_vtk":
                lines.to_vtk(out)
            elif what == "write":
                lines.write(out)
            else:
                from fieldlines.plot import save_picture
                save_picture(lines, out)
            print("done")
        except OSError as e:
            print("OSError:", e)
        """)
    assert out.read_bytes() == b"earlier"
    assert sorted(os.listdir(tmp_path)) == [out.name]
    if what == "export":
        assert r.returncode == 1 and "polylines" not in r.stdout
        assert r.stderr.startswith("fieldlines export: ") and str(out) in r.stderr, r.stderr
    else:
        assert r.stdout.startswith("OSError:") and str(out) in r.stdout, r.stdout + r.stderr
    if what == "write":
        assert r.stdout.strip() == f'OSError: [Errno 27] cannot write "{out}": File too large'


# --- what is not a regular file -----------------------------------------------------------------

def test_a_fifo_is_refused_at_once_by_the_readers(tmp_path):
    fifo = tmp_path / "lines.dat"
    os.mkfifo(fifo)
    for args in (["plot", fifo, "-o", tmp_path / "p.png"], ["export", fifo, "-o", tmp_path / "p.vtp"]):
        r = subprocess.run([sys.executable, "-m", "fieldlines", *map(str, args)], capture_output=True,
                           text=True, timeout=60)
        assert r.returncode == 1 and "not a regular file" in r.stderr, r.stderr
    with pytest.raises(OSError, match="not a regular file"):
        fieldlines.read_lines(fifo)
    with pytest.raises(OSError, match="FIFO"):
        Grid.read(fifo)
    assert sorted(os.listdir(tmp_path)) == ["lines.dat"]


WRITERS = {
    "write": lambda lines, p: lines.write(p),
    "to_vtk": lambda lines, p: lines.to_vtk(p),
    "plot": lambda lines, p: __import__("fieldlines.plot").plot.save_picture(lines, p, size=(200, 200)),
}


@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_writers_follow_links_and_refuse_what_is_not_a_regular_file(small_lines, tmp_path, writer):
    ext = {"write": ".dat", "to_vtk": ".vtp", "plot": ".png"}[writer]
    real = tmp_path / "real"
    real.mkdir()
    (real / ("data" + ext)).write_bytes(b"old")
    link = tmp_path / ("link" + ext)
    link.symlink_to(pathlib.Path("real") / ("data" + ext))
    WRITERS[writer](small_lines, link)
    assert link.is_symlink() and (real / ("data" + ext)).read_bytes() != b"old"
    assert (real / ("data" + ext)).stat().st_size > 100
    fifo = tmp_path / ("fifo" + ext)
    os.mkfifo(fifo)
    device = tmp_path / ("device" + ext)
    device.symlink_to("/dev/null")
    folder = tmp_path / ("folder" + ext)
    folder.mkdir()
    for target, kind in ((fifo, "a FIFO"), (device, "a character device"), (folder, "Is a directory")):
        with pytest.raises(OSError, match=rf'cannot create "{target}": .*{kind}'):
            WRITERS[writer](small_lines, target)
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode) and stat.S_ISCHR(os.stat("/dev/null").st_mode)
    assert sorted(os.listdir(tmp_path)) == sorted(["fifo" + ext, "device" + ext, "folder" + ext, "link" + ext, "real"])
    assert os.listdir(folder) == []
    assert os.listdir(real) == ["data" + ext]


# --- temporary names: unique, bounded; NUL refused ----------------------------------------------

def test_two_threads_writing_one_path_give_one_whole_file(tmp_path):
    n = 200_000
    a = Lines(np.full((n, 3), 1, np.float32), np.zeros((n, 3), np.float32), [0, n])
    b = Lines(np.full((n, 3), 2, np.float32), np.zeros((n, 3), np.float32), [0, n])
    path = tmp_path / "shared.dat"
    want = set()
    for lines in (a, b):
        lines.write(tmp_path / "one.dat")
        want.add((tmp_path / "one.dat").read_bytes())
    for _ in range(20):
        threads = [threading.Thread(target=lines.write, args=(path,)) for lines in (a, b)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert path.read_bytes() in want
    assert sorted(os.listdir(tmp_path)) == ["one.dat", "shared.dat"]


def test_the_longest_legal_name_is_written(small_lines, tmp_path):
    for ext in (".dat", ".vtp"):
        path = tmp_path / ("n" * (254 - len(ext)) + ext)
        (small_lines.write if ext == ".dat" else small_lines.to_vtk)(path)
        assert path.stat().st_size > 100


NUL_CASES = {
    "Grid.read": lambda p: Grid.read(p),
    "read_lines": lambda p: fieldlines.read_lines(p),
    "Lines.write": lambda p: Lines(np.zeros((1, 3)), np.zeros((1, 3)), [0, 1]).write(p),
    "to_vtk": lambda p: Lines(np.zeros((1, 3)), np.zeros((1, 3)), [0, 1]).to_vtk(p),
}


@pytest.mark.parametrize("case", sorted(NUL_CASES))
def test_a_nul_in_a_path_is_refused(tmp_path, case):
    (tmp_path / "a").write_bytes(b"")
    with pytest.raises(ValueError, match="NUL"):
        NUL_CASES[case](str(tmp_path / "a\0b.dat"))
    assert os.listdir(tmp_path) == ["a"]


# --- smaller ones -------------------------------------------------------------------------------

def _arrays():
    b = np.ones((4, 4, 4), np.float32)
    return b, b, b


ARGUMENT_CASES = [
    ("threads 1.5", lambda g: fieldlines.trace(g, [[4, 0, 0]], threads=1.5), TypeError, "threads must be"),
    ("threads True", lambda g: g.field([[4, 0, 0]], threads=True), TypeError, "threads must be"),
    ("threads 300", lambda g: g.field([[4, 0, 0]], threads=300), ValueError, "threads must be"),
    ("sample n 40.0", lambda g: fieldlines.sample_grid("dipole", n=40.0), TypeError, "n must be"),
    ("sample n (8, 8.5, 8)", lambda g: fieldlines.sample_grid("dipole", n=(8, 8.5, 8)), TypeError, "n must be"),
    ("sample n 0", lambda g: fieldlines.sample_grid("dipole", n=0), ValueError, "n must be"),
    ("lo True", lambda g: Grid(*_arrays(), lo=True), TypeError, "lo must be a real number"),
    ("lo text", lambda g: Grid(*_arrays(), lo="-5"), TypeError, "lo must be a real number"),
    ("valid float", lambda g: Grid(*_arrays(), valid=np.full((4, 4, 4), 0.5)), TypeError, "valid must be a boolean"),
    ("rint text", lambda g: Grid(*_arrays(), rint="1"), TypeError, "rint must be a real number"),
    ("carry_step 'no'", lambda g: fieldlines.trace(g, [[4, 0, 0]], carry_step="no"), TypeError, "carry_step must be True or False"),
    ("max_points 10.5", lambda g: fieldlines.trace(g, [[4, 0, 0]], max_points=10.5), TypeError, "max_points must be"),
    ("tol text", lambda g: fieldlines.trace(g, [[4, 0, 0]], tol="small"), TypeError, "tol must be a real number"),
    ("grid not a Grid", lambda g: fieldlines.trace(np.zeros((2000, 3)), np.zeros((2000, 3))), TypeError,
     "grid must be a fieldlines.Grid, not ndarray"),
    ("Grid.read of a number", lambda g: Grid.read(5), TypeError, "path must be a path"),
]


@pytest.mark.parametrize("name,call,error,message", ARGUMENT_CASES, ids=[c[0] for c in ARGUMENT_CASES])
def test_arguments_of_a_wrong_type_or_value(name, call, error, message):
    g = fieldlines.sample_grid("dipole", 8)
    with pytest.raises(error, match=message) as info:
        call(g)
    assert len(str(info.value)) < 200        # the message names the argument, it does not dump it


def test_numbers_of_any_real_type_and_paths_are_taken(tmp_path):
    ref = Grid(*_arrays(), lo=-5, hi=5)
    for lo in (np.float32(-5), np.int64(-5), -5.0, (np.float32(-5), -5, -5.0), np.array([-5, -5, -5])):
        assert Grid(*_arrays(), lo=lo, hi=np.float64(5)).lo == ref.lo
    assert fieldlines.sample_grid("dipole", n=np.int32(8)).shape == (8, 8, 8)
    g = fieldlines.sample_grid("dipole", 40)
    path = tmp_path / "lines.dat"
    fieldlines.trace(g, [[4, 0.5, 0]], method="classic", carry_step=np.bool_(True)).write(path)
    assert len(fieldlines.read_lines(path)) == 1
    assert len(fieldlines.read_lines(os.fsencode(path))) == 1


def test_grid_read_takes_a_path_object(build_dir, tmp_path):
    make = build_dir / "make_grid"
    if not make.exists():
        pytest.skip("make_grid is not built")
    p = tmp_path / "grid_Bxyz_008008008_p00_AKp.dat"
    subprocess.run([str(make), "dipole", "-n", "8", "-o", str(p)], check=True, capture_output=True)
    assert Grid.read(p).shape == (8, 8, 8) and Grid.read(pathlib.PurePosixPath(p)).shape == (8, 8, 8)


def test_line_slices_and_indices(small_lines):
    n = len(small_lines)
    one = small_lines[0:1]
    assert isinstance(one, Lines) and len(one) == 1
    assert np.array_equal(one.points, small_lines[0][0]) and np.array_equal(one.field, small_lines[0][1])
    back = small_lines[::-1]
    assert np.array_equal(back.seed_index, small_lines.seed_index[::-1])
    assert np.array_equal(back[0][0], small_lines[n - 1][0])
    assert np.array_equal(back.half_lengths, small_lines.half_lengths[::-1])
    assert len(small_lines[5:]) == 0
    assert np.array_equal(small_lines[-1][0], small_lines[n - 1][0])
    with pytest.raises(IndexError, match=rf"line -{n + 1} out of range for {n} lines"):
        small_lines[-(n + 1)]
    with pytest.raises(IndexError, match=rf"line {n} out of range"):
        small_lines[n]
    with pytest.raises(TypeError):
        small_lines[1.0]


UNWRITABLE = [
    ("nan position", (1, 2), "points", np.nan),
    ("infinite field", (2, 0), "field", np.inf),
    ("position too wide for F10.4", (0, 1), "points", 123456.0),
    ("negative position too wide", (0, 0), "points", -12345.0),
    ("field too wide for F10.1", (2, 2), "field", 1.0e9),
]


@pytest.mark.parametrize("name,at,array,value", UNWRITABLE, ids=[c[0] for c in UNWRITABLE])
def test_write_refuses_values_the_file_cannot_hold(tmp_path, name, at, array, value):
    pts = np.arange(9, dtype=np.float32).reshape(3, 3)
    fld = np.ones((3, 3), np.float32)
    {"points": pts, "field": fld}[array][at] = value
    lines = Lines(pts, fld, [0, 1, 3])
    line = 0 if at[0] < 1 else 1
    with pytest.raises(ValueError, match=rf"line {line} cannot be written: its point {at[0] - (0 if line == 0 else 1)} "):
        lines.write(tmp_path / "out.dat")
    assert os.listdir(tmp_path) == []
    # the widest values that fit are written and read back
    pts[...] = [[99999.99, -9999.999, 0.0], [1, 2, 3], [4, 5, 6]]
    fld[...] = [[99999992.0, -9999999.0, 0.0], [1, 1, 1], [1, 1, 1]]
    Lines(pts, fld, [0, 1, 3]).write(tmp_path / "ok.dat")
    assert len(fieldlines.read_lines(tmp_path / "ok.dat")) == 2


def test_write_errors_name_the_target_with_the_reason(small_lines, tmp_path):
    target = tmp_path / "missing" / "out.dat"
    with pytest.raises(FileNotFoundError, match=rf'cannot create "{target}": No such file or directory'):
        small_lines.write(target)
    ro = tmp_path / "ro"
    ro.mkdir()
    ro.chmod(0o500)
    try:
        if os.access(ro, os.W_OK):
            pytest.skip("running with rights that ignore the folder's mode")
        with pytest.raises(PermissionError, match=rf'cannot create "{ro / "x.vtp"}": Permission denied'):
            small_lines.to_vtk(ro / "x.vtp")
    finally:
        ro.chmod(0o700)


# --- the first ten minutes ------------------------------------------------------------------------

def test_the_program_gives_its_usage(build_dir):
    prog = build_dir / "comp_field_lines_XZ"
    if not prog.exists():
        pytest.skip("the program is not built")
    for flag in ("--help", "-h"):
        r = subprocess.run([str(prog), flag], capture_output=True, text=True, timeout=30)
        assert r.returncode == 0 and r.stderr == ""
        assert r.stdout.startswith("usage: comp_field_lines_XZ [--threads N] [--plain] [--help]\n")
        assert "Field_Lines/FL_BXZ_160160160_p00_AKp.dat" in r.stdout


def test_the_installed_command_runs_without_activating_the_environment(tmp_path):
    command = pathlib.Path(sys.executable).parent / "fieldlines"
    if not command.exists():
        pytest.skip("the package is not installed with its command beside this python")
    env = {k: v for k, v in os.environ.items() if k not in ("VIRTUAL_ENV", "PYTHONPATH")}
    env["PATH"] = "/usr/bin:/bin"
    r = subprocess.run([str(command), "--help"], capture_output=True, text=True, env=env, cwd=tmp_path,
                       timeout=60)
    assert r.returncode == 0 and r.stdout.startswith("usage: fieldlines ") and "plot" in r.stdout
    r = subprocess.run([str(command), "plot", "no_such_file.dat"], capture_output=True, text=True, env=env,
                       cwd=tmp_path, timeout=60)
    assert r.returncode == 1 and r.stderr.startswith("fieldlines plot: ") and r.stderr.count("\n") == 1


def test_plot_reports_the_points_drawn_and_titles_with_the_grid(program_lines, tmp_path):
    fl = tmp_path / "FL_BXZ_040040040_m05_Kp3.dat"
    fl.write_bytes(program_lines.read_bytes())
    lines = fieldlines.read_lines(fl)
    from fieldlines.plot import points_drawn, thin
    drawn = points_drawn(lines, 4)
    assert drawn == thin(lines, 4).size and drawn < lines.points.shape[0]
    r = run_cli("plot", fl, "--every", "4", "-o", tmp_path / "p.svg")
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == f"{tmp_path / 'p.svg'}: {len(lines)} lines, {drawn} points drawn of {lines.points.shape[0]}"
    svg = (tmp_path / "p.svg").read_text()
    assert "grid_Bxyz_040040040_m05_Kp3.dat" in svg and "dta=-5" in svg and "kp=3" in svg
    r = run_cli("plot", fl, "-o", tmp_path / "all.png")
    assert r.stdout.strip().endswith(f"{len(lines)} lines, {lines.points.shape[0]} points drawn")


ROUND_TICKS = [
    (1.0, 3.2, [1.0, 1.5, 2.0, 2.5, 3.0]),
    (0.93, 4.71, [1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5]),
    (1.04, 1.31, [1.05, 1.1, 1.15, 1.2, 1.25, 1.3]),
    (-2.3, 7.9, [-2.0, 0.0, 2.0, 4.0, 6.0]),
]


@pytest.mark.parametrize("lo,hi,want", ROUND_TICKS)
def test_colour_bar_ticks_fall_at_round_values(lo, hi, want):
    from fieldlines.plot import round_ticks
    assert np.allclose(round_ticks(lo, hi), want)


def test_the_colour_bar_of_a_picture_has_round_ticks(program_lines):
    from fieldlines.plot import new_figure
    ax = new_figure((400, 400)).add_subplot()
    fieldlines.read_lines(program_lines).plot(ax=ax)
    cbar = ax.figure.axes[-1]
    ticks = cbar.get_yticks()
    assert len(ticks) >= 3
    steps = np.diff(ticks)
    assert np.allclose(steps, steps[0]) and any(np.isclose(steps[0], s) for s in (0.1, 0.2, 0.25, 0.5, 1.0, 2.0))
    assert np.allclose(ticks / steps[0], np.round(ticks / steps[0]))


def test_lines_plot_and_vtk_export_do_not_import_each_other():
    import ast
    pkg = pathlib.Path(fieldlines.__file__).parent
    mods = {"lines", "plot", "vtk_export"}
    edges = set()
    for m in mods:
        for node in ast.walk(ast.parse((pkg / f"{m}.py").read_text())):
            if isinstance(node, ast.ImportFrom) and node.level == 1:
                names = [node.module] if node.module else [a.name for a in node.names]
                edges |= {(m, n) for n in names if n in mods}
    assert not {(a, b) for a, b in edges if (b, a) in edges}, edges
    assert ("plot", "lines") not in edges and ("vtk_export", "lines") not in edges


# --- instants: any unit read without wrapping around, the library's years to their ends ---------

def _unix(text):
    return int(np.datetime64(text, "s").astype(np.int64))


INSTANTS = [
    # (value, whole seconds since 1970, or None: refused as outside years 1..9999)
    (np.datetime64(2**62, "D"), None),          # once wrapped around to 1970-01-01
    (np.datetime64(-2**62, "h"), None),
    (np.datetime64(2**40, "Y"), None),
    (np.datetime64(2**61, "W"), None),
    ("10000-01-01T00:00", None),
    (np.datetime64("9999-12-31T23:59:59"), _unix("9999-12-31T23:59:59")),
    (np.datetime64("0001-01-01", "D"), _unix("0001-01-01")),
    (np.datetime64(9999 - 1970, "Y"), _unix("9999-01-01")),
    (np.datetime64(-1, "M"), _unix("1969-12-01")),
    (np.datetime64(-1, "ms"), -1),               # finer units rounded down
    (np.datetime64(2**62, "ns"), 2**62 // 10**9),
    (np.datetime64(-1500, "us"), -1),
]


@pytest.mark.parametrize("value,seconds", INSTANTS, ids=[repr(c[0]) for c in INSTANTS])
def test_instants_of_any_unit_are_read_without_wrapping_around(value, seconds):
    if seconds is None:
        with pytest.raises(ValueError, match=r"outside the instants that can be held \(0001-01-01T00:00:00 .. "
                                             r"9999-12-31T23:59:59\)"):
            fieldlines._fieldlines.instant_seconds(value)
    else:
        assert fieldlines._fieldlines.instant_seconds(value) == seconds


def test_an_instant_beyond_the_years_held_is_refused_not_answered():
    g = fieldlines.sample_grid("dipole_bz", 20)
    with pytest.raises(ValueError, match="outside the instants that can be held"):
        fieldlines.open_closed_boundary(g, time=np.datetime64(2**62, "D"), frame="gsm", n_mlt=2)
    z = np.zeros((4, 4, 4), np.float32)
    with pytest.raises(ValueError, match="outside the instants that can be held"):
        Grid(z, z, z, time=np.datetime64(2**62, "D"))


LIBRARY_YEARS = [
    # (the grid's instant, None: accepted, else the refusal printed)
    ("1901-01-01T00:00:00", None),      # the first instant of the library's years
    ("2099-12-31T23:59:59", None),      # and the last
    ("1949-12-31T23:59:59", None),
    ("1900-12-31T23:59:59", "1900-12-31 23:59:59 lies outside the library's years 1901..2099"),
    ("2100-01-01T00:00:00", "2100-01-01 00:00:00 lies outside the library's years 1901..2099"),
    ("9999-12-31T00:00:00", "9999-12-31 00:00:00 lies outside the library's years 1901..2099"),
]


@pytest.mark.parametrize("time,refusal", LIBRARY_YEARS, ids=[c[0] for c in LIBRARY_YEARS])
def test_the_library_background_takes_its_years_to_their_ends(time, refusal):
    z = np.zeros((4, 4, 4), np.float32)
    g = Grid(z, z, z, lo=-10, hi=10)
    g.frame, g.time = "gsm", time
    if refusal is None:
        g.set_background("library")
        assert np.linalg.norm(g.background["moment"]) == pytest.approx(30000.0)
    else:
        with pytest.raises(ValueError, match=refusal):
            g.set_background("library")


@pytest.mark.parametrize("time,shown", [("9999-12-31T00:00", "9999-12-31 00:00:00"),
                                        ("0001-01-01T12:00", "0001-01-01 12:00:00"),
                                        ("2100-03-01T06:07:08", "2100-03-01 06:07:08")])
def test_refusals_print_the_instant_given(time, shown):
    g = fieldlines.sample_grid("dipole_bz", 20)
    with pytest.raises(ValueError, match=f"topology: instant {shown} outside 1901..2099"):
        fieldlines.open_closed_boundary(g, time=time, frame="gsm", n_mlt=2)


def test_a_reader_refuses_an_instant_beyond_the_years_held(tmp_path):
    z = np.zeros((3, 3, 3), np.float32)
    path = tmp_path / "g.npz"
    np.savez(path, bx=z, by=z, bz=z, x=np.arange(3.0), y=np.arange(3.0), z=np.arange(3.0))
    with pytest.raises(ValueError, match=f"{path}: time .* outside the instants that can be held"):
        fieldlines.readers.read_fields(path, time=np.datetime64(2**62, "D"))
    assert fieldlines.readers.read_fields(path, time="9999-12-31T23:59:59.5").time == np.datetime64(
        "9999-12-31T23:59:59.500", "ms")


INSTANT_ARRAYS = [
    # (datetime64 array, the first value refused: its index, or None: every value held)
    (np.array([0, 2**62], "M8[D]"), 1),
    (np.array([-2**62], "M8[h]"), 0),
    (np.array([2**40], "M8[Y]"), 0),
    (np.array([9999 - 1970, 1 - 1970], "M8[Y]"), None),
    (np.array(["9999-12-31T23:59:59.999", "0001-01-01"], "M8[ms]"), None),
    (np.array([2**62, -2**62], "M8[ns]"), None),
    (np.array(["NaT", "2000-01-01"], "M8[D]"), None),
]


@pytest.mark.parametrize("values,bad", INSTANT_ARRAYS, ids=[str(c[0].dtype) + str(c[1]) for c in INSTANT_ARRAYS])
def test_instant_arrays_are_checked_in_their_own_unit(values, bad):
    from fieldlines._vocabulary import instants_ms
    if bad is None:
        out = instants_ms(values)
        ok = ~np.isnat(values)
        assert (out[ok] == values[ok].astype("M8[ms]")).all() and np.isnat(out[~ok]).all()
    else:
        with pytest.raises(ValueError, match=rf"\(at \({bad},\)\) lies outside the instants that can be held"):
            instants_ms(values)


def test_footprint_times_and_a_run_start_beyond_the_years_held_are_refused(tmp_path):
    g = fieldlines.sample_grid("dipole", 20)
    with pytest.raises(ValueError, match="outside the instants that can be held"):
        fieldlines.footprints(g, np.array([2**62], "M8[D]"), [[5.0, 0.0, 0.0]], frame="sm")
    with pytest.raises(ValueError, match="start .* lies outside the instants that can be held"):
        fieldlines.run(tmp_path, start=np.datetime64(2**62, "D"))
