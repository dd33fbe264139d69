"""The dededudo package against the library's classic routines (through dededudo._testing, whose
classic_* entry points set the shared time parameters and call the classic routine)."""
import itertools

import numpy as np
import pytest

import dededudo
from dededudo import _testing

FRAMES = dededudo.FRAMES
PAIRS = list(itertools.product(FRAMES, FRAMES))

# The ends of the accepted years, the dipole table's years around its end, and leap days.
INSTANTS = np.array(
    ["1901-01-01T00:00:00", "2099-12-31T23:59:59", "1965-07-14T06:30:15", "2005-03-20T12:00:00",
     "2025-10-01T23:00:01", "2000-02-29T18:45:59", "2024-02-29T00:00:00"],
    dtype="datetime64[s]")

RNG = np.random.default_rng(12)
VECTORS = (RNG.normal(size=(len(INSTANTS), 3)) * [10.0, 3.0, 0.5]).astype(np.float32)


def ymdhms(t):
    d = t.astype("datetime64[s]").item()
    return d.year, d.month, d.day, d.hour, d.minute, d.second


def classic(v, t, src, dst):
    return np.array(_testing.classic_transform(*map(float, v), *ymdhms(t), src, dst),
                    dtype=np.float32)


# ---- Geophysical frames ------------------------------------------------------------------------

@pytest.mark.parametrize("src,dst", PAIRS)
def test_transform_is_the_classic_routine_bit_for_bit(src, dst, capfd):
    got = dededudo.transform(VECTORS, INSTANTS, src, dst)
    assert got.dtype == np.float32 and got.shape == VECTORS.shape
    want = np.array([classic(v, t, src, dst) for v, t in zip(VECTORS, INSTANTS)])
    assert np.array_equal(got, want), (src, dst)
    # One instant for all rows is the same as that instant repeated.
    one = dededudo.transform(VECTORS, INSTANTS[5], src, dst)
    assert np.array_equal(one, dededudo.transform(VECTORS, np.repeat(INSTANTS[5], len(VECTORS)), src, dst))
    # A single vector keeps its shape.
    single = dededudo.transform(VECTORS[0], INSTANTS[0], src, dst)
    assert single.shape == (3,) and np.array_equal(single, want[0])
    # The dipole table's warning for the years from 2025 on is not printed, by either path.
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("src,dst", [p for p in PAIRS if p[0] != p[1]])
def test_round_trip_gives_the_input_back(src, dst):
    n = 2000
    t = np.datetime64("1901-01-01T00:00:00") + RNG.integers(0, 199 * 365 * 86400, n).astype("timedelta64[s]")
    v = RNG.normal(size=(n, 3)).astype(np.float32)
    back = dededudo.transform(dededudo.transform(v, t, src, dst), t, dst, src)
    err = np.linalg.norm(back - v, axis=1) / np.linalg.norm(v, axis=1)
    assert err.max() <= 1e-6, (src, dst, err.max())


def test_results_do_not_depend_on_the_thread_count():
    n = 100_000
    t = np.datetime64("1990-01-01") + np.arange(n).astype("timedelta64[m]")
    v = RNG.normal(size=(n, 3)).astype(np.float32)
    ref = dededudo.transform(v, t, "gse", "sm", threads=1)
    for k in (2, 3, None):
        assert np.array_equal(dededudo.transform(v, t, "gse", "sm", threads=k), ref)
    sun = dededudo.sun_direction(t, "gsm", threads=1)
    assert np.array_equal(dededudo.sun_direction(t, "gsm", threads=3), sun)


