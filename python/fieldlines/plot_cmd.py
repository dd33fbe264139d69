"""python3 -m fieldlines plot FILE: a picture of the lines of a field-line file."""
import os

from ._command import CommandError


def _size(text):
    try:
        w, h = (int(v) for v in text.lower().split("x"))
    except ValueError:
        raise CommandError(f"--size {text!r}: expected WIDTHxHEIGHT in pixels, e.g. 1000x900") from None
    if not (16 <= w <= 20000 and 16 <= h <= 20000):
        raise CommandError(f"--size {text!r}: width and height must be 16 to 20000 pixels")
    return w, h


def register(subparsers):
    from .plot import DEFAULT_SIZE
    p = subparsers.add_parser(
        "plot", help="draw the lines of a field-line file (PNG, SVG or PDF)",
        description="Draws the lines of a field-line file projected on a plane, coloured by "
                    "log10 |B| or by why each half-line ended, with the Earth (night side dark).")
    p.add_argument("file", metavar="FILE", help="field-line file (Field_Lines/FL_*.dat)")
    p.add_argument("-o", "--output", metavar="OUT",
                   help="picture to write; its extension picks the format: .png, .svg, .pdf "
                        "(default: FILE with .png)")
    p.add_argument("--plane", choices=("xz", "xy", "yz"), default="xz", help="projection plane (default xz)")
    p.add_argument("--color", choices=("field", "stop"), default="field",
                   help="colour by log10 |B| (field, default) or by stop reason (stop)")
    p.add_argument("--every", type=int, default=1, metavar="K",
                   help="keep every K-th point of each line, its ends always (default 1: all)")
    p.add_argument("--size", default="%dx%d" % DEFAULT_SIZE, metavar="WxH",
                   help="picture size in pixels at 100 dpi (default %(default)s)")
    p.add_argument("--title", help="title (default: the file's name, and for a file named as the "
                                   "program names it, its grid's name and the name's fields dta and kp)")
    p.set_defaults(run=run)


def default_title(path):
    """The file's name; for a name of the program's layout (FL_?XZ...), also the grid file it was
    traced from (grid_?xyz...) and the fields the program reads from that name."""
    from . import _fieldlines
    name = os.path.basename(os.fspath(path))
    if not (name.startswith("FL_") and name[4:6] == "XZ" and len(name) > 6):
        return name
    grid = "grid_" + name[3] + "xyz" + name[6:]
    fields = _fieldlines.grid_name_fields(grid)
    if fields is None or os.path.basename(fields["output"]) != name:
        return name
    return f"{name}\ngrid {grid}  (dta={fields['dta']:g}, kp={fields['kp']})"


def run(args):
    from .lines import read_lines
    from .plot import picture_format, points_drawn, save_picture
    if args.every < 1:
        raise CommandError("--every must be 1 or more")
    size = _size(args.size)
    out = args.output or os.path.splitext(args.file)[0] + ".png"
    picture_format(out)                      # an unknown extension fails before the reading
    lines = read_lines(args.file)
    title = args.title if args.title is not None else default_title(args.file)
    save_picture(lines, out, plane=args.plane, color=args.color, every=args.every, size=size, title=title)
    drawn = points_drawn(lines, args.every)
    total = lines.points.shape[0]
    shown = f"{drawn} points drawn" + (f" of {total}" if drawn != total else "")
    print(f"{out}: {len(lines)} lines, {shown}")
    return 0
