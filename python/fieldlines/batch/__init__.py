"""Batch tracing of many grids (and large seed sets) on a Dask distributed cluster.

    fieldlines.batch(grids, out_dir, client=None, seeds=None, workers=None, threads_per_worker=1,
                     retries=2, progress=None, chunk_seeds=4096, timeout=None,
                     topology=None) -> BatchResult

One task per grid reads the grid, sweeps it with the program's start points (or traces `seeds`)
and writes the output file into out_dir in the program's format, named as the program names it.
A seed set larger than `chunk_seeds` is cut into chunks traced by several workers, each reading
the grid once; the chunks are joined in seed order into the grid's one output file.

With topology (True or a dict of options: time, frame, method, background, mlat, mlt_step, n_mlt,
tol_deg) each grid's task makes its footpoint map and open-closed boundary instead of its lines:
out_dir/TOPO_<name>.nc (NetCDF) and, in the manifest, the boundary, polar cap area and open flux
per hemisphere; out_dir/open_flux.png draws the open flux against the grid order.

out_dir/manifest.jsonl gets one JSON line per grid as its result arrives.  A grid whose file the
reader warned about (a record that cannot be read, a file that ends early: the lines are traced on
what was read, as the program does) is recorded with status "done_with_warnings" and the warning
texts under "warnings"; the summary counts such grids and the command's exit status is 2 when
there are some and no grid failed.  Running again on the same out_dir skips only the grids done
cleanly ("done") whose grid file and output file are unchanged: grids done with warnings, and
failed ones, are traced again by every run.

The package's modules, each importing only those before it: naming (output names), manifest (the
record and the result), tasks (the work of one task, in a worker), cluster (Dask: the cluster,
submitting and collecting), picture (the open flux picture), run (the batch).  The package is also
the function: fieldlines.batch(...) is fieldlines.batch.batch(...).
"""
from .._modules import callable_module
from .cluster import QUIET_CLUSTER, local_cluster, max_local_workers  # noqa: F401
from .manifest import (DONE, DONE_WITH_WARNINGS, FAILED, LOCK, MANIFEST, BatchResult,  # noqa: F401
                       read_manifest)
from .naming import follows_program_naming, output_names, program_output_name, topology_output_name  # noqa: F401
from .picture import OPEN_FLUX_PICTURE, open_flux_picture  # noqa: F401
from .run import TOPOLOGY_KEYS, batch, line_options, load_seeds, topology_options  # noqa: F401


callable_module(__name__, batch)
