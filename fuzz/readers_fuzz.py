#!/usr/bin/env python3
"""Mutation fuzzing of the grid readers (fieldlines.readers): every format's seed files, made by
the package's own writers and small generators, are mutated (bit flips, byte sets, truncations,
extensions, cuts from the middle, XML attribute edits, header number edits) and loaded in a worker
process under a time and a memory cap.

    python3 fuzz/readers_fuzz.py [--seconds S] [--mutants N] [--formats F,...] [--out DIR]
                                 [--seed K] [--memory GiB] [--timeout S]

Every load must end in one of two ways:
  - a refusal: ValueError or OSError whose text names the file's path;
  - a grid, the same on a second load, the same through read_fields as through load, and, when the
    mutation changed no byte of the field's stored values and left the shape and axes as they
    were, the seed's own values and mask (a value the file does not hold is never made up; the
    mask may be lost whole, when its array is renamed or dropped).
Anything else is a finding: a crash or abort of the worker, a hang (no answer within --timeout),
an over-allocation (MemoryError under the memory cap, or the worker killed), another exception,
a refusal not naming the file, or a grid that differs.  Each finding's input is saved in
--out/<format>/ with a .json note; the exit status is 1 when there is one.

--seconds bounds the whole run (shared among the formats), --mutants the count per format; the
figures (mutants per format, per second, findings) are printed at the end.
"""
import argparse
import hashlib
import json
import os
import random
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import numpy as np

FORMATS = ("vtk", "idl", "hdf5", "netcdf", "npz", "grid")

# --- seeds ------------------------------------------------------------------------------------------

NX, NY, NZ = 5, 4, 6


def _field(n=(NX, NY, NZ)):
    rng = np.random.default_rng(11)
    return [(rng.standard_normal(n) * 40).astype(np.float32) for _ in range(3)]


def _axes(n=(NX, NY, NZ)):
    return (-3.0 + 1.0 * np.arange(n[0]), 1.0 + 0.5 * np.arange(n[1]), -4.0 + 1.5 * np.arange(n[2]))


def _grid(valid=None, n=(NX, NY, NZ), ax=None):
    import fieldlines
    ax = _axes(n) if ax is None else ax
    return fieldlines.Grid(*_field(n), valid, x=ax[0], y=ax[1], z=ax[2])


def _valid():
    v = np.ones((NX, NY, NZ), dtype=bool)
    v[1, 2, 3] = v[4, 0, 0] = False
    return v


def _vtk_default(path):
    """A .vti as VTK's writer makes it by default (appended base64, zlib), small blocks."""
    from vtkmodules.util import numpy_support as ns
    from vtkmodules.vtkCommonDataModel import vtkImageData
    from vtkmodules.vtkIOXML import vtkXMLImageDataWriter
    b = _field()
    ax = _axes()
    d = vtkImageData()
    d.SetDimensions(NX, NY, NZ)
    d.SetOrigin(ax[0][0], ax[1][0], ax[2][0])
    d.SetSpacing(1.0, 0.5, 1.5)
    a = ns.numpy_to_vtk(np.stack([c.transpose(2, 1, 0).reshape(-1) for c in b], axis=1), deep=True)
    a.SetName("B")
    d.GetPointData().AddArray(a)
    w = vtkXMLImageDataWriter()
    w.SetFileName(path)
    w.SetInputData(d)
    w.SetBlockSize(96)
    assert w.Write() == 1


def _vtk_raw_zlib(path):
    from vtkmodules.util import numpy_support as ns
    from vtkmodules.vtkCommonDataModel import vtkRectilinearGrid
    from vtkmodules.vtkIOXML import vtkXMLRectilinearGridWriter
    b = _field()
    d = vtkRectilinearGrid()
    d.SetDimensions(NX, NY, NZ)
    for setter, a in zip((d.SetXCoordinates, d.SetYCoordinates, d.SetZCoordinates), _axes()):
        setter(ns.numpy_to_vtk(a.copy(), deep=True))
    a = ns.numpy_to_vtk(np.stack([c.transpose(2, 1, 0).reshape(-1) for c in b], axis=1), deep=True)
    a.SetName("B")
    d.GetPointData().AddArray(a)
    w = vtkXMLRectilinearGridWriter()
    w.SetFileName(path)
    w.SetInputData(d)
    w.EncodeAppendedDataOff()
    w.SetBlockSize(96)
    assert w.Write() == 1


