"""Progress of the commands' long work: shown on a terminal (a pseudo-terminal here), never in a
pipe or with --quiet, and only when the work lasts longer than the delay (2 s by default;
FIELDLINES_PROGRESS_DELAY=0 shows it at once, so that the test does not depend on the machine's
speed)."""
import os
import pty
import subprocess
import sys

import pytest

from fl_files import program_file


def run(args, cwd, terminal, delay):
    """python -m fieldlines ARGS with standard output and error on a pseudo-terminal (or pipes):
    (exit status, what the terminal showed or what standard error received)."""
    env = dict(os.environ)
    env.pop("FIELDLINES_PROGRESS_DELAY", None)
    if delay is not None:
        env["FIELDLINES_PROGRESS_DELAY"] = str(delay)
    cmd = [sys.executable, "-m", "fieldlines", *map(str, args)]
    if not terminal:
        r = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, text=True, timeout=300)
        return r.returncode, r.stderr
    main, sub = pty.openpty()
    p = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=sub, stderr=sub)
    os.close(sub)
    shown = b""
    while True:
        try:
            chunk = os.read(main, 65536)
        except OSError:          # the terminal's other end is closed: the command has ended
            break
        if not chunk:
            break
        shown += chunk
    os.close(main)
    return p.wait(timeout=300), shown.decode(errors="replace")


@pytest.fixture(scope="module")
def files(tmp_path_factory, build_dir):
    tmp = tmp_path_factory.mktemp("progress")
    subprocess.run([str(build_dir / "make_grid"), "dipole_bz", "-n", "16", "-o", str(tmp / "grid.dat")],
                   check=True, capture_output=True, timeout=60)
    lines = program_file(build_dir, tmp, blocks=30, n=16)
    return tmp, lines


TOPOLOGY = ["topology", "{grid}", "--table", "{out}.csv", "--time", "2005-03-05T20:36", "--mlat", "60,90,5",
            "--mlt-step", "3", "--n-mlt", "8"]
CASES = [  # (name, command, terminal, delay, the bars' names shown)
    ("topology on a terminal", TOPOLOGY, True, 0, ["footpoint map", "open-closed boundary"]),
    ("topology in a pipe", TOPOLOGY, False, 0, []),
    ("topology --quiet on a terminal", TOPOLOGY + ["--quiet"], True, 0, []),
    ("convert on a terminal", ["convert", "{grid}", "{out}.npz"], True, 0, ["convert"]),
    ("export on a terminal", ["export", "{lines}", "-o", "{out}.vtp"], True, 0, ["export"]),
    ("export -q on a terminal", ["export", "{lines}", "-o", "{out}.vtp", "-q"], True, 0, []),
    ("export, short work, on a terminal", ["export", "{lines}", "-o", "{out}.vtp"], True, None, []),
]
BARS = ("footpoint map", "open-closed boundary", "convert", "export", "batch")


@pytest.mark.parametrize("name,args,terminal,delay,bars", CASES, ids=[c[0] for c in CASES])
def test_progress_shown_on_a_terminal_only(files, tmp_path, name, args, terminal, delay, bars):
    tmp, lines = files
    args = [a.format(grid=tmp / "grid.dat", lines=lines, out=tmp_path / "out") for a in args]
    status, shown = run(args, tmp_path, terminal, delay)
    assert status == 0, shown
    assert [b for b in BARS if f"{b}:" in shown] == bars, shown
