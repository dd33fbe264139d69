"""Entry points for the tests only: the classic routines of the library, one call at a time, so
that a test can compare the array functions with them bit for bit.  Not part of the package's
interface.

classic_transform(x, y, z, year, month, day, hour, minute, second, src, dst) -> (x, y, z)
classic_sunrise(year, month, day, lat, lon, icor), classic_seasons(year): the classic routines'
outputs as tuples.
"""
from ._dededudo import _testing as _hooks

classic_transform = _hooks.classic_transform
classic_sunrise = _hooks.classic_sunrise
classic_seasons = _hooks.classic_seasons