def test_a_finer_part_of_the_second_is_floored_also_before_1970():
    cases = [("1969-12-31T23:59:59.999", "1969-12-31T23:59:59"),
             ("1950-06-01T12:00:00.500", "1950-06-01T12:00:00"),
             ("2000-01-01T00:00:00.999999999", "2000-01-01T00:00:00")]
    v = VECTORS[:1]
    for fine, whole in cases:
        got = dededudo.transform(v, np.datetime64(fine, "ns"), "gei", "geo")
        assert np.array_equal(got, dededudo.transform(v, np.datetime64(whole), "gei", "geo")), fine
        assert (dededudo.time_params(np.datetime64(fine, "ns")).sidereal_time
                == dededudo.time_params(np.datetime64(whole)).sidereal_time)
    # The next second is another instant (the sidereal time moves by 7e-5 rad a second).
    assert (dededudo.time_params(np.datetime64("1970-01-01T00:00:00")).sidereal_time
            != dededudo.time_params(np.datetime64("1969-12-31T23:59:59.999", "ms")).sidereal_time)
    # Other units and forms of times.
    assert np.array_equal(dededudo.transform(v, np.datetime64("2000-02-29", "D"), "gei", "geo"),
                          dededudo.transform(v, "2000-02-29T00:00:00", "gei", "geo"))


GOOD_T = np.array(["2000-01-01", "2001-01-01", "2002-01-01", "2003-01-01"], dtype="datetime64[s]")
GOOD_V = np.ones((4, 3), np.float32)


def with_value(a, i, value):
    a = a.copy()
    a[i] = value
    return a


BAD_INPUTS = [
    ("instant before 1901", lambda: dededudo.transform(GOOD_V, with_value(GOOD_T, 2, np.datetime64("1900-12-31T23:59:59")), "gse", "gsm"),
     r"times\[2\] = 1900-12-31T23:59:59 is outside 1901"),
    ("instant after 2099", lambda: dededudo.transform(GOOD_V, with_value(GOOD_T, 3, np.datetime64("2100-01-01")), "gse", "gsm"),
     r"times\[3\] = 2100-01-01T00:00:00 is outside"),
    ("NaT", lambda: dededudo.transform(GOOD_V, with_value(GOOD_T, 1, np.datetime64("NaT")), "gse", "gsm"),
     r"times\[1\] is NaT"),
    ("single NaT", lambda: dededudo.transform(GOOD_V, np.datetime64("NaT"), "gse", "gsm"), r"times is NaT"),
    ("NaN component", lambda: dededudo.transform(with_value(GOOD_V, (3, 1), np.nan), GOOD_T, "gei", "geo"),
     r"vector 3 component 1 is not finite"),
    ("infinite component", lambda: dededudo.transform(with_value(GOOD_V, (1, 2), np.inf), GOOD_T, "gsm", "gsm"),
     r"vector 1 component 2 is not finite"),
    ("float64 beyond float32", lambda: dededudo.transform(np.full((2, 3), 1e300), GOOD_T[0], "gei", "geo"),
     r"vector 0 component 0 is not finite"),
    ("shape (N, 4)", lambda: dededudo.transform(np.ones((4, 4)), GOOD_T, "gse", "gsm"), r"vectors: expected shape \(N, 3\)"),
    ("shape (2,)", lambda: dededudo.transform(np.ones(2), GOOD_T[0], "gse", "gsm"), r"vectors: expected shape"),
    ("times count", lambda: dededudo.transform(GOOD_V, GOOD_T[:3], "gse", "gsm"), r"times: 3 rows where vectors has 4"),
    ("times 2-d", lambda: dededudo.transform(GOOD_V, GOOD_T.reshape(2, 2), "gse", "gsm"), r"times: expected one instant"),
    ("unknown source", lambda: dededudo.transform(GOOD_V, GOOD_T, "gsx", "gsm"), r"unknown source frame 'gsx'"),
    ("unknown target", lambda: dededudo.transform(GOOD_V, GOOD_T, "gse", "hgi"), r"unknown target frame 'hgi'"),
    ("threads", lambda: dededudo.transform(GOOD_V, GOOD_T, "gse", "gsm", threads=-1), r"threads"),
    ("sun direction 1900", lambda: dededudo.sun_direction(np.datetime64("1900-06-01"), "gse"), r"times = 1900-06-01 is outside"),
    ("time_params 1900", lambda: dededudo.time_params(np.datetime64("1900-01-01T00:00:00")), r"t = 1900-01-01T00:00:00 is outside"),
    ("lat count", lambda: dededudo.geo_to_vdh(GOOD_V, np.zeros(3), 0.0), r"lat: 3 rows where vectors has 4"),
    ("NaN latitude", lambda: dededudo.geo_to_vdh(GOOD_V, with_value(np.zeros(4), 2, np.nan), 0.0), r"latitude 2 is not finite"),
    ("DM NaT", lambda: dededudo.geo_to_dm(GOOD_V, 0.1, 0.2, with_value(GOOD_T, 0, np.datetime64("NaT"))), r"times\[0\] is NaT"),
    ("sunrise 1949", lambda: dededudo.sunrise_sunset(np.array(["2000-01-01", "1949-12-31"], "datetime64[D]"), 0.5, 0.0),
     r"dates\[1\] = 1949-12-31 is outside 1950-01-02"),
    ("sunrise 2099-12-31", lambda: dededudo.sunrise_sunset(np.datetime64("2099-12-31"), 0.5, 0.0), r"dates = 2099-12-31 is outside"),
    ("seasons 1900", lambda: dededudo.seasons([2000, 1900]), r"years\[1\] = 1900 is outside"),
    ("calendar 3001", lambda: dededudo.calendar(np.array(["2000-01-01", "3001-01-01"], "datetime64[D]")), r"dates\[1\] = 3001-01-01"),
    ("month 13", lambda: dededudo.month_names([1, 13]), r"month 1 \(13\) outside 1..12"),
    ("language", lambda: dededudo.day_names([1], "de"), r"unknown language"),
    ("mva shape", lambda: dededudo.mva(np.ones((5, 2))), r"vectors: expected shape \(N, 3\)"),
    ("mva no samples", lambda: dededudo.mva(np.ones((0, 3))), r"no vectors"),
    ("mva NaN", lambda: dededudo.mva(with_value(np.ones((5, 3)), (4, 0), np.nan)), r"vector 4 component 0 is not finite"),
]


