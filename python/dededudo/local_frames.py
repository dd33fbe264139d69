"""Local and spacecraft frames: VDH at a place, the dipole meridian frame, Euler angles, the
spin frames SR/SR2, MFA and the magnetopause frame TPN.

Every extra input is one value per row, or a single value for all rows."""
from __future__ import annotations

from . import _dededudo
from ._args import _call_rows, _warn_dipole

__all__ = ["geo_to_vdh", "vdh_to_geo", "geo_to_dm", "dm_to_geo", "xyz_to_vdh", "vdh_to_xyz",
           "gse_to_sr2", "sr2_to_gse", "sr_to_sr2", "sr2_to_sr", "sr2_to_mfa", "gse_to_mfa",
           "gse_to_tpn", "gsm_to_tpn", "tpn_param"]



def _with_dipole(fn):
    """fn(v, lat, lon, seconds, threads) after the dipole table's warning."""
    def call(v, lat, lon, s, th):
        _warn_dipole(s)
        return fn(v, lat, lon, s, th)
    return call

def geo_to_vdh(vectors, lat, lon, *, threads=None):
    """GEO -> VDH (up, east, north) at the places lat, lon (radians)."""
    return _call_rows(_dededudo.geo_to_vdh, threads, vectors, 3, [(lat, 1, "lat"), (lon, 1, "lon")])


def vdh_to_geo(vectors, lat, lon, *, threads=None):
    """VDH -> GEO at the places lat, lon (radians)."""
    return _call_rows(_dededudo.vdh_to_geo, threads, vectors, 3, [(lat, 1, "lat"), (lon, 1, "lon")])


def geo_to_dm(vectors, lat, lon, times, *, threads=None):
    """GEO -> dipole meridian frame at the places lat, lon (radians) and instants."""
    return _call_rows(_with_dipole(_dededudo.geo_to_dm), threads, vectors, 3,
                      [(lat, 1, "lat"), (lon, 1, "lon")], times)


def dm_to_geo(vectors, lat, lon, times, *, threads=None):
    """Dipole meridian frame -> GEO at the places lat, lon (radians) and instants."""
    return _call_rows(_with_dipole(_dededudo.dm_to_geo), threads, vectors, 3,
                      [(lat, 1, "lat"), (lon, 1, "lon")], times)


def xyz_to_vdh(vectors, angles, *, threads=None):
    """Euler-angle rotation by angles (a1, a2, a3) in degrees, (N, 3) or (3,)."""
    return _call_rows(_dededudo.xyz_to_vdh, threads, vectors, 3, [(angles, 3, "angles")])


def vdh_to_xyz(vectors, angles, *, threads=None):
    """The reverse of ``xyz_to_vdh``."""
    return _call_rows(_dededudo.vdh_to_xyz, threads, vectors, 3, [(angles, 3, "angles")])


def gse_to_sr2(vectors, rot, *, threads=None):
    """GSE -> SR2 for the spin axes rot (GSE)."""
    return _call_rows(_dededudo.gse_to_sr2, threads, vectors, 3, [(rot, 3, "rot")])


def sr2_to_gse(vectors, rot, *, threads=None):
    """SR2 -> GSE for the spin axes rot (GSE)."""
    return _call_rows(_dededudo.sr2_to_gse, threads, vectors, 3, [(rot, 3, "rot")])


def sr_to_sr2(vectors, spifre, spipha, deltat, *, threads=None):
    """SR -> SR2 on the two components across the spin axis: vectors (N, 2) or (2,)."""
    return _call_rows(_dededudo.sr_to_sr2, threads, vectors, 2,
                      [(spifre, 1, "spifre"), (spipha, 1, "spipha"), (deltat, 1, "deltat")])


def sr2_to_sr(vectors, spifre, spipha, deltat, *, threads=None):
    """SR2 -> SR on the two components across the spin axis: vectors (N, 2) or (2,)."""
    return _call_rows(_dededudo.sr2_to_sr, threads, vectors, 2,
                      [(spifre, 1, "spifre"), (spipha, 1, "spipha"), (deltat, 1, "deltat")])


def sr2_to_mfa(vectors, b, rot, *, threads=None):
    """SR2 -> MFA for the fields b and the spin axes rot (GSE)."""
    return _call_rows(_dededudo.sr2_to_mfa, threads, vectors, 3, [(b, 3, "b"), (rot, 3, "rot")])


def gse_to_mfa(vectors, b, *, threads=None):
    """GSE -> MFA for the fields b (GSE)."""
    return _call_rows(_dededudo.gse_to_mfa, threads, vectors, 3, [(b, 3, "b")])


def gse_to_tpn(vectors, o, xs, *, threads=None):
    """GSE -> TPN at the boundary points o for the nose distances xs."""
    return _call_rows(_dededudo.gse_to_tpn, threads, vectors, 3, [(o, 3, "o"), (xs, 1, "xs")])


def gsm_to_tpn(vectors, o, xs, *, threads=None):
    """GSM -> TPN at the boundary points o for the nose distances xs."""
    return _call_rows(_dededudo.gsm_to_tpn, threads, vectors, 3, [(o, 3, "o"), (xs, 1, "xs")])


def tpn_param(o, xs, *, threads=None):
    """The TPN axes (cp_tpn_param) at the boundary points o for the nose distances xs:
    float32 (N, 3, 3) with rows T, P, N ((3, 3) for one point)."""
    return _call_rows(lambda o3, x, th: _dededudo.tpn_param(o3, x, th), threads, o, 3,
                      [(xs, 1, "xs")])
