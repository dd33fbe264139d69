"""The centred dipole between a body and the ionosphere: points carried along its lines, and the
dipole a grid is mapped with.

    carry_dipole(points, moment, r_to)   (N, 3) points carried to radius r_to
    dipole_moment(grid, time=None)       the grid's background moment, else the library's dipole
    dipole_field(points, moment)         the field of the centred dipole at (N, 3) points

Below a body a grid holds no field: maps and footprints given on the ionosphere take the lines
between the body and the ionosphere as those of a centred dipole (sin^2(colatitude)/r and the
magnetic longitude kept).  Every turn between frames is the coordinate library's.
"""
import numpy as np

from . import _fieldlines
from .readers._common import DEFAULT_FRAME


def carry_dipole(points, moment, r_to):
    """(N, 3) points (RE) carried along the centred dipole of `moment` (nT RE^3, the points' frame;
    only its direction counts) to radius r_to (RE), keeping sin^2(magnetic colatitude)/r, the
    magnetic longitude and the hemisphere: float64 (N, 3), NaN rows where no dipole line joins the
    point's radius and r_to (outward past the line's apex; inward from the magnetic equator)."""
    p = np.asarray(points, dtype=np.float64)
    single = p.shape == (3,)
    out = _fieldlines.dipole_carry(p.reshape(-1, 3), np.asarray(moment, dtype=np.float64).reshape(3), float(r_to))
    return out[0] if single else out


def _seconds_of(t):
    return int(np.datetime64(t, "s").astype(np.int64))


def dipole_moment(grid, time=None):
    """The dipole (nT RE^3, in the grid's frame) that carries footpoints between the body and the
    ionosphere: the grid's background moment when it has one, else the coordinate library's dipole
    at the instant (the grid's when time is None): the SM z axis turned into the grid's frame,
    times -30000 nT RE^3 (the library gives the axis, not the strength, which the mapping does not
    use)."""
    bg = getattr(grid, "background", None)
    if bg is not None:
        m = np.asarray(bg["moment"], dtype=np.float64)
        if np.all(np.isfinite(m)) and np.any(m != 0):
            return m
    frame = (getattr(grid, "frame", None) or DEFAULT_FRAME).lower()
    if frame == "sm":
        return np.array([0.0, 0.0, -30000.0])
    if time is None:
        time = getattr(grid, "time", None)
    if time is None:
        raise ValueError(f"the grid (frame {frame}) has no instant and no background dipole: give time=")
    axis = _sm_to(np.array([[0.0, 0.0, 1.0]]), np.array([np.datetime64(time, "s")]), frame)[0]
    return -30000.0 * axis.astype(np.float64)


# --- the library's frames -------------------------------------------------------------------------

def _transform(v, times, src, dst):
    """Rows of v turned from src into dst, each at its own instant (the library's routine); rows
    that are not finite stay NaN."""
    import warnings

    import dededudo
    v = np.asarray(v, dtype=np.float64).reshape(-1, 3)
    out = np.full(v.shape, np.nan)
    ok = np.all(np.isfinite(v), axis=1)
    if ok.any():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", dededudo.DipoleTableWarning)
            out[ok] = dededudo.transform(v[ok], np.asarray(times)[ok], src, dst)
    return out


def _sm_to(v, times, dst):
    return _transform(v, times, "sm", dst)




def dipole_field(points, moment):
    """The field (nT, float64 (N, 3)) of the centred dipole of `moment` (nT RE^3) at (N, 3) points
    (RE): (3 (m . r) r / r^2 - m) / r^3."""
    p = np.asarray(points, dtype=np.float64).reshape(-1, 3)
    m = np.asarray(moment, dtype=np.float64).reshape(3)
    r2 = np.einsum("ij,ij->i", p, p)
    r = np.sqrt(r2)
    mr = p @ m
    return (3.0 * (mr / r2)[:, None] * p - m[None, :]) / (r2 * r)[:, None]
