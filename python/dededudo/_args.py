"""Argument checks shared by the subjects: thread counts, frame names, instants, float32 rows
and their broadcasting.  Every check is made before the binding is called."""
from __future__ import annotations

import os
import sys
import warnings

import numpy as np

from . import _dededudo

#: The geophysical frames, as ``transform`` names them.
FRAMES = ("gei", "geo", "mag", "sm", "gsm", "gse", "gseq")

# Unix seconds of the first accepted instant and of the first one after the accepted years.
_FIRST = -2177452800  # 1901-01-01T00:00:00
_END = 4102444800  # 2100-01-01T00:00:00
_SUNRISE_FIRST = -631065600  # 1950-01-02
_SUNRISE_END = 4102358400  # 2099-12-31
_CALENDAR_FIRST = -631152000  # 1950-01-01
_CALENDAR_END = 32535216000  # 3001-01-01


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


# ---- The dipole pole table ----------------------------------------------------------------------

class DipoleTableWarning(UserWarning):
    """An instant outside the years of the dipole pole table: the table's last pole is used."""


#: The first and last years of the dipole pole table (the library's).
DIPOLE_TABLE_YEARS = tuple(_dededudo.DIPOLE_TABLE_YEARS)
# The same as Unix seconds: an instant s is outside the table when s < first or s >= second.
_DIPOLE_SECONDS = tuple(_dededudo.dipole_table_seconds())
# Frames whose axes follow the dipole.
_DIPOLE_FRAMES = ("mag", "sm", "gsm")


def _caller_level():
    """The stacklevel of warnings.warn, called from this package, that names the caller's line."""
    here = os.path.dirname(os.path.abspath(__file__))
    frame, level = sys._getframe(1), 1
    while frame is not None and os.path.dirname(os.path.abspath(frame.f_code.co_filename)) == here:
        frame, level = frame.f_back, level + 1
    return level


def _warn_dipole(s):
    """DipoleTableWarning when an instant (whole Unix seconds) is outside the dipole pole table."""
    s = np.asarray(s, np.int64).ravel()
    outside = (s < _DIPOLE_SECONDS[0]) | (s >= _DIPOLE_SECONDS[1])
    if outside.any():
        i = int(np.flatnonzero(outside)[0])
        year = int(np.datetime64(int(s[i]), "s").astype("datetime64[Y]").astype(np.int64)) + 1970
        first, last = DIPOLE_TABLE_YEARS
        used = last if year >= last else first
        if first <= year <= last:
            # A year the table names, past its epochs (e.g. after 2025-01-01): say the epochs.
            day = np.datetime64(int(s[i]), "s").astype("datetime64[D]")
            ends = [np.datetime64(int(e), "s").astype("datetime64[D]") for e in _DIPOLE_SECONDS]
            text = (f"{day} (instant {i}) is outside the dipole pole table's epochs {ends[0]}..{ends[1]} "
                    f"(years {first}..{last})")
        else:
            text = f"year {year} (instant {i}) is outside the dipole pole table {first}..{last}"
        warnings.warn(f"{text}: the {used} pole is used", DipoleTableWarning, stacklevel=_caller_level())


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
