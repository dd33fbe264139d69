"""The time parameters of an instant: sidereal time, the sun's position, the dipole axis."""
from __future__ import annotations

import dataclasses
import types

import numpy as np

from . import _dededudo
from ._args import FRAMES, _frame, _seconds, _threads, _times_rows, _warn_dipole

__all__ = ["TimeParams", "time_params", "sun_direction", "dipole_direction", "dipole_tilt", "sun_params"]


@dataclasses.dataclass(frozen=True)
class TimeParams:
    """The quantities of one instant (radians; directions are float32 unit vectors (3,)).

    sun, dipole: the sun direction and the dipole axis (toward the northern geomagnetic pole)
    in every frame, keyed by frame name."""
    sidereal_time: float
    sun_longitude: float
    sun_right_ascension: float
    sun_declination: float
    obliquity: float
    dipole_tilt: float
    sun: types.MappingProxyType
    dipole: types.MappingProxyType
    ecliptic_gei: np.ndarray
    ecliptic_geo: np.ndarray
    sun_rotation_gei: np.ndarray
    sun_rotation_geo: np.ndarray


def _frozen(a):
    a.flags.writeable = False
    return a


def time_params(t):
    """The time parameters of one instant ``t`` (datetime64, whole seconds floored)."""
    s, shape = _seconds(t, "t")
    if s.size != 1:
        raise ValueError(f"t: expected one instant, got shape {shape}")
    _warn_dipole(s)
    d = _dededudo.time_params(s)
    for k in ("ecliptic_gei", "ecliptic_geo", "sun_rotation_gei", "sun_rotation_geo"):
        d[k] = _frozen(d[k])
    for k in ("sun", "dipole"):
        d[k] = types.MappingProxyType({f: _frozen(d[k][f]) for f in FRAMES})
    return TimeParams(**d)


def _per_time(fn, times, threads, dipole=False):
    s, nt = _times_rows(times, "times")
    if dipole:
        _warn_dipole(s)
    out = fn(s, _threads(threads))
    return out[0] if nt is None else out


def sun_direction(times, frame, *, threads=None):
    """The sun's unit vector in ``frame`` at each instant: float32 (N, 3) ((3,) for one instant).
    In GEI and GEO bit for bit g_gei_geo_sun_dir's; in the others the GEI one through
    ``transform``'s route."""
    f = _frame(frame, "target")
    return _per_time(lambda s, th: _dededudo.sun_direction(s, f, th), times, threads)


def dipole_direction(times, frame, *, threads=None):
    """The dipole axis (toward the northern geomagnetic pole) in ``frame`` at each instant:
    float32 (N, 3) ((3,) for one instant); in GEI and GEO bit for bit g_gei_geo_dipole_dir's."""
    f = _frame(frame, "target")
    return _per_time(lambda s, th: _dededudo.dipole_direction(s, f, th), times, threads, dipole=True)


def dipole_tilt(times, *, threads=None):
    """The dipole tilt angle (radians, positive toward the sun) at each instant: float32 (N,)."""
    return _per_time(_dededudo.dipole_tilt, times, threads, dipole=True)


def sun_params(times, *, threads=None):
    """Sidereal time, sun ecliptic longitude, right ascension, declination and obliquity
    (radians, g_gei_sun_param) at each instant, as a dict of float32 arrays (N,)."""
    out = _per_time(_dededudo.sun_params, times, threads)
    names = ("sidereal_time", "sun_longitude", "sun_right_ascension", "sun_declination", "obliquity")
    return {k: out[..., j] for j, k in enumerate(names)}
