"""Dededudo 3.3 on NumPy arrays: geophysical and local frames, sun, calendar, seasons, MVA.

The arithmetic is the C++ library's: every result is the bits of the library routine.
"""
from . import _dededudo  # noqa: F401
