"""Writing block-adaptive runs in the layout block.py reads (NAME.out, NAME.info or NAME.h,
NAME.tree): for the tests, the benchmark and a sample run.

    block_tree(roots, refine, max_level=8) -> (nNode, 18) int32 node table
    write_block_run(stem, roots, block_size, tree, field, ...) -> path of the .out
    sample_block_run(stem, form="real4", levels=3, ...) -> path of the .out

A tree's roots come first (first direction fastest), then the children of each refined node in
turn; used leaves get processors 0..2 in turn and local block numbers from 1.
"""
import os

import numpy as np

from .. import _fieldlines

_TWO_PI = 2.0 * np.pi


def block_tree(roots, refine, max_level=8):
    """The node table of a tree: refine(level, coords) says whether the node at `level` with
    integer coordinates `coords` (from 1 at that level) is refined."""
    nodes = []  # [status, level, c1, c2, c3, parent, children...]
    for k in range(1, roots[2] + 1):
        for j in range(1, roots[1] + 1):
            for i in range(1, roots[0] + 1):
                nodes.append([1, 0, i, j, k, -100] + [-100] * 8)
    q = 0
    while q < len(nodes):
        status, level, c1, c2, c3 = nodes[q][:5]
        if level < max_level and refine(level, (c1, c2, c3)):
            nodes[q][0] = -1
            for c in range(8):
                nodes[q][6 + c] = len(nodes) + 1
                nodes.append([1, level + 1, 2 * c1 - 1 + (c & 1), 2 * c2 - 1 + ((c >> 1) & 1),
                              2 * c3 - 1 + ((c >> 2) & 1), q + 1] + [-100] * 8)
        q += 1
    out = np.zeros((len(nodes), 18), dtype=np.int32)
    block = 0
    for q, n in enumerate(nodes):
        used = n[0] == 1
        out[q] = [n[0], n[1], block % 3 if used else -1, block // 3 + 1 if used else -1, 0, max_level,
                  n[2], n[3], n[4], n[5]] + n[6:]
        block += used
    return out


def _general_to_cartesian(geometry, g, lnr_table):
    if geometry == "cartesian":
        return g
    s = g[..., 0]
    if geometry == "spherical_genr":
        t = np.asarray(lnr_table, dtype=np.float64)
        lnr = np.interp(s * (len(t) - 1), np.arange(len(t)), t)
    else:
        lnr = s
    r = np.exp(lnr)
    c = np.cos(g[..., 2])
    return np.stack([r * c * np.cos(g[..., 1]), r * c * np.sin(g[..., 1]), r * np.sin(g[..., 2])], axis=-1)


def leaf_centres(tree, roots, block_size, lo, hi, geometry="cartesian", lnr_table=None, leaves=None):
    """The Cartesian centres (RE) of the cells of the used leaves (in (processor, block) order, or
    the leaves given), block after block, first index fastest: (n, 3) float64."""
    used = np.flatnonzero(tree[:, 0] == 1)
    if leaves is None:
        leaves = used[np.lexsort((tree[used, 3], tree[used, 2]))]
    n = np.asarray(block_size)
    i, j, k = np.meshgrid(np.arange(n[0]), np.arange(n[1]), np.arange(n[2]), indexing="ij")
    local = np.stack([i.ravel(order="F"), j.ravel(order="F"), k.ravel(order="F")], axis=1)  # first fastest
    lo, hi = np.asarray(lo, np.float64), np.asarray(hi, np.float64)
    level = tree[leaves, 1].astype(np.float64)
    cells = np.asarray(roots, np.float64)[None, :] * (2.0 ** level)[:, None] * n[None, :]
    pos = (tree[leaves, 6:9] - 1)[:, None, :] * n[None, None, :] + local[None, :, :] + 0.5
    g = lo + (hi - lo) * pos / cells[:, None, :]
    return _general_to_cartesian(geometry, g.reshape(-1, 3), lnr_table)


def _record(f, data, e):
    b = data.tobytes() if isinstance(data, np.ndarray) else data
    m = np.array([len(b)], dtype=e + "i4").tobytes()
    f.write(m + b + m)


