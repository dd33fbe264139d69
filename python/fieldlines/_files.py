"""Files written whole or not at all, through the core's one writer of whole files
(common/atomic_file.hpp, bound as _fieldlines._AtomicFile): a temporary name of its own in the
target's folder, renamed over the target when complete; a symbolic link followed to its target;
a target that is not a regular file refused; a failure removes the temporary file and names the
target with the system's reason."""
import os


def write_atomic(path, make):
    """Calls make(tmp) to write the temporary file, then puts it in place at path.  Any exception,
    KeyboardInterrupt included, removes the temporary file and leaves path as it was; an OSError
    of make names path, not the temporary file."""
    from . import _fieldlines
    with _fieldlines._AtomicFile(path) as tmp:
        try:
            make(tmp)
        except OSError as e:
            if e.errno is None:
                raise
            raise OSError(e.errno, f'cannot write "{os.fspath(path)}": {e.strerror or e}') from None
