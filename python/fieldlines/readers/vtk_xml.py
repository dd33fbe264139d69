"""VTK XML image data (.vti) and rectilinear grids (.vtr): read by this module's own parse of the
file, written through VTK's own writers.

Read: the vector point array named by the caller (default: the 3-component point array named B,
b or Bfield, else the first 3-component point array), the axes from the points' coordinates
(.vti: origin + spacing * index over the whole extent, an axis-aligned image only; .vtr: the
coordinate arrays).  Point data only: a cell array is refused.  Optional metadata the writer
below stores and the reader takes: point array "valid" (1 component, 0 = no data), field data
"frame", "time" (ISO 8601), "coordinate_units", "field_units".

Before any value is used, the file's header and data layout are checked: its type, byte order,
header and compressor (none, zlib or LZMA); the whole extent and its one piece, which must be the
whole extent; finite origin, spacing and direction; every array's type, components, format
(ascii, binary, appended raw or base64) and place, and the sizes its header and block table state
against the array's points and the file's bytes.  A file that fails is refused with a ValueError
naming the file and the fault; a value is never made up for a point the file does not hold.

VTK stores points X fastest (point i + nx * (j + ny * k)); the core's order is Z fastest: the
field goes into the grid in slabs of Z planes.  Raw appended data (uncompressed or zlib) are read
by the core straight from the file into the grid's store.
"""
import base64
import binascii
import errno
import lzma
import os
import re
import xml.etree.ElementTree as ET
import zlib

import numpy as np

from ._common import FIELDS_BYTES_PER_POINT, check_memory, fault, regular_file
from ._sink import FieldsSink, GridSink

_B_NAMES = ("B", "b", "Bfield")

# Points per slab of Z planes put into the grid (about 6 MB of float32 vectors).
SLAB_POINTS = 1 << 19


def _vtk():
    try:
        from vtkmodules.util import numpy_support
        from vtkmodules.vtkCommonCore import vtkLogger, vtkOutputWindow, vtkStringArray, vtkStringOutputWindow
        from vtkmodules.vtkCommonDataModel import vtkImageData, vtkRectilinearGrid
        from vtkmodules.vtkIOXML import (vtkXMLImageDataReader, vtkXMLImageDataWriter,
                                         vtkXMLRectilinearGridReader, vtkXMLRectilinearGridWriter)
    except ImportError as e:  # pragma: no cover - the Debian package python3-vtk9 provides it
        raise RuntimeError(f"VTK for Python is not installed ({e}); install python3-vtk9") from e
    return dict(ns=numpy_support, vtkLogger=vtkLogger, vtkOutputWindow=vtkOutputWindow,
                vtkStringArray=vtkStringArray, vtkStringOutputWindow=vtkStringOutputWindow,
                vtkImageData=vtkImageData, vtkRectilinearGrid=vtkRectilinearGrid,
                vti=(vtkXMLImageDataReader, vtkXMLImageDataWriter),
                vtr=(vtkXMLRectilinearGridReader, vtkXMLRectilinearGridWriter))


class _Quiet:
    """VTK's messages collected instead of printed while a reader or writer runs."""

    def __init__(self, v):
        self.v = v
        self.errors = []

    def __enter__(self):
        v = self.v
        self.window = v["vtkStringOutputWindow"]()
        self.old_window = v["vtkOutputWindow"].GetInstance()
        v["vtkOutputWindow"].SetInstance(self.window)
        self.old_verbosity = v["vtkLogger"].GetCurrentVerbosityCutoff()
        v["vtkLogger"].SetStderrVerbosity(v["vtkLogger"].VERBOSITY_OFF)
        return self

    def watch(self, obj):
        from vtkmodules.util.misc import calldata_type
        from vtkmodules.vtkCommonCore import VTK_STRING

        @calldata_type(VTK_STRING)
        def on_error(o, e, text):
            self.errors.append(text or "")

        obj.AddObserver("ErrorEvent", on_error)

    def text(self):
        """The first message of VTK's: the parser's (printed to the window) or the reader's."""
        for out in [self.window.GetOutput()] + self.errors:
            for line in str(out).splitlines():
                line = line.strip()
                if line and not line.startswith("ERROR:") and "(0x" in line:
                    return line.split("): ", 1)[-1]
                if line and not line.startswith("ERROR:"):
                    return line
        return "no reason given"

    def __exit__(self, *exc):
        self.v["vtkOutputWindow"].SetInstance(self.old_window)
        self.v["vtkLogger"].SetStderrVerbosity(self.old_verbosity)
        return False