def write_block_run(stem, roots, block_size, tree, field, geometry="cartesian", lo=(-32, -32, -32), hi=(32, 32, 32),
                    lnr_table=None, form="real4", tree_form="binary", order="block", date="2015-03-17T04:00:00",
                    units="nT", rbody=None, info_ext=".info", endian="<", extra=True, chunk_leaves=2048):
    """Writes stem.out, stem.info (or info_ext) and stem.tree.  field(centres (n, 3)) -> (n, 3)
    field (units); form "real4", "real8" or "ascii"; tree_form "binary" or "text"; order "block"
    (the leaves' cells block after block) or "global" (all cells sorted by x, then y, then z);
    extra: a variable rho before the field and p after it.  Returns the .out's path."""
    tree = np.asarray(tree, dtype=np.int32)
    os.makedirs(os.path.dirname(os.path.abspath(stem)), exist_ok=True)
    n_cell_block = int(np.prod(block_size))
    used = np.flatnonzero(tree[:, 0] == 1)
    leaves = used[np.lexsort((tree[used, 3], tree[used, 2]))]
    ncell = leaves.size * n_cell_block
    names_v = (["rho"] if extra else []) + ["bx", "by", "bz"] + (["p"] if extra else [])
    nvar = len(names_v)
    pnames = ["g", "rbody"] if rbody is not None else []
    params = [1.0, float(rbody)] if rbody is not None else []
    unit_words = ["R", "R", "R"] + (["Mp/cc"] if extra else []) + [units] * 3 + (["nPa"] if extra else [])
    title = (f"{date}; " if date else "") + " ".join(unit_words)
    names = " ".join(["x", "y", "z"] + names_v + pnames)
    path = stem + ".out"
    real = {"real4": "f4", "real8": "f8", "ascii": "f8"}[form]
    dt = np.dtype(endian + real)

    def columns(sel):
        c = leaf_centres(tree, roots, block_size, lo, hi, geometry, lnr_table, sel)
        b = np.asarray(field(c), dtype=np.float64)
        cols = [c[:, 0], c[:, 1], c[:, 2]]
        if extra:
            cols.append(np.full(c.shape[0], 5.0))
        cols += [b[:, 0], b[:, 1], b[:, 2]]
        if extra:
            cols.append(np.full(c.shape[0], 0.1))
        return cols

    perm = None
    if order == "global":
        c = leaf_centres(tree, roots, block_size, lo, hi, geometry, lnr_table, leaves)
        perm = np.lexsort((c[:, 2], c[:, 1], c[:, 0]))
        del c
    if form == "ascii":
        cols = columns(leaves)
        if perm is not None:
            cols = [a[perm] for a in cols]
        with open(path, "w") as f:
            f.write(title + "\n")
            f.write(f"{0:8d} {0.0:14.6e} {-3:3d} {len(params):3d} {nvar:3d}\n")
            f.write(f"{ncell:8d} {1:8d} {1:8d}\n")
            if params:
                f.write(" ".join(f"{p:14.6e}" for p in params) + "\n")
            f.write(names + "\n")
            np.savetxt(f, np.stack(cols, axis=1), fmt="%.17e")
    else:
        r = dt.itemsize
        ie = endian + "i4"
        with open(path, "wb") as f:
            _record(f, title.encode("latin-1"), endian)
            head = np.zeros(1, dtype=[("n", ie), ("t", dt), ("nd", ie), ("np", ie), ("nv", ie)])
            head[0] = (0, 0.0, -3, len(params), nvar)
            _record(f, head.tobytes(), endian)
            _record(f, np.array([ncell, 1, 1], dtype=ie), endian)
            if params:
                _record(f, np.array(params, dtype=dt), endian)
            _record(f, names.encode("latin-1"), endian)
            # One record of the coordinates and one per variable; the values go in by chunks of leaves.
            p0, ncr = f.tell(), ncell * r
            marks = [(p0, 3 * ncr), (p0 + 4 + 3 * ncr, 3 * ncr)]
            at = [p0 + 4 + a * ncr for a in range(3)]
            for v in range(nvar):
                pv = p0 + 8 + 3 * ncr + v * (ncr + 8)
                marks += [(pv, ncr), (pv + 4 + ncr, ncr)]
                at.append(pv + 4)
            for pos, n in marks:
                f.seek(pos)
                f.write(np.array([n], dtype=ie).tobytes())
            ncol = 3 + nvar
            if perm is None:
                done = 0
                for a in range(0, leaves.size, chunk_leaves):
                    cols = columns(leaves[a:a + chunk_leaves])
                    m = cols[0].size
                    for q in range(ncol):
                        f.seek(at[q] + done * r)
                        f.write(cols[q].astype(dt).tobytes())
                    done += m
            else:
                cols = [a[perm] for a in columns(leaves)]
                for q in range(ncol):
                    f.seek(at[q])
                    f.write(cols[q].astype(dt).tobytes())
    nI, nJ, nK = block_size
    with open(stem + info_ext, "w") as f:
        f.write(f"#GRIDBLOCKSIZE\n{nI:<10d} BlockSize1\n{nJ:<10d} BlockSize2\n{nK:<10d} BlockSize3\n\n")
        f.write(f"#ROOTBLOCK\n{roots[0]:<10d} nRootBlock1\n{roots[1]:<10d} nRootBlock2\n{roots[2]:<10d} nRootBlock3\n\n")
        f.write(f"#GRIDGEOMETRYLIMIT\n{geometry:<15s} TypeGeometry\n")
        if geometry == "spherical_genr":
            f.write(f"{len(lnr_table):<10d} nRgen\n" + "".join(f"{v:<24.17e} LogRgen\n" for v in lnr_table))
        f.write("\n#PERIODIC\nF          IsPeriodic1\n" + ("T" if geometry != "cartesian" else "F") +
                "          IsPeriodic2\nF          IsPeriodic3\n\n")
        f.write(f"#NSTEP\n0          nStep\n\n#TIMESIMULATION\n0.0        TimeSimulation\n\n#NCELL\n{ncell:<10d} nCell\n\n")
        f.write("#PLOTRANGE\n" + "".join(f"{lo[d]:<24.17e} Coord{d + 1}Min\n{hi[d]:<24.17e} Coord{d + 1}Max\n"
                                         for d in range(3)) + "\n")
        f.write("#PLOTRESOLUTION\n-1.0       DxSavePlot\n-1.0       DySavePlot\n-1.0       DzSavePlot\n\n")
        f.write(f"#SCALARPARAM\n{len(params)}          nParam\n" + "".join(f"{p:<12g} {n}\n" for p, n in zip(params, pnames)))
        f.write(f"\n#PLOTVARIABLE\n{nvar:<10d} nPlotVar\n{' '.join(names_v + pnames)}\n{' '.join(unit_words[3:])}\n\n")
        f.write(f"#OUTPUTFORMAT\n{form}\n")
    with open(stem + ".tree", "wb") as f:
        if tree_form == "text":
            head = f"BATL tree file\n  written for the tests\n#START\n3 18 {tree.shape[0]}\n2 2 2\n" \
                   f"{roots[0]} {roots[1]} {roots[2]}\n"
            f.write(head.encode())
            np.savetxt(f, tree, fmt="%d")
        else:
            ie = endian + "i4"
            _record(f, np.array([3, 18, tree.shape[0]], dtype=ie), endian)
            _record(f, np.array([2, 2, 2], dtype=ie), endian)
            _record(f, np.array(roots, dtype=ie), endian)
            _record(f, tree.astype(ie), endian)
    return path


