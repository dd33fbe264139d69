"""Helpers of the Python tests: a short field-line file of the program, and running commands."""
import subprocess
import sys


def program_file(build_dir, tmp, blocks=60, n=40):
    """Runs the program on a dipole grid of n points per axis in tmp and keeps the first `blocks`
    blocks of its field-line file (the whole file is some 160 MB): returns that file's path."""
    import pytest
    prog, make = build_dir / "comp_field_lines_XZ", build_dir / "make_grid"
    if not (prog.exists() and make.exists()):
        pytest.skip("the C++ programs are not built")
    (tmp / "grid_B").mkdir()
    (tmp / "Field_Lines").mkdir()
    name = f"grid_Bxyz_{n:03d}{n:03d}{n:03d}_p00_AKp.dat"
    subprocess.run([str(make), "dipole", "-n", str(n), "-o", f"grid_B/{name}"], cwd=tmp, check=True,
                   capture_output=True)
    subprocess.run([str(prog)], cwd=tmp, input=f"grid_B/{name}\n", text=True, check=True,
                   capture_output=True)
    full = tmp / "Field_Lines" / ("FL_BXZ" + name[9:])
    out = tmp / "program_lines.dat"
    with open(full, "rb") as f, open(out, "wb") as g:
        for _ in range(blocks):
            head = f.readline()
            if not head:
                break
            g.write(head)
            for _ in range(int(head)):
                g.write(f.readline())
    full.unlink()
    (tmp / "grid_B" / name).unlink()
    return out


def run_cli(*args, cwd=None):
    """python -m fieldlines ARGS -> CompletedProcess (text)."""
    return subprocess.run([sys.executable, "-m", "fieldlines", *map(str, args)], cwd=cwd,
                          capture_output=True, text=True)
