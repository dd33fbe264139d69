"""Progress of long work on standard error: the one helper of the commands and of the long calls.

    bar(total, desc, unit="step", show=None) -> a tqdm bar (a context manager: `with bar(...) as b`)

show: True shows the bar, False never, None when standard error is a terminal (the commands'
default; --quiet gives False).  A shown bar appears only when the work lasts longer than
delay() seconds (2, or the environment's FIELDLINES_PROGRESS_DELAY), so short work prints
nothing; it is drawn on standard error and removed at the end.
"""
import os
import sys

# Seconds of work before a bar appears, unless the environment says otherwise.
DELAY = 2.0


def delay():
    """Seconds of work before a bar appears: FIELDLINES_PROGRESS_DELAY when it is a number of
    seconds (0 or more), else DELAY."""
    try:
        value = float(os.environ.get("FIELDLINES_PROGRESS_DELAY", DELAY))
    except ValueError:
        return DELAY
    return value if value >= 0 else DELAY


def showing(show):
    """Whether a bar is shown for `show` (True, False, or None: standard error is a terminal)."""
    if show is None:
        try:
            return sys.stderr.isatty()
        except (AttributeError, ValueError):
            return False
    return bool(show)


def bar(total, desc, unit="step", show=None):
    """A progress bar of `total` units of work (see the module's text)."""
    from tqdm import tqdm
    return tqdm(total=total, desc=desc, unit=unit, disable=not showing(show), file=sys.stderr,
                delay=delay(), dynamic_ncols=True, leave=False)
