"""Dededudo 3.3 on NumPy arrays: geophysical and local frames, sun, calendar, seasons, MVA.

The arithmetic is the C++ library's: every result is the bits of the library routine for that
element, computed in 32-bit floats.  The loops run in C++ on all cores (``threads=None``) with
the GIL released; ``threads=k`` uses k threads and never changes a result.

Times are NumPy ``datetime64`` values (any unit; strings and ``datetime.datetime`` objects are
converted by NumPy).  The time parameters take whole seconds: a finer part is dropped toward the
earlier second (floor, also before 1970: 1969-12-31T23:59:59.5 is taken as 23:59:59).  Instants
are UT, 1901-01-01T00:00:00 to 2099-12-31T23:59:59.  Angles given to or returned by the frame
functions are radians, except the Euler angles of ``xyz_to_vdh``/``vdh_to_xyz`` and the sun's
elevations and azimuths of ``sunrise_sunset``, which are degrees, as in the library.

Every check is made before any result is written: an instant outside the years above (also one
so far outside that it would wrap around in a conversion to seconds), NaT, a NaN or infinite
component, a latitude outside -pi/2..pi/2 or a longitude outside -2 pi..2 pi (radians: a value in
degrees by mistake), a wrong shape or an unknown frame raises ValueError naming the first bad
index or name; a wrong type raises TypeError.  Nothing is printed.

The dipole pole table ends in 2025 (``DIPOLE_TABLE_YEARS``): for an instant from 2025 on the 2025
pole is used, and every call that uses the dipole (the MAG, SM and GSM frames, the dipole
direction and tilt, the dipole meridian frame, ``time_params``) gives a ``DipoleTableWarning``
naming the year.
"""
from __future__ import annotations

import dataclasses
import os
import sys
import types
import warnings

import numpy as np

from . import _dededudo

__all__ = [
    "FRAMES", "transform", "time_params", "TimeParams", "sun_direction", "dipole_direction",
    "dipole_tilt", "sun_params",
    "geo_to_vdh", "vdh_to_geo", "geo_to_dm", "dm_to_geo", "xyz_to_vdh", "vdh_to_xyz",
    "gse_to_sr2", "sr2_to_gse", "sr_to_sr2", "sr2_to_sr", "sr2_to_mfa", "gse_to_mfa",
    "gse_to_tpn", "gsm_to_tpn", "tpn_param",
    "sunrise_sunset", "SunriseSunset", "seasons", "Seasons", "calendar", "Calendar",
    "month_names", "day_names", "mva", "Mva", "DipoleTableWarning", "MvaWarning", "DIPOLE_TABLE_YEARS",
]


class DipoleTableWarning(UserWarning):
    """An instant outside the years of the dipole pole table: the table's last pole is used."""


class MvaWarning(UserWarning):
    """Samples that give no minimum variance directions (fewer than three, or no variance)."""


#: The first and last years of the dipole pole table (the library's).
DIPOLE_TABLE_YEARS = tuple(_dededudo.DIPOLE_TABLE_YEARS)

# Frames whose axes follow the dipole.
_DIPOLE_FRAMES = ("mag", "sm", "gsm")

#: The geophysical frames, as ``transform`` names them.
FRAMES = ("gei", "geo", "mag", "sm", "gsm", "gse", "gseq")

# Unix seconds of the first accepted instant and of the first one after the accepted years.
_FIRST = -2177452800  # 1901-01-01T00:00:00
_END = 4102444800  # 2100-01-01T00:00:00
_SUNRISE_FIRST = -631065600  # 1950-01-02
_SUNRISE_END = 4102358400  # 2099-12-31
_CALENDAR_FIRST = -631152000  # 1950-01-01
_CALENDAR_END = 32535216000  # 3001-01-01


# ---- Arguments ---------------------------------------------------------------------------------

def _threads(threads):
    if threads is None:
        return 0
    if isinstance(threads, (bool, np.bool_)) or not isinstance(threads, (int, np.integer)):
        raise TypeError(f"threads must be None or a whole number from 0 to 256, not {type(threads).__name__}")
    if not 0 <= threads <= 256:
        raise ValueError("threads must be None or a whole number from 0 to 256")
    return int(threads)


