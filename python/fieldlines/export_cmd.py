"""python3 -m fieldlines export FILE -o OUT.vtp: the lines as VTK XML PolyData for ParaView."""
import os

from ._command import CommandError, add_quiet, progress_of
from ._progress import bar


def register(subparsers):
    p = subparsers.add_parser(
        "export", help="write the lines of a field-line file as VTK polylines (.vtp)",
        description="Writes the lines of a field-line file as VTK XML PolyData for ParaView: one "
                    "polyline per line, point data B and Bmag, cell data line_id, seed, half_start, "
                    "half_end, stop_start and stop_end (codes named by the field data stop_reasons).")
    p.add_argument("file", metavar="FILE", help="field-line file (Field_Lines/FL_*.dat)")
    p.add_argument("-o", "--output", metavar="OUT.vtp", required=True, help="VTK file to write (.vtp)")
    add_quiet(p)
    p.set_defaults(run=run)


def run(args):
    from .lines import read_lines
    if os.path.splitext(args.output)[1].lower() != ".vtp":
        raise CommandError(f"{args.output}: the output must be a .vtp file")
    with bar(2, "export", show=progress_of(args)) as b:
        b.set_postfix_str("reading", refresh=False)
        lines = read_lines(args.file)
        b.update(1)
        b.set_postfix_str("writing", refresh=False)
        lines.to_vtk(args.output)
        b.update(1)
    print(f"{args.output}: {len(lines)} polylines, {lines.points.shape[0]} points")
    return 0
