"""The field-line output file in NumPy: reading it into arrays and writing arrays back.

The file is a run of blocks, one per line: a count record (I6, the number of points) followed by
that many point records of 60 characters (x, y, z as F10.4 in RE, then bx, by, bz as F10.1), every
record ending with a newline.  A negative value that rounds to zero keeps its minus sign (-0.0000)
and a value too wide for its field is a field of asterisks (read back as NaN).

Reading is vectorised over the fixed-width records: the block structure is walked once (one step
per block), the point records are copied into a (M, 61) byte matrix, checked column by column
against the record layout, and their digits summed by a matrix product.  Each value is the 32-bit
float nearest to the printed decimal (as strtof gives it): the decimal is formed as an exact integer
n, divided by 10**d in float64 and rounded to float32, with the few quotients that land exactly on
a float32 rounding midpoint settled by comparing n with the midpoint times 10**d, which is exact.

Writing gives the program's bytes: a float32 value times 10 or 10000 is exact in float64, and
rounding it to an integer with ties to even gives the printed digits.
"""
import os

import numpy as np

RECORD = 61          # 60 characters and the newline
COUNT_RECORD = 7     # I6 and the newline
_W = 10              # width of every field
_DECIMALS = (4, 4, 4, 1, 1, 1)
_CHUNK = 16384       # point records parsed at a time (their working arrays stay in the cache)

# Checking the layout of a point record with two operations per byte: d = byte - "0" (wrapping
# in uint8), then d + _SHIFT must not exceed _LIMIT of its column.  Digits give d = 0..9, a blank
# 240, a minus 253, a decimal point 254, a newline 218.  Columns after the decimal point and the
# units column take digits only; the decimal point and newline columns their one character; the
# other columns before the point blanks, minus signs and digits (and, by the same range, the
# punctuation from "!" to "/").  A field of asterisks (a value too wide) fails this check and is
# recognised on the few records that fail.
_SHIFT = np.zeros(RECORD, np.uint8)
_LIMIT = np.zeros(RECORD, np.uint8)


def _layout():
    for f, d in enumerate(_DECIMALS):
        c0 = f * _W
        dot = c0 + _W - d - 1
        _SHIFT[c0:dot - 1] = 16
        _LIMIT[c0:dot - 1] = 25
        _SHIFT[dot - 1] = 0
        _LIMIT[dot - 1] = 9
        _SHIFT[dot] = 2
        _LIMIT[dot] = 0
        _SHIFT[dot + 1:c0 + _W] = 0
        _LIMIT[dot + 1:c0 + _W] = 9
    _SHIFT[RECORD - 1] = 256 - 218
    _LIMIT[RECORD - 1] = 0


_layout()
_BLANK_D = np.uint8(ord(" ") - 48 + 256)


class FormatError(ValueError):
    """A malformed or cut field-line file; the text names the file and the 1-based line."""


def _fail(name, line, what):
    raise FormatError(f"{name}: line {line}: {what}")


def _scan_blocks(buf, name):
    """Walks the blocks: returns the counts of points (int64) and the byte offsets of the first
    point record of each complete block, and the fault that stopped the walk ((line, text) or
    None).  The fault is raised after the point records before it are checked, so that a record
    of the wrong length is named rather than the count record it displaced."""
    n = buf.size
    counts = []
    starts = []
    pos = 0
    line = 1
    fault = None
    raw = buf.data
    while pos < n:
        rec = bytes(raw[pos:pos + COUNT_RECORD])
        text = rec[:6]
        if len(rec) < COUNT_RECORD or rec[6] != 10 or not text.strip().isdigit() \
                or text != text.strip().rjust(6):
            shown = rec.split(b"\n")[0].decode("latin-1")
            fault = (line, f"a count record (I6) was expected, not {shown!r}")
            break
        lt = int(text)
        pos += COUNT_RECORD
        if pos + RECORD * lt > n:
            have = (n - pos) // RECORD
            fault = (line + 1 + have, f"the file ends inside a block of {lt} points "
                     f"(after {have} complete point records)")
            break
        counts.append(lt)
        starts.append(pos)
        pos += RECORD * lt
        line += 1 + lt
    return np.array(counts, np.int64), np.array(starts, np.int64), fault


def _to_float32(n, scale):
    """The float32 nearest to n / scale, n exact non-negative integers in float64."""
    shape = n.shape
    n = n.reshape(-1)
    q = n / scale
    f = q.astype(np.float32)
    bits = q.view(np.uint64)
    mid = (bits & np.uint64(0x1FFFFFFF)) == np.uint64(0x10000000)
    if mid.any():
        idx = np.nonzero(mid)[0]
        qm = q[idx]
        lo = (bits[idx] & ~np.uint64(0x1FFFFFFF)).view(np.float64).astype(np.float32)
        hi = np.nextafter(lo, np.float32(np.inf))
        exact = qm * scale                      # exact: 25 significant bits times at most 14
        fix = np.where(n[idx] > exact, hi, np.where(n[idx] < exact, lo, f[idx]))
        f[idx] = fix
    return f.reshape(shape)


