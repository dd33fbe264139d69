"""3-D output of global simulations on block-adaptive grids: NAME.out with NAME.info (older runs:
NAME.h) and NAME.tree beside it.

    load_block(path, r_body=None, fields=("bx", "by", "bz"), frame=None, time=None) -> BlockGrid

The .out is an IDL plot file (real4, real8 or ascii; idl.py reads its records) with nDim = -3 and
sizes (nCell, 1, 1): the Cartesian centres of every cell (RE), then the variables.  Its title may
begin with an ISO date and a semicolon, then the units of the names ("R R R ... nT nT nT ...");
field units G and T are converted to nT (UnitWarning); coordinates must be in R.  The body radius
comes from the parameter rbody (any case) unless r_body= is given; cells inside it carry no data.
The .info gives the block size (#GRIDBLOCKSIZE), the root blocks (#ROOTBLOCK), the geometry
(#GRIDGEOMETRYLIMIT: cartesian, spherical_lnr, spherical_genr with its ln r table) and the plot
range (#PLOTRANGE, in the generalised coordinates: x, y, z; or the radial coordinate (ln r, or
the generalised one), the longitude and the latitude in radians).  The .tree is text ("BATL" ...
"#START" then the numbers) or Fortran binary records: [nDim, nInfo, nNode], [ratios], [roots],
then nInfo integers per node.  Every cell is placed through the tree, whatever the cells' order.

The frame is GSM unless frame= says otherwise; the instant is the title's date, else the file
name's _eYYYYMMDD-HHMMSS part, else None (time= gives it).  Every fault is a ValueError that
names the file and the fault (a missing sibling, counts that disagree, cells on no leaf, leaves
without their cells, a refinement ratio other than 2, an unknown geometry).
"""
import os
import re

import numpy as np

from .. import _fieldlines
from ._common import DEFAULT_FRAME, field_factor, fault, frame_name, instant, scale_field  # noqa: F401
from .idl import _Records, _ascii_table, _endian

_DATE = re.compile(r"^\s*(\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}(?::\d{2}(?:\.\d*)?)?)\s*;\s*(.*)$")
_NAME_DATE = re.compile(r"_e(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})")


def siblings(path):
    """(info path, tree path) beside a .out; ValueError naming the one missing."""
    path = os.fspath(path)
    stem = os.path.splitext(path)[0]
    info = next((stem + e for e in (".info", ".h") if os.path.isfile(stem + e)), None)
    if info is None:
        raise fault(path, f"missing sibling: neither {stem}.info nor {stem}.h (the grid's description) is beside it")
    tree = stem + ".tree"
    if not os.path.isfile(tree):
        raise fault(path, f"missing sibling: no {tree} (the grid's tree) beside it")
    return info, tree


def is_block_run(path):
    """Whether path is a block-adaptive run's .out: a .out with a .tree, .info or .h beside it (a
    lone .out goes to the IDL reader, which says what it takes)."""
    path = os.fspath(path)
    stem, ext = os.path.splitext(path)
    return ext.lower() == ".out" and any(os.path.isfile(stem + e) for e in (".tree", ".info", ".h"))


# --- .info ----------------------------------------------------------------------------------------

def read_info(path):
    """The keyword blocks of a .info/.h file: {"#NAME": [values as text, ...]}."""
    blocks, current = {}, None
    with open(path, "rb") as f:
        text = f.read().decode("latin-1")
    for line in text.splitlines():
        s = line.strip()
        if not s:
            current = None
            continue
        if s.startswith("#"):
            current = s.split()[0].upper()
            blocks[current] = []
        elif current is not None:
            blocks[current].append(s.split()[0])
    return blocks


def _numbers(path, blocks, key, count, kind=float):
    v = blocks.get(key)
    if v is None:
        raise fault(path, f"no {key} block")
    if len(v) < count:
        raise fault(path, f"{key} holds {len(v)} values, not {count}")
    try:
        return [kind(float(x.replace("D", "E").replace("d", "e"))) for x in v[:count]]
    except ValueError:
        raise fault(path, f"{key} holds a value that is not a number: {' '.join(v[:count])}") from None


