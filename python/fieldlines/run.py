"""A simulation's run: its snapshots ordered by their instants, loaded when needed.

    run(source, start=None, keep=3, **load_options) -> Run
    Run: len(run), run.paths, run.times (datetime64[ms]), run.sources (where each instant came from),
         run[i] / run.grid(i) -> Grid (loaded through fieldlines.load, at most `keep` held),
         run.nearest(times) -> (snapshot index, gap in seconds) per time, run.name

source: a folder (every file in it the readers know, the siblings of a block grid's .out left
aside), a glob pattern, one path or a list of paths.  Each snapshot's instant comes, in this order,
from the file itself (NetCDF and HDF5 attributes and the .npz record are read without the field;
other formats are loaded once to learn it: their grid then stays among the kept ones), from a
sibling NAME.info (#STARTTIME: year, month, day, hour, minute, second lines, plus #TIMESIMULATION
seconds when given; or #TIMESIMULATION alone with `start`), else from the file name: `_eYYYYMMDD-
HHMMSS` (an instant) or `_tSSSSSSSS` (seconds after `start`).  Two snapshots with one instant, and
files without one, are refused in one ValueError naming them.
"""
import collections
import glob
import os
import re
import threading

import numpy as np

from . import _fieldlines
from .readers import detect, load
from .readers._common import instant as _file_instant_text
from ._modules import callable_module

__all__ = ["Run", "run"]

# Extensions of a block grid's siblings (read with their .out) and of files that are never grids.
_SIBLINGS = {".info", ".tree", ".h", ".log", ".txt", ".csv", ".md", ".png", ".json"}
_E_NAME = re.compile(r"_e(\d{8})-(\d{6})(?:[-_.](\d{3}))?")
_T_NAME = re.compile(r"_t(\d{8})(?!\d)")


def _start(start):
    if start is None:
        return None
    try:
        if _fieldlines.instant_seconds(start, missing_ok=True) is None:
            raise ValueError("start is not a valid instant (NaT)")
        # within years 1..9999 the conversion to milliseconds is exact
        return np.datetime64(start.strip().rstrip("Zz") if isinstance(start, str) else start, "ms")
    except ValueError as e:
        if "NaT" in str(e) or "outside the instants" in str(e):
            raise ValueError(f"start {start!r}: {e}") from None
        raise ValueError(f"start {start!r}: expected an ISO instant such as 2015-03-17T04:00") from None
    except TypeError:
        raise ValueError(f"start {start!r}: expected an ISO instant such as 2015-03-17T04:00") from None


def _paths(source):
    """The snapshot files of a folder, glob, path or list of paths (sorted by name)."""
    if isinstance(source, (str, os.PathLike)):
        s = os.fspath(source)
        if os.path.isdir(s):
            names = sorted(os.listdir(s))
            out = [os.path.join(s, n) for n in names
                   if not n.startswith(".") and os.path.isfile(os.path.join(s, n))
                   and os.path.splitext(n)[1].lower() not in _SIBLINGS]
            if not out:
                raise ValueError(f"{s}: the folder holds no snapshot files")
            return out
        if any(c in s for c in "*?["):
            out = sorted(p for p in glob.glob(s) if os.path.isfile(p)
                         and os.path.splitext(p)[1].lower() not in _SIBLINGS)
            if not out:
                raise ValueError(f"{s}: no file matches the pattern")
            return out
        if not os.path.exists(s):
            raise OSError(f"{s}: no such file or folder")
        return [s]
    out = [os.fspath(p) for p in source]
    if not out:
        raise ValueError("a run needs at least one snapshot file")
    for p in out:
        if not os.path.isfile(p):
            raise OSError(f"{p}: no such file")
    return out