def _frame(name, what):
    if not isinstance(name, str) or name.lower() not in FRAMES:
        raise ValueError(f"unknown {what} frame {name!r} (one of {', '.join(FRAMES)})")
    return name.lower()


def _datetimes(times, name):
    t = np.asarray(times)
    if t.dtype.kind in "USO":
        try:
            t = t.astype("datetime64")
        except (ValueError, TypeError) as e:
            raise TypeError(f"{name}: expected datetime64 values ({e})") from None
    if t.dtype.kind != "M":
        raise TypeError(f"{name}: expected datetime64 values, got dtype {t.dtype}")
    return t


def _seconds(times, name, first=_FIRST, end=_END, what="1901-01-01T00:00:00 .. 2099-12-31T23:59:59"):
    """Whole Unix seconds (int64, flattened) of datetime64 values, and their shape.

    NumPy's cast to a coarser unit floors (toward the earlier second, before 1970 too)."""
    t = _datetimes(times, name)
    unit = np.datetime_data(t.dtype)[0]
    if unit in ("m", "h", "D", "W", "M", "Y", "generic"):
        # A unit coarser than seconds: values far outside the years would wrap around in the cast
        # to seconds and read as another date, so they are compared in their own unit first.
        lo = np.datetime64(first, "s").astype(t.dtype)
        hi = np.datetime64(end, "s").astype(t.dtype)
        flat = t.ravel()
        far = ~np.isnat(flat) & ((flat < lo) | (flat > hi))
        if far.any():
            i = int(np.flatnonzero(far)[0])
            label = f"{name}[{i}]" if t.ndim else name
            raise ValueError(f"{label} = {flat[i]} is outside {what}")
    s = np.ascontiguousarray(t.astype("datetime64[s]").view(np.int64).ravel())
    nat = np.isnat(t).ravel()
    bad = nat | (s < first) | (s >= end)
    if bad.any():
        i = int(np.flatnonzero(bad)[0])
        label = f"{name}[{i}]" if t.ndim else name
        if nat[i]:
            raise ValueError(f"{label} is NaT")
        raise ValueError(f"{label} = {t.ravel()[i]} is outside {what}")
    return s, t.shape


def _caller_level():
    """The stacklevel of warnings.warn, called from this package, that names the caller's line."""
    here = os.path.dirname(os.path.abspath(__file__))
    frame, level = sys._getframe(1), 1
    while frame is not None and os.path.dirname(os.path.abspath(frame.f_code.co_filename)) == here:
        frame, level = frame.f_back, level + 1
    return level


_DIPOLE_SECONDS = tuple(_dededudo.dipole_table_seconds())


def _warn_dipole(s):
    """DipoleTableWarning when an instant (whole Unix seconds) is outside the dipole pole table."""
    s = np.asarray(s, np.int64).ravel()
    outside = (s < _DIPOLE_SECONDS[0]) | (s >= _DIPOLE_SECONDS[1])
    if outside.any():
        i = int(np.flatnonzero(outside)[0])
        year = int(np.datetime64(int(s[i]), "s").astype("datetime64[Y]").astype(np.int64)) + 1970
        first, last = DIPOLE_TABLE_YEARS
        used = last if year >= last else first
        warnings.warn(f"year {year} (instant {i}) is outside the dipole pole table {first}..{last}: "
                      f"the {used} pole is used", DipoleTableWarning, stacklevel=_caller_level())


def _f32(a, name):
    try:
        with np.errstate(over="ignore"):  # beyond float32: infinite, then refused as not finite
            return np.asarray(a, dtype=np.float32)
    except (ValueError, TypeError) as e:
        raise TypeError(f"{name}: expected real numbers ({e})") from None


def _rows(a, cols, name):
    """An argument of one row per element: shape (N, cols) or (cols,) (N, or a scalar, for
    cols = 1).  Returns the float32 array and its row count (None for a single row)."""
    a = _f32(a, name)
    if cols == 1:
        if a.ndim == 0:
            return a, None
        if a.ndim == 1:
            return a, a.shape[0]
        raise ValueError(f"{name}: expected a number or shape (N,), got {a.shape}")
    if a.ndim == 1 and a.shape[0] == cols:
        return a, None
    if a.ndim == 2 and a.shape[1] == cols:
        return a, a.shape[0]
    raise ValueError(f"{name}: expected shape (N, {cols}) or ({cols},), got {a.shape}")


