"""Why a half-line ended: the names of the codes in Lines.stops (a leaf module: lines, plot and
vtk_export all take the names from here, so none of them imports another for them)."""

STOP_REASONS = ("empty", "left_grid", "no_data", "zero_field", "inner_sphere", "point_limit", "unknown")