@pytest.mark.parametrize("call,message", [c[1:] for c in BAD_INPUTS], ids=[c[0] for c in BAD_INPUTS])
def test_bad_input_raises_value_error_naming_it_and_prints_nothing(call, message, capfd):
    with pytest.raises(ValueError, match=message):
        call()
    assert capfd.readouterr() == ("", "")


def test_wrong_types_raise_type_error():
    with pytest.raises(TypeError, match="times: expected datetime64"):
        dededudo.transform(GOOD_V, np.arange(4), "gse", "gsm")
    with pytest.raises(TypeError, match="years: expected integers"):
        dededudo.seasons([2000.5])


def test_a_library_refusal_is_an_exception_with_its_text_and_nothing_printed(capfd):
    with pytest.raises(ValueError, match=r"year must be >1901 and <3000"):
        _testing.classic_transform(1.0, 2.0, 3.0, 1900, 6, 1, 0, 0, 0, "gei", "geo")
    with pytest.raises(ValueError, match=r"(?i)month"):
        _testing.classic_transform(1.0, 2.0, 3.0, 2000, 13, 1, 0, 0, 0, "gei", "geo")
    assert capfd.readouterr() == ("", "")
    # The interpreter goes on, and so does the library.
    assert dededudo.transform(GOOD_V, GOOD_T, "gei", "geo").shape == (4, 3)


# ---- Time parameters, sun and dipole -------------------------------------------------------------

