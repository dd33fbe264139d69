"""The batch's record of its work: out_dir/manifest.jsonl, one JSON line per grid as its result
arrives, and the result of a run (BatchResult).

A grid is "done" (traced cleanly), "done_with_warnings" (traced on what the grid reader could read,
its warnings recorded) or "failed" (with the error).  A later run skips only the grids done
cleanly whose grid file and output file are unchanged (still_done).
"""
import hashlib
import json
import os
import time
from dataclasses import dataclass, field

from .._files import file_sha256

MANIFEST = "manifest.jsonl"
LOCK = ".lock"
DONE = "done"
DONE_WITH_WARNINGS = "done_with_warnings"
FAILED = "failed"


def read_manifest(path):
    """The latest entry of each grid path in a manifest (a line cut by a crash is ignored)."""
    latest = {}
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                try:
                    entry = json.loads(line)
                except ValueError:
                    continue
                if isinstance(entry, dict) and "grid" in entry:
                    latest[entry["grid"]] = entry
    except FileNotFoundError:
        pass
    return latest


def seeds_digest(seeds):
    """The SHA-256 of a seed set (its shape and bytes), None for the program's sweep."""
    if seeds is None:
        return None
    return hashlib.sha256(repr(seeds.shape).encode() + seeds.tobytes()).hexdigest()


def still_done(entry, st, name, seeds_sha, out_dir, topology=None, lines=None):
    """Whether a grid's latest entry says it was done cleanly with the same grid file (size and
    time of change in `st`), the same output name, seeds, topology options and line options, and
    its output file still has the bytes recorded."""
    if not (entry and entry.get("status") == DONE and entry.get("size") == st.st_size
            and entry.get("mtime_ns") == st.st_mtime_ns and entry.get("output") == name
            and entry.get("seeds_sha256") == seeds_sha
            and entry.get("topology_options") == topology and entry.get("line_options") == lines):
        return False
    out = os.path.join(out_dir, name)
    try:
        return file_sha256(out) == entry.get("sha256")
    except OSError:
        return False


def missing_grid_entry(grid, error, name, seeds_sha):
    """The entry of a grid whose file cannot be looked at."""
    return {"grid": grid, "size": None, "mtime_ns": None, "status": FAILED, "error": error, "output": name,
            "seeds_sha256": seeds_sha}


def entry(grid, st, name, seeds_sha, res, error, topology=None, lines=None):
    """The manifest entry of a grid from its task's result `res` (or its `error` text)."""
    e = {"grid": grid, "size": st.st_size, "mtime_ns": st.st_mtime_ns,
         "status": FAILED if error is not None else DONE_WITH_WARNINGS if res.get("warnings") else DONE}
    if error is not None:
        e["error"] = error
        e["output"] = name
    else:
        e.update(lines=res["lines"], points=res["points"], stops=res["stops"], output=name,
                 sha256=res["sha256"], read_seconds=round(res["read_seconds"], 6),
                 trace_seconds=round(res["trace_seconds"], 6),
                 cpu_seconds=round(res["cpu_seconds"], 6), worker=res["worker"])
        if "chunk_workers" in res:
            e["chunk_workers"] = res["chunk_workers"]
        if res.get("warnings"):
            e["warnings"] = list(res["warnings"])
        if "topology" in res:
            e["topology"] = res["topology"]
    e["seeds_sha256"] = seeds_sha
    if topology is not None:
        e["topology_options"] = topology
    if lines is not None:
        e["line_options"] = lines
    e["finished"] = time.strftime("%Y-%m-%dT%H:%M:%S%z")
    return e


@dataclass
class BatchResult:
    out_dir: str
    entries: list = field(default_factory=list)   # manifest entries written by this run
    skipped: list = field(default_factory=list)   # grids already done by an earlier run
    seconds: float = 0.0

    @property
    def done(self):
        """Entries of grids traced, with or without the reader's warnings."""
        return [e for e in self.entries if e["status"] in (DONE, DONE_WITH_WARNINGS)]

    @property
    def with_warnings(self):
        return [e for e in self.entries if e["status"] == DONE_WITH_WARNINGS]

    @property
    def failed(self):
        return [e for e in self.entries if e["status"] == FAILED]

    @property
    def ok(self):
        return not self.failed

    @property
    def clean(self):
        """No grid failed and none was read with warnings."""
        return not self.failed and not self.with_warnings

    @property
    def exit_status(self):
        """The command's exit status: 1 when a grid failed, 2 when grids were done with the
        reader's warnings (and none failed), 0 when every grid is done cleanly."""
        return 1 if self.failed else 2 if self.with_warnings else 0

    def summary(self):
        n = len(self.entries) + len(self.skipped)
        warned = (f"{len(self.with_warnings)} of them with the grid reader's warnings, "
                  if self.with_warnings else "")
        text = (f"{n} grids: {len(self.done) + len(self.skipped)} done "
                f"({len(self.skipped)} already), {warned}{len(self.failed)} failed, "
                f"{self.seconds:.1f} s; manifest {os.path.join(self.out_dir, MANIFEST)}")
        if self.with_warnings:
            e = self.with_warnings[0]
            text += f"; first warning: {e['grid']}: {e['warnings'][0]}"
        if self.failed:
            e = self.failed[0]
            text += f"; first failure: {e['grid']}: {e['error']}"
        return text
