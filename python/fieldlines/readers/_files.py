"""The package's atomic file writer, reached through one function."""
from .._files import write_atomic


def write_file(path, make):
    """Calls make(tmp) to write a temporary file beside path, then renames it to path; nothing is
    left on a failure."""
    write_atomic(path, make)