def test_time_params_agree_with_the_array_functions():
    for t in INSTANTS:
        p = dededudo.time_params(t)
        for f in FRAMES:
            assert np.array_equal(p.sun[f], dededudo.sun_direction(t, f)), f
            assert np.array_equal(p.dipole[f], dededudo.dipole_direction(t, f)), f
            if f != "gei":
                assert np.array_equal(p.sun[f], dededudo.transform(p.sun["gei"], t, "gei", f)), f
        assert p.dipole_tilt == dededudo.dipole_tilt(t)
        sp = dededudo.sun_params(t)
        assert (p.sidereal_time, p.sun_declination, p.obliquity) == (
            sp["sidereal_time"], sp["sun_declination"], sp["obliquity"])
        assert np.allclose(p.sun["gse"], [1, 0, 0], atol=1e-6)
        assert np.allclose(p.dipole["sm"], [0, 0, 1], atol=1e-6)
        assert np.allclose(p.ecliptic_gei, dededudo.transform([0, 0, 1], t, "gse", "gei"), atol=1e-6)
    with pytest.raises(dataclasses_frozen()):
        p.dipole_tilt = 0.0


def dataclasses_frozen():
    import dataclasses
    return dataclasses.FrozenInstanceError


def test_sun_at_the_2000_june_solstice():
    p = dededudo.time_params(np.datetime64("2000-06-21T01:48"))
    assert abs(np.degrees(p.sun_declination) - np.degrees(p.obliquity)) < 0.01
    # The dipole leans toward the sun by about obliquity + pole colatitude at the solstice's
    # right hour (33.9 degrees, see the library's notes), and the tilt follows the SM x axis.
    tilt = dededudo.dipole_tilt(np.array(["2000-06-21T17:00"], "datetime64[m]"))
    assert tilt.shape == (1,) and 30 < np.degrees(tilt[0]) < 35


def test_sun_direction_per_instant_equals_the_single_instants():
    t = INSTANTS
    for f in ("gei", "geo", "gsm", "mag"):
        many = dededudo.sun_direction(t, f)
        assert many.shape == (len(t), 3) and many.dtype == np.float32
        assert np.array_equal(many, np.array([dededudo.sun_direction(x, f) for x in t]))


# ---- Local and spacecraft frames ---------------------------------------------------------------

def test_vdh_of_the_place_and_round_trips_of_the_local_frames():
    n = 500
    lat = RNG.uniform(-1.5, 1.5, n).astype(np.float32)
    lon = RNG.uniform(-3.1, 3.1, n).astype(np.float32)
    up = np.stack([np.cos(lat) * np.cos(lon), np.cos(lat) * np.sin(lon), np.sin(lat)], axis=1)
    assert np.allclose(dededudo.geo_to_vdh(up, lat, lon), [1, 0, 0], atol=1e-6)
    v = RNG.normal(size=(n, 3)).astype(np.float32)
    t = np.datetime64("2010-01-01") + RNG.integers(0, 3650, n).astype("timedelta64[D]")
    angles = RNG.uniform(-180, 180, (n, 3))
    rot = RNG.normal(size=(n, 3))
    rot /= np.linalg.norm(rot, axis=1, keepdims=True)
    b = RNG.normal(size=(n, 3))
    trips = [
        (lambda x: dededudo.geo_to_vdh(x, lat, lon), lambda x: dededudo.vdh_to_geo(x, lat, lon)),
        (lambda x: dededudo.geo_to_dm(x, lat, lon, t), lambda x: dededudo.dm_to_geo(x, lat, lon, t)),
        (lambda x: dededudo.xyz_to_vdh(x, angles), lambda x: dededudo.vdh_to_xyz(x, angles)),
        (lambda x: dededudo.gse_to_sr2(x, rot), lambda x: dededudo.sr2_to_gse(x, rot)),
    ]
    for k, (fwd, back) in enumerate(trips):
        got = back(fwd(v))
        assert np.allclose(got, v, atol=1e-5), k
    # MFA keeps lengths; its z axis is along b.
    m = dededudo.gse_to_mfa(v, b)
    assert np.allclose(np.linalg.norm(m, axis=1), np.linalg.norm(v, axis=1), rtol=1e-5)
    along = dededudo.gse_to_mfa(b, b)
    assert np.allclose(along[:, :2], 0, atol=1e-5)
    # SR <-> SR2 on two components.
    w = v[:, :2]
    sr2 = dededudo.sr_to_sr2(w, 0.25, 1.0, RNG.uniform(0, 10, n))
    assert sr2.shape == (n, 2)
    assert np.allclose(np.linalg.norm(sr2, axis=1), np.linalg.norm(w, axis=1), rtol=1e-5)