def _peek_instant(path):
    """The instant a file states without reading its field: (datetime64 or None, known), where
    known is False when the format keeps it among the data (the file must be loaded to learn it)."""
    fmt = detect(path)
    if fmt == "npz":
        with np.load(path, allow_pickle=False) as z:
            if "time" not in z.files:
                return None, True
            t = z["time"]
            return _file_instant_text(path, t), True
    if fmt in ("hdf5", "netcdf"):
        from .readers.hdf import _H5, _NC
        src = (_H5 if fmt == "hdf5" else _NC)(path)
        try:
            return _file_instant_text(path, src.attr(None, "time")), True
        finally:
            src.close()
    if fmt == "grid":
        return None, True  # the program's grid file holds no instant
    return None, False


def _info_instant(path, start):
    """The instant of a sibling NAME.info (None when there is none or it says none)."""
    info = os.path.splitext(path)[0] + ".info"
    if not os.path.isfile(info):
        return None
    blocks = {}
    name = None
    with open(info, "r", errors="replace") as f:
        for line in f:
            s = line.strip()
            if s.startswith("#"):
                name = s.split()[0].upper()
                blocks[name] = []
            elif name is not None and s:
                blocks[name].append(s.split()[0])
    sim = blocks.get("#TIMESIMULATION")
    try:
        seconds = float(sim[0]) if sim else None
        if "#STARTTIME" in blocks:
            v = [int(float(x)) for x in blocks["#STARTTIME"][:6]]
            if len(v) < 6:
                raise ValueError
            t0 = np.datetime64(f"{v[0]:04d}-{v[1]:02d}-{v[2]:02d}T{v[3]:02d}:{v[4]:02d}:{v[5]:02d}", "ms")
        else:
            t0 = start
    except (ValueError, IndexError):
        raise ValueError(f"{info}: #STARTTIME or #TIMESIMULATION is not readable") from None
    if t0 is None or (seconds is None and "#STARTTIME" not in blocks):
        return None
    return t0 + np.timedelta64(int(round((seconds or 0.0) * 1000.0)), "ms")


def _name_instant(path, start):
    """(instant, source) from the file name's _eYYYYMMDD-HHMMSS or _tSSSSSSSS (with start)."""
    base = os.path.basename(path)
    m = _E_NAME.search(base)
    if m:
        d, h, ms = m.group(1), m.group(2), m.group(3) or "000"
        try:
            t = np.datetime64(f"{d[:4]}-{d[4:6]}-{d[6:]}T{h[:2]}:{h[2:4]}:{h[4:]}.{ms}", "ms")
        except ValueError:
            t = None
        if t is not None and not np.isnat(t):
            return t, "name"
    m = _T_NAME.search(base)
    if m and start is not None:
        return start + np.timedelta64(int(m.group(1)) * 1000, "ms"), "name+start"
    return None, None


class Run:
    """The snapshots of one run, sorted by instant (see the module's text)."""

    def __init__(self, paths, times, sources, keep=3, load_options=None, name=None, loaded=None):
        order = np.argsort(np.asarray(times, dtype="datetime64[ms]"), kind="stable")
        self.paths = [paths[i] for i in order]
        self.times = np.asarray(times, dtype="datetime64[ms]")[order]
        self.sources = [sources[i] for i in order]
        if int(keep) < 1:
            raise ValueError(f"keep must be at least 1, got {keep}")
        self.keep = int(keep)
        self.load_options = dict(load_options or {})
        self.name = name or _run_name(self.paths)
        self._cache = collections.OrderedDict()
        self._lock = threading.Lock()
        self.loads = 0
        for p, g in (loaded or {}).items():
            self._put(p, g)

    def __len__(self):
        return len(self.paths)

    def __repr__(self):
        if not self.paths:
            return "<fieldlines.Run empty>"
        return (f"<fieldlines.Run {self.name}: {len(self)} snapshots {self.times[0]} .. {self.times[-1]}>")

    def _put(self, path, grid):
        self._cache[path] = grid
        self._cache.move_to_end(path)
        while len(self._cache) > self.keep:
            self._cache.popitem(last=False)

    def grid(self, i):
        """The grid of snapshot i (loaded on first use; the `keep` most recently used stay)."""
        path = self.paths[int(i)]
        with self._lock:
            g = self._cache.get(path)
            if g is not None:
                self._cache.move_to_end(path)
                return g
        g = _load_snapshot(path, self.times[int(i)], self.load_options)
        with self._lock:
            self.loads += 1
            self._put(path, g)
        return g

    __getitem__ = grid

    @property
    def held(self):
        """The paths of the grids held in memory, least recently used first."""
        return list(self._cache)

    def nearest(self, times):
        """(index, gap seconds) of the snapshot nearest each time.  At the midpoint between two
        snapshots the later one is taken (a snapshot stands for the half-open interval from the
        midpoint before it, included, to the midpoint after it, excluded)."""
        t = np.asarray(times, dtype="datetime64[ms]").astype(np.int64)
        s = self.times.astype(np.int64)
        # Twice the midpoints, so that they stay whole milliseconds; at a midpoint the later one.
        idx = np.searchsorted(s[:-1] + s[1:], 2 * t, side="right")
        gap = np.abs(t - s[idx]) / 1000.0
        return idx.astype(np.int64), gap