def _idl(path, kind, endian="<"):
    """An IDL plot file (ascii, real4, real8) of the seed field."""
    ax = _axes()
    b = _field()
    npts = NX * NY * NZ
    X, Y, Z = (a.transpose(2, 1, 0).reshape(-1) for a in np.meshgrid(*ax, indexing="ij"))
    vals = [c.transpose(2, 1, 0).reshape(-1) for c in b]
    names = "x y z bx by bz"
    with open(path, "wb") as f:
        if kind == "ascii":
            f.write(f"seed gsm\n0 0.0 3 0 3\n{NX} {NY} {NZ}\n\n{names}\n".encode())
            np.savetxt(f, np.column_stack([X, Y, Z] + vals), fmt="%.9e")
            return
        r = endian + ("f4" if kind == "real4" else "f8")

        def rec(data):
            m = np.array([len(data)], dtype=endian + "i4").tobytes()
            f.write(m + data + m)

        rec(b"seed gsm".ljust(80))
        rec(np.array([0], endian + "i4").tobytes() + np.array([0.0], r).tobytes()
            + np.array([3, 0, 3], endian + "i4").tobytes())
        rec(np.array([NX, NY, NZ], endian + "i4").tobytes())
        rec(names.ljust(80).encode())
        rec(np.concatenate([X, Y, Z]).astype(r).tobytes())
        for v in vals:
            rec(v.astype(r).tobytes())
        assert npts


def _h5(path, order="zyx", chunked=False, fill=False):
    import h5py
    b = _field()
    with h5py.File(path, "w") as f:
        for n, a in zip("xyz", _axes()):
            f[n] = a
        for n, c in zip(("bx", "by", "bz"), b):
            data = c if order == "xyz" else c.transpose(2, 1, 0)
            d = f.create_dataset(n, data=data, chunks=(2, 2, 2) if chunked else None)
            if fill:
                d.attrs["_FillValue"] = np.float32(-9999.0)
        f.attrs["frame"] = "gsm"


def _nc(path, fmt="NETCDF4"):
    import netCDF4
    b = _field()
    with netCDF4.Dataset(path, "w", format=fmt) as f:
        for n, a in zip("xyz", _axes()):
            f.createDimension(n, a.size)
            f.createVariable(n, "f8", (n,))[:] = a
        for n, c in zip(("bx", "by", "bz"), b):
            v = f.createVariable(n, "f4", ("z", "y", "x"), fill_value=np.float32(-9999.0))
            data = c.transpose(2, 1, 0).copy()
            if n == "bx":
                data[0, 0, 0] = -9999.0
            v[:] = data
        f.frame = "GSM"


def make_seeds(folder):
    """{format: [(name, path, load options)]} of small files, each written by the package's writer
    or a small generator here."""
    from fieldlines import readers
    s = {f: [] for f in FORMATS}

    def add(fmt, name, make, **opts):
        p = os.path.join(folder, name)
        make(p)
        s[fmt].append((name, p, opts))

    add("vtk", "raw.vti", lambda p: readers.save(_grid(_valid()), p))
    add("vtk", "raw.vtr", lambda p: readers.save(_grid(), p))
    add("vtk", "base64_zlib.vti", _vtk_default)
    add("vtk", "raw_zlib.vtr", _vtk_raw_zlib)
    add("idl", "ascii.out", lambda p: _idl(p, "ascii"))
    add("idl", "real4.out", lambda p: _idl(p, "real4"))
    add("idl", "real8_big.out", lambda p: _idl(p, "real8", ">"))
    add("hdf5", "zyx.h5", _h5)
    add("hdf5", "xyz_chunked.h5", lambda p: _h5(p, "xyz", chunked=True, fill=True))
    add("netcdf", "nc4.nc", _nc)
    add("netcdf", "classic.nc", lambda p: _nc(p, "NETCDF3_CLASSIC"))
    add("npz", "grid.npz", lambda p: readers.save(_grid(_valid()), p))
    n = 6
    box = -20.0 + 40.0 / n * (np.arange(n) + 0.5)
    add("grid", "grid.dat", lambda p: readers.save(_grid(n=(n, n, n), ax=(box, box, box)), p))
    return s


# --- mutations ----------------------------------------------------------------------------------------

_EXTREME = [b"0", b"-1", b"1", b"2147483647", b"2147483648", b"4294967295", b"1099511627776", b"-2147483648",
            b"99999", b"nan", b"inf", b"-inf", b"1e308", b"abc", b"", b"3.5", b"0x10", b"1 2", b"-0"]