def test_single_extra_inputs_are_spread_over_the_rows():
    v = RNG.normal(size=(50, 3)).astype(np.float32)
    t = INSTANTS[3]
    assert np.array_equal(dededudo.geo_to_dm(v, 0.7, -1.2, t),
                          dededudo.geo_to_dm(v, np.full(50, 0.7), np.full(50, -1.2), np.repeat(t, 50)))
    assert np.array_equal(dededudo.gse_to_tpn(v, [12.0, 1.0, 2.0], 11.0),
                          dededudo.gse_to_tpn(v, np.tile([12.0, 1.0, 2.0], (50, 1)), np.full(50, 11.0)))
    # A single vector at many places gives one row per place.
    assert dededudo.geo_to_vdh([1, 0, 0], np.zeros(4), np.zeros(4)).shape == (4, 3)
    # The TPN axes are orthonormal, rows T, P, N.
    axes = dededudo.tpn_param([[12.0, 1.0, 2.0], [5.0, 9.0, -3.0]], [11.0, 10.0])
    assert axes.shape == (2, 3, 3)
    assert np.allclose(axes @ axes.transpose(0, 2, 1), np.eye(3), atol=1e-5)


# ---- Sunrise and sunset, seasons -----------------------------------------------------------------

def clock(date, text):
    """The classic routine's "hh:mm:ss" text on the date, or NaT."""
    if text[2] != ":":
        return np.datetime64("NaT", "s")
    h, m, s = (int(x) for x in text.split(":"))
    return np.datetime64(date, "s") + np.timedelta64(h * 3600 + m * 60 + s, "s")


SUNRISE_CASES = [
    # place, date, lat, lon (degrees), polar day, polar night
    ("London, summer", "2024-06-21", 51.5074, -0.1278, False, False),
    ("London, winter", "2024-12-21", 51.5074, -0.1278, False, False),
    ("Reykjavik, sets after midnight", "2024-06-21", 64.1466, -21.9426, False, False),
    ("Tromso, polar night", "2024-12-21", 69.6492, 18.9553, False, True),
    # The lifted sun culminates just below the horizon: a meridian passage, but no rise or set.
    ("67.9 N, shallow polar night", "2024-12-21", 67.9, 18.9553, False, True),
    ("Tromso, polar day", "2024-06-21", 69.6492, 18.9553, True, False),
    ("date line west", "2000-02-29", -17.0, 179.99, False, False),
    ("date line east", "2000-02-29", -17.0, -179.99, False, False),
    ("south pole, December", "1950-01-02", -89.9, 0.0, True, False),
    ("last date", "2099-12-30", 0.0, 0.0, False, False),
]


def test_sunrise_sunset_against_the_classic_routine():
    names, dates, lat, lon, pday, pnight = zip(*SUNRISE_CASES)
    dates = np.array(dates, "datetime64[D]")
    rlat = np.radians(np.array(lat, np.float32)).astype(np.float32)
    rlon = np.radians(np.array(lon, np.float32)).astype(np.float32)
    # A time of day on the date is ignored.
    got = dededudo.sunrise_sunset(dates + np.timedelta64(17, "h"), rlat, rlon)
    assert np.array_equal(got.polar_day, pday) and np.array_equal(got.polar_night, pnight)
    for i, name in enumerate(names):
        d = dates[i].item()
        tmer, tris, tset, durd, *angles = _testing.classic_sunrise(
            d.year, d.month, d.day, float(rlat[i]), float(rlon[i]), 2)
        assert got.meridian[i] == clock(dates[i], tmer) or (np.isnat(got.meridian[i]) and tmer.startswith("night")), name
        assert got.rise[i] == clock(dates[i], tris) or (np.isnat(got.rise[i]) and tris.startswith("no SR")), name
        assert got.set[i] == clock(dates[i], tset) or (np.isnat(got.set[i]) and tset.startswith("no SS")), name
        h, m, s = (int(x) for x in durd.split(":"))
        assert got.day_length[i] == np.timedelta64(h * 3600 + m * 60 + s, "s"), name
        mine = [got.meridian_elevation[i], got.meridian_azimuth[i], got.rise_elevation[i],
                got.rise_azimuth[i], got.set_elevation[i], got.set_azimuth[i]]
        for a, b in zip(mine, angles):
            assert (np.isnan(a) and b == 999.0) or a == np.float32(b), name
    # Broadcasting: one date at many places, and threads.
    one = dededudo.sunrise_sunset(dates[0], rlat, rlon[0], threads=1)
    assert one.rise.shape == (len(rlat),) and one.rise[0] == got.rise[0]
    assert np.array_equal(dededudo.sunrise_sunset(dates[0], rlat, rlon[0], threads=3).set, one.set, equal_nan=True)


