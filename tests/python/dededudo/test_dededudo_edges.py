"""The edges of the dededudo face: instants far outside the years, places outside their radian
ranges, the dipole table's end, degenerate and badly scaled MVA samples."""
import warnings

import numpy as np
import pytest

import dededudo


# --- dededudo: instants, places, the dipole table, MVA ------------------------------------------

FAR_INSTANTS = {
    "2**57 days after 2020-06-01": np.datetime64("2020-06-01") + np.timedelta64(2**57, "D"),
    "2**57 days before 2020-06-01": np.datetime64("2020-06-01") - np.timedelta64(2**57, "D"),
    "a year far out": np.datetime64(2**40, "Y"),
    "weeks far out": np.datetime64(2**55, "W"),
    "hours far out": np.datetime64(-(2**60), "h"),
}


@pytest.mark.parametrize("case", sorted(FAR_INSTANTS))
def test_instants_far_outside_the_years_are_refused_not_wrapped(case):
    t = np.array([np.datetime64("2020-06-01", "D"), FAR_INSTANTS[case]])
    with pytest.raises(ValueError, match=r"times\[1\] = .* is outside 1901"):
        dededudo.sun_direction(t, "gse")
    with pytest.raises(ValueError, match=r"dates\[1\] = .* is outside 1950"):
        dededudo.sunrise_sunset(t, 0.8, 0.1)


PLACE_CASES = [
    ("latitude in degrees", dict(lat=48.85, lon=0.04), ValueError, r"latitude 0 \(48.85\) outside -pi/2..pi/2: latitudes are in radians"),
    ("latitude 1e30", dict(lat=1e30, lon=0.04), ValueError, r"latitude 0 .*radians"),
    ("longitude 1e30", dict(lat=0.8, lon=1e30), ValueError, r"longitude 0 \(1e\+30\) outside -2 pi..2 pi: longitudes are in radians"),
    ("icor 5", dict(lat=0.8, lon=0.04, icor=5), ValueError, r"icor \(5\) must be 0, 1, 2 or 3"),
    ("icor 1.5", dict(lat=0.8, lon=0.04, icor=1.5), TypeError, r"icor must be"),
]


@pytest.mark.parametrize("name,kw,error,message", PLACE_CASES, ids=[c[0] for c in PLACE_CASES])
def test_places_outside_their_ranges_are_refused(name, kw, error, message):
    with pytest.raises(error, match=message):
        dededudo.sunrise_sunset(np.datetime64("2024-06-21"), **kw)
    if "icor" not in kw:
        for fn in (dededudo.geo_to_vdh, dededudo.vdh_to_geo):
            with pytest.raises(error, match=message):
                fn([1, 0, 0], kw["lat"], kw["lon"])
    # pi/2 itself (as a float32) is a latitude
    assert dededudo.sunrise_sunset(np.datetime64("2024-06-21"), np.float32(np.pi / 2), 0.0).polar_day


DIPOLE_CALLS = {
    "dipole_direction": lambda t: dededudo.dipole_direction(t, "geo"),
    "dipole_tilt": lambda t: dededudo.dipole_tilt(t),
    "time_params": lambda t: dededudo.time_params(t[0]),
    "transform gse -> gsm": lambda t: dededudo.transform([1, 0, 0], t, "gse", "gsm"),
    "geo_to_dm": lambda t: dededudo.geo_to_dm([1, 0, 0], 0.5, 0.1, t),
}


@pytest.mark.parametrize("call", sorted(DIPOLE_CALLS))
def test_instants_past_the_dipole_table_warn(call):
    first, last = dededudo.DIPOLE_TABLE_YEARS
    assert (first, last) == (1900, 2025)
    with pytest.warns(dededudo.DipoleTableWarning,
                      match=r"year 2031 \(instant 0\) is outside the dipole pole table 1900..2025: the 2025 pole is used"):
        DIPOLE_CALLS[call](np.array(["2031-05-01T00:00:00"], "datetime64[s]"))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        DIPOLE_CALLS[call](np.array(["2020-05-01T00:00:00"], "datetime64[s]"))
        dededudo.transform([1, 0, 0], np.datetime64("2031-05-01"), "gse", "gei")   # no dipole there


@pytest.mark.parametrize("instant, text", [
    # A year the table names, past its last epoch: the message says the epochs, never that the
    # year is outside its own range.
    ("2025-06-01T00:00:00", r"2025-06-01 \(instant 0\) is outside the dipole pole table's epochs "
                            r"1901-01-01..2025-01-01 \(years 1900..2025\): the 2025 pole is used"),
    ("2025-01-01T00:00:01", r"2025-01-01 \(instant 0\) is outside the dipole pole table's epochs"),
])
def test_dipole_table_warning_names_the_epochs(instant, text):
    with pytest.warns(dededudo.DipoleTableWarning, match=text) as got:
        dededudo.time_params(np.datetime64(instant))
    assert "2025 is outside 1900..2025" not in str(got[0].message)


MVA_DEGENERATE = {
    "one sample": np.array([[1.0, 2.0, 3.0]]),
    "two samples": np.array([[1.0, 2.0, 3.0], [2.0, 1.0, 0.0]]),
    "identical samples": np.tile([3.0, -1.0, 2.0], (50, 1)),
    "all zeros": np.zeros((10, 3)),
}


@pytest.mark.parametrize("case", sorted(MVA_DEGENERATE))
def test_mva_of_degenerate_samples_warns(case):
    with pytest.warns(dededudo.MvaWarning, match="the eigenvectors are arbitrary"):
        dededudo.mva(MVA_DEGENERATE[case])


@pytest.mark.parametrize("scale", [1e10, 1e-16, 1e15, 1e-18])
def test_mva_of_scaled_samples_gives_the_scaled_answer(scale):
    rng = np.random.default_rng(7)
    rot = np.linalg.qr(rng.normal(size=(3, 3)))[0]
    v = ((rng.normal(size=(2000, 3)) * [5.0, 2.0, 0.5]) @ rot.T).astype(np.float32)
    ref = dededudo.mva(v, rotate=True)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        got = dededudo.mva(v.astype(np.float64) * scale, rotate=True)
    assert np.allclose(got.eigenvalues, ref.eigenvalues.astype(np.float64) * scale ** 2, rtol=1e-4)
    assert np.allclose(np.abs(got.eigenvectors.T @ ref.eigenvectors), np.eye(3), atol=1e-4)
    assert np.allclose(got.rotated, ref.rotated.astype(np.float64) * scale, rtol=1e-3, atol=1e-3 * scale)
    assert any("multiplied by 2**" in w for w in got.warnings)


def test_mva_of_ordinary_samples_is_the_library_routine_bit_for_bit():
    v = np.random.default_rng(3).normal(size=(500, 3)).astype(np.float32) * 40
    got = dededudo.mva(v, rotate=True)
    raw = dededudo._dededudo.mva(v, True)
    for k in ("eigenvalues", "eigenvectors", "covariance", "rotated"):
        assert np.array_equal(getattr(got, k), raw[k]), k
    assert got.report == raw["report"] and got.warnings == raw["warnings"]