_INTS = [0, 1, 2, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 1 << 40, (1 << 63) - 1, 0xFFFFFFFFFFFFFFFF]


def mutate(data, rng):
    """A mutant of data, the positions of the seed's bytes it changed (None: its length changed)
    and the mutation's name."""
    kind = rng.choice(["flip", "flip", "set", "truncate", "extend", "cut", "attr", "number", "word", "splice"])
    n = len(data)
    b = bytearray(data)
    if kind == "flip" and n:
        k = rng.randrange(1, 5)
        at = [rng.randrange(n) for _ in range(k)]
        for i in at:
            b[i] ^= 1 << rng.randrange(8)
        return bytes(b), sorted(at), kind
    if kind == "set" and n:
        i = rng.randrange(n)
        width = rng.choice([1, 2, 4, 8])
        v = rng.choice([0x00, 0xFF, 0x7F, 0x80, rng.randrange(256)])
        b[i:i + width] = bytes([v]) * len(b[i:i + width])
        return bytes(b), list(range(i, min(n, i + width))), kind
    if kind == "truncate":
        return data[:rng.randrange(n + 1)], None, kind
    if kind == "extend":
        tail = rng.choice([b"\0" * rng.randrange(1, 4096), os.urandom(rng.randrange(1, 256)),
                           data[:rng.randrange(n + 1)]])
        return data + tail, None, kind
    if kind == "cut" and n > 2:
        i = rng.randrange(n)
        return data[:i] + data[i + rng.randrange(1, 64):], None, kind
    if kind == "splice" and n > 8:
        i, j = sorted(rng.randrange(n) for _ in range(2))
        return data[:i] + data[j:j + rng.randrange(1, 64)] + data[i:], None, kind
    if kind == "attr":
        found = list(re.finditer(rb'(\w+)="([^"]*)"', data[:65536]))
        if found:
            m = rng.choice(found)
            words = m.group(2).split()
            if words and rng.random() < 0.7:
                words[rng.randrange(len(words))] = rng.choice(_EXTREME)
                value = b" ".join(words)
            else:
                value = rng.choice(_EXTREME + [b"Strinf", b"Float64", b"UInt8", b"Int64", b"String", b"appended",
                                               b"binary", b"ascii", b"BigEndian", b"UInt64"])
            return data[:m.start(2)] + value + data[m.end(2):], None, kind
    if kind == "number":
        found = list(re.finditer(rb"-?\d+(\.\d+)?([eEdD][-+]?\d+)?", data[:65536]))
        if found:
            m = rng.choice(found)
            return data[:m.start()] + rng.choice(_EXTREME) + data[m.end():], None, kind
    if kind == "word" and n >= 8:
        # a binary header number: an aligned 4- or 8-byte word set to an extreme
        width = rng.choice([4, 8])
        i = rng.randrange(0, max(1, min(n, 8192) - width)) // 4 * 4
        v = rng.choice(_INTS) & ((1 << (8 * width)) - 1)
        b[i:i + width] = v.to_bytes(width, rng.choice(["little", "big"]))
        return bytes(b), list(range(i, i + width)), kind
    return data[:max(0, n - 1)], None, "truncate"


def data_ranges(path, data):
    """Byte ranges of the seed that hold the field's values and mask as stored (an edit there
    changes the values legitimately): found by their bytes in any of the layouts the writers use;
    the whole data part for text, base64 and compressed files."""
    b = _field(n=(6, 6, 6) if path.endswith(".dat") else (NX, NY, NZ))
    out = []
    if path.endswith((".vti", ".vtr")):
        at = data.find(b"<AppendedData")
        if b"compressor=" in data[:at] or b'encoding="base64"' in data[at:at + 64]:
            return [(at, len(data))]
    if path.endswith(".out") and all(32 <= c < 127 for c in data[:4]):
        lines = data.split(b"\n")
        return [(len(b"\n".join(lines[:5])), len(data))]
    cands = []
    for order in ("<", ">"):
        for t in ("f4", "f8"):
            cands.append(np.stack([c.transpose(2, 1, 0).reshape(-1) for c in b], axis=1).astype(order + t).tobytes())
            for c in b:
                for a in (c, c.transpose(2, 1, 0)):
                    cands.append(np.ascontiguousarray(a).astype(order + t).tobytes())
    for c in cands:
        i = data.find(c)
        if i >= 0:
            out.append((i, i + len(c)))
    if path.endswith((".vti", ".vtr", ".npz")):
        v = _valid()
        full = np.ones_like(v)
        for m in (v.transpose(2, 1, 0).astype(np.uint8).tobytes(), v.tobytes(), full.astype(np.uint8).tobytes()):
            i = data.find(m)
            if i >= 0:
                out.append((i, i + len(m)))
    if path.endswith((".h5", ".nc")):
        # chunked or compressed storage: the values are not in one run
        if not out or path.endswith(("chunked.h5", ".nc")):
            return [(0, len(data))]
    if path.endswith(".dat"):
        return [(0, len(data))]  # a text file: any digit is a value
    return out


