"""Files written whole or not at all: to a temporary name beside the target, renamed when complete."""
import os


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