def _run_name(paths):
    if not paths:
        return "run"
    folder = os.path.basename(os.path.dirname(os.path.abspath(paths[0])))
    if len(paths) == 1:
        return os.path.splitext(os.path.basename(paths[0]))[0]
    stems = [os.path.splitext(os.path.basename(p))[0] for p in paths]
    common = os.path.commonprefix(stems)
    # Cut the common part at its last separator, so that a name does not end inside a number.
    cut = max(common.rfind(c) for c in "_-.")
    common = common[:cut] if cut > 0 else common
    return common or folder or "run"


def _load_snapshot(path, time, options):
    options = dict(options)
    background = options.pop("background", None)
    g = load(path, **options)
    if time is not None and getattr(g, "time", None) is None and hasattr(g, "time"):
        try:
            g.time = np.datetime64(time, "s")
        except (AttributeError, TypeError):
            pass
    if background is not None:
        if isinstance(background, str):
            g.set_background(background)
        else:
            g.set_background(moment=tuple(background))
    return g


def run(source, start=None, keep=3, **load_options):
    """The snapshots of one run (a folder, a glob pattern, a path or a list of paths), each with its
    instant, sorted by time (see the module's text).  start: the instant of simulation time 0
    (for _tSSSSSSSS names and .info files that give only the simulation time).  keep: grids held in
    memory at most.  load_options go to fieldlines.load for every snapshot."""
    t0 = _start(start)
    paths = _paths(source)
    name = None
    if isinstance(source, (str, os.PathLike)) and os.path.isdir(os.fspath(source)):
        name = os.path.basename(os.path.normpath(os.path.abspath(os.fspath(source))))
    times, sources, missing, loaded = [], [], [], {}
    for p in paths:
        t, known = _peek_instant(p)
        src = "file"
        if t is None and not known:
            g = _load_snapshot(p, None, load_options)
            t = _file_instant_text(p, g.time) if getattr(g, "time", None) is not None else None
            if len(loaded) < int(keep):
                loaded[p] = g
        if t is None:
            t, src = _info_instant(p, t0), "info"
        if t is None:
            t, src = _name_instant(p, t0)
        if t is None:
            missing.append(p)
        times.append(t)
        sources.append(src)
    if missing:
        hint = "" if t0 is not None else "; _tSSSSSSSS names need start="
        raise ValueError("no instant (in the file, a sibling .info or the name's _eYYYYMMDD-HHMMSS or "
                         f"_tSSSSSSSS{hint}) for: " + ", ".join(missing))
    by_time = collections.defaultdict(list)
    for p, t in zip(paths, times):
        by_time[int(np.asarray(t, dtype="datetime64[ms]").astype(np.int64))].append(p)
    dup = [v for v in by_time.values() if len(v) > 1]
    if dup:
        raise ValueError("snapshots with one instant: " + "; ".join(
            " and ".join(v) + f" at {np.datetime64(k, 'ms')}" for k, v in by_time.items() if len(v) > 1))
    return Run(paths, times, sources, keep=keep, load_options=load_options, name=name, loaded=loaded)


# fieldlines.run(...) is this module's run(...).
callable_module(__name__, run)
