"""The in-tree build backend of the Python packages (PEP 517): the project's own CMake builds the
binding modules and installs the packages (component python) into a staging folder, which is
then written out as a wheel.  Nothing but the standard library and CMake is needed, so

    .venv/bin/pip install --no-build-isolation .

works with the Debian packages alone (no package index).  The build folder is kept between
installs (default build-py/ in the source tree, or FL_PY_BUILD, or the config setting
build-dir: pip install --config-settings build-dir=FOLDER ...), so a second install only rebuilds what changed.
A build folder that already exists keeps its own options (tests, sanitizers); a new one is
configured with the tests off.
"""
from __future__ import annotations

import base64
import csv
import hashlib
import io
import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import tomllib
import zipfile

SOURCE = pathlib.Path(__file__).resolve().parents[2]


def _project():
    with open(SOURCE / "pyproject.toml", "rb") as f:
        return tomllib.load(f)["project"]


def _dist_name(project):
    return project["name"].replace("-", "_")


def _tag():
    """The wheel's tag: this interpreter, its ABI and platform (the modules are compiled for them)."""
    interp = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{interp}-{interp}-{platform}"


def _interpreter():
    """The interpreter the modules are built for: the base one of a virtual environment (its
    headers and ABI are the environment's)."""
    return getattr(sys, "_base_executable", None) or sys.executable


def _metadata(project):
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {project['version']}"]
    if "description" in project:
        lines.append(f"Summary: {project['description']}")
    if "requires-python" in project:
        lines.append(f"Requires-Python: {project['requires-python']}")
    lines += [f"Requires-Dist: {d}" for d in project.get("dependencies", [])]
    if "license" in project and "text" in project["license"]:
        lines.append(f"License: {project['license']['text']}")
    readme = project.get("readme")
    body = ""
    if isinstance(readme, str) and (SOURCE / readme).is_file():
        lines.append("Description-Content-Type: text/markdown")
        body = "\n" + (SOURCE / readme).read_text(encoding="utf-8")
    return "\n".join(lines) + "\n" + body


def _entry_points(project):
    scripts = project.get("scripts", {})
    if not scripts:
        return None
    return "[console_scripts]\n" + "".join(f"{k} = {v}\n" for k, v in scripts.items())


def _build_dir(config_settings):
    d = (config_settings or {}).get("build-dir") or os.environ.get("FL_PY_BUILD") or "build-py"
    d = pathlib.Path(d)
    return d if d.is_absolute() else SOURCE / d


def _cached_interpreter(build):
    """The interpreter a build folder's modules are built for (resolved), or None."""
    try:
        for line in (build / "CMakeCache.txt").read_text().splitlines():
            if line.startswith("Python_EXECUTABLE:"):
                return os.path.realpath(line.split("=", 1)[1])
    except OSError:
        pass
    return None


def _run(cmd):
    print("+ " + " ".join(map(str, cmd)), file=sys.stderr, flush=True)
    # CMake's output goes to stderr: pip shows it with -v and on failure.
    subprocess.run(list(map(str, cmd)), check=True, stdout=sys.stderr)


def _cmake_install(stage, config_settings):
    build = _build_dir(config_settings)
    configure = ["cmake", "-S", SOURCE, "-B", build, "-DFL_PYTHON=ON"]
    if _cached_interpreter(build) != os.path.realpath(_interpreter()):
        configure.append(f"-DPython_EXECUTABLE={_interpreter()}")
    if not (build / "CMakeCache.txt").is_file():
        configure += ["-DCMAKE_BUILD_TYPE=Release", "-DFL_TESTS=OFF"]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
    _run(configure)
    _run(["cmake", "--build", build, "-j", str(os.cpu_count() or 1), "--target", "python_modules"])
    _run(["cmake", "--install", build, "--component", "python", "--prefix", stage])
    site = stage / sysconfig.get_path("platlib", "venv", vars={"base": "", "platbase": ""}).lstrip("/")
    if not (site / "fieldlines").is_dir() or not (site / "dededudo").is_dir():
        raise RuntimeError(f"CMake installed no Python packages under {site} "
                           "(pybind11 missing? bash scripts/setup.sh installs it)")
    return site


def _record_hash(data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"sha256={digest}", str(len(data))


def _write_wheel(path, site, dist_info, meta_files):
    """A wheel: the staged files, then the .dist-info files, RECORD last (hashes of all)."""
    records = []
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        def add(name, data, mode=0o644):
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
            records.append((name, *_record_hash(data)))

        for f in sorted(p for p in site.rglob("*") if p.is_file() and "__pycache__" not in p.parts):
            add(f.relative_to(site).as_posix(), f.read_bytes(), 0o755 if os.access(f, os.X_OK) else 0o644)
        for name, text in meta_files.items():
            add(f"{dist_info}/{name}", text.encode())
        out = io.StringIO()
        w = csv.writer(out, lineterminator="\n")
        w.writerows(records)
        w.writerow((f"{dist_info}/RECORD", "", ""))
        z.writestr(zipfile.ZipInfo(f"{dist_info}/RECORD", date_time=(1980, 1, 1, 0, 0, 0)), out.getvalue())


# ---- PEP 517 hooks ------------------------------------------------------------------------------

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    project = _project()
    name, version, tag = _dist_name(project), project["version"], _tag()
    dist_info = f"{name}-{version}.dist-info"
    meta = {"METADATA": _metadata(project),
            "WHEEL": f"Wheel-Version: 1.0\nGenerator: cmake_wheel\nRoot-Is-Purelib: false\nTag: {tag}\n"}
    entry_points = _entry_points(project)
    if entry_points:
        meta["entry_points.txt"] = entry_points
    wheel_name = f"{name}-{version}-{tag}.whl"
    with tempfile.TemporaryDirectory(prefix="fl-wheel-") as tmp:
        site = _cmake_install(pathlib.Path(tmp), config_settings)
        _write_wheel(pathlib.Path(wheel_directory) / wheel_name, site, dist_info, meta)
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    """The source tree as git tracks it (or, without git, without build folders and caches)."""
    project = _project()
    base = f"{_dist_name(project)}-{project['version']}"
    try:
        files = subprocess.run(["git", "-C", str(SOURCE), "ls-files", "-z"], check=True,
                               capture_output=True).stdout.decode().split("\0")
        files = [f for f in files if f and (SOURCE / f).is_file()]
    except (OSError, subprocess.CalledProcessError):
        skip = {".git", "__pycache__", ".venv"}
        files = [p.relative_to(SOURCE).as_posix() for p in SOURCE.rglob("*")
                 if p.is_file() and not skip & set(p.parts) and not p.relative_to(SOURCE).parts[0].startswith("build")]
    name = f"{base}.tar.gz"
    with tarfile.open(pathlib.Path(sdist_directory) / name, "w:gz") as t:
        for f in sorted(files):
            t.add(SOURCE / f, arcname=f"{base}/{f}")
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        data = _metadata(project).encode()
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
    return name
