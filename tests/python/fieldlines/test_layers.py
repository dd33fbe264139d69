"""The package in layers: each module imports only from the layers below it.

The table LAYERS places every module of the package (a subpackage is one unit with all its
modules).  Two checks hold it: a static scan of every import statement (those inside functions
included) finds no import circle and no import of a unit that is not below the importer; and each
module imported alone in a fresh interpreter loads no module of its own layer or above, other than
its own unit's.  A new module must be placed in the table.
"""
import ast
import json
import pathlib
import subprocess
import sys

import pytest

import fieldlines

PKG = "fieldlines"
PKG_DIR = pathlib.Path(fieldlines.__file__).parent

# (rank, units, what the layer holds), from the bottom up.  A unit imports only units of a lower
# rank; units of one rank do not import each other.
LAYERS = [
    (0, ["_fieldlines"], "the compiled core"),
    (1, ["_vocabulary", "_files", "_naming", "_progress", "_modules", "_testing"],
     "vocabularies (stop codes, topology codes, frames, methods, instants), the one writer of whole "
     "files, the program's naming, progress on standard error, callable modules; the tests' entry points"),
    (2, ["plot", "vtk_export", "_line_measures"],
     "views and measures of line arrays: pictures, VTK PolyData, the core's per-line topology"),
    (3, ["lines", "readers"], "lines (data and the program's line file); grids from files"),
    (4, ["tracing", "run", "_dipole_map"], "grids and tracing; runs of snapshots; the centred dipole below a body"),
    (5, ["topology"], "maps and boundaries from traced seeds"),
    (6, ["topology_plot", "footprints"], "pictures of maps; footprints of a trajectory through a run"),
    (7, ["footprints_plot", "batch"],
     "pictures of footprints; the batch on a Dask cluster (naming, manifest, tasks, cluster, picture, run)"),
    (8, ["_command"], "what the commands share"),
    (9, ["plot_cmd", "export_cmd", "batch_cmd", "topology_cmd", "convert_cmd", "footprints_cmd"], "the commands"),
    (10, ["cli"], "the command line"),
    (11, ["__main__"], "python -m fieldlines"),
    (12, ["__init__"], "the package's public names, re-exported"),
]
RANK = {unit: rank for rank, units, _ in LAYERS for unit in units}
PACKAGES = ("readers", "batch")      # subpackages: one unit each


def module_names(pkg_dir=PKG_DIR):
    """Dotted names of the package's Python modules (a package by its own name)."""
    names = {}
    for path in sorted(pkg_dir.rglob("*.py")):
        parts = list(path.relative_to(pkg_dir).with_suffix("").parts)
        if parts[-1] == "__init__":
            parts = parts[:-1]
        names[".".join([PKG] + parts)] = path
    return names


def unit_of(module):
    """The unit of a dotted module name of the package."""
    parts = module.split(".")[1:]
    if not parts:
        return "__init__"
    if parts[0] in PACKAGES:
        return parts[0]
    return parts[0]


def imports_of(module, path, known):
    """The modules of the package that `module` (a file at path) imports, lazily or not: a
    `from X import name` imports X.name when that is a module, else X itself."""
    is_package = path.name == "__init__.py"
    package = module if is_package else module.rpartition(".")[0]
    found = set()
    for node in ast.walk(ast.parse(path.read_text(), str(path))):
        if isinstance(node, ast.Import):
            found |= {a.name for a in node.names}
        elif isinstance(node, ast.ImportFrom):
            if node.level:
                base = package.split(".")
                base = base[:len(base) - (node.level - 1)]
                base = ".".join(base + ([node.module] if node.module else []))
            else:
                base = node.module
            modules = {f"{base}.{a.name}" for a in node.names if f"{base}.{a.name}" in known}
            found |= modules
            if len(modules) < len(node.names):      # names defined by `base` itself
                found.add(base)
    if module == f"{PKG}.cli":
        # The command line finds its command modules by name (importlib): their names are its table.
        found |= {f"{PKG}.{name}_cmd" for name in cli_commands(path)}
    return {m for m in found if m == PKG or m.startswith(PKG + ".")}