def _count(counts):
    """The common row count of the (name, count) pairs, None when all are single rows."""
    n = None
    first = None
    for name, c in counts:
        if c is None:
            continue
        if n is None:
            n, first = c, name
        elif c != n:
            raise ValueError(f"{name}: {c} rows where {first} has {n}")
    return n


def _spread(a, cols, n):
    """A single row repeated to n rows (or kept), as a contiguous array of n x cols."""
    shape = (n,) if cols == 1 else (n, cols)
    return np.ascontiguousarray(np.broadcast_to(a, shape))


def _times_rows(times, name):
    s, shape = _seconds(times, name)
    if len(shape) > 1:
        raise ValueError(f"{name}: expected one instant or shape (N,), got {shape}")
    return s, (None if len(shape) == 0 else s.shape[0])


def _call_rows(fn, threads, vectors, vcols, extras, times=None):
    """Checks and broadcasts the vectors (cols vcols) and the extra per-row inputs
    [(value, cols, name)], calls fn(v, *extras, [seconds], threads) and shapes the result."""
    v, nv = _rows(vectors, vcols, "vectors")
    args = [(_rows(a, c, nm), c, nm) for a, c, nm in extras]
    counts = [("vectors", nv)] + [(nm, r[1]) for r, _, nm in args]
    if times is not None:
        s, nt = _times_rows(times, "times")
        counts.append(("times", nt))
    n = _count(counts)
    single = n is None
    m = 1 if single else n
    call = [_spread(v, vcols, m)] + [_spread(r[0], c, m) for r, c, _ in args]
    if times is not None:
        call.append(s)  # one instant or one per row: the library takes both
    out = fn(*call, _threads(threads))
    return out[0] if single else out


# ---- Geophysical frames ------------------------------------------------------------------------

def transform(vectors, times, src, dst, *, threads=None):
    """Vectors turned from frame ``src`` into frame ``dst`` at the given instants.

    vectors: (N, 3) or (3,) in any unit (every transformation is a rotation about the Earth's
    centre).  times: one datetime64 instant for all rows, or N of them (a single vector with N
    instants gives N rows).  src, dst: among FRAMES (any letter case).

    Returns float32 (N, 3), or (3,) for a single vector at one instant.  For the 34 ordered
    pairs with a library routine (t_<src>_to_<dst>), each row is bit for bit that routine after
    cp_time_param at the row's instant (whole seconds, floored).  The same frame gives the input
    back (as float32).  The eight other pairs take two routines in turn through GSM:
    GSE/GSEQ -> SM/MAG is t_gse_to_gsm (t_gseq_to_gsm) then t_gsm_to_sm (t_gsm_to_mag), and
    SM/MAG -> GSE/GSEQ is t_sm_to_gsm (t_mag_to_gsm) then t_gsm_to_gse (t_gsm_to_gseq).
    """
    src = _frame(src, "source")
    dst = _frame(dst, "target")
    dipole = src != dst and (src in _DIPOLE_FRAMES or dst in _DIPOLE_FRAMES)

    def call(v, s, th):
        if dipole:
            _warn_dipole(s)
        return _dededudo.transform(v, s, src, dst, th)
    return _call_rows(call, threads, vectors, 3, [], times)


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


# ---- Local and spacecraft frames ---------------------------------------------------------------
# Every extra input is one value per row, or a single value for all rows.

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


# ---- Sunrise and sunset, seasons ---------------------------------------------------------------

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


# ---- Calendar and names ------------------------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class Calendar:
    """int32 arrays: day of the year (1 = 1 January), days since 1 January 1950 and since
    1 January 2000 (negative before), day of the week (1 = Monday), week number."""
    day_of_year: np.ndarray
    days_since_1950: np.ndarray
    days_since_2000: np.ndarray
    day_of_week: np.ndarray
    week: np.ndarray


def calendar(dates, *, threads=None):
    """The calendar of the dates (datetime64, time of day ignored, years 1950 to 3000)."""
    s, shape = _seconds(dates, "dates", _CALENDAR_FIRST, _CALENDAR_END, "1950 .. 3000")
    d = _dededudo.calendar(s, _threads(threads))
    return Calendar(**{k: v.reshape(shape) for k, v in d.items()})