def _check_slow(rec):
    """Rows of rec that break the record layout, looked at character by character (for the few
    records of a chunk that the quick check rejects: fields of asterisks, or real faults)."""
    bad = np.zeros(rec.shape[0], bool)
    for i, row in enumerate(rec):
        text = row.tobytes().decode("latin-1")
        if text[60] != "\n":
            bad[i] = True
            continue
        for f, d in enumerate(_DECIMALS):
            t = text[f * _W:(f + 1) * _W]
            if t == "*" * _W:
                continue
            body = t.lstrip(" ")
            if body.startswith("-"):
                body = body[1:]
            ip, _, fp = body.partition(".")
            if not (ip.isdigit() and ip.isascii() and fp.isdigit() and fp.isascii() and len(fp) == d
                    and len(t) - len(fp) - 1 == _W - d - 1):
                bad[i] = True
                break
    return bad


def _field_group(dg, dot, nonblank):
    """Exact integers n (the printed digits without the point) and signs of three fields of one
    layout: dg (m, 3, 10) bytes minus "0"."""
    m = dg.shape[0]
    acc = np.zeros((m, 3), np.int32)
    neg = np.zeros((m, 3), bool)
    w = 1
    for j in range(_W - 1, -1, -1):
        if j == dot:
            continue
        if nonblank[j]:
            col = dg[:, :, j]
            if j >= dot - 1:        # digits only
                acc += np.multiply(col, w, dtype=np.int32)
            else:                   # blank (0 after & 15), minus (13) or digit
                dig = col & np.uint8(15)
                minus = dig == 13
                neg |= minus
                dig[minus] = 0
                acc += np.multiply(dig, w, dtype=np.int32)
        w *= 10
    return acc, neg


def _parse_records(rec, first_record, block_of, name):
    """Values of a (m, 61) byte matrix of point records -> (m, 6) float32."""
    m = rec.shape[0]
    d = rec - np.uint8(48)
    bad = (d + _SHIFT) > _LIMIT
    stars = None
    if bad.any():
        rows = np.nonzero(bad.any(axis=1))[0]
        really = rows[_check_slow(rec[rows])]
        if really.size:
            i = int(really[0])
            rec_no = first_record + i
            line = rec_no + int(block_of(rec_no)) + 2
            text = rec[i, :RECORD - 1].tobytes().decode("latin-1")
            _fail(name, line, f"a point record (3F10.4, 3F10.1: 60 characters) was expected, not {text!r}")
        stars = np.zeros((m, 6), bool)
        stars[rows] = (rec[rows, :RECORD - 1].reshape(-1, 6, _W) == ord("*")).all(axis=2)
        sub = d[rows, :RECORD - 1].reshape(-1, 6, _W)
        sub[stars[rows]] = 0
        d[rows, :RECORD - 1] = sub.reshape(-1, RECORD - 1)
    nonblank = (d[:, :RECORD - 1] != _BLANK_D).any(axis=0).reshape(6, _W)
    dc = d[:, :30].reshape(m, 3, _W)
    df = d[:, 30:60].reshape(m, 3, _W)
    nc, negc = _field_group(dc, _W - 5, nonblank[:3].any(axis=0))
    nf, negf = _field_group(df, _W - 2, nonblank[3:].any(axis=0))
    out = np.empty((m, 6), np.float32)
    out[:, :3] = _to_float32(nc.astype(np.float64), 1.0e4)
    out[:, 3:] = _to_float32(nf.astype(np.float64), 10.0)
    neg = np.concatenate([negc, negf], axis=1)
    np.negative(out, out=out, where=neg)
    if stars is not None:
        out[stars] = np.nan
    return out


def parse(buf, name="<data>"):
    """Parses the bytes of a field-line file (a uint8 array or bytes) -> (points, field, offsets)."""
    buf = np.frombuffer(buf, np.uint8) if not isinstance(buf, np.ndarray) else buf
    counts, starts, fault = _scan_blocks(buf, name)
    offsets = np.zeros(counts.size + 1, np.int64)
    np.cumsum(counts, out=offsets[1:])
    m = int(offsets[-1])
    values = np.empty((m, 6), np.float32)
    if m:
        # Byte offset of every point record.
        block = np.repeat(np.arange(counts.size), counts)
        row_start = starts[block] + (np.arange(m) - offsets[block]) * RECORD
        windows = np.lib.stride_tricks.as_strided(buf, shape=(buf.size - RECORD + 1, RECORD),
                                                  strides=(1, 1), writeable=False)

        def block_of(rec_no):
            return block[rec_no]

        for a in range(0, m, _CHUNK):
            b = min(m, a + _CHUNK)
            values[a:b] = _parse_records(windows[row_start[a:b]], a, block_of, name)
    if fault is not None:
        _fail(name, *fault)
    return values[:, :3].copy(), values[:, 3:].copy(), offsets


