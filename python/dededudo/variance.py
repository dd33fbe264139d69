"""Minimum variance analysis of a set of vectors."""
from __future__ import annotations

import dataclasses

import numpy as np

from . import _dededudo
from ._args import _f32

__all__ = ["mva", "Mva"]


@dataclasses.dataclass(frozen=True)
class Mva:
    """eigenvalues (3,) decreasing; eigenvectors (3, 3) with V1, V2, V3 in the columns
    (right-handed, V3 with a non-negative z); covariance (3, 3) in its diagonal form; report:
    the library's report text; warnings: its diagnostic lines; rotated: the samples along V1,
    V2, V3 (N, 3) when asked, else None."""
    eigenvalues: np.ndarray
    eigenvectors: np.ndarray
    covariance: np.ndarray
    report: str
    warnings: list
    rotated: np.ndarray | None


def mva(vectors, *, rotate=False):
    """Minimum variance analysis of the samples ``vectors`` (N, 3), N >= 1."""
    v = _f32(vectors, "vectors")
    if v.ndim != 2 or v.shape[1] != 3:
        raise ValueError(f"vectors: expected shape (N, 3), got {v.shape}")
    return Mva(**_dededudo.mva(np.ascontiguousarray(v), bool(rotate)))