def layout(path):
    """The grid's description from a .info/.h file: block_size, roots, geometry, lnr_table, lo, hi
    and n_cell (None when not stated)."""
    b = read_info(path)
    out = {"block_size": _numbers(path, b, "#GRIDBLOCKSIZE", 3, int), "roots": _numbers(path, b, "#ROOTBLOCK", 3, int)}
    geo = b.get("#GRIDGEOMETRYLIMIT") or b.get("#GRIDGEOMETRY")
    if not geo:
        raise fault(path, "no #GRIDGEOMETRYLIMIT block")
    name = geo[0].lower()
    if name not in ("cartesian", "spherical_lnr", "spherical_genr"):
        raise fault(path, f"unknown geometry \"{geo[0]}\" (cartesian, spherical_lnr and spherical_genr are taken)")
    out["geometry"], out["lnr_table"] = name, None
    if name == "spherical_genr":
        try:
            n = int(float(geo[1]))
            table = [float(x.replace("D", "E")) for x in geo[2:2 + n]]
        except (IndexError, ValueError):
            raise fault(path, "#GRIDGEOMETRYLIMIT: spherical_genr needs a count and that many ln r values") from None
        if n < 2 or len(table) != n:
            raise fault(path, f"#GRIDGEOMETRYLIMIT: spherical_genr gives {n} ln r values but holds {len(table)}")
        out["lnr_table"] = table
    r = _numbers(path, b, "#PLOTRANGE", 6)
    out["lo"], out["hi"] = r[0::2], r[1::2]
    out["n_cell"] = _numbers(path, b, "#NCELL", 1, int)[0] if "#NCELL" in b else None
    return out


# --- .tree ----------------------------------------------------------------------------------------