def test_seasons_against_the_classic_routine():
    years = np.array([1901, 2000, 2024, 2099])
    got = dededudo.seasons(years)
    for i, y in enumerate(years):
        sso, wso, seq, feq, csso, cwso, cseq, cfeq = _testing.classic_seasons(int(y))
        for when, month, day, text in ((got.march_equinox, 3, seq, cseq), (got.june_solstice, 6, sso, csso),
                                       (got.september_equinox, 9, feq, cfeq), (got.december_solstice, 12, wso, cwso)):
            want = np.datetime64(f"{y}-{month:02d}-{day:02d}T{text[:5]}", "s")
            assert when[i] == want, (y, month)
    # The 2000 March equinox: 07:35 UT published, within 20 minutes.
    assert abs(got.march_equinox[1] - np.datetime64("2000-03-20T07:35")) <= np.timedelta64(20, "m")


# ---- Calendar, names, MVA ----------------------------------------------------------------------

def test_calendar_of_dates():
    d = np.array(["1950-01-01T10:00", "2000-02-29T23:59", "2024-02-29", "1969-12-31T23:59:59.5", "3000-12-31"],
                 dtype="datetime64[ms]")
    c = dededudo.calendar(d)
    assert c.day_of_year.tolist() == [1, 60, 60, 365, 365]  # 3000 is not a leap year
    assert c.days_since_1950.tolist()[:3] == [0, 18321, 27087]
    assert c.days_since_2000.tolist()[:3] == [-18262, 59, 8825]
    # 1 January 1950 was a Sunday, 29 February 2000 a Tuesday, 29 February 2024 a Thursday.
    assert c.day_of_week.tolist()[:4] == [7, 2, 4, 3]


def test_month_and_day_names():
    assert dededudo.month_names([1, 8, 12]).tolist() == ["January", "August", "December"]
    assert dededudo.month_names(np.array([[2], [12]]), "fr").tolist() == [["Février"], ["Décembre"]]
    assert dededudo.day_names([1, 7], "fr").tolist() == ["Lundi", "Dimanche"]


def test_mva_of_an_elongated_cloud():
    rot = np.linalg.qr(RNG.normal(size=(3, 3)))[0]
    v = (RNG.normal(size=(5000, 3)) * [5.0, 2.0, 0.5]) @ rot.T
    r = dededudo.mva(v, rotate=True)
    want = np.linalg.eigvalsh(np.cov(v.T, bias=True))[::-1]
    assert np.allclose(r.eigenvalues, want, rtol=1e-3)
    e = r.eigenvectors
    assert np.allclose(e.T @ e, np.eye(3), atol=1e-5)
    assert np.allclose(np.cross(e[:, 0], e[:, 1]), e[:, 2], atol=1e-5)
    assert e[2, 2] >= 0
    assert np.allclose(r.rotated, v.astype(np.float32) @ e, atol=1e-3)
    assert "Minimum Variance" in r.report and r.report.endswith("\n")
    assert dededudo.mva(v).rotated is None
