"""python3 -m fieldlines batch: trace many grids on a Dask cluster (this machine's by default)."""
import sys

from ._command import CommandError, add_quiet, in_option_terms, progress_of, triple
from ._vocabulary import BACKGROUNDS, FRAMES, METHODS


# The library's argument names and the command's options for them.
OPTIONS = {"mlat": "--mlat", "mlt_step": "--mlt-step", "n_mlt": "--n-mlt", "tol_deg": "--tol", "time": "--time",
           "frame": "--frame", "method": "--method", "background": "--background"}


def register(subparsers):
    p = subparsers.add_parser(
        "batch", help="trace many grids (or a large seed set) on a Dask cluster",
        description="Sweeps every grid (or traces the seeds of --seeds) on a Dask cluster and "
                    "writes each grid's output file into --out in the program's format, named as "
                    "the program names it. OUT/manifest.jsonl records each grid (a grid the reader "
                    "warned about: status done_with_warnings and its warnings); running again skips "
                    "the grids already done cleanly. Exit status 0 when every grid is done cleanly, "
                    "1 when any failed, 2 when none failed but some were read with warnings.")
    p.add_argument("grids", nargs="+", metavar="GRID", help="grid files")
    p.add_argument("--out", required=True, metavar="DIR", help="folder of the output files")
    p.add_argument("--seeds", metavar="FILE.npy",
                   help="trace these seeds, an (S, 3) array in RE, instead of the program's sweep")
    p.add_argument("--scheduler", metavar="ADDRESS",
                   help="a running Dask scheduler, e.g. tcp://host:8786 (default: start workers "
                        "on this machine)")
    p.add_argument("--workers", type=int, metavar="N",
                   help="worker processes on this machine (default and most: one per core)")
    p.add_argument("--threads-per-worker", type=int, default=1, metavar="T",
                   help="threads of the field-line core in each task (default 1)")
    p.add_argument("--retries", type=int, default=2, metavar="R",
                   help="tries again a grid whose task failed or whose worker died (default 2)")
    p.add_argument("--chunk-seeds", type=int, default=4096, metavar="S",
                   help="seeds of one task when a seed set is cut into chunks (default 4096)")
    p.add_argument("--timeout", type=float, metavar="SECONDS",
                   help="give up the grids not finished after this time")
    p.add_argument("--topology", action="store_true",
                   help="make each grid's footpoint map and open-closed boundary (TOPO_*.nc) instead "
                        "of its lines; the manifest gets the boundary, polar cap area and open flux, "
                        "OUT/open_flux.png the open flux against the grid order")
    p.add_argument("--time", metavar="ISO", help="with --topology: the instant of grids that carry none")
    p.add_argument("--frame", choices=FRAMES, help="with --topology: the grids' frame")
    p.add_argument("--method", choices=METHODS,
                   help="the tracer: classic (default: the program's, its files byte for byte), or cubic or "
                        "linear (the accurate tracer from the same seeds, written in the same format and "
                        "naming); with --topology, the maps' tracer")
    p.add_argument("--background", choices=BACKGROUNDS,
                   help="with --method cubic or linear, or --topology: keep a background dipole apart (fitted "
                        "to the grid near its inner boundary, or the library's at the grid's instant)")
    p.add_argument("--mlat", metavar="FIRST,LAST,STEP", help="with --topology: map latitudes (default 50,90,1)")
    p.add_argument("--mlt-step", type=float, metavar="H", help="with --topology: map MLT step (default 0.25)")
    p.add_argument("--n-mlt", type=int, metavar="N", help="with --topology: boundary meridians (default 96)")
    p.add_argument("--tol", type=float, metavar="DEG", help="with --topology: boundary tolerance (default 0.01)")
    add_quiet(p)
    p.set_defaults(run=run)


def run(args):
    import math
    from .batch import batch, max_local_workers
    if args.workers is not None and args.workers < 1:
        raise CommandError("--workers must be at least 1")
    if args.threads_per_worker < 1 or args.threads_per_worker > 256 or args.retries < 0 or args.chunk_seeds < 1:
        raise CommandError("--threads-per-worker must be from 1 to 256, --chunk-seeds at least 1, "
                           "--retries at least 0")
    topology = None
    method, background = args.method, args.background
    topo_args = {"time": args.time, "frame": args.frame, "mlat": args.mlat, "mlt_step": args.mlt_step,
                 "n_mlt": args.n_mlt, "tol_deg": args.tol}
    if args.topology:
        if args.seeds:
            raise CommandError("--topology makes its own seeds: not with --seeds")
        topo_args.update(method=method, background=background)
        method = background = None
        topology = {k: v for k, v in topo_args.items() if v is not None}
        if "mlat" in topology:
            topology["mlat"] = list(triple(topology["mlat"]))
    elif any(v is not None for v in topo_args.values()):
        raise CommandError("--time, --frame, --mlat, --mlt-step, --n-mlt and --tol go with --topology")
    if args.timeout is not None and not (args.timeout > 0 and math.isfinite(args.timeout)):
        raise CommandError(f"--timeout must be a number of seconds above 0, got {args.timeout:g}")
    if args.workers is not None and not args.scheduler and args.workers > max_local_workers():
        print(f"batch: --workers {args.workers} capped at {max_local_workers()}, the cores of this machine",
              file=sys.stderr)
        args.workers = max_local_workers()
    from .batch import line_options, load_seeds, topology_options
    seeds = load_seeds(args.seeds)          # bad seeds are refused before any cluster is reached
    try:
        topology_options(topology)
        line_options(method, background)
    except ValueError as e:
        raise in_option_terms(e, OPTIONS) from None
    client = None
    if args.scheduler:
        from distributed import Client
        try:
            client = Client(args.scheduler, timeout=30)
        except OSError as e:
            raise CommandError(f"cannot reach the scheduler {args.scheduler}: {e}") from None
    try:
        result = batch(args.grids, args.out, client=client, seeds=seeds,
                       workers=args.workers, threads_per_worker=args.threads_per_worker,
                       retries=args.retries, chunk_seeds=args.chunk_seeds, timeout=args.timeout,
                       topology=topology, method=method, background=background, progress=progress_of(args))
    finally:
        if client is not None:
            client.close()
    print("batch: " + result.summary(), file=sys.stderr if not result.clean else sys.stdout)
    return result.exit_status
