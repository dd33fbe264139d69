"""The package's vocabularies, said once: the names the core and every layer above it share.

    STOP_REASONS, STOP_CODES        why a half-line ended: names by code, codes by name
    TOPOLOGY_CODES, TOPOLOGY_NAMES  what a line is: codes by name, names by code
    SEED_STATUS                     what became of each seed given to a trace, by code
    FIELD_STATUS                    what a field lookup found at a point, by code
    FRAMES, DEFAULT_FRAME           the frames a grid's coordinates may be given in
    METHODS                         the tracers (lookup and integrator) of a trace
    DIRECTIONS                      which half-lines a trace makes
    BACKGROUND_KINDS, BACKGROUNDS   the background fields a grid may keep apart; those asked by name
    SAMPLE_MODELS                   the analytic sample fields
    EARTH_RADIUS_KM                 the Earth radius of the conversions to RE
    frame_of(grid, frame), instant_seconds(value, grid=None), instant(value), time_text(seconds)

Every table is the compiled core's, and instants are read by the core's one reading; this module
only gives them their Python shapes.  It imports no other module of the package: every layer may
import it.
"""
import numpy as np

from . import _fieldlines

STOP_REASONS = tuple(_fieldlines.STOP_REASONS)
STOP_CODES = dict(_fieldlines.STOP_CODES)

TOPOLOGY_CODES = dict(_fieldlines.TOPOLOGY_CODES)
TOPOLOGY_NAMES = {code: name for name, code in TOPOLOGY_CODES.items()}

SEED_STATUS = tuple(_fieldlines.SEED_STATUS)
FIELD_STATUS = tuple(_fieldlines.FIELD_STATUS)
FRAMES = tuple(_fieldlines.FRAMES)
DEFAULT_FRAME = _fieldlines.DEFAULT_FRAME
METHODS = tuple(_fieldlines.METHODS)
DIRECTIONS = tuple(_fieldlines.DIRECTIONS)
BACKGROUND_KINDS = tuple(_fieldlines.BACKGROUND_KINDS)
# The backgrounds a user names (grid.set_background(name), --background NAME): every kind but
# "none" (asked as None) and "dipole" (asked by its moment).
BACKGROUNDS = tuple(k for k in BACKGROUND_KINDS if k not in ("none", "dipole"))
SAMPLE_MODELS = tuple(_fieldlines.SAMPLE_MODELS)
EARTH_RADIUS_KM = _fieldlines.EARTH_RADIUS_KM


def frame_of(grid, frame):
    """The frame named by `frame`, else the grid's own (grid may be None), else DEFAULT_FRAME, as
    one of FRAMES; ValueError for a name not among them."""
    if frame is None:
        frame = getattr(grid, "frame", None) or DEFAULT_FRAME
    frame = str(frame).lower()
    if frame not in FRAMES:
        raise ValueError(f"frame must be one of {', '.join(FRAMES)}, not {frame!r}")
    return frame


def instant_seconds(value, grid=None):
    """An instant (ISO text, numpy.datetime64, datetime) as whole Unix seconds (the core's
    reading); without one, the grid's own instant (grid may be None); None when neither is given.
    ValueError when the value is not an instant."""
    if value is None:
        value = getattr(grid, "time", None)
    return _fieldlines.instant_seconds(value)


# The instants the package holds, 0001-01-01T00:00:00 .. 9999-12-31T23:59:59, in whole seconds.
_FIRST_SECOND, _LAST_SECOND = -62135596800, 253402300799
# Units of datetime64 per second (fractions for the coarse ones), for the range check in the unit.
_PER_SECOND = {"W": (1, 604800), "D": (1, 86400), "h": (1, 3600), "m": (1, 60), "s": (1, 1), "ms": (10**3, 1),
               "us": (10**6, 1), "ns": (10**9, 1), "ps": (10**12, 1), "fs": (10**15, 1), "as": (10**18, 1)}


def instants_ms(values, what="times"):
    """A datetime64 array as datetime64[ms]; ValueError naming the first value outside the instants
    the package holds (years 1..9999), checked in the array's own unit before any conversion (which
    would wrap around).  NaT stays NaT."""
    a = np.asarray(values)
    unit, count = np.datetime_data(a.dtype)
    if unit == "generic":
        return a.astype("datetime64[ms]")
    if unit in ("Y", "M"):
        per = 12 * count if unit == "Y" else count
        lo, hi = -(-((1 - 1970) * 12) // per), ((9999 - 1970) * 12 + 11) // per
    else:
        num, den = _PER_SECOND[unit]
        # held: every value whose whole second (rounded down) is held
        lo, hi = -(-(_FIRST_SECOND * num) // (den * count)), -(-((_LAST_SECOND + 1) * num) // (den * count)) - 1
    i64 = np.iinfo(np.int64)
    raw = a.view(np.int64)
    bad = ~np.isnat(a) & ((raw < max(lo, i64.min)) | (raw > min(hi, i64.max)))
    if bad.any():
        i = np.unravel_index(int(np.flatnonzero(bad.reshape(-1))[0]), a.shape)
        raise ValueError(f"{what}: {a[i]!r} (at {tuple(int(k) for k in i)}) lies outside the instants that can be "
                         "held (0001-01-01T00:00:00 .. 9999-12-31T23:59:59)")
    return a.astype("datetime64[ms]")


def instant(value):
    """An instant (ISO text, datetime64, datetime) as numpy.datetime64 in seconds; ValueError
    when it is not one."""
    return np.datetime64(instant_seconds(value), "s")


def time_text(seconds):
    """Whole Unix seconds as ISO text (None stays None)."""
    return None if seconds is None else str(np.datetime64(seconds, "s"))
