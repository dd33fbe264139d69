"""python3 -m fieldlines convert IN OUT: a grid from any file the readers know, written as the
program's grid file (.dat, .txt), VTK XML (.vti, .vtr) or the package's .npz."""
import sys
import warnings

from ._command import CommandError, add_quiet, in_option_terms, progress_of
from ._progress import bar
from ._vocabulary import FRAMES
from .readers import FORMATS


def register(subparsers):
    p = subparsers.add_parser(
        "convert", help="convert a grid between the program's grid file, .vti/.vtr, .npz (and read IDL, HDF5, NetCDF)",
        description="Reads a grid (the program's grid file, .vti, .vtr, an IDL plot file, HDF5, NetCDF, .npz; the "
                    "format from the file's first bytes and extension) and writes it as the program's grid file "
                    "(.dat or .txt: the box must be the program's -20..20 RE), VTK XML image data (.vti, uniform "
                    "axes) or rectilinear grid (.vtr), or .npz.  The output appears whole or not at all.")
    p.add_argument("input", metavar="IN", help="grid to read")
    p.add_argument("output", metavar="OUT", help="file to write (.dat, .txt, .vti, .vtr, .npz)")
    p.add_argument("--format", choices=FORMATS,
                   help="the input's format, when its content and extension do not tell")
    p.add_argument("--array", help="VTK: the field's point array (default B, b, Bfield or the first vector)")
    p.add_argument("--snapshot", type=int, help="IDL: the snapshot (0 the first, -1 the last: the default)")
    p.add_argument("--fields", nargs=3, metavar=("BX", "BY", "BZ"),
                   help="HDF5/NetCDF: the field's datasets; IDL: its variables")
    p.add_argument("--axes", nargs=3, metavar=("X", "Y", "Z"), help="HDF5/NetCDF: the axes' datasets")
    p.add_argument("--order", choices=["xyz", "zyx"], help="HDF5/NetCDF: field arrays indexed [x][y][z] or [z][y][x]")
    p.add_argument("--external-links", action="store_true",
                   help="HDF5: follow external links to datasets in other files (refused by default)")
    p.add_argument("--frame", choices=FRAMES, help="the grid's frame, in place of the file's")
    p.add_argument("--time", help="the grid's instant (ISO 8601), in place of the file's")
    p.add_argument("--units", help="the coordinates' units (RE, km, m), in place of the file's")
    p.add_argument("--field-units", help="the field's units (nT, T, uT, G), in place of the file's")
    p.add_argument("--resample", type=int, metavar="N",
                   help="write the field at the centres of the program's -20..20 RE cube of N cells per axis "
                        "(any grid; the way to the program's grid file for a block-adaptive run)")
    p.add_argument("--box", nargs=6, type=float, metavar=("XMIN", "XMAX", "YMIN", "YMAX", "ZMIN", "ZMAX"),
                   help="write the field at the centres of this box (RE) cut into cells of --cell RE")
    p.add_argument("--cell", type=float, help="the cell size (RE) of --box")
    p.add_argument("--r-body", type=float, help="block-adaptive run: the body radius (RE), in place of the file's")
    add_quiet(p)
    p.set_defaults(run=run)


def _options(args, fmt):
    o = {}
    if args.frame:
        o["frame"] = args.frame
    if args.time:
        o["time"] = args.time
    if args.units:
        o["units"] = args.units
    if args.field_units:
        o["field_units"] = args.field_units
    given = {"array": args.array, "snapshot": args.snapshot, "fields": args.fields, "axes": args.axes,
             "order": args.order, "external_links": True if args.external_links else None, "r_body": args.r_body}
    takes = {"vtk": {"array"}, "idl": {"snapshot", "fields"}, "hdf5": {"fields", "axes", "order", "external_links"},
             "netcdf": {"fields", "axes", "order"}, "npz": set(), "grid": set(), "block": {"fields", "r_body"}}[fmt]
    for k, v in given.items():
        if v is None:
            continue
        if k not in takes:
            raise CommandError(f"--{k.replace('_', '-')} does not apply to a {fmt} file")
        key = {"idl": "variables"}.get(fmt, k) if k == "fields" else k
        o[key] = tuple(v) if isinstance(v, list) else v
    if fmt == "grid" and o:
        raise CommandError("the program's grid file takes no --frame, --time, --units or --field-units")
    return o


# The readers' argument names and the command's options for them.
OPTIONS = {"format": "--format", "frame": "--frame", "time": "--time", "units": "--units",
           "field_units": "--field-units", "array": "--array", "snapshot": "--snapshot", "fields": "--fields",
           "variables": "--fields", "axes": "--axes", "order": "--order", "r_body": "--r-body"}


def run(args):
    try:
        return _convert(args)
    except ValueError as e:
        raise in_option_terms(e, OPTIONS) from None


def _target(args, fmt):
    """(lo, hi, cell) of the box to resample into, or None to write the grid as it is."""
    if args.box is not None and args.resample is not None:
        raise CommandError("give --resample N or --box with --cell, not both")
    if args.resample is not None:
        if args.cell is not None:
            raise CommandError("--cell goes with --box (--resample N gives the program's cube of N cells per axis)")
        if args.resample < 2:
            raise CommandError(f"--resample needs at least 2 cells per axis, not {args.resample}")
        return (-20.0,) * 3, (20.0,) * 3, 40.0 / args.resample
    if (args.box is None) != (args.cell is None):
        raise CommandError("--box and --cell go together")
    if args.box is not None:
        b = args.box
        return (b[0], b[2], b[4]), (b[1], b[3], b[5]), args.cell
    if fmt == "block":
        raise CommandError("a block-adaptive run is written into a box: give --box XMIN XMAX YMIN YMAX ZMIN ZMAX and "
                           "--cell H, or --resample N for the program's cube")
    return None


def _convert(args):
    import os
    from .readers import detect, load, save
    from .readers.resample import resample
    fmt = args.format or detect(args.input)
    target = _target(args, fmt)
    options = _options(args, fmt)
    with warnings.catch_warnings(record=True) as caught, bar(2, "convert", show=progress_of(args)) as b:
        warnings.simplefilter("always")
        b.set_postfix_str("reading", refresh=False)
        grid = load(args.input, format=fmt, **options)
        if target is not None:
            try:
                grid = resample(grid, *target)
            except ValueError as e:
                raise CommandError(str(e)) from None
        os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
        b.update(1)
        b.set_postfix_str("writing", refresh=False)
        save(grid, args.output)
        b.update(1)
    for w in caught:
        print(f"fieldlines convert: warning: {w.message}", file=sys.stderr)
    nx, ny, nz = grid.shape
    print(f"{args.output}: {nx} x {ny} x {nz} points from {args.input} ({fmt})")
    return 0
