"""The batch's output names: one file per grid, all different, named as the program names its
file where the grid's name allows it.

    output_names(grid_paths) -> {absolute grid path: output file name}
    topology_output_name(name) -> the map file of a grid whose line file would be `name`
"""
import hashlib
import os

from .._naming import follows_program_naming, program_output_name  # noqa: F401  (re-exported)


def output_names(grid_paths):
    """The output file name of each grid (absolute path -> name), all different.

    A grid named in the program's layout gets the program's name; another grid, or one whose
    program name another grid of the batch would also get, gets "FL_" + its own file name; grids
    that would still share a name get a tag made from their absolute path.  A grid's name depends
    only on its path and on which other grids share it, never on their order."""
    paths = [os.path.abspath(p) for p in grid_paths]

    def group(names):
        by = {}
        for p, n in names.items():
            by.setdefault(n, []).append(p)
        return by

    names = {p: program_output_name(os.path.basename(p)) if follows_program_naming(
        os.path.basename(p)) else None for p in paths}
    for n, ps in group({p: n for p, n in names.items() if n is not None}).items():
        if len(ps) > 1:
            for p in ps:
                names[p] = None
    for p in paths:
        if names[p] is None:
            names[p] = "FL_" + os.path.basename(p)
    for n, ps in group(names).items():
        if len(ps) > 1:
            stem, ext = os.path.splitext(n)
            for p in ps:
                names[p] = f"{stem}-{hashlib.sha256(p.encode()).hexdigest()[:8]}{ext}"
    if len(set(names.values())) != len(names):
        raise ValueError("grids would share an output file name")
    return names


def topology_output_name(name):
    """The map file of a grid whose line file would be `name`: TOPO_ + its stem + .nc."""
    stem = os.path.splitext(name)[0]
    if stem.startswith("FL_"):
        stem = stem[3:]
    return "TOPO_" + stem + ".nc"
