"""fieldlines: field lines of a 3D magnetic-field grid, from Python.

The arithmetic is the C++ core's: the same bits as the program comp_field_lines_XZ.

This module only re-exports the package's public names, each from the module that owns it, and
loads that module when a name is first used: `import fieldlines` loads the compiled core alone,
and importing one module of the package loads only the layers below it.
"""
import importlib

from . import _fieldlines  # noqa: F401

# Public names by the module that owns them.  fieldlines.batch, fieldlines.run and
# fieldlines.footprints are modules callable as their function (batch, run, footprints);
# fieldlines.<module> reaches any module of the package.
_EXPORTS = {
    "lines": ("Lines", "STOP_REASONS", "read_lines"),
    "tracing": ("Grid", "GridReadWarning", "SeedWarning", "analytic_field", "flux_function", "output_name", "program_seeds",
                "sample_grid", "sweep", "trace"),
    "topology": ("TOPOLOGY_CODES", "footpoint_map", "last_closed_equator", "line_topology",
                 "open_closed_boundary"),
    "readers": ("UnitWarning", "load"),
    "readers.block_write": ("sample_block_run",),
    "batch": ("local_cluster",),
    "run": ("Run",),
    "footprints": ("conjunctions", "read_stations", "read_trajectory", "write_footprints"),
}
_OWNER = {name: module for module, names in _EXPORTS.items() for name in names}

__all__ = sorted(_OWNER) + ["BlockGrid", "batch", "footprints", "run"]


def __getattr__(name):
    if name == "BlockGrid":  # the block-adaptive runs' grid (fieldlines.load(RUN.out))
        return _fieldlines.BlockGrid
    owner = _OWNER.get(name)
    if owner is not None:
        value = getattr(importlib.import_module(f".{owner}", __name__), name)
        globals()[name] = value
        return value
    if not name.startswith("__"):
        try:
            return importlib.import_module(f".{name}", __name__)
        except ModuleNotFoundError as e:
            if e.name != f"{__name__}.{name}":
                raise
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__():
    return sorted(set(globals()) | set(__all__))