def _kind(path, root_type=None):
    ext = os.path.splitext(os.fspath(path))[1].lower()
    if ext in (".vti", ".vtr"):
        return ext[1:]
    if root_type == "ImageData":
        return "vti"
    if root_type == "RectilinearGrid":
        return "vtr"
    raise fault(path, "not a VTK XML image data or rectilinear grid file")


# VTK's type names and their NumPy types ("String": text, zero-terminated).
_TYPES = {"Int8": "i1", "UInt8": "u1", "Int16": "i2", "UInt16": "u2", "Int32": "i4", "UInt32": "u4", "Int64": "i8",
          "UInt64": "u8", "Float32": "f4", "Float64": "f8", "String": "S"}
_COMPRESSORS = {"vtkZLibDataCompressor": "zlib", "vtkLZMADataCompressor": "lzma"}
# The most bytes of XML read before the appended data (a header this long is not a grid's).
_MAX_HEAD = 16 << 20
# The most bytes of a text array (the metadata strings) inflated.
_MAX_TEXT = 1 << 20


def _ints(path, el, attr, n, default=None, what=None):
    text = el.get(attr)
    if text is None:
        if default is not None:
            return list(default)
        raise fault(path, f"{what or el.tag} has no {attr}")
    try:
        v = [int(w) for w in text.split()]
    except ValueError:
        raise fault(path, f"{what or el.tag} {attr}=\"{text[:80]}\" is not {n} integers") from None
    if len(v) != n:
        raise fault(path, f"{what or el.tag} {attr}=\"{text[:80]}\" is not {n} integers")
    return v


def _floats(path, el, attr, n, default):
    text = el.get(attr)
    if text is None:
        return list(default)
    try:
        v = [float(w) for w in text.split()]
    except ValueError:
        raise fault(path, f"{el.tag} {attr}=\"{text[:80]}\" is not {n} numbers") from None
    if len(v) != n:
        raise fault(path, f"{el.tag} {attr}=\"{text[:80]}\" is not {n} numbers")
    if not all(np.isfinite(v)):
        raise fault(path, f"{el.tag} {attr}=\"{text[:80]}\" holds a value that is not finite")
    return v


