"""The calendar of dates (day of the year, day counts, weekday, week) and the names of months
and days."""
from __future__ import annotations

import dataclasses

import numpy as np

from . import _dededudo
from ._args import _CALENDAR_END, _CALENDAR_FIRST, _seconds, _threads

__all__ = ["calendar", "Calendar", "month_names", "day_names"]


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
