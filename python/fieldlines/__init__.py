"""fieldlines: field lines of a 3D magnetic-field grid, from Python.

The arithmetic is the C++ core's: the same bits as the program comp_field_lines_XZ.
"""
from . import _fieldlines  # noqa: F401
from .lines import Lines, STOP_REASONS, read_lines  # noqa: E402,F401
from .tracing import (Grid, GridReadWarning, analytic_field, flux_function, output_name,  # noqa: E402,F401
                      program_seeds, sample_grid, sweep, trace)
from .batch import batch, local_cluster  # noqa: E402,F401
from .topology import (TOPOLOGY_CODES, footpoint_map, last_closed_equator, line_topology,  # noqa: E402,F401
                       open_closed_boundary)
from .readers import UnitWarning, load  # noqa: E402,F401
from .run import Run, run  # noqa: E402,F401
from .footprints import (conjunctions, footprints, read_stations, read_trajectory,  # noqa: E402,F401
                         write_footprints)

# Grid.load(path, **options): a grid from any file the readers know (fieldlines.readers).
Grid.load = staticmethod(load)