# --- the worker ---------------------------------------------------------------------------------

_WORKER = r'''
import hashlib, json, resource, sys, warnings
cap = int(sys.argv[1])
resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
warnings.simplefilter("ignore")
import numpy as np
import fieldlines
from fieldlines import readers
from fieldlines.readers._grid import make_grid


def digest(g):
    bx, by, bz, valid = g.to_arrays()
    h = hashlib.sha1()
    for a in (bx, by, bz):
        h.update(a.astype(np.float32).tobytes())
    hv = hashlib.sha1(valid.tobytes()).hexdigest()
    ha = hashlib.sha1(b"".join(np.asarray(a, np.float64).tobytes() for a in (g.x, g.y, g.z))).hexdigest()
    return [list(g.shape), ha, h.hexdigest(), hv, bool(valid.all())]


print("ready", flush=True)
for line in sys.stdin:
    path, fmt, opts = json.loads(line)
    try:
        g = readers.load(path, format=fmt, **opts)
        d1 = digest(g)
        del g
        d2 = digest(readers.load(path, format=fmt, **opts))
        if fmt == "grid":
            d3 = d1
        else:
            d3 = digest(make_grid(readers.read_fields(path, format=fmt, **opts), path=path))
        out = ["grid", d1, d2, d3]
    except MemoryError as e:
        out = ["MemoryError", str(e)[:500]]
    except (ValueError, OSError) as e:
        out = ["refused", type(e).__name__, str(e)[:500]]
    except BaseException as e:  # anything else is a finding
        out = ["exception", type(e).__name__, str(e)[:500]]
    print(json.dumps(out), flush=True)
'''


