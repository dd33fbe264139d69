"""The package's vocabularies, said once: the names the core and every layer above it share.

    STOP_REASONS, STOP_CODES        why a half-line ended: names by code, codes by name
    TOPOLOGY_CODES, TOPOLOGY_NAMES  what a line is: codes by name, names by code
    FRAMES, DEFAULT_FRAME           the frames a grid's coordinates may be given in
    METHODS, ACCURATE_METHODS       the tracers (lookup and integrator) of a trace
    DIRECTIONS                      which half-lines a trace makes
    BACKGROUNDS                     the background dipoles a grid may keep apart by name
    EARTH_RADIUS_KM                 the Earth radius of the conversions to RE
    frame_of(grid, frame), instant_seconds(value), instant(value), time_text(seconds)

Every table is the compiled core's; this module only gives them their Python shapes.  Nothing
here imports another module of the package: every layer may import it.
"""
import numpy as np

from . import _fieldlines

STOP_REASONS = tuple(_fieldlines.STOP_REASONS)
STOP_CODES = {name: code for code, name in enumerate(STOP_REASONS)}

TOPOLOGY_CODES = dict(_fieldlines.TOPOLOGY_CODES)
TOPOLOGY_NAMES = {code: name for name, code in TOPOLOGY_CODES.items()}

EARTH_RADIUS_KM = _fieldlines.EARTH_RADIUS_KM

FRAMES = ("gsm", "sm", "gse", "geo")
DEFAULT_FRAME = "gsm"

METHODS = ("cubic", "linear", "classic")
ACCURATE_METHODS = ("cubic", "linear")
DIRECTIONS = ("both", "along", "against")
BACKGROUNDS = ("fit", "library")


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
    """An instant (ISO text, numpy.datetime64, datetime) as whole Unix seconds; without one, the
    grid's own instant (grid may be None); None when neither is given.  ValueError when the value
    is not an instant."""
    if value is None:
        value = getattr(grid, "time", None)
    if value is None:
        return None
    try:
        t = np.datetime64(value, "s")
    except (ValueError, TypeError):
        raise ValueError(f"time {value!r}: expected an ISO instant such as 2005-03-05T20:36") from None
    if np.isnat(t):
        raise ValueError("time is not a valid instant (NaT)")
    return int(t.astype(np.int64))


def instant(value):
    """An instant (ISO text, datetime64, datetime) as numpy.datetime64 in seconds; ValueError
    when it is not one."""
    return np.datetime64(instant_seconds(value), "s")


def time_text(seconds):
    """Whole Unix seconds as ISO text (None stays None)."""
    return None if seconds is None else str(np.datetime64(seconds, "s"))