class _Array:
    """One DataArray of the file as its header lays it out; read() gives its values, every size
    checked against the file (a value is never made up: a block that is short, cut or does not
    inflate to its stated size is a refusal)."""

    def __init__(self, layout, el, count, where):
        path = layout.path
        self.layout, self.where = layout, where
        self.name = el.get("Name")
        what = f"{where} array \"{self.name}\"" if self.name is not None else f"a {where} array"
        self.what = what
        t = el.get("type")
        if t not in _TYPES:
            raise fault(path, f"{what} has type \"{t}\", not one of {', '.join(_TYPES)}")
        self.type = t
        self.string = t == "String"
        self.dtype = np.dtype("u1" if self.string else (layout.order + _TYPES[t]))
        self.comps = _ints(path, el, "NumberOfComponents", 1, (1,), what)[0]
        if not 1 <= self.comps <= 1024:
            raise fault(path, f"{what} has {self.comps} components")
        if count is None:
            count = _ints(path, el, "NumberOfTuples", 1, None, what)[0]
            if count < 0:
                raise fault(path, f"{what} has {count} tuples")
        elif el.get("NumberOfTuples") is not None and _ints(path, el, "NumberOfTuples", 1, None, what)[0] != count:
            raise fault(path, f"{what} says NumberOfTuples=\"{el.get('NumberOfTuples')}\" where {count} are due")
        self.count = count * self.comps  # values (for text: strings)
        self.format = el.get("format")
        if self.format not in ("ascii", "binary", "appended"):
            raise fault(path, f"{what} has format \"{self.format}\", not ascii, binary or appended")
        if self.format == "appended":
            if layout.appended is None:
                raise fault(path, f"{what} is appended but the file has no appended data")
            self.offset = _ints(path, el, "offset", 1, None, what)[0]
            if not 0 <= self.offset < layout.end - layout.start:
                raise fault(path, f"{what} has offset {self.offset}, outside the appended data "
                                  f"({layout.end - layout.start} bytes)")
        else:
            self.text = (el.text or "").encode("utf-8")

    def stored(self):
        """True when the file holds the array's stated bytes (its header or block table checked
        against the file; the values are not decoded unless they are base64 or text)."""
        try:
            lay = self.layout
            if self.format == "appended" and lay.appended == "raw":
                if lay.compressor is not None:
                    self.table()
                    return True
                pos = lay.start + self.offset
                first = lay.read_at(pos, lay.hsize)
                size = self._words(first, 1)[0] if len(first) == lay.hsize else -1
                return size >= 0 and (self.nbytes is None or size == self.nbytes) and pos + lay.hsize + size <= lay.end
            self.values()
            return True
        except ValueError:
            return False

    @property
    def nbytes(self):
        return None if self.string else self.count * self.dtype.itemsize

    # -- the bytes of the array (binary and appended), checked block by block

    def _source(self):
        """(bytes reader, position, base64): where the array's stored bytes begin."""
        lay = self.layout
        if self.format == "binary":
            text = b"".join(self.text.split())
            return (lambda p, n: text[p:p + n]), 0, True
        return lay.read_at, lay.start + self.offset, lay.appended == "base64"

    def _words(self, raw, n):
        h = self.layout.hsize
        return [int.from_bytes(raw[i * h:(i + 1) * h], "big" if self.layout.order == ">" else "little")
                for i in range(n)]

    def _plain(self, get, pos, b64, nbytes):
        """nbytes stored bytes from pos: raw, or base64 (4 characters for every 3 bytes)."""
        if not b64:
            raw = get(pos, nbytes)
            if len(raw) != nbytes:
                raise fault(self.layout.path, f"{self.what}: the file ends inside its data (byte {pos})")
            return raw, pos + nbytes
        chars = 4 * ((nbytes + 2) // 3)
        text = get(pos, chars)
        if len(text) != chars:
            raise fault(self.layout.path, f"{self.what}: the file ends inside its data")
        try:
            raw = base64.b64decode(text, validate=True)
        except (binascii.Error, ValueError) as e:
            raise fault(self.layout.path, f"{self.what}: its base64 data cannot be decoded ({e})") from None
        if len(raw) < nbytes:
            raise fault(self.layout.path, f"{self.what}: its base64 data hold {len(raw)} bytes, not {nbytes}")
        return raw[:nbytes], pos + chars

    def table(self):
        """For a compressed array: (blocks, block, last, compressed sizes, position of the first
        block, base64), checked against the array's size and the file's."""
        lay, path, h = self.layout, self.layout.path, self.layout.hsize
        get, pos, b64 = self._source()
        head, _ = self._plain(get, pos, b64, 3 * h)
        blocks, block, last = self._words(head, 3)
        room = lay.end - lay.start if self.format == "appended" else len(self.text)
        if blocks > room // h:
            raise fault(path, f"{self.what}: its block table says {blocks} blocks, more than the file holds")
        last = block if last == 0 else last
        total = 0 if blocks == 0 else (blocks - 1) * block + last
        if blocks and (block == 0 or last > block):
            raise fault(path, f"{self.what}: its block table (blocks of {block} bytes, the last {last}) "
                              "cannot be")
        if self.string and total > _MAX_TEXT:
            raise fault(path, f"{self.what}: {total} bytes of text, more than a field data string takes")
        if self.nbytes is not None and total != self.nbytes:
            raise fault(path, f"{self.what}: its block table describes {total} bytes, not the {self.nbytes} "
                              f"of its {self.count} values")
        raw, pos = self._plain(get, pos, b64, (3 + blocks) * h)
        sizes = self._words(raw[3 * h:], blocks)
        stored = sum(sizes)
        if stored > room:
            raise fault(path, f"{self.what}: its blocks are said to be {stored} bytes, more than the file holds")
        return blocks, block, last, sizes, pos, b64

    def raw(self):
        """The array's bytes, uncompressed; ValueError for any short, cut or bad block."""
        lay, path, h = self.layout, self.layout.path, self.layout.hsize
        get, pos, b64 = self._source()
        if lay.compressor is None:
            if b64:
                first, _ = self._plain(get, pos, True, h)
                size = self._words(first, 1)[0]
                room = lay.end - lay.start if self.format == "appended" else len(self.text)
                if size > room:
                    raise fault(path, f"{self.what}: its header says {size} bytes, more than the file holds")
                data, _ = self._plain(get, pos, True, h + size)
                data = data[h:]
            else:
                first, pos = self._plain(get, pos, False, h)
                size = self._words(first, 1)[0]
                if pos + size > lay.end:
                    raise fault(path, f"{self.what}: its header says {size} bytes, more than the file holds")
                data, _ = self._plain(get, pos, False, size)
        else:
            blocks, block, last, sizes, pos, b64 = self.table()
            if b64:
                packed, _ = self._plain(get, pos, True, sum(sizes))
                at = 0
            else:
                packed, at = None, pos
            out = bytearray()
            for b, cs in enumerate(sizes):
                if packed is not None:
                    piece, at = packed[at:at + cs], at + cs
                else:
                    piece, at = self._plain(get, at, False, cs)
                want = last if b == blocks - 1 else block
                out += self._inflate(piece, want, b)
            data = bytes(out)
        if self.nbytes is not None and len(data) != self.nbytes:
            raise fault(path, f"{self.what}: {len(data)} bytes of data, not the {self.nbytes} of its {self.count} "
                              "values")
        return data

    def _inflate(self, piece, want, b):
        path = self.layout.path
        try:
            if self.layout.compressor == "zlib":
                d = zlib.decompressobj()
                out = d.decompress(piece, want + 1)
                ok = d.eof and len(out) == want
            else:
                d = lzma.LZMADecompressor()
                out = d.decompress(piece, want + 1)
                ok = d.eof and len(out) == want
        except (zlib.error, lzma.LZMAError) as e:
            raise fault(path, f"{self.what}: compressed block {b} cannot be inflated ({e})") from None
        if not ok:
            raise fault(path, f"{self.what}: compressed block {b} does not inflate to its {want} bytes")
        return out

    def values(self):
        """The values as a flat NumPy array of the array's type (text arrays: a list of strings)."""
        path = self.layout.path
        if self.format == "ascii":
            words = self.text.split()
            if self.string:
                try:
                    raw = bytes(int(w) for w in words)
                except ValueError:
                    raise fault(path, f"{self.what}: its text is not character codes") from None
                return self._strings(raw)
            if len(words) != self.count:
                raise fault(path, f"{self.what} holds {len(words)} values, not {self.count}")
            try:
                a = np.array(words, dtype=np.float64 if self.dtype.kind == "f" else np.int64)
            except (ValueError, OverflowError):
                raise fault(path, f"{self.what} holds a value that is not a number") from None
            return a.astype(np.dtype(_TYPES[self.type]))
        data = self.raw()
        if self.string:
            return self._strings(data)
        return np.frombuffer(data, dtype=self.dtype)

    def _strings(self, raw):
        parts = raw.split(b"\0")
        if parts and parts[-1] == b"":
            parts = parts[:-1]
        return [p.decode("utf-8", "replace") for p in parts]


class _Layout:
    """A VTK XML file's header and data layout, parsed and checked by this module before anything
    of the file is used: the file's type, byte order, header and compressor; the whole extent and
    its one piece; the image's origin, spacing and direction; every array's type, components,
    format and place."""

    def __init__(self, path, kind):
        self.path = path
        self.size = os.path.getsize(path)
        self.f = open(path, "rb")
        try:
            self._parse(kind)
        except BaseException:
            self.f.close()
            raise

    def close(self):
        self.f.close()

    def read_at(self, pos, n):
        if pos < 0 or n < 0 or pos >= self.end:
            return b""
        self.f.seek(pos)
        return self.f.read(min(n, self.end - pos))

    def _parse(self, kind):
        path, f = self.path, self.f
        head = b""
        at = -1
        while True:
            chunk = f.read(1 << 16)
            head += chunk
            at = head.find(b"<AppendedData")
            if at >= 0 and head.find(b">", at) >= 0:
                break
            if not chunk:
                at = -1
                break
            if len(head) > _MAX_HEAD:
                raise fault(path, f"no VTK XML header within its first {_MAX_HEAD >> 20} MB")
        if b"<!DOCTYPE" in head[:at if at >= 0 else len(head)] or b"<!ENTITY" in head[:at if at >= 0 else len(head)]:
            raise fault(path, "the XML declares a document type or entities, which a VTK file does not")
        self.appended = None
        self.start = self.end = 0
        if at >= 0:
            close = head.index(b">", at)
            m = re.match(rb"<AppendedData\s+encoding\s*=\s*\"([^\"]*)\"\s*>", head[at:close + 1])
            if m is None or m.group(1) not in (b"raw", b"base64"):
                raise fault(path, "its AppendedData element is not encoding=\"raw\" or \"base64\"")
            self.appended = m.group(1).decode()
            us = head.find(b"_", close)
            while us < 0 and len(head) < self.size:
                more = f.read(1 << 16)
                if not more:
                    break
                head += more
                us = head.find(b"_", close)
            if us < 0 or head[close + 1:us].strip():
                raise fault(path, "its appended data do not begin with \"_\"")
            self.start = us + 1
            # The data end where the closing tag begins: a file without it is cut.
            tail_at = max(self.start, self.size - 4096)
            f.seek(tail_at)
            tail = f.read()
            t = tail.rfind(b"</AppendedData>")
            if t < 0 or not tail[t:].replace(b"</AppendedData>", b"", 1).strip().startswith(b"</VTKFile>"):
                raise fault(path, "the file is cut: its appended data do not end with </AppendedData> and "
                                  "</VTKFile>")
            self.end = tail_at + t
            if self.appended == "base64":
                # the base64 characters end before the white space that precedes the closing tag
                self.end = tail_at + len(tail[:t].rstrip())
            xml = head[:at] + b"</VTKFile>"
        else:
            xml = head
        try:
            root = ET.fromstring(xml)
        except ET.ParseError as e:
            raise fault(path, f"its XML cannot be parsed ({e})") from None
        if root.tag != "VTKFile":
            raise fault(path, f"not a VTK XML file (its root element is <{root.tag}>)")
        self.type = root.get("type")
        want = "ImageData" if kind == "vti" else "RectilinearGrid"
        if self.type != want:
            raise fault(path, f"the file's type is \"{self.type}\", not {want} (a .{kind} file)")
        self.order = {"LittleEndian": "<", "BigEndian": ">"}.get(root.get("byte_order", "LittleEndian"))
        if self.order is None:
            raise fault(path, f"byte_order=\"{root.get('byte_order')}\" is not LittleEndian or BigEndian")
        self.hsize = {"UInt32": 4, "UInt64": 8}.get(root.get("header_type", "UInt32"))
        if self.hsize is None:
            raise fault(path, f"header_type=\"{root.get('header_type')}\" is not UInt32 or UInt64")
        comp = root.get("compressor")
        if comp in (None, ""):
            self.compressor = None
        elif comp in _COMPRESSORS:
            self.compressor = _COMPRESSORS[comp]
        else:
            raise fault(path, f"compressor \"{comp}\" is not read (zlib and LZMA are; write it with one of them "
                              "or none)")
        data = root.find(want)
        if data is None:
            raise fault(path, f"no {want} element")
        ext = _ints(path, data, "WholeExtent", 6)
        self.counts = [ext[2 * a + 1] - ext[2 * a] + 1 for a in range(3)]
        if min(self.counts) < 1 or any(abs(e) >= 2**31 for e in ext) or max(self.counts) >= 2**31:
            raise fault(path, f"the whole extent {tuple(ext)} does not hold a grid of points")
        self.ext = ext
        if kind == "vti":
            self.origin = _floats(path, data, "Origin", 3, (0.0, 0.0, 0.0))
            self.spacing = _floats(path, data, "Spacing", 3, (1.0, 1.0, 1.0))
            self.direction = _floats(path, data, "Direction", 9, (1, 0, 0, 0, 1, 0, 0, 0, 1))
        pieces = data.findall("Piece")
        if len(pieces) != 1:
            raise fault(path, f"{len(pieces)} pieces: a grid is read from a file of one piece over the whole extent"
                        if pieces else "no piece (no data)")
        piece = pieces[0]
        pe = _ints(path, piece, "Extent", 6, None, "its piece")
        if pe != ext:
            raise fault(path, f"its piece's extent {tuple(pe)} is not the whole extent {tuple(ext)}: points would "
                              "be without values")
        npts = self.counts[0] * self.counts[1] * self.counts[2]
        ncells = 1
        for n in self.counts:
            ncells *= max(n - 1, 1)
        self.point = self._arrays(piece.find("PointData"), npts, "point")
        self.cell = self._arrays(piece.find("CellData"), ncells, "cell")
        self.field = self._arrays(data.find("FieldData"), None, "field data")
        if kind == "vtr":
            co = piece.find("Coordinates")
            arrays = [] if co is None else co.findall("DataArray")
            if len(arrays) != 3:
                raise fault(path, f"its piece has {len(arrays)} coordinate arrays, not 3")
            self.coords = [_Array(self, el, n, f"{'xyz'[a]} coordinate") for a, (el, n) in
                           enumerate(zip(arrays, self.counts))]
            for c in self.coords:
                if c.comps != 1 or c.string:
                    raise fault(path, f"{c.what} is not one real value per point")

    def _arrays(self, el, count, where):
        out = {}
        if el is None:
            return out
        for a in list(el.findall("DataArray")) + list(el.findall("Array")):
            arr = _Array(self, a, count, where)
            if arr.name is not None and arr.name not in out:
                out[arr.name] = arr
        return out


def _all_arrays(lay):
    return list(lay.point.values()) + list(lay.cell.values()) + list(lay.field.values()) + list(
        getattr(lay, "coords", []))


def _meta(lay, name):
    a = lay.field.get(name)
    if a is None or not a.string:
        return None
    v = a.values()
    return v[0] if v else None


def read_vtk(path, array=None, frame=None, time=None, units=None, field_units=None):
    """The Fields of a .vti or .vtr file (see the module's text).  array: the name of the field's
    3-component point array.  frame, time, units, field_units: the caller's word, taking the place
    of the file's."""
    return _read(path, FieldsSink(), array, frame, time, units, field_units)


def load_vtk(path, rint=1.0, array=None, frame=None, time=None, units=None, field_units=None):
    """The Grid of a .vti or .vtr file: read_vtk's Fields made into a Grid (raw or zlib-compressed
    appended data straight from the file into the Grid's store, with no copy of the field beside it)."""
    return _read(path, GridSink(rint), array, frame, time, units, field_units)


def _read(path, sink, array, frame, time, units, field_units):
    path = regular_file(path)
    with open(path, "rb") as f:
        head = f.read(2048)
    m = re.search(rb"<VTKFile[^>]*\stype\s*=\s*\"(\w+)\"", head)
    kind = _kind(path, m.group(1).decode() if m else None)
    lay = _Layout(path, kind)
    try:
        return _read_layout(path, lay, kind, sink, array, frame, time, units, field_units)
    finally:
        lay.close()


def _read_layout(path, lay, kind, sink, array, frame, time, units, field_units):
    nx, ny, nz = lay.counts
    # The grid's size from the header against the memory, before any array is decoded.
    check_memory(path, (nx, ny, nz), FIELDS_BYTES_PER_POINT)
    point_vectors = [n for n, a in lay.point.items() if a.comps == 3]
    cell_vectors = [n for n, a in lay.cell.items() if a.comps == 3]
    if array is not None:
        if array not in lay.point:
            if array in lay.cell:
                raise fault(path, f"array \"{array}\" is cell data (one value per cell); the grid takes point data")
            raise fault(path, f"no point array \"{array}\" (3-component point arrays: "
                              f"{', '.join(point_vectors) or 'none'})")
        if lay.point[array].comps != 3:
            raise fault(path, f"array \"{array}\" has {lay.point[array].comps} components, not 3")
        name = array
    else:
        named = [n for n in _B_NAMES if n in point_vectors]
        if named:
            name = named[0]
        elif point_vectors:
            name = point_vectors[0]
        elif cell_vectors:
            raise fault(path, f"the only vector array, \"{cell_vectors[0]}\", is cell data (one value per "
                              "cell); the grid takes point data (resample it to the points, e.g. ParaView's Cell "
                              "Data to Point Data)")
        else:
            raise fault(path, "no 3-component point array (the field B)")
    b = lay.point[name]
    if b.string or b.dtype.kind not in "fiu":
        raise fault(path, f"array \"{name}\" is not real-valued")
    va = lay.point.get("valid")
    with_valid = va is not None and va.comps == 1 and not va.string
    if kind == "vti":
        if lay.direction != [1, 0, 0, 0, 1, 0, 0, 0, 1]:
            raise fault(path, "the image is rotated (its direction matrix is not the identity); "
                              "the grid's axes are X, Y, Z")
        axes = [lay.origin[a] + lay.spacing[a] * np.arange(lay.ext[2 * a], lay.ext[2 * a + 1] + 1, dtype=np.float64)
                for a in range(3)]
        for a in range(3):
            if not np.all(np.isfinite(axes[a])):
                raise fault(path, f"the {'xyz'[a]} axis from its Origin and Spacing is not finite")
    else:
        axes = [c.values().astype(np.float64) for c in lay.coords]
    meta = {k: _meta(lay, k) for k in ("coordinate_units", "field_units", "frame", "time")}
    units_now = units if units is not None else meta["coordinate_units"]
    field_units_now = field_units if field_units is not None else meta["field_units"]
    sink.begin(path, (nx, ny, nz), with_valid, units=units_now, field_units=field_units_now)

    def direct(a, mask):
        # Stored raw in the appended data, uncompressed or zlib: the core reads it from the file.
        ok_type = a.dtype.kind == "f" if not mask else a.dtype.itemsize == 1 and a.dtype.kind in "iu"
        return (a.format == "appended" and lay.appended == "raw" and lay.compressor in (None, "zlib") and ok_type)

    done = dict(frame=frame if frame is not None else meta["frame"], time=time if time is not None else meta["time"])
    if isinstance(sink, GridSink) and direct(b, False) and (not with_valid or direct(va, True)):
        # Where each array's values stand in the file: (offset, dtype, components, zlib table or None).
        reads = []
        for a in (b, va if with_valid else None):
            if a is None:
                reads.append(None)
                continue
            pos = lay.start + a.offset
            if lay.compressor is None:
                first = lay.read_at(pos, lay.hsize)
                size = a._words(first, 1)[0] if len(first) == lay.hsize else -1
                if size != a.nbytes or pos + lay.hsize + size > lay.end:
                    raise fault(path, f"{a.what}: its header says {size} bytes, not the {a.nbytes} of its "
                                      f"{a.count} values within the file")
                reads.append((pos + lay.hsize, a.dtype.str, a.comps, None))
            else:
                a.table()
                reads.append((pos, a.dtype.str, a.comps, (lay.hsize, lay.order == ">")))
        sink.read_vectors(lay.f.fileno(), reads[0], axes, reads[1])
        return sink.done(**done)
    # Slabs of Z planes: raw uncompressed values read from the file slab by slab (one slab held
    # beside the field); others decoded whole first, every block checked.
    step = max(1, SLAB_POINTS // (nx * ny))

    def planes(a, comps):
        if a.format == "appended" and lay.appended == "raw" and lay.compressor is None:
            pos = lay.start + a.offset
            first = lay.read_at(pos, lay.hsize)
            size = a._words(first, 1)[0] if len(first) == lay.hsize else -1
            if size != a.nbytes or pos + lay.hsize + size > lay.end:
                raise fault(path, f"{a.what}: its header says {size} bytes, not the {a.nbytes} of its {a.count} "
                                  "values within the file")
            plane = nx * ny * comps * a.dtype.itemsize

            def slab(k0, k1):
                raw = lay.read_at(pos + lay.hsize + k0 * plane, (k1 - k0) * plane)
                return np.frombuffer(raw, dtype=a.dtype).reshape((k1 - k0, ny, nx) + ((comps,) if comps > 1 else ()))
            return slab
        whole = a.values().reshape((nz, ny, nx) + ((comps,) if comps > 1 else ()))
        return lambda k0, k1: whole[k0:k1]

    field = planes(b, 3)
    mask = planes(va, 1) if with_valid else None
    for k0 in range(0, nz, step):
        k1 = min(nz, k0 + step)
        sink.put_vectors(field(k0, k1), None if mask is None else mask(k0, k1) != 0, k0=k0, axes=axes)
    return sink.done(**done)


def _raw_point_arrays(path, kind, ext=None):
    """Where the raw appended point arrays of a file lie: {name: (byte offset, dtype text,
    components, zlib)}; the offset is that of the values, or, with zlib = (table entry bytes,
    big-endian), that of the block table."""
    lay = _Layout(os.fspath(path), kind)
    try:
        out = {}
        for name, a in lay.point.items():
            if a.format != "appended" or lay.appended != "raw":
                continue
            pos = lay.start + a.offset
            z = None if lay.compressor is None else (lay.hsize, lay.order == ">")
            out[name] = (pos + (lay.hsize if z is None else 0), a.dtype.str, a.comps, z)
        return out
    finally:
        lay.close()


def _uniform_spacing(x):
    d = (x[-1] - x[0]) / (x.size - 1)
    return d if np.all(np.abs(x - (x[0] + d * np.arange(x.size))) <= 1.0e-3 * d) else None


def write_vtk(path, bx, by, bz, valid, x, y, z, frame=None, time=None):
    """Writes a field on axes x, y, z (RE, nT) at path: .vti (uniform axes) or .vtr, uncompressed
    appended raw data; point arrays B (3 components, float32) and valid (uint8), field data frame
    and time.  Written through a temporary name, renamed when complete."""
    from .._files import write_atomic
    path = os.fspath(path)
    kind = os.path.splitext(path)[1].lower()[1:]
    v = _vtk()
    ns = v["ns"]
    nx, ny, nz = bx.shape
    if kind == "vti":
        d = [_uniform_spacing(a) for a in (x, y, z)]
        if any(s is None for s in d):
            axis = "xyz"[[s is None for s in d].index(True)]
            raise ValueError(f"{path}: the {axis} axis is stretched; image data (.vti) take uniform axes: "
                             "write a .vtr")
        data = v["vtkImageData"]()
        data.SetDimensions(nx, ny, nz)
        data.SetOrigin(float(x[0]), float(y[0]), float(z[0]))
        data.SetSpacing(*(float(s) for s in d))
    elif kind == "vtr":
        data = v["vtkRectilinearGrid"]()
        data.SetDimensions(nx, ny, nz)
        data.SetXCoordinates(ns.numpy_to_vtk(np.ascontiguousarray(x, dtype=np.float64), deep=True))
        data.SetYCoordinates(ns.numpy_to_vtk(np.ascontiguousarray(y, dtype=np.float64), deep=True))
        data.SetZCoordinates(ns.numpy_to_vtk(np.ascontiguousarray(z, dtype=np.float64), deep=True))
    else:
        raise ValueError(f"{path}: VTK files are written as .vti or .vtr")
    b = np.empty((nz, ny, nx, 3), dtype=np.float32)
    for j in range(ny):
        for c, comp in enumerate((bx, by, bz)):
            b[:, j, :, c] = comp[:, j, :].T
    arr = ns.numpy_to_vtk(b.reshape(-1, 3), deep=False)
    arr.SetName("B")
    data.GetPointData().AddArray(arr)
    data.GetPointData().SetActiveVectors("B")
    if valid is not None:
        m = np.ascontiguousarray(np.asarray(valid).transpose(2, 1, 0), dtype=np.uint8).reshape(-1)
        va = ns.numpy_to_vtk(m, deep=True)
        va.SetName("valid")
        data.GetPointData().AddArray(va)
    for name, value in (("frame", frame), ("time", None if time is None else str(np.datetime64(time, "ms")))):
        if value is not None:
            s = v["vtkStringArray"]()
            s.SetName(name)
            s.InsertNextValue(value)
            data.GetFieldData().AddArray(s)

    def write(tmp):
        with _Quiet(v) as q:
            w = v[kind][1]()
            q.watch(w)
            w.SetFileName(tmp)
            w.SetInputData(data)
            w.SetDataModeToAppended()
            w.EncodeAppendedDataOff()
            w.SetCompressorTypeToNone()
            if w.Write() != 1 or q.errors or not os.path.exists(tmp):
                raise OSError(errno.EIO, "VTK's writer failed")
        # VTK's writer does not report every short write (a full disk, a file-size limit): the
        # file is read back by this module's parse, every array's size against the file.
        try:
            lay = _Layout(tmp, kind)
        except ValueError:
            lay = None
        try:
            if lay is None or not all(a.stored() for a in _all_arrays(lay)):
                raise OSError(errno.EIO, "the file VTK wrote is incomplete (is the disk full or a file-size limit "
                                         "reached?); nothing was replaced")
        finally:
            if lay is not None:
                lay.close()

    write_atomic(path, write)
