"""python3 -m fieldlines topology GRID: the footpoint map, the open-closed boundary and the open flux."""
import csv
import io
import math

from ._command import CommandError, add_quiet, in_option_terms, progress_of, triple
from ._vocabulary import BACKGROUNDS, FRAMES, METHODS, TOPOLOGY_NAMES


def register(subparsers):
    p = subparsers.add_parser(
        "topology", help="footpoint map, open-closed boundary and open flux of a grid",
        description="Traces seeds on the inner sphere on a magnetic latitude x MLT grid, classifies "
                    "each line (closed, open north/south, detached, unknown), finds the open-closed "
                    "boundary per MLT by bisection and the polar cap's area and open flux, draws a "
                    "polar picture per hemisphere and writes the boundary table.")
    p.add_argument("grid", metavar="GRID", help="grid file")
    p.add_argument("--time", metavar="ISO",
                   help="the grid's instant (UT), e.g. 2005-03-05T20:36 (default: the grid's own; "
                        "needed unless the frame is sm)")
    p.add_argument("--frame", choices=FRAMES,
                   help="frame of the grid's coordinates (default: the grid's own, else gsm)")
    p.add_argument("--method", choices=METHODS,
                   help="field lookup and tracer (default: fieldlines.trace's, cubic)")
    p.add_argument("--background", choices=BACKGROUNDS,
                   help="keep a background dipole apart in the accurate lookups: fitted to the grid's "
                        "values near its inner boundary, or the library's at the instant")
    p.add_argument("-o", "--output", metavar="MAP.png", help="picture to write (.png, .svg, .pdf)")
    p.add_argument("--table", metavar="OUT.csv", help="boundary table to write (CSV)")
    p.add_argument("--mlat", default="50,90,1", metavar="FIRST,LAST,STEP",
                   help="|magnetic latitude| of the map's seeds, degrees (default 50,90,1)")
    p.add_argument("--mlt-step", type=float, default=0.25, metavar="H", help="MLT step, hours (default 0.25)")
    p.add_argument("--n-mlt", type=int, default=96, metavar="N", help="meridians of the boundary (default 96)")
    p.add_argument("--tol", type=float, default=0.01, metavar="DEG", help="boundary tolerance (default 0.01)")
    p.add_argument("--r-inner", type=float, default=1.0, metavar="RE", help="inner sphere (default 1)")
    p.add_argument("--r-iono", type=float, default=None, metavar="RE",
                   help="the ionosphere a grid with a body is mapped on, along a centred dipole below the body "
                        "(default 1 RE + 110 km)")
    p.add_argument("--threads", type=int, metavar="T", help="threads (default: all cores)")
    add_quiet(p)
    p.set_defaults(run=run)


def boundary_table(boundary):
    """The boundary as CSV text: one row per hemisphere and MLT."""
    out = io.StringIO()
    w = csv.writer(out, lineterminator="\n")
    w.writerow(["hemisphere", "mlt_h", "boundary_mlat_deg", "poleward_topology", "cap_area_km2", "open_flux_wb"])
    for h in boundary["hemisphere"].values:
        b = boundary.sel(hemisphere=h)
        sign = 1.0 if h == "north" else -1.0
        for m, lat, code in zip(b["mlt"].values, b["boundary"].values, b["poleward_code"].values):
            w.writerow([h, f"{m:.4f}", f"{sign * lat:.4f}", TOPOLOGY_NAMES.get(int(code), "unknown"),
                        f"{float(b['cap_area']):.6g}", f"{float(b['open_flux']):.6g}"])
    return out.getvalue()


# The library's argument names and the command's options for them.
OPTIONS = {"mlat": "--mlat", "mlt_step": "--mlt-step", "n_mlt": "--n-mlt", "tol_deg": "--tol", "r_inner": "--r-inner", "r_iono": "--r-iono",
           "threads": "--threads", "time": "--time", "frame": "--frame", "format": "--format"}


def check_options(args):
    """Every option checked before the grid is read (a grid may take minutes to read); returns the
    map's latitudes (first, last, step) and the instant (or None)."""
    from . import topology
    if not (args.output or args.table):
        raise CommandError("nothing to write: give -o MAP.png and/or --table OUT.csv")
    if args.output:
        from .plot import picture_format
        from .topology_plot import save_map  # noqa: F401  (fails early without matplotlib)
        picture_format(args.output)          # an unknown picture format refused before tracing
    mlat = triple(args.mlat)
    try:
        topology.check_map_options(mlat, args.mlt_step, args.r_inner)
        topology.check_boundary_options(args.n_mlt, args.tol, lat_min=mlat[0], r_inner=args.r_inner)
        if args.r_iono is not None and not (math.isfinite(args.r_iono) and args.r_iono > 0):
            raise ValueError(f"r_iono must be finite and above 0, got {args.r_iono}")
        if args.threads is not None and not 0 <= args.threads <= 256:
            raise ValueError(f"threads must be from 0 to 256 (0: all cores), got {args.threads}")
        time = None if args.time is None else topology.instant(args.time)
    except ValueError as e:
        raise in_option_terms(e, OPTIONS) from None
    return mlat, time


def run(args):
    import os

    from . import topology
    from ._files import write_atomic
    mlat, time = check_options(args)
    kw = {}
    if args.r_iono is not None:
        kw["r_iono"] = args.r_iono
    if args.method:
        kw["method"] = args.method
    from .readers import load
    grid = load(args.grid)
    # The frame and instant given here are the grid's own from now on (the library background
    # reads them).
    if args.frame:
        grid.frame = args.frame
    if time is not None:
        grid.time = time
    if grid.frame != "sm" and grid.time is None:
        raise CommandError(f"{args.grid}: the grid is in {grid.frame} and carries no instant: give --time "
                           f"(e.g. --time 2005-03-05T20:36) or --frame sm")
    if args.background:
        grid.set_background(args.background)
    try:
        fmap = topology.footpoint_map(grid, time=args.time, frame=args.frame, mlat=mlat,
                                      mlt_step=args.mlt_step, r_inner=args.r_inner, threads=args.threads,
                                      progress=progress_of(args), **kw)
        lat0 = float(fmap["lat"].values[0])
        bnd = topology.open_closed_boundary(grid, time=args.time, frame=args.frame, n_mlt=args.n_mlt,
                                            tol_deg=args.tol, lat_min=lat0, r_inner=args.r_inner,
                                            threads=args.threads, progress=progress_of(args), **kw)
    except ValueError as e:
        raise in_option_terms(e, OPTIONS) from None
    if args.output:
        from .topology_plot import save_map
        title = f"{os.path.basename(args.grid)}  {fmap.attrs['frame'].upper()}  {fmap.attrs['time']}".strip()
        save_map(fmap, args.output, boundary=bnd, title=title)
    if args.table:
        text = boundary_table(bnd)

        def make(tmp):
            with open(tmp, "w") as f:
                f.write(text)
        write_atomic(args.table, make)
    for h in bnd["hemisphere"].values:
        b = bnd.sel(hemisphere=h)
        print(f"{h}: boundary {float(b['boundary'].min()):.2f}..{float(b['boundary'].max()):.2f} deg, "
              f"polar cap {float(b['cap_area']):.4g} km^2, open flux {float(b['open_flux']):.4g} Wb")
    return 0
