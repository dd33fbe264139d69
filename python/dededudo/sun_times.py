"""Sunrise, sunset and meridian passage at places on dates; equinoxes and solstices of years."""
from __future__ import annotations

import dataclasses

import numpy as np

from . import _dededudo
from ._args import _SUNRISE_END, _SUNRISE_FIRST, _datetimes, _f32, _seconds, _threads

__all__ = ["sunrise_sunset", "SunriseSunset", "seasons", "Seasons"]


@dataclasses.dataclass(frozen=True)
class SunriseSunset:
    """Arrays of the broadcast shape of (dates, lat, lon).

    rise, set, meridian: datetime64[s] on the date asked (NaT where the library reports none:
    "no SR", "no SS", "night").  In polar day the library puts rise and set both at the last
    sample where the sun, above the horizon, went down.  An event the scan finds in the first
    30 s of the next day is reported by the library as 00:00:00..00:00:30 and appears here on
    the date asked.  day_length: timedelta64[s] (24 h in polar day, 0 when the sun neither rises
    nor sets nor culminates above the horizon).  Elevations and azimuths: degrees (azimuth from
    north toward east), NaN where the library gives 999.  meridian_passages: passages counted
    in the scan (more than 2: the classic routine writes a warning)."""
    rise: np.ndarray
    set: np.ndarray
    meridian: np.ndarray
    day_length: np.ndarray
    rise_elevation: np.ndarray
    rise_azimuth: np.ndarray
    set_elevation: np.ndarray
    set_azimuth: np.ndarray
    meridian_elevation: np.ndarray
    meridian_azimuth: np.ndarray
    polar_day: np.ndarray
    polar_night: np.ndarray
    meridian_passages: np.ndarray


def sunrise_sunset(dates, lat, lon, *, icor=2, threads=None):
    """Sunrise, sunset and meridian passage at the places lat, lon (radians) on the dates
    (datetime64, time of day ignored, 1950-01-02 to 2099-12-30), broadcast together.

    icor: correction of the sun's height (0 none, 1 +36.6', 2 +50' (the published
    convention, default), 3 +50' with refraction for the heights).  A latitude outside
    -pi/2..pi/2, a longitude outside -2 pi..2 pi (radians) or another icor raises ValueError."""
    if isinstance(icor, (bool, np.bool_)) or not isinstance(icor, (int, np.integer)):
        raise TypeError(f"icor must be 0, 1, 2 or 3, not {type(icor).__name__}")
    t = _datetimes(dates, "dates")
    lat = _f32(lat, "lat")
    lon = _f32(lon, "lon")
    try:
        t, lat, lon = np.broadcast_arrays(t, lat, lon)
    except ValueError:
        raise ValueError(f"dates, lat, lon: shapes {t.shape}, {lat.shape}, {lon.shape} do not broadcast") from None
    s, shape = _seconds(t, "dates", _SUNRISE_FIRST, _SUNRISE_END, "1950-01-02 .. 2099-12-30")
    d = _dededudo.sunrise_sunset(s, np.ascontiguousarray(lat.ravel()),
                                 np.ascontiguousarray(lon.ravel()), int(icor), _threads(threads))
    for k in ("rise", "set", "meridian"):
        d[k] = d[k].view("datetime64[s]")
    d["day_length"] = d["day_length"].view("timedelta64[s]")
    return SunriseSunset(**{k: v.reshape(shape) for k, v in d.items()})


@dataclasses.dataclass(frozen=True)
class Seasons:
    """Equinoxes and solstices (datetime64[s], on the library's 10-minute grid; NaT where no
    sample of the month passes the event)."""
    march_equinox: np.ndarray
    june_solstice: np.ndarray
    september_equinox: np.ndarray
    december_solstice: np.ndarray


def seasons(years, *, threads=None):
    """The equinoxes and solstices of the years (integers, 1901 to 2099)."""
    y = np.asarray(years)
    if y.dtype.kind not in "iu":
        raise TypeError(f"years: expected integers, got dtype {y.dtype}")
    flat = y.ravel()
    bad = (flat < 1901) | (flat > 2099)
    if bad.any():
        i = int(np.flatnonzero(bad)[0])
        raise ValueError(f"years[{i}] = {flat[i]} is outside 1901 .. 2099")
    d = _dededudo.seasons(np.ascontiguousarray(flat, dtype=np.int32), _threads(threads))
    return Seasons(**{k: v.view("datetime64[s]").reshape(y.shape) for k, v in d.items()})
