"""Minimum variance analysis of a set of vectors."""
from __future__ import annotations

import dataclasses
import warnings

import numpy as np

from . import _dededudo
from ._args import _f32

__all__ = ["mva", "Mva", "MvaWarning"]


class MvaWarning(UserWarning):
    """Samples that give no minimum variance directions (fewer than three, or no variance)."""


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


# Samples whose largest component lies outside this range are scaled by a power of two before the
# eigen solution: its convergence tests compare against fixed small numbers, and covariances near
# 1e20 or 1e-32 never pass them.
_MVA_SAFE = (2.0 ** -10, 2.0 ** 20)


def mva(vectors, *, rotate=False):
    """Minimum variance analysis of the samples ``vectors`` (N, 3), N >= 1.

    Samples whose largest magnitude is below 2**-10 or above 2**20 are first multiplied by a power
    of two that brings it near 1 (exact in 32-bit floats), the library's routine runs on them, and
    eigenvalues, covariance and rotated samples are scaled back (the eigenvectors do not change);
    ``report`` is then the routine's text for the scaled samples and ``warnings`` says so.  Values
    within that range go to the routine as they are, bit for bit the classic routine.  Fewer than
    three samples, or samples without variance (all equal, all zero), give an ``MvaWarning``: no
    direction is defined and the eigenvectors returned are arbitrary."""
    v = _f32(vectors, "vectors")
    if v.ndim != 2 or v.shape[1] != 3:
        raise ValueError(f"vectors: expected shape (N, 3), got {v.shape}")
    v = np.ascontiguousarray(v)
    big = float(np.abs(v).max()) if v.size and np.isfinite(v).all() else 0.0
    k = 0
    if big > 0.0 and not _MVA_SAFE[0] <= big <= _MVA_SAFE[1]:
        k = -int(np.frexp(big)[1])                  # big * 2**k in [0.5, 1)
        v = np.ldexp(v, k).astype(np.float32)
    d = _dededudo.mva(v, bool(rotate))
    if k:
        for key in ("eigenvalues", "covariance"):
            d[key] = np.ldexp(d[key].astype(np.float64), -2 * k).astype(np.float32)
        if d["rotated"] is not None:
            d["rotated"] = np.ldexp(d["rotated"].astype(np.float64), -k).astype(np.float32)
        d["warnings"] = list(d["warnings"]) + [
            f"the samples were multiplied by 2**{k} before the eigen solution (largest magnitude {big:g}); "
            "the report is of the scaled samples"]
    n = v.shape[0]
    if n < 3:
        warnings.warn(f"mva of {n} sample(s): at least 3 are needed for minimum variance directions; "
                      "the eigenvectors are arbitrary", MvaWarning, stacklevel=2)
    elif not (np.asarray(d["eigenvalues"]) > 0).any():
        warnings.warn(f"mva of {n} samples without variance (all equal{' and zero' if big == 0 else ''}): "
                      "the eigenvectors are arbitrary", MvaWarning, stacklevel=2)
    return Mva(**d)
