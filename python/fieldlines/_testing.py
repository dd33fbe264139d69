"""Entry points for the tests only; not part of the package's interface.

lookup_plain(grid, points) -> (fields, ok): the reference lookup, one point at a time on one
thread, that the tests compare ``Grid.field`` with.
"""
from ._fieldlines import _testing as _hooks

lookup_plain = _hooks.lookup_plain
