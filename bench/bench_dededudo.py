"""Benchmark of the dededudo package on NumPy arrays, with astropy as the peer when installed.

    build/venv/bin/python bench/bench_dededudo.py [--n 1000000] [--repeat 5] [--peer-n 100000]

Times are wall-clock medians of --repeat runs, from NumPy inputs to NumPy outputs (the datetime64
conversion included).  The peer (astropy, Debian's python3-astropy) has no GSE or GSM frame: it
is timed on the nearest work it does, the sun's direction (get_sun) and GCRS -> ITRS (the
counterpart of GEI -> GEO), on --peer-n rows, once after a warm-up call, and skipped when astropy
is absent.
"""
import argparse
import statistics
import time

import numpy as np

import dededudo


def median_time(fn, repeat):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def instants(n):
    # n distinct instants, one a minute from 1990 on (in the accepted years up to n ~ 5e7).
    return np.datetime64("1990-01-01T00:00:00") + np.arange(n).astype("timedelta64[m]")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--n", type=int, default=1_000_000)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--peer-n", type=int, default=100_000)
    ap.add_argument("--threads", type=int, default=None)
    a = ap.parse_args()

    rng = np.random.default_rng(1)
    v = rng.normal(size=(a.n, 3))  # float64, as users have them: the float32 cast is timed too
    t = instants(a.n)
    one = t[a.n // 2]
    th = a.threads
    rows = [
        ("transform GSE->GSM, distinct instants", lambda: dededudo.transform(v, t, "gse", "gsm", threads=th)),
        ("transform GSE->GSM, one instant", lambda: dededudo.transform(v, one, "gse", "gsm", threads=th)),
        ("transform GEI->GEO, distinct instants", lambda: dededudo.transform(v, t, "gei", "geo", threads=th)),
        ("sun_direction GEI", lambda: dededudo.sun_direction(t, "gei", threads=th)),
        ("sun_direction GSE", lambda: dededudo.sun_direction(t, "gse", threads=th)),
    ]
    print(f"dededudo, {a.n} rows, median of {a.repeat} (threads={th or 'all'}):")
    dededudo.transform(v[:10], t[:10], "gse", "gsm")  # load the module's pages
    for name, fn in rows:
        print(f"  {name:40s} {median_time(fn, a.repeat):8.3f} s")

    try:
        from astropy.utils import iers
        iers.conf.auto_download = False  # no network: the bundled tables
        import astropy.units as u
        from astropy.coordinates import GCRS, ITRS, CartesianRepresentation, get_sun
        from astropy.time import Time
    except ImportError:
        print("astropy: not installed (apt-get install python3-astropy), peer skipped")
        return
    import warnings
    warnings.simplefilter("ignore")
    n = a.peer_n
    tp, vp = t[:n], v[:n].T

    def sun():
        get_sun(Time(tp, scale="utc")).cartesian.xyz

    def gcrs_itrs():
        T = Time(tp, scale="utc")
        GCRS(CartesianRepresentation(vp * u.km), obstime=T).transform_to(ITRS(obstime=T)).cartesian.xyz

    sun()  # warm-up: tables and caches
    print(f"astropy, {n} rows, one run after a warm-up:")
    print(f"  {'get_sun':40s} {median_time(sun, 1):8.3f} s")
    print(f"  {'GCRS -> ITRS, distinct instants':40s} {median_time(gcrs_itrs, 1):8.3f} s")
    print(f"dededudo, the same {n} rows, median of {a.repeat}:")
    print(f"  {'sun_direction GEI':40s} {median_time(lambda: dededudo.sun_direction(tp, 'gei'), a.repeat):8.3f} s")
    print(f"  {'transform GEI->GEO':40s} {median_time(lambda: dededudo.transform(v[:n], tp, 'gei', 'geo'), a.repeat):8.3f} s")


if __name__ == "__main__":
    main()
