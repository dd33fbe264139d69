import base64
import csv
import hashlib
import os
import pathlib
import subprocess
import sys
import venv

import pytest

import dededudo
import fieldlines

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]


def test_packages_come_from_the_installed_tree():
    src = SOURCE_DIR / "python"
    for pkg in (fieldlines, dededudo):
        assert src not in pathlib.Path(pkg.__file__).resolve().parents


def _base_python():
    return getattr(sys, "_base_executable", None) or sys.executable


def _has_pip():
    return subprocess.run([_base_python(), "-m", "pip", "--version"], capture_output=True).returncode == 0


@pytest.fixture(scope="module")
def pip_installed(tmp_path_factory, build_dir):
    """A fresh virtual environment with the packages installed by the user's command,
    pip install --no-build-isolation . (no package index), built in the tests' build folder so
    that only the install runs."""
    if not _has_pip():
        pytest.skip("pip is not installed for the system interpreter (Debian package python3-pip)")
    if not (build_dir / "CMakeCache.txt").is_file():
        pytest.skip(f"no configured build folder at {build_dir} (FL_BUILD_DIR)")
    env_dir = tmp_path_factory.mktemp("install") / "venv"
    venv.EnvBuilder(system_site_packages=True, with_pip=False).create(env_dir)
    py = env_dir / "bin" / "python"
    # The system's pip (seen through the system site packages) acting for the new environment.
    run = subprocess.run([str(py), "-m", "pip", "install", "--no-index", "--no-build-isolation", str(SOURCE_DIR)],
                         capture_output=True, text=True, cwd=env_dir.parent,
                         env={**os.environ, "FL_PY_BUILD": str(build_dir)})
    assert run.returncode == 0, run.stdout[-3000:] + run.stderr[-3000:]
    return env_dir


def _site(env_dir):
    return next((env_dir / "lib").glob("python3*/site-packages"))


def test_pip_installs_both_packages_their_modules_and_the_command(pip_installed):
    site = _site(pip_installed)
    for pkg, module in (("fieldlines", "_fieldlines"), ("dededudo", "_dededudo")):
        assert (site / pkg / "__init__.py").is_file()
        assert len(list((site / pkg).glob(module + ".*.so"))) == 1, pkg
    # Imported from outside the source tree, both work, from the environment.
    code = ("import fieldlines, dededudo, numpy as np\n"
            "g = fieldlines.sample_grid('dipole', 8)\n"
            "f, ok = g.field(np.array([[7.5, 2.5, 2.5]]))  # a grid point\n"
            "c = dededudo.calendar(np.datetime64('2000-01-01'))\n"
            "print(fieldlines.__file__, dededudo.__file__, bool(ok[0]), int(c.day_of_week))\n")
    run = subprocess.run([str(pip_installed / "bin" / "python"), "-c", code], capture_output=True,
                         text=True, cwd=pip_installed)
    assert run.returncode == 0, run.stderr
    fl_file, dd_file, ok, weekday = run.stdout.split()
    for f in (fl_file, dd_file):
        assert pathlib.Path(f).resolve().is_relative_to(site.resolve())
    assert ok == "True" and weekday == "6"  # 1 January 2000 was a Saturday
    cmd = subprocess.run([str(pip_installed / "bin" / "fieldlines"), "--help"], capture_output=True,
                         text=True, cwd=pip_installed)
    assert cmd.returncode == 0, cmd.stderr
    for command in ("plot", "export", "batch"):
        assert command in cmd.stdout


def test_the_record_lists_every_installed_file_with_its_hash(pip_installed):
    site = _site(pip_installed)
    (dist_info,) = site.glob("field_lines_xz-*.dist-info")
    listed = set()
    with open(dist_info / "RECORD", newline="") as f:
        for name, digest, size in csv.reader(f):
            path = (site / name).resolve()
            listed.add(path)
            if not digest:
                continue
            algo, _, value = digest.partition("=")
            data = path.read_bytes()
            assert algo == "sha256" and len(data) == int(size), name
            assert base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode() == value, name
    packaged = {p.resolve() for pkg in ("fieldlines", "dededudo") for p in (site / pkg).rglob("*")
                if p.is_file() and "__pycache__" not in p.parts}
    assert packaged <= listed
    assert (pip_installed / "bin" / "fieldlines").resolve() in listed
    # So pip can take it all away again.
    py = str(pip_installed / "bin" / "python")
    run = subprocess.run([py, "-m", "pip", "uninstall", "-y", "field-lines-xz"], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert not (site / "fieldlines").exists() and not (site / "dededudo").exists()
    assert not (pip_installed / "bin" / "fieldlines").exists()
