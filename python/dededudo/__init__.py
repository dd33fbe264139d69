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

__all__ = [
    "FRAMES", "transform", "time_params", "TimeParams", "sun_direction", "dipole_direction",
    "dipole_tilt", "sun_params",
    "geo_to_vdh", "vdh_to_geo", "geo_to_dm", "dm_to_geo", "xyz_to_vdh", "vdh_to_xyz",
    "gse_to_sr2", "sr2_to_gse", "sr_to_sr2", "sr2_to_sr", "sr2_to_mfa", "gse_to_mfa",
    "gse_to_tpn", "gsm_to_tpn", "tpn_param",
    "sunrise_sunset", "SunriseSunset", "seasons", "Seasons", "calendar", "Calendar",
    "month_names", "day_names", "mva", "Mva", "DipoleTableWarning", "MvaWarning", "DIPOLE_TABLE_YEARS",
]

from . import _dededudo  # noqa: F401  (the binding module, loaded once for every subject)
from ._args import DIPOLE_TABLE_YEARS, DipoleTableWarning
from .frames import FRAMES, transform
from .sun_dipole import TimeParams, dipole_direction, dipole_tilt, sun_direction, sun_params, time_params
from .local_frames import (dm_to_geo, geo_to_dm, geo_to_vdh, gse_to_mfa, gse_to_sr2, gse_to_tpn, gsm_to_tpn,
                           sr2_to_gse, sr2_to_mfa, sr2_to_sr, sr_to_sr2, tpn_param, vdh_to_geo, vdh_to_xyz,
                           xyz_to_vdh)
from .sun_times import Seasons, SunriseSunset, seasons, sunrise_sunset
from .dates import Calendar, calendar, day_names, month_names
from .variance import Mva, MvaWarning, mva
