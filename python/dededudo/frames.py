"""Geophysical frames: vectors turned from one frame into another at given instants."""
from __future__ import annotations

from . import _dededudo
from ._args import _DIPOLE_FRAMES, FRAMES, _call_rows, _frame, _warn_dipole

__all__ = ["FRAMES", "transform"]


def transform(vectors, times, src, dst, *, threads=None):
    """Vectors turned from frame ``src`` into frame ``dst`` at the given instants.

    vectors: (N, 3) or (3,) in any unit (every transformation is a rotation about the Earth's
    centre).  times: one datetime64 instant for all rows, or N of them (a single vector with N
    instants gives N rows).  src, dst: among FRAMES (any letter case).

    Returns float32 (N, 3), or (3,) for a single vector at one instant.  For the 34 ordered
    pairs with a library routine (t_<src>_to_<dst>), each row is bit for bit that routine after
    cp_time_param at the row's instant (whole seconds, floored).  The same frame gives the input
    back (as float32).  The eight other pairs take two routines in turn through GSM:
    GSE/GSEQ -> SM/MAG is t_gse_to_gsm (t_gseq_to_gsm) then t_gsm_to_sm (t_gsm_to_mag), and
    SM/MAG -> GSE/GSEQ is t_sm_to_gsm (t_mag_to_gsm) then t_gsm_to_gse (t_gsm_to_gseq).
    """
    src = _frame(src, "source")
    dst = _frame(dst, "target")
    dipole = src != dst and (src in _DIPOLE_FRAMES or dst in _DIPOLE_FRAMES)

    def call(v, s, th):
        if dipole:
            _warn_dipole(s)
        return _dededudo.transform(v, s, src, dst, th)
    return _call_rows(call, threads, vectors, 3, [], times)