def read(path):
    """Reads a field-line file -> (points, field, offsets).  OSError when it cannot be opened,
    FormatError (a ValueError) naming the line when it is malformed or cut."""
    path = os.fspath(path)
    with open(path, "rb") as f:
        buf = np.fromfile(f, np.uint8)
    return parse(buf, path)


# --- writing ---------------------------------------------------------------------------------

_POW10 = 10 ** np.arange(19, dtype=np.int64)


def _fixed_columns(v, d):
    """Characters of F10.d for the float32 values v: (m, 10) uint8."""
    m = v.shape[0]
    out = np.full((m, _W), ord(" "), np.uint8)
    v64 = v.astype(np.float64)
    finite = np.isfinite(v64) & (np.abs(v64) < 1.0e11)
    t = np.where(finite, np.abs(np.rint(v64 * (10.0 ** d))), 0.0)
    n = t.astype(np.int64)
    neg = np.signbit(v)
    ipart = n // _POW10[d]
    ndig = np.ones(m, np.int64)
    for k in range(1, 12):
        ndig += ipart >= _POW10[k]
    length = ndig + 1 + d + neg
    for j in range(_W):
        p = _W - 1 - j                      # position from the right
        if p < d:
            out[:, j] = ord("0") + (n // _POW10[p]) % 10
        elif p == d:
            out[:, j] = ord(".")
        else:
            k = p - d - 1                   # integer digit, 0 = units
            col = np.where(k < ndig, ord("0") + (ipart // _POW10[k]) % 10, ord(" "))
            col = np.where((k == ndig) & neg, ord("-"), col)
            out[:, j] = col
    out[length > _W] = ord("*")
    if not finite.all():                    # NaN and infinities as the C library prints them
        for i in np.nonzero(~finite)[0]:
            text = "%*.*f" % (_W, d, float(v64[i]))
            out[i] = np.frombuffer((text if len(text) <= _W else "*" * _W).encode(), np.uint8)
    return out


def format_blocks(points, field, offsets):
    """The bytes of the field-line file of the given lines."""
    points = np.asarray(points, np.float32).reshape(-1, 3)
    field = np.asarray(field, np.float32).reshape(-1, 3)
    offsets = np.asarray(offsets, np.int64)
    counts = np.diff(offsets)
    m = points.shape[0]
    if (counts > 999999).any() or (counts < 0).any():
        raise ValueError("a line has a count that does not fit the count record (I6)")
    nblocks = counts.size
    size = nblocks * COUNT_RECORD + m * RECORD
    out = np.empty(size, np.uint8)
    # Byte offset of every count record and every point record.
    block_start = offsets[:-1] * RECORD + np.arange(nblocks) * COUNT_RECORD
    block = np.repeat(np.arange(nblocks), counts)
    row_start = block_start[block] + COUNT_RECORD + (np.arange(m) - offsets[block]) * RECORD
    for a in range(0, m, 1 << 18):
        b = min(m, a + (1 << 18))
        rec = np.empty((b - a, RECORD), np.uint8)
        for f in range(3):
            rec[:, f * _W:(f + 1) * _W] = _fixed_columns(points[a:b, f], 4)
            rec[:, (f + 3) * _W:(f + 4) * _W] = _fixed_columns(field[a:b, f], 1)
        rec[:, RECORD - 1] = ord("\n")
        idx = row_start[a:b, None] + np.arange(RECORD)
        out[idx] = rec
    if nblocks:
        cnt = np.full((nblocks, COUNT_RECORD), ord(" "), np.uint8)
        for j in range(6):
            p = 5 - j
            cnt[:, j] = np.where(counts >= _POW10[p] if p else True, ord("0") + (counts // _POW10[p]) % 10,
                                 ord(" "))
        cnt[:, 6] = ord("\n")
        out[block_start[:, None] + np.arange(COUNT_RECORD)] = cnt
    return out.tobytes()


def write(path, points, field, offsets):
    """Writes the field-line file at path: to a temporary name in the same directory, renamed
    when complete (removed on any failure)."""
    data = format_blocks(points, field, offsets)
    write_atomic(path, lambda tmp: _write_bytes(tmp, data))


def _write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def write_atomic(path, make):
    """Calls make(tmp) to write a temporary file beside path, then renames it to path.  The
    temporary is removed on any failure, KeyboardInterrupt included."""
    path = os.fspath(path)
    d = os.path.dirname(os.path.abspath(path))
    base = os.path.basename(path)
    tmp = os.path.join(d, f".{base}.{os.getpid()}.tmp")
    try:
        make(tmp)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise
