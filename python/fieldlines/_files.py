"""Files written whole or not at all: the package's one way of writing a file.

Every file the package writes goes through write_atomic, which wraps the core's one writer of
whole files (common/atomic_file.hpp, bound as _fieldlines._AtomicFile): a temporary name of its
own in the target's folder (".<name>.<12 random characters>.tmp"), renamed over the target when
complete; a symbolic link followed to its target; a target that is not a regular file refused; a
failure removes the temporary file and names the target with the system's reason.

    write_atomic(path, make)        make(tmp) writes the temporary file; then it is put in place
    file_sha256(path)               the SHA-256 of a file's bytes, as hex text
    remove_leftovers(path)          temporary files of path left by a writer that was killed
"""
import glob
import hashlib
import os

from . import _fieldlines


def write_atomic(path, make):
    """Calls make(tmp) to write the temporary file, then puts it in place at path; returns what
    make returned.  Any exception, KeyboardInterrupt included, removes the temporary file and
    leaves path as it was; an OSError of make names path, not the temporary file."""
    with _fieldlines._AtomicFile(path) as tmp:
        try:
            return make(tmp)
        except OSError as e:
            if e.errno is None:
                raise
            raise OSError(e.errno, f'cannot write "{os.fspath(path)}": {e.strerror or e}') from None


def file_sha256(path, block=1 << 20):
    """The SHA-256 of the file's bytes (hex text)."""
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(block), b""):
            h.update(chunk)
    return h.hexdigest()


def remove_leftovers(path):
    """Removes the temporary files that writers of `path` killed before their end (SIGKILL, a
    power cut) left beside it; returns their names.  Only for a folder whose writers the caller
    controls (a writer still running would lose its file)."""
    folder, name = os.path.split(os.path.abspath(path))
    pattern = os.path.join(glob.escape(folder), "." + glob.escape(name[:200]) + "." + "[0-9A-Za-z]" * 12 + ".tmp")
    gone = []
    for p in glob.glob(pattern):
        try:
            os.unlink(p)
            gone.append(p)
        except FileNotFoundError:
            pass
    return gone