def cli_commands(path):
    """The names in the COMMANDS list of the command line's module."""
    for node in ast.parse(path.read_text()).body:
        if isinstance(node, ast.Assign) and any(getattr(t, "id", None) == "COMMANDS" for t in node.targets):
            return [elt.value for elt in node.value.elts]
    raise AssertionError("cli.py has no COMMANDS list")


def import_graph(pkg_dir=PKG_DIR):
    """{module: modules of the package it imports} for every module of the package."""
    known = module_names(pkg_dir)
    known_all = set(known) | {f"{PKG}._fieldlines"}
    return {m: {t for t in imports_of(m, p, known_all) if t != m} for m, p in known.items()}


def circles(graph):
    """The import circles of a graph: its strongly connected parts of more than one module."""
    index, low, stack, on, out = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in graph.get(v, ()):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            part = []
            while True:
                w = stack.pop()
                on.discard(w)
                part.append(w)
                if w == v:
                    break
            if len(part) > 1:
                out.append(sorted(part))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return out


MODULES = sorted(module_names())


def test_every_module_has_a_layer_and_every_layer_its_modules():
    units = {unit_of(m) for m in MODULES} | {"_fieldlines"}
    assert not units - set(RANK), f"place these modules in LAYERS: {sorted(units - set(RANK))}"
    assert not set(RANK) - units, f"LAYERS names modules that are gone: {sorted(set(RANK) - units)}"


def test_no_import_circle_and_every_import_goes_down():
    graph = import_graph()
    assert circles(graph) == []
    upward = sorted((m, t) for m, targets in graph.items() for t in targets
                    if unit_of(m) != unit_of(t) and not RANK[unit_of(t)] < RANK[unit_of(m)])
    assert upward == [], "imports of a unit not below the importer"


def test_the_scan_sees_lazy_imports_and_circles():
    # The scan itself, on a package of four files: a circle through an import inside a function,
    # a relative import of a name that is a module, and an absolute import of the package root.
    files = {
        "__init__.py": "",
        "a.py": "from . import b\n",
        "b.py": "def f():\n    from .c import g\n",
        "c.py": "import fieldlines\nfrom . import a\ndef g(): pass\n",
    }
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        for name, text in files.items():
            (pathlib.Path(tmp) / name).write_text(text)
        graph = import_graph(pathlib.Path(tmp))
    assert graph["fieldlines.b"] == {"fieldlines.c"}
    assert graph["fieldlines.c"] == {"fieldlines", "fieldlines.a"}
    assert circles(graph) == [["fieldlines.a", "fieldlines.b", "fieldlines.c"]]


LOADED = """
import importlib, json, sys
importlib.import_module(sys.argv[1])
print(json.dumps(sorted(m for m in sys.modules if m == "fieldlines" or m.startswith("fieldlines."))))
"""


def loaded_by(module):
    r = subprocess.run([sys.executable, "-c", LOADED, module], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


@pytest.mark.parametrize("module", [m for m in MODULES if m != PKG])
def test_a_module_imported_alone_loads_only_layers_below(module):
    unit = unit_of(module)
    loaded = loaded_by(module)
    assert module in loaded
    above = [m for m in loaded if m != PKG and not m.startswith(f"{PKG}._fieldlines")
             and unit_of(m) != unit and not RANK[unit_of(m)] < RANK[unit]]
    assert above == [], f"{module} (layer {RANK[unit]}) loads modules of its layer or above"


def test_the_package_alone_loads_the_core_alone_and_reaches_every_public_name():
    assert loaded_by(PKG) == ["fieldlines", "fieldlines._fieldlines", "fieldlines._fieldlines._testing"]
    r = subprocess.run([sys.executable, "-c", """
import fieldlines
from fieldlines import Grid
print(Grid.load is not None, callable(fieldlines.batch), fieldlines.batch.MANIFEST)
missing = [n for n in fieldlines.__all__ if not hasattr(fieldlines, n)]
from fieldlines.batch import output_names
print(missing, callable(fieldlines.batch), fieldlines.topology.instant("2005-03-05T20:36"))
"""], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split("\n")[:2] == ["True True manifest.jsonl", "[] True 2005-03-05T20:36:00"]