def read_tree(path):
    """The tree file: dict(n_dim, n_info, ratio, roots, info (nNode, nInfo) int32)."""
    with open(path, "rb") as f:
        buf = f.read()
    if buf.lstrip().startswith(b"BATL"):
        at = buf.find(b"#START")
        if at < 0:
            raise fault(path, "a text tree without its #START line")
        try:
            v = np.array(buf[at + 6:].replace(b",", b" ").split(), dtype=np.int64)
        except ValueError:
            raise fault(path, "the text tree holds a value that is not an integer") from None
        if v.size < 3:
            raise fault(path, "the text tree ends before nDim, nInfo, nNode")
        n_dim, n_info, n_node = (int(x) for x in v[:3])
        rest = v[3:]
        nd = abs(n_dim)
        if rest.size != 2 * nd + n_info * n_node:
            raise fault(path, f"the text tree holds {rest.size + 3} numbers, not the {3 + 2 * nd + n_info * n_node} "
                              f"that nDim = {n_dim}, nInfo = {n_info}, nNode = {n_node} call for")
        ratio, roots, info = rest[:nd], rest[nd:2 * nd], rest[2 * nd:]
    else:
        e = next((e for e in "<>" if len(buf) >= 4 and int(np.frombuffer(buf[:4], e + "i4")[0]) == 12), None)
        if e is None:
            raise fault(path, "neither a text tree (\"BATL\" ...) nor Fortran records beginning with [nDim, nInfo, nNode]")
        rec = _Records(path, buf, e)

        def ints(what):
            p, n = rec.next(what, 0)
            return np.frombuffer(buf, e + "i4", n // 4, p).astype(np.int64)
        head = ints("tree header (nDim, nInfo, nNode)")
        n_dim, n_info, n_node = (int(x) for x in head)
        ratio = ints("refinement ratios")
        roots = ints("root blocks")
        parts = []
        while rec.pos < len(buf):
            parts.append(ints("nodes"))
        info = np.concatenate(parts) if parts else np.zeros(0, np.int64)
        if info.size != n_info * n_node:
            raise fault(path, f"the tree's node records hold {info.size} integers, not nInfo x nNode = "
                              f"{n_info} x {n_node}")
    if n_dim != 3 or ratio.size != 3 or roots.size != 3:
        raise fault(path, f"the tree has nDim = {n_dim}; a 3-D tree is needed")
    bad = [int(r) for r in ratio if r != 2]
    if bad:
        raise fault(path, f"the tree's refinement ratios are {[int(r) for r in ratio]}; only 2 is taken")
    return dict(n_dim=n_dim, n_info=n_info, ratio=[int(x) for x in ratio], roots=[int(x) for x in roots],
                info=info.astype(np.int32).reshape(n_node, n_info))


# --- .out -----------------------------------------------------------------------------------------

def _out_header(path):
    """The .out's header: title, nvar, names, params, ncell and where its data are (binary: byte
    offsets; ascii: the lines)."""
    with open(path, "rb") as f:
        head = f.read(4104)
    e = _endian(head)
    if e is not None:
        buf = np.memmap(path, dtype=np.uint8, mode="r")
        rec = _Records(path, buf, e)
        p, n = rec.next("title", 0)
        title = bytes(buf[p:p + n]).decode("latin-1").strip()
        p, n = rec.next("second header (nStep, Time, nDim, nParam, nVar)", 0)
        if n not in (20, 24):
            raise fault(path, f"the second header record is {n} bytes long, neither 20 nor 24")
        r = 4 if n == 20 else 8
        ndim, npar, nvar = (int(v) for v in np.frombuffer(buf, e + "i4", 3, p + 4 + r))
        _check_dims(path, ndim, npar, nvar)
        p, n = rec.next("sizes", 0)
        if n != 12:
            raise fault(path, f"the sizes record is {n} bytes, not 12 for nDim = {ndim}")
        sizes = [int(v) for v in np.frombuffer(buf, e + "i4", 3, p)]
        params = np.zeros(0)
        if npar > 0:
            p, n = rec.next("parameters", 0)
            if n != npar * r:
                raise fault(path, f"the parameters record is {n} bytes, not {npar * r} for nParam = {npar}")
            params = np.frombuffer(buf, e + ("f4" if r == 4 else "f8"), npar, p).astype(np.float64)
        p, n = rec.next("names", 0)
        names = bytes(buf[p:p + n]).decode("latin-1").split()
        ncell = _check_sizes(path, sizes)
        p, n = rec.next("coordinates", 0)
        if n != 3 * ncell * r:
            raise fault(path, f"the coordinates record is {n} bytes, not {3 * ncell * r} for {ncell} cells: "
                              "the counts disagree")
        coords = [p + a * ncell * r for a in range(3)]
        var = []
        for v in range(nvar):
            p, n = rec.next(f"variable {v + 1}", 0)
            if n != ncell * r:
                raise fault(path, f"the record of variable {v + 1} is {n} bytes, not {ncell * r} for {ncell} cells: "
                                  "the counts disagree")
            var.append(p)
        del buf, rec
        return dict(title=title, nvar=nvar, npar=npar, names=names, params=params, ncell=ncell, binary=True,
                    real=r, swap=(e == ">") == np.little_endian, coords=coords, vars=var)
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    i = 0
    while i < len(lines) and not lines[i].strip():
        i += 1
    if i + 4 > len(lines):
        raise fault(path, "the file ends inside its header")
    title = lines[i].decode("latin-1").strip()
    try:
        w = lines[i + 1].split()
        ndim, npar, nvar = int(w[2]), int(w[3]), int(w[4])
        sizes = [int(x) for x in lines[i + 2].split()]
    except (ValueError, IndexError):
        raise fault(path, f"line {i + 2} is not \"nStep Time nDim nParam nVar\" or line {i + 3} not the sizes") from None
    _check_dims(path, ndim, npar, nvar)
    if len(sizes) != 3:
        raise fault(path, f"line {i + 3} gives sizes {sizes}, not three")
    ncell = _check_sizes(path, sizes)
    i += 3
    params = np.zeros(0)
    if npar > 0:
        try:
            params = np.array([float(x.replace(b"D", b"E")) for x in lines[i].split()])
        except ValueError:
            params = np.zeros(0)
        if params.size != npar:
            raise fault(path, f"line {i + 1} does not hold the {npar} parameters")
        i += 1
    names = lines[i].decode("latin-1").split()
    i += 1
    if i + ncell > len(lines):
        raise fault(path, f"{ncell} data lines are due from line {i + 1} but the file has {max(len(lines) - i, 0)}: "
                          "the counts disagree")
    return dict(title=title, nvar=nvar, npar=npar, names=names, params=params, ncell=ncell, binary=False,
                lines=lines, first=i)


def _check_dims(path, ndim, npar, nvar):
    if ndim != -3:
        raise fault(path, f"nDim = {ndim}: a block-adaptive 3-D output has nDim = -3")
    if npar < 0 or nvar < 1:
        raise fault(path, f"nParam = {npar}, nVar = {nvar} cannot be")


def _check_sizes(path, sizes):
    if sizes[0] < 1 or sizes[1] != 1 or sizes[2] != 1:
        raise fault(path, f"sizes {sizes}: a block-adaptive output gives (nCell, 1, 1)")
    return sizes[0]


def _title(title):
    """(date text or None, unit words) of a title."""
    m = _DATE.match(title)
    if m is None:
        return None, title.split()
    return m.group(1), m.group(2).split()


def _instant_of(path, date):
    if date is not None:
        return instant(path, date.replace(" ", "T"))
    m = _NAME_DATE.search(os.path.basename(path))
    if m is None:
        return None
    y, mo, d, h, mi, s = m.groups()
    return instant(path, f"{y}-{mo}-{d}T{h}:{mi}:{s}")


def load_block(path, r_body=None, fields=("bx", "by", "bz"), frame=None, time=None, rint=None):
    """The BlockGrid of a run's 3-D output (see the module's text).  rint (the classic lookup's
    radius) does not apply and is ignored."""
    del rint
    path = os.fspath(path)
    info_path, tree_path = siblings(path)
    lay = layout(info_path)
    tree = read_tree(tree_path)
    h = _out_header(path)
    nvar, names = h["nvar"], h["names"]
    if len(names) < 3 + nvar:
        raise fault(path, f"the names line holds {len(names)} names, fewer than the 3 coordinates and {nvar} variables")
    vnames = names[3:3 + nvar]
    low = [v.lower() for v in vnames]
    fields = tuple(fields)
    if len(fields) != 3:
        raise ValueError("fields must name three components")
    vi = []
    for w in fields:
        if w.lower() not in low:
            raise fault(path, f"no variable \"{w}\" (variables: {' '.join(vnames)})")
        vi.append(low.index(w.lower()))
    pnames = [p.lower() for p in names[3 + nvar:]]
    if r_body is None:
        r_body = float(h["params"][pnames.index("rbody")]) if "rbody" in pnames and len(h["params"]) > pnames.index("rbody") else 0.0
    date, units = _title(h["title"])
    factor = None
    if len(units) >= 3 + nvar:
        if any(u.lower() not in ("r", "re", "r_e") for u in units[:3]):
            raise fault(path, f"coordinates in {units[0]}: the cells' centres must be in planet radii (R)")
        fu = {units[3 + v] for v in vi}
        if len(fu) != 1:
            raise fault(path, f"the field's components come in different units ({', '.join(sorted(fu))})")
        factor = field_factor(path, fu.pop())
    try:
        g = _fieldlines.BlockGrid(lay["block_size"], lay["roots"], lay["geometry"], lay["lo"], lay["hi"], tree["info"],
                                  n_dim=tree["n_dim"], ratio=tree["ratio"], tree_roots=tree["roots"],
                                  lnr_table=lay["lnr_table"], r_body=r_body)
    except ValueError as e:
        raise fault(path, f"{e} ({os.path.basename(info_path)} and {os.path.basename(tree_path)})") from None
    ncell = h["ncell"]
    if g.cell_count != ncell:
        raise fault(path, f"the file holds {ncell} cells but the tree's {g.leaf_count} used leaves hold "
                          f"{g.cell_count} ({'x'.join(str(n) for n in lay['block_size'])} each): the counts disagree")
    if lay["n_cell"] is not None and lay["n_cell"] != ncell:
        raise fault(path, f"the file holds {ncell} cells but {os.path.basename(info_path)} says #NCELL "
                          f"{lay['n_cell']}: the counts disagree")
    try:
        if h["binary"]:
            with open(path, "rb") as f:
                g.put_file(f.fileno(), ncell, h["coords"], [h["vars"][v] for v in vi], h["real"], h["swap"])
        else:
            table = _ascii_table(path, dict(sizes=[ncell, 1, 1], ndim=3, nvar=nvar, first=h["first"]), h["lines"], 0)
            del h["lines"]
            cols = [np.ascontiguousarray(table[:, c]) for c in (0, 1, 2, 3 + vi[0], 3 + vi[1], 3 + vi[2])]
            del table
            g.put_cells(*cols)
        g.finish()
    except ValueError as e:
        raise fault(path, str(e)) from None
    except RuntimeError as e:
        raise OSError(f"{path}: {e}") from None
    if factor is not None:
        g.scale_values(factor)
    g.frame = frame_name(path, frame) or DEFAULT_FRAME
    g.time = instant(path, time) if time is not None else _instant_of(path, date)
    g.source = path
    return g


def read_block(path, **options):
    """A block-adaptive output has no rectilinear Fields: load it (load_block), or resample it into a
    box (fieldlines convert RUN.out box.vti --box ... --cell ...)."""
    raise fault(path, "a block-adaptive output is not a rectilinear grid: load it with fieldlines.load, or resample "
                      "it into a box with fieldlines convert --box ... --cell ...")
