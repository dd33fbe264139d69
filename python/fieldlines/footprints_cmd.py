"""fieldlines footprints RUN TRAJECTORY -o fp.nc: a spacecraft's footprints through a run's snapshots,
its conjunctions with ground stations, and their picture."""
from ._command import CommandError


def register(subparsers):
    import dededudo
    p = subparsers.add_parser(
        "footprints", help="footprints of a trajectory through a run's snapshots, conjunctions with stations",
        description="For every sample of a trajectory: the snapshot nearest in time, the field line through "
                    "the position traced both ways, its footprints on the ionosphere in each hemisphere "
                    "(magnetic latitude, MLT, geographic latitude and longitude), its topology, L, minimum |B| "
                    "and length, written as NetCDF; with --stations, the intervals when a footprint lies "
                    "within --within km of a station; with --png, the picture.")
    p.add_argument("source", metavar="RUN", help="the run's snapshots: a folder, a glob pattern (quoted) or one file")
    p.add_argument("trajectory", metavar="TRAJECTORY",
                   help="CSV (time column, x, y, z) or NetCDF (time and x, y, z or position) file")
    p.add_argument("-o", "--output", required=True, metavar="FP.nc", help="NetCDF file to write")
    p.add_argument("--frame", choices=dededudo.FRAMES, help="frame of the positions (default: the file's, else gse)")
    p.add_argument("--units", choices=("RE", "km"), help="units of the positions (default: the file's, else RE)")
    p.add_argument("--start", metavar="ISO", help="the run's start instant (for _tSSSSSSSS names)")
    p.add_argument("--max-gap", type=float, metavar="S",
                   help="leave samples farther than S seconds from every snapshot without footprints")
    p.add_argument("--r-iono", type=float, metavar="RE", help="ionosphere radius (default 1 RE + 110 km)")
    p.add_argument("--background", choices=("fit", "library"),
                   help="keep a background dipole apart in each snapshot's lookup")
    p.add_argument("--stations", metavar="FILE", help="CSV of stations: name, glat, glon (degrees)")
    p.add_argument("--within", type=float, default=200.0, metavar="KM",
                   help="conjunction distance along the ionosphere, km (default 200)")
    p.add_argument("--png", metavar="FP.png", help="picture to write (.png, .svg, .pdf)")
    p.add_argument("--boundary-at", action="append", metavar="ISO", default=None,
                   help="draw the nearest snapshot's open-closed boundary at this instant (repeatable; "
                        "default: the middle of the trajectory)")
    p.add_argument("--boundary-mlt", type=int, default=48, metavar="N",
                   help="meridians of the drawn open-closed boundary (default 48; 0: none drawn)")
    p.add_argument("--threads", type=int, metavar="T", help="threads (default: all cores)")
    p.set_defaults(run=run)


def run(args):
    import os

    import numpy as np
    import xarray as xr

    from .footprints import conjunctions, footprints, read_stations, read_trajectory, write_footprints
    from .run import run as open_run
    if args.png:
        from .plot import picture_format
        picture_format(args.png)  # an unknown picture format refused before tracing
    stations = read_stations(args.stations) if args.stations else None
    traj = read_trajectory(args.trajectory, frame=args.frame, units=args.units)
    opts = {"background": args.background} if args.background else {}
    the_run = open_run(args.source, start=args.start, **opts)
    kw = {}
    if args.r_iono is not None:
        kw["r_iono"] = args.r_iono
    ds = footprints(the_run, traj.times, traj.positions, frame=traj.frame, units=traj.units,
                       max_gap=args.max_gap, threads=args.threads, **kw)
    conj = None
    out = ds
    if stations is not None:
        conj = conjunctions(ds, stations, within_km=args.within)
        out = xr.merge([ds, conj], combine_attrs="override")
        for k in ("within_km", "sphere_radius_km"):
            out.attrs["conjunction_" + k] = conj.attrs[k]
    write_footprints(out, args.output)
    if args.png:
        from .footprints_plot import boundaries_at, save_footprints_picture
        times = ds["time"].values
        if args.boundary_at:
            at = [np.datetime64(t, "s") for t in args.boundary_at]
        else:
            at = [times[times.size // 2]] if times.size else []
        bnd = boundaries_at(the_run, at, r_iono=float(ds.attrs["r_iono"]), n_mlt=args.boundary_mlt,
                            threads=args.threads) if args.boundary_mlt > 0 else []
        save_footprints_picture(ds, args.png, stations=stations, conj=conj, boundaries=bnd,
                                title=f"Footprints of {os.path.basename(args.trajectory)} through {the_run.name}")
    n = ds.sizes["time"]
    reached = {h: int(np.isfinite(ds["foot_mlat"].sel(hemisphere=h).values).sum()) for h in ("north", "south")}
    print(f"{n} samples through {len(the_run)} snapshots: footprints north {reached['north']}, "
          f"south {reached['south']}" + (f"; {conj.sizes['conjunction']} conjunctions within {args.within:g} km"
                                         if conj is not None else ""))
    if conj is not None:
        for i in range(conj.sizes["conjunction"]):
            c = conj.isel(conjunction=i)
            print(f"  {str(c['station'].values)} {str(c['conj_hemisphere'].values)}: "
                  f"{str(c['start'].values)[:19]} .. {str(c['end'].values)[:19]}, closest "
                  f"{float(c['closest_km']):.1f} km at {str(c['closest_time'].values)[:19]}")
    return 0


__all__ = ["register", "run", "CommandError"]