class Worker:
    def __init__(self, python, memory):
        self.python, self.memory = python, memory
        self.p = None

    def start(self):
        self.p = subprocess.Popen([self.python, "-c", _WORKER, str(self.memory)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
        line = self.p.stdout.readline()
        if line.strip() != "ready":
            raise RuntimeError("the fuzz worker did not start (is fieldlines importable?)")

    def load(self, path, fmt, opts, timeout):
        """The worker's answer, or ("crash", status) / ("hang",)."""
        if self.p is None or self.p.poll() is not None:
            self.start()
        try:
            self.p.stdin.write(json.dumps([path, fmt, opts]) + "\n")
            self.p.stdin.flush()
        except BrokenPipeError:
            return self._died()
        ready, _, _ = select.select([self.p.stdout], [], [], timeout)
        if not ready:
            self.stop()
            return ["hang"]
        line = self.p.stdout.readline()
        if not line:
            return self._died()
        return json.loads(line)

    def _died(self):
        status = self.p.wait()
        self.p = None
        return ["crash", status]

    def stop(self):
        if self.p is not None:
            self.p.kill()
            self.p.wait()
            self.p = None


def judge(answer, path, seed_digest, changed, ranges):
    """None when the load is one of the two allowed ends, else the finding's text."""
    kind = answer[0]
    if kind == "refused":
        return None if path in answer[2] else f"refusal not naming the file: {answer[1]}: {answer[2]}"
    if kind == "grid":
        d1, d2, d3 = answer[1:]
        if d1 != d2:
            return "two loads of one file differ"
        if d1 != d3:
            return "load and read_fields differ"
        in_data = changed is not None and any(lo <= i < hi for i in changed for lo, hi in ranges)
        if changed is not None and not in_data and d1[:2] == seed_digest[:2]:
            # the values kept (at every point, with data or not) are the file's; the mask may only
            # be lost whole (its array renamed or dropped: every point has data)
            if d1[2] != seed_digest[2] or (d1[3] != seed_digest[3] and not d1[4]):
                return "values or mask differ from the seed's though no stored value was changed"
        return None
    if kind == "crash":
        return f"the worker died (status {answer[1]})"
    if kind == "hang":
        return "no answer within the time cap (a hang)"
    if kind == "MemoryError":
        return f"over-allocation: {answer[1]}"
    return f"{answer[1]}: {answer[2]}"


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--seconds", type=float, default=60.0, help="the whole run's time bound (default 60)")
    ap.add_argument("--mutants", type=int, default=None, help="mutants per format (default: until --seconds)")
    ap.add_argument("--formats", default=",".join(FORMATS), help="formats to fuzz (default: all)")
    ap.add_argument("--out", default="fuzz-findings", help="folder of the findings (default fuzz-findings)")
    ap.add_argument("--seed", type=int, default=None, help="random seed (default: from the clock; printed)")
    ap.add_argument("--memory", type=float, default=3.0, help="the worker's memory cap, GiB (default 3)")
    ap.add_argument("--timeout", type=float, default=20.0, help="seconds one load may take (default 20)")
    ap.add_argument("--python", default=sys.executable, help="the interpreter that imports fieldlines")
    args = ap.parse_args(argv)
    formats = [f for f in args.formats.split(",") if f]
    seed = args.seed if args.seed is not None else int(time.time())
    rng = random.Random(seed)
    print(f"readers fuzz: seed {seed}, formats {', '.join(formats)}, {args.seconds:g} s"
          + (f", {args.mutants} mutants per format" if args.mutants else ""), flush=True)
    work = tempfile.mkdtemp(prefix="fl_readers_fuzz_")
    worker = Worker(args.python, int(args.memory * 2**30))
    found = 0
    try:
        seeds = make_seeds(work)
        worker.start()
        prepared = {}
        for fmt in formats:
            prepared[fmt] = []
            for name, path, opts in seeds[fmt]:
                answer = worker.load(path, fmt, opts, args.timeout)
                if answer[0] != "grid":
                    raise RuntimeError(f"seed {name} does not load: {answer}")
                data = open(path, "rb").read()
                prepared[fmt].append((name, data, opts, answer[1], data_ranges(path, data)))
        counts = {f: 0 for f in formats}
        refused = {f: 0 for f in formats}
        spent = {f: 0.0 for f in formats}
        end = time.monotonic() + args.seconds
        share = args.seconds / len(formats)
        signal.signal(signal.SIGTERM, lambda *a: (_ for _ in ()).throw(KeyboardInterrupt()))
        for i, fmt in enumerate(formats):
            stop = min(end, time.monotonic() + share if args.mutants is None else end)
            t0 = shown = time.monotonic()
            while time.monotonic() < stop and (args.mutants is None or counts[fmt] < args.mutants):
                if time.monotonic() - shown > 60:
                    shown = time.monotonic()
                    print(f"  {fmt}: {counts[fmt]} mutants in {shown - t0:.0f} s, {found} findings", flush=True)
                name, data, opts, digest, ranges = rng.choice(prepared[fmt])
                mutant, changed, how = mutate(data, rng)
                path = os.path.join(work, "mutant" + os.path.splitext(name)[1])
                with open(path, "wb") as f:
                    f.write(mutant)
                answer = worker.load(path, fmt, opts, args.timeout)
                counts[fmt] += 1
                refused[fmt] += answer[0] == "refused"
                fault = judge(answer, path, digest, changed, ranges)
                if fault is not None:
                    found += 1
                    folder = os.path.join(args.out, fmt)
                    os.makedirs(folder, exist_ok=True)
                    h = hashlib.sha1(mutant).hexdigest()[:12]
                    keep = os.path.join(folder, f"{h}{os.path.splitext(name)[1]}")
                    shutil.copyfile(path, keep)
                    with open(keep + ".json", "w") as f:
                        json.dump(dict(seed=name, mutation=how, changed=changed, fault=fault, answer=answer,
                                       options=opts), f, indent=1)
                    print(f"  {fmt}: FINDING {keep}: {fault}", flush=True)
            spent[fmt] = time.monotonic() - t0
            if args.mutants is None and i + 1 < len(formats):
                share = max(0.0, end - time.monotonic()) / (len(formats) - i - 1)
        for fmt in formats:
            rate = counts[fmt] / spent[fmt] if spent[fmt] > 0 else 0.0
            print(f"  {fmt:7s} {counts[fmt]:9d} mutants  {rate:7.1f}/s  refused {refused[fmt]:9d}  "
                  f"loaded {counts[fmt] - refused[fmt]:9d}", flush=True)
        print(f"readers fuzz: {sum(counts.values())} mutants, {found} findings"
              + (f" (inputs in {args.out}/)" if found else ""), flush=True)
    finally:
        worker.stop()
        shutil.rmtree(work, ignore_errors=True)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