def sample_block_run(stem, form="real4", levels=3, bz=-10.0, r_body=2.5, box=32.0, block_size=(8, 8, 8), roots=(4, 4, 4),
                     near=None, **options):
    """A sample run: the dipole (30000 nT at 1 RE on the equator) plus a uniform southward field
    (0, 0, bz) on a Cartesian block grid of +-box RE, refined near the Earth up to `levels` levels
    (a block is refined when its nearest point to the origin lies within near[level] RE, by
    default box / 2^(level+1)), with a body of r_body RE.  Returns the .out's path."""
    roots = tuple(roots)
    if near is None:
        near = [box / 2.0 ** (lv + 1) for lv in range(levels)]

    def refine(level, c):
        if level >= levels:
            return False
        size = 2.0 * box / (np.asarray(roots) * 2.0 ** level)
        lo = -box + (np.asarray(c) - 1) * size
        nearest = np.clip(0.0, lo, lo + size)
        return float(np.sqrt(np.sum(nearest ** 2))) <= near[level]

    tree = block_tree(roots, refine, max_level=levels)
    return write_block_run(stem, roots, block_size, tree,
                           lambda c: _fieldlines.analytic_field("dipole_bz", c, bz), lo=(-box,) * 3, hi=(box,) * 3,
                           form=form, rbody=r_body, **options)