def _language(language):
    if language not in ("en", "fr"):
        raise ValueError(f"unknown language {language!r} (en, fr)")
    return language == "fr"


def _names(fn, values, name, language):
    v = np.asarray(values)
    if v.dtype.kind not in "iu":
        raise TypeError(f"{name}: expected integers, got dtype {v.dtype}")
    if v.size and (v.min() < -2**31 or v.max() >= 2**31):
        raise ValueError(f"{name}: values outside the 32-bit range")
    out = fn(np.ascontiguousarray(v.ravel(), dtype=np.int32), _language(language))
    return np.array(out, dtype=str).reshape(v.shape)


def month_names(months, language="en"):
    """Names of the months 1..12, English ("en") or French ("fr"), as an array of str."""
    return _names(_dededudo.month_names, months, "months", language)


def day_names(days, language="en"):
    """Names of the days of the week (1 = Monday; other values folded as the library does)."""
    return _names(_dededudo.day_names, days, "days", language)


# ---- Minimum variance analysis -----------------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class Mva:
    """eigenvalues (3,) decreasing; eigenvectors (3, 3) with V1, V2, V3 in the columns
    (right-handed, V3 with a non-negative z); covariance (3, 3) in its diagonal form; report:
    the library's report text; warnings: its diagnostic lines; rotated: the samples along V1,
    V2, V3 (N, 3) when asked, else None."""
    eigenvalues: np.ndarray
    eigenvectors: np.ndarray
    covariance: np.ndarray
    report: str
    warnings: list
    rotated: np.ndarray | None


# Samples whose largest component lies outside this range are scaled by a power of two before the
# eigen solution: its convergence tests compare against fixed small numbers, and covariances near
# 1e20 or 1e-32 never pass them.
_MVA_SAFE = (2.0 ** -10, 2.0 ** 20)


def mva(vectors, *, rotate=False):
    """Minimum variance analysis of the samples ``vectors`` (N, 3), N >= 1.

    Samples whose largest magnitude is below 2**-10 or above 2**20 are first multiplied by a power
    of two that brings it near 1 (exact in 32-bit floats), the library's routine runs on them, and
    eigenvalues, covariance and rotated samples are scaled back (the eigenvectors do not change);
    ``report`` is then the routine's text for the scaled samples and ``warnings`` says so.  Values
    within that range go to the routine as they are, bit for bit the classic routine.  Fewer than
    three samples, or samples without variance (all equal, all zero), give an ``MvaWarning``: no
    direction is defined and the eigenvectors returned are arbitrary."""
    v = _f32(vectors, "vectors")
    if v.ndim != 2 or v.shape[1] != 3:
        raise ValueError(f"vectors: expected shape (N, 3), got {v.shape}")
    v = np.ascontiguousarray(v)
    big = float(np.abs(v).max()) if v.size and np.isfinite(v).all() else 0.0
    k = 0
    if big > 0.0 and not _MVA_SAFE[0] <= big <= _MVA_SAFE[1]:
        k = -int(np.frexp(big)[1])                  # big * 2**k in [0.5, 1)
        v = np.ldexp(v, k).astype(np.float32)
    d = _dededudo.mva(v, bool(rotate))
    if k:
        for key in ("eigenvalues", "covariance"):
            d[key] = np.ldexp(d[key].astype(np.float64), -2 * k).astype(np.float32)
        if d["rotated"] is not None:
            d["rotated"] = np.ldexp(d["rotated"].astype(np.float64), -k).astype(np.float32)
        d["warnings"] = list(d["warnings"]) + [
            f"the samples were multiplied by 2**{k} before the eigen solution (largest magnitude {big:g}); "
            "the report is of the scaled samples"]
    n = v.shape[0]
    if n < 3:
        warnings.warn(f"mva of {n} sample(s): at least 3 are needed for minimum variance directions; "
                      "the eigenvectors are arbitrary", MvaWarning, stacklevel=2)
    elif not (np.asarray(d["eigenvalues"]) > 0).any():
        warnings.warn(f"mva of {n} samples without variance (all equal{' and zero' if big == 0 else ''}): "
                      "the eigenvectors are arbitrary", MvaWarning, stacklevel=2)
    return Mva(**d)
