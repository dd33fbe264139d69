"""A small writer of IDL plot files (ascii, real4, real8; either endianness; several snapshots),
following the layout the reader takes: the fixtures of the reader tests and the benchmark."""
import numpy as np


def write_idl(path, x, y, z, variables, names, kind="real4", snapshots=1, title="grid", endian="<", params=(),
              params_line=True, coords=None):
    """Writes a Cartesian 3-D plot file of a field on axes x, y, z: variables is a list of
    (nx, ny, nz) arrays named by names; kind "ascii", "real4" or "real8", endian "<" or ">".
    Snapshot s (nStep s, Time s) holds the variables times s + 1.  params_line=False leaves out
    the parameters line (record) of a file without parameters.  coords: (3, N) point coordinates
    in place of those of the axes (first index fastest)."""
    nx, ny, nz = len(x), len(y), len(z)
    npts = nx * ny * nz
    X, Y, Z = (a.transpose(2, 1, 0).reshape(-1) for a in np.meshgrid(x, y, z, indexing="ij"))
    if coords is not None:
        X, Y, Z = coords
    vals = [np.asarray(v).transpose(2, 1, 0).reshape(-1) for v in variables]
    pnames = [f"p{k}" for k in range(len(params))]
    allnames = " ".join(["x", "y", "z"] + list(names) + pnames)
    with open(path, "wb") as f:
        for step in range(snapshots):
            scaled = [v * (step + 1) for v in vals]
            if kind == "ascii":
                f.write(f"{title}\n{step} {float(step):.6e} 3 {len(params)} {len(vals)}\n{nx} {ny} {nz}\n".encode())
                if params or params_line:
                    f.write((" ".join(f"{p:.8e}" for p in params) + "\n").encode())
                f.write((allnames + "\n").encode())
                np.savetxt(f, np.column_stack([X, Y, Z] + scaled), fmt="%.9e")
                continue
            r = "f4" if kind == "real4" else "f8"

            def rec(b):
                m = np.array([len(b)], dtype=endian + "i4").tobytes()
                f.write(m + b + m)

            rec(title.ljust(500).encode())
            rec(np.array([step], endian + "i4").tobytes() + np.array([step], endian + r).tobytes()
                + np.array([3, len(params), len(vals)], endian + "i4").tobytes())
            rec(np.array([nx, ny, nz], endian + "i4").tobytes())
            if params or params_line:
                rec(np.asarray(params, dtype=endian + r).tobytes())
            rec(allnames.ljust(500).encode())
            rec(np.concatenate([X, Y, Z]).astype(endian + r).tobytes())
            for v in scaled:
                rec(v.astype(endian + r).tobytes())
    return npts
