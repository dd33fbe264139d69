// The dededudo binding: NumPy arrays in and out of the coordinate library's array entry points.
//
// The Python layer (dededudo/__init__.py) turns datetime64 values into whole Unix seconds, checks
// the shapes (and the instants, for messages in its own terms), broadcasts single extra inputs
// and hands contiguous arrays here; the library checks the instants once, in the entry point that
// takes them.  Every loop over rows runs in the library, with the GIL released.  Times come back as int64
// Unix seconds, with INT64_MIN (NumPy's NaT) where the library found no event.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <algorithm>
#include <utility>
#include <vector>

#include "binding_support.hpp"
#include "common/parallel.hpp"
#include "dededudo.hpp"
#include "dededudo/arrays.hpp"

namespace py = pybind11;
namespace dd = dededudo;
using flpy::F32;
using flpy::I32;
using flpy::I64;
using flpy::without_gil;

namespace {

// NumPy's NaT (the smallest int64). The result arrays store it wherever the library reported no
// event: a negative millisecond count, a duration text that does not parse, or a season day of
// zero or less.
constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kDay = 86400;

// The element count of an array handed over by the Python layer, checked against rows x cols.
void expect_size(const py::array& a, py::ssize_t rows, py::ssize_t cols, const char* name) {
  // Callers set rows to size / cols, which truncates, so this test catches a size that is not a
  // multiple of cols. For example, 7 values with cols 3 give rows 2, and 2 x 3 = 6 is not 7, so
  // the call is refused.
  if (a.size() != rows * cols) {
    throw std::invalid_argument(std::string(name) + ": expected " + std::to_string(rows) + " x " +
                                std::to_string(cols) + " values, got " + std::to_string(a.size()));
  }
}

// Whole Unix seconds to instants (the conversion is a few tens of nanoseconds a row).  Nothing is
// checked here: the entry point that takes the instants checks them (check_instants, naming the
// first bad one).
std::vector<dd::Instant> instants(const I64& seconds) {
  const std::size_t n = static_cast<std::size_t>(seconds.size());
  // One slot per row, filled in place. The chunks never overlap, so each slot is written by
  // exactly one thread and no lock is needed.
  std::vector<dd::Instant> t(n);
  const std::int64_t* s = seconds.data();
  // Long arrays in two halves on two threads (the core's parallel loop); short ones on this one.
  const std::int64_t rows = static_cast<std::int64_t>(n);
  // Under 65536 rows there is a single chunk covering every row. The max with 1 keeps the chunk
  // from being zero for an empty array. Otherwise the rows are cut in halves: 100001 rows give a
  // chunk of 50001, so the ranges are [0, 50001) and [50001, 100001).
  const std::int64_t chunk = rows < (1 << 16) ? std::max<std::int64_t>(rows, 1) : (rows + 1) / 2;
  flcommon::parallel_chunks(rows, chunk, 2, [&](std::int64_t a, std::int64_t b, int) {
    for (std::int64_t i = a; i < b; ++i) t[static_cast<std::size_t>(i)] = dd::instant_from_unix(s[i]);
  });
  return t;
}

// Dates (the time of day dropped) of Unix seconds, without the 1901..2099 check (the calendar
// takes other years and checks its own range).
std::vector<dd::Instant> dates(const I64& seconds) {
  const std::size_t n = static_cast<std::size_t>(seconds.size());
  std::vector<dd::Instant> t(n);
  // The same per-row conversion as instants(), but on this thread only and with no chunking.
  for (std::size_t i = 0; i < n; ++i) t[i] = dd::instant_from_unix(seconds.data()[i]);
  return t;
}

// Rounds down to midnight UTC. C++ division truncates toward zero, so negative seconds need the
// step back a day. For s = -1: d = 0, the remainder is -1, so d becomes -1 and the result is
// -86400. For s = 90000 the result is 86400.
std::int64_t day_start(std::int64_t s) {
  std::int64_t d = s / kDay;
  if (s % kDay < 0) d -= 1;
  return d * kDay;
}

// A new (n, 3) float32 array. Its values are not set here; the library call writes every row.
py::array_t<float> rows3(py::ssize_t n) { return py::array_t<float>({n, py::ssize_t{3}}); }

// ---- Frames -----------------------------------------------------------------------------------

py::array_t<float> transform(const F32& v, const I64& seconds, const std::string& src,
                             const std::string& dst, int threads) {
  // Both frame names are resolved while the GIL is still held, before the output array is
  // allocated.
  const dd::Frame fs = dd::frame_from_name(src);
  const dd::Frame fd = dd::frame_from_name(dst);
  // Any leftover values from the truncating division are caught by expect_size on the next line.
  const py::ssize_t n = v.size() / 3;
  expect_size(v, n, 3, "vectors");
  // The array is created with the GIL held. The released section only writes through the raw
  // pointer o.
  auto out = rows3(n);
  float* o = out.mutable_data();
  without_gil([&] {
    // The conversion runs inside the released section, so it costs no GIL time. The instant count
    // is passed apart from the row count, and the library reconciles the two.
    const std::vector<dd::Instant> t = instants(seconds);
    dd::transform_many(v.data(), static_cast<std::size_t>(n), t.data(), t.size(), fs, fd, o,
                       threads);
  }, n);
  return out;
}

using DirectionMany = void (*)(const dd::Instant*, std::size_t, dd::Frame, float*, int);

// Shared body for the sun and dipole direction functions. f is whichever *_direction_many entry
// point the module definition passes in.
py::array_t<float> direction(DirectionMany f, const I64& seconds, const std::string& frame,
                             int threads) {
  const dd::Frame fr = dd::frame_from_name(frame);
  // One (n, 3) row per instant.
  auto out = rows3(seconds.size());
  float* o = out.mutable_data();
  without_gil([&] {
    const std::vector<dd::Instant> t = instants(seconds);
    f(t.data(), t.size(), fr, o, threads);
  }, seconds.size());
  return out;
}

py::array_t<float> dipole_tilt(const I64& seconds, int threads) {
  // A 1-D array with one tilt value per instant.
  py::array_t<float> out(seconds.size());
  float* o = out.mutable_data();
  without_gil([&] {
    const std::vector<dd::Instant> t = instants(seconds);
    dd::dipole_tilt_many(t.data(), t.size(), o, threads);
  }, seconds.size());
  return out;
}

py::array_t<float> sun_params(const I64& seconds, int threads) {
  // Five values per instant, in the order the library writes them.
  py::array_t<float> out({seconds.size(), py::ssize_t{5}});
  float* o = out.mutable_data();
  without_gil([&] {
    const std::vector<dd::Instant> t = instants(seconds);
    dd::sun_params_many(t.data(), t.size(), o, threads);
  }, seconds.size());
  return out;
}

// A length-3 float32 array, used for every vector in the dictionaries below.
py::array_t<float> vec(float x, float y, float z) {
  py::array_t<float> a(3);
  a.mutable_data()[0] = x;
  a.mutable_data()[1] = y;
  a.mutable_data()[2] = z;
  return a;
}

// The quantities of one instant: the getters on its TimeParams value, and the sun and dipole
// directions in every frame.
py::dict time_params(const I64& seconds) {
  // Exactly one instant is accepted. An empty array or one with several elements is refused here.
  expect_size(seconds, 1, 1, "time");
  dd::Instant i{};
  // This uses the checking conversion, unlike instant_from_unix in instants().
  dd::instants_from_unix(seconds.data(), 1, &i);  // the one check of this instant
  dd::TimeParams p;
  {
    // This part runs outside without_gil, which would otherwise supply the refusal scope. The
    // scope here turns a refusal from time_params into an exception.
    flcommon::RefusalScope scope;
    p = dd::time_params(i.year, i.month, i.day, i.hour, i.minute, i.second);
  }
  py::dict d;
  // Scratch values reused by every getter below. Each call overwrites the outputs it sets before
  // they are read.
  float a, b, c, e, f, g;
  // The keys follow the getter's parameter order. Swapping two arguments would silently swap two
  // dictionary entries.
  dd::g_gei_sun_param(p, a, b, c, e, f);
  d["sidereal_time"] = a;
  d["sun_longitude"] = b;
  d["sun_right_ascension"] = c;
  d["sun_declination"] = e;
  d["obliquity"] = f;
  dd::g_gsm_dipole_tilt_angle(p, a);
  d["dipole_tilt"] = a;
  dd::g_gei_geo_ecliptic_dir(p, a, b, c, e, f, g);
  d["ecliptic_gei"] = vec(a, b, c);
  d["ecliptic_geo"] = vec(e, f, g);
  dd::g_gei_geo_sun_rot(p, a, b, c, e, f, g);
  d["sun_rotation_gei"] = vec(a, b, c);
  d["sun_rotation_geo"] = vec(e, f, g);
  py::dict sun, dip;
  // Walks every frame index from 0 to kFrameCount - 1, passing one row and one thread to the array
  // entry points. Results are keyed by each frame's name.
  for (int k = 0; k < dd::kFrameCount; ++k) {
    const auto fr = static_cast<dd::Frame>(k);
    float s[3], m[3];
    dd::sun_direction_many(&i, 1, fr, s, 1);
    dd::dipole_direction_many(&i, 1, fr, m, 1);
    sun[dd::frame_name(fr)] = vec(s[0], s[1], s[2]);
    dip[dd::frame_name(fr)] = vec(m[0], m[1], m[2]);
  }
  d["sun"] = sun;
  d["dipole"] = dip;
  return d;
}

// ---- Local and spacecraft frames --------------------------------------------------------------

// f(vin, extra..., n, vout, threads) for n rows of `cols` components.
template <typename F>
py::array_t<float> rows_call(const F32& v, py::ssize_t cols, F f) {
  // rows_call allocates the output and passes the row count and the output pointer to f. f runs
  // entirely inside without_gil.
  const py::ssize_t n = v.size() / cols;
  expect_size(v, n, cols, "vectors");
  py::array_t<float> out({n, cols});
  float* o = out.mutable_data();
  // f's own expect_size checks run in the released section. Their exceptions are caught there and
  // rethrown after the GIL is retaken, so they still reach Python as ValueError.
  without_gil([&] { f(static_cast<std::size_t>(n), o); }, n);
  return out;
}

using PlaceMany = void (*)(const float*, const float*, const float*, std::size_t, float*, int);
using DmMany = void (*)(const float*, const float*, const float*, std::size_t, const dd::Instant*,
                        std::size_t, float*, int);
using ExtraMany = void (*)(const float*, const float*, std::size_t, float*, int);
using SpinMany = void (*)(const float*, const float*, const float*, const float*, std::size_t,
                          float*, int);

// Each registered function takes vectors, then one latitude and one longitude per row, then a
// thread count. The entry point is captured by value.
void bind_place(py::module_& m, const char* name, PlaceMany f) {
  m.def(name, [f](const F32& v, const F32& lat, const F32& lon, int threads) {
    return rows_call(v, 3, [&](std::size_t n, float* o) {
      expect_size(lat, n, 1, "lat");
      expect_size(lon, n, 1, "lon");
      f(v.data(), lat.data(), lon.data(), n, o, threads);
    });
  });
}

// Like bind_place, with the instants added. Their count goes to the library beside n.
void bind_dm(py::module_& m, const char* name, DmMany f) {
  m.def(name, [f](const F32& v, const F32& lat, const F32& lon, const I64& seconds, int threads) {
    return rows_call(v, 3, [&](std::size_t n, float* o) {
      expect_size(lat, n, 1, "lat");
      expect_size(lon, n, 1, "lon");
      const std::vector<dd::Instant> t = instants(seconds);
      f(v.data(), lat.data(), lon.data(), n, t.data(), t.size(), o, threads);
    });
  });
}

// extra is the argument's name used in the size message. The argument holds one 3-component row
// per vector row.
void bind_extra(py::module_& m, const char* name, ExtraMany f, const char* extra) {
  m.def(name, [f, extra](const F32& v, const F32& a, int threads) {
    return rows_call(v, 3, [&](std::size_t n, float* o) {
      expect_size(a, n, 3, extra);
      f(v.data(), a.data(), n, o, threads);
    });
  });
}

// The vectors have 2 components per row, with one frequency, phase and time offset per row.
void bind_spin(py::module_& m, const char* name, SpinMany f) {
  m.def(name, [f](const F32& v, const F32& fre, const F32& pha, const F32& dt, int threads) {
    return rows_call(v, 2, [&](std::size_t n, float* o) {
      expect_size(fre, n, 1, "spifre");
      expect_size(pha, n, 1, "spipha");
      expect_size(dt, n, 1, "deltat");
      f(v.data(), fre.data(), pha.data(), dt.data(), n, o, threads);
    });
  });
}

// ---- Sunrise and sunset, seasons ------------------------------------------------------------

// Seconds of an "hh:mm:ss" or " h:mm:ss" text, or -1.
std::int64_t hms_seconds(const char* t) {
  // All eight positions are tested before any is read as a number, and the text needs at least
  // eight readable characters. " 9:05:30" gives 9*3600 + 5*60 + 30 = 32730. "24:00:00" gives
  // 86400.
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!(digit(t[1]) && t[2] == ':' && digit(t[3]) && digit(t[4]) && t[5] == ':' && digit(t[6]) &&
        digit(t[7]) && (digit(t[0]) || t[0] == ' ')))
    return -1;
  // A leading space stands for a tens digit of zero.
  const int h = (t[0] == ' ' ? 0 : (t[0] - '0') * 10) + (t[1] - '0');
  return h * 3600 + ((t[3] - '0') * 10 + (t[4] - '0')) * 60 + (t[6] - '0') * 10 + (t[7] - '0');
}

py::dict sunrise_sunset(const I64& seconds, const F32& lat, const F32& lon, int icor,
                        int threads) {
  const py::ssize_t n = seconds.size();
  // One latitude and one longitude per date.
  expect_size(lat, n, 1, "lat");
  expect_size(lon, n, 1, "lon");
  std::vector<dd::SunriseSunset> r(static_cast<std::size_t>(n));
  without_gil([&] {
    const std::vector<dd::Instant> d = dates(seconds);
    dd::sunrise_sunset_many(d.data(), lat.data(), lon.data(), d.size(), icor, r.data(), nullptr,
                            threads);
  }, 1000 * n);
  // The results are unpacked with the GIL held, after the library has filled r.
  py::array_t<std::int64_t> rise(n), set(n), mer(n), len(n);
  py::array_t<float> elemer(n), azimer(n), eleris(n), aziris(n), eleset(n), aziset(n);
  py::array_t<bool> pday(n), pnight(n);
  py::array_t<std::int32_t> passages(n);
  for (py::ssize_t i = 0; i < n; ++i) {
    const dd::SunriseSunset& s = r[static_cast<std::size_t>(i)];
    // The library's times are milliseconds from the date's midnight, so they are added to the
    // midnight of the row's input second.
    const std::int64_t d0 = day_start(seconds.data()[i]);
    // Dividing by 1000 truncates to whole seconds: 23456789 ms becomes d0 + 23456.
    auto at = [d0](std::int32_t ms) { return ms < 0 ? kNaT : d0 + ms / 1000; };
    rise.mutable_data()[i] = at(s.milris);
    set.mutable_data()[i] = at(s.milset);
    mer.mutable_data()[i] = at(s.milmer);
    // The day length comes from the duration text, in seconds, with NaT when the text fits neither
    // form.
    const std::int64_t l = hms_seconds(s.durd);
    len.mutable_data()[i] = l < 0 ? kNaT : l;
    // An angle of exactly 999 becomes NaN. Every other value is passed through unchanged.
    auto deg = [](float x) { return x == 999.0f ? std::numeric_limits<float>::quiet_NaN() : x; };
    elemer.mutable_data()[i] = deg(s.elemer);
    azimer.mutable_data()[i] = deg(s.azimer);
    eleris.mutable_data()[i] = deg(s.eleris);
    aziris.mutable_data()[i] = deg(s.aziris);
    eleset.mutable_data()[i] = deg(s.eleset);
    aziset.mutable_data()[i] = deg(s.aziset);
    // Only the first eight bytes of the duration text are compared, since it has no terminator.
    const bool day = std::memcmp(s.durd, "24:00:00", 8) == 0;
    pday.mutable_data()[i] = day;
    // Polar night needs no rise, no set and a duration of exactly 00:00:00. A day with neither
    // rise nor set but another duration sets neither flag.
    pnight.mutable_data()[i] = !day && s.milris < 0 && s.milset < 0 &&
                               std::memcmp(s.durd, "00:00:00", 8) == 0;
    passages.mutable_data()[i] = s.passages;
  }
  py::dict o;
  o["rise"] = rise;
  o["set"] = set;
  o["meridian"] = mer;
  o["day_length"] = len;
  o["rise_elevation"] = eleris;
  o["rise_azimuth"] = aziris;
  o["set_elevation"] = eleset;
  o["set_azimuth"] = aziset;
  o["meridian_elevation"] = elemer;
  o["meridian_azimuth"] = azimer;
  o["polar_day"] = pday;
  o["polar_night"] = pnight;
  o["meridian_passages"] = passages;
  return o;
}

py::dict seasons(const I32& years, int threads) {
  const py::ssize_t n = years.size();
  std::vector<dd::Seasons> r(static_cast<std::size_t>(n));
  without_gil([&] {
    dd::seasons_many(years.data(), r.size(), r.data(), threads);
  }, 1000 * n);
  py::array_t<std::int64_t> seq(n), sso(n), feq(n), wso(n);
  // Builds an instant with the fixed month, the library's day and an "hh:mm" text, with the
  // seconds set to zero. A day of zero or less, or a malformed text, gives NaT. For example, 2024,
  // day 20, "03:06" becomes 2024-03-20 03:06:00.
  auto when = [](std::int32_t y, std::int32_t mon, std::int32_t day, const char* hm) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (day <= 0 || !(digit(hm[0]) && digit(hm[1]) && hm[2] == ':' && digit(hm[3]) && digit(hm[4])))
      return kNaT;
    const dd::Instant t{y, mon, day, (hm[0] - '0') * 10 + (hm[1] - '0'),
                        (hm[3] - '0') * 10 + (hm[4] - '0'), 0};
    return dd::unix_from_instant(t);
  };
  for (py::ssize_t i = 0; i < n; ++i) {
    const dd::Seasons& s = r[static_cast<std::size_t>(i)];
    const std::int32_t y = years.data()[i];
    // Each event has a fixed month: 3, 6, 9 and 12.
    seq.mutable_data()[i] = when(y, 3, s.id_seq, s.ct_seq);
    sso.mutable_data()[i] = when(y, 6, s.id_sso, s.ct_sso);
    feq.mutable_data()[i] = when(y, 9, s.id_feq, s.ct_feq);
    wso.mutable_data()[i] = when(y, 12, s.id_wso, s.ct_wso);
  }
  py::dict o;
  o["march_equinox"] = seq;
  o["june_solstice"] = sso;
  o["september_equinox"] = feq;
  o["december_solstice"] = wso;
  return o;
}

// ---- Calendar, names, MVA ---------------------------------------------------------------------

py::dict calendar(const I64& seconds, int threads) {
  const py::ssize_t n = seconds.size();
  std::vector<dd::CalendarDay> r(static_cast<std::size_t>(n));
  without_gil([&] {
    const std::vector<dd::Instant> d = dates(seconds);
    dd::calendar_many(d.data(), d.size(), r.data(), threads);
  }, n);
  py::array_t<std::int32_t> doy(n), jd50(n), jd00(n), dow(n), week(n);
  for (py::ssize_t i = 0; i < n; ++i) {
    const dd::CalendarDay& c = r[static_cast<std::size_t>(i)];
    doy.mutable_data()[i] = c.doy;
    jd50.mutable_data()[i] = c.jd50;
    jd00.mutable_data()[i] = c.jd00;
    dow.mutable_data()[i] = c.dow;
    week.mutable_data()[i] = c.week;
  }
  py::dict o;
  o["day_of_year"] = doy;
  o["days_since_1950"] = jd50;
  o["days_since_2000"] = jd00;
  o["day_of_week"] = dow;
  o["week"] = week;
  return o;
}

py::array_t<float> mat3(const dd::Mat3& m) {
  py::array_t<float> a({py::ssize_t{3}, py::ssize_t{3}});
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) a.mutable_at(i - 1, j - 1) = m(i, j);
  return a;
}

py::dict mva(const F32& v, bool rotate) {
  const py::ssize_t n = v.size() / 3;
  expect_size(v, n, 3, "vectors");
  // All rows are analysed together. The result is built in the released section and moved out
  // through without_gil's return slot.
  dd::MvaResult r = without_gil([&] { return dd::mva_many(v.data(), static_cast<std::size_t>(n), rotate); }, n);
  py::dict o;
  o["eigenvalues"] = vec(r.lambda[0], r.lambda[1], r.lambda[2]);
  o["eigenvectors"] = mat3(r.eigvec);
  o["covariance"] = mat3(r.covar);
  o["report"] = r.report;
  o["warnings"] = r.warnings;
  // When rotate is set, vx, vy and vz are read for each of the n rows and packed into an (n, 3)
  // array.
  if (rotate) {
    auto rows = rows3(n);
    for (py::ssize_t i = 0; i < n; ++i) {
      rows.mutable_at(i, 0) = r.vx[static_cast<std::size_t>(i)];
      rows.mutable_at(i, 1) = r.vy[static_cast<std::size_t>(i)];
      rows.mutable_at(i, 2) = r.vz[static_cast<std::size_t>(i)];
    }
    o["rotated"] = rows;
  } else {
    o["rotated"] = py::none();
  }
  return o;
}

// ---- Classic routines, for the tests ---------------------------------------------------------

using Classic = void (*)(float, float, float, float&, float&, float&);

const std::map<std::pair<std::string, std::string>, Classic>& classic_routines() {
  // Built once, on first use, by C++'s static initialisation. The keys are (source, destination)
  // frame-name pairs.
  static const std::map<std::pair<std::string, std::string>, Classic> table = {
      {{"gei", "gse"}, dd::t_gei_to_gse},   {{"gse", "gei"}, dd::t_gse_to_gei},
      {{"gei", "gsm"}, dd::t_gei_to_gsm},   {{"gsm", "gei"}, dd::t_gsm_to_gei},
      {{"gei", "gseq"}, dd::t_gei_to_gseq}, {{"gseq", "gei"}, dd::t_gseq_to_gei},
      {{"gei", "mag"}, dd::t_gei_to_mag},   {{"mag", "gei"}, dd::t_mag_to_gei},
      {{"gei", "sm"}, dd::t_gei_to_sm},     {{"sm", "gei"}, dd::t_sm_to_gei},
      {{"geo", "gse"}, dd::t_geo_to_gse},   {{"gse", "geo"}, dd::t_gse_to_geo},
      {{"geo", "gsm"}, dd::t_geo_to_gsm},   {{"gsm", "geo"}, dd::t_gsm_to_geo},
      {{"geo", "gseq"}, dd::t_geo_to_gseq}, {{"gseq", "geo"}, dd::t_gseq_to_geo},
      {{"geo", "mag"}, dd::t_geo_to_mag},   {{"mag", "geo"}, dd::t_mag_to_geo},
      {{"geo", "sm"}, dd::t_geo_to_sm},     {{"sm", "geo"}, dd::t_sm_to_geo},
      {{"gei", "geo"}, dd::t_gei_to_geo},   {{"geo", "gei"}, dd::t_geo_to_gei},
      {{"gse", "gseq"}, dd::t_gse_to_gseq}, {{"gseq", "gse"}, dd::t_gseq_to_gse},
      {{"gse", "gsm"}, dd::t_gse_to_gsm},   {{"gsm", "gse"}, dd::t_gsm_to_gse},
      {{"gsm", "sm"}, dd::t_gsm_to_sm},     {{"sm", "gsm"}, dd::t_sm_to_gsm},
      {{"sm", "mag"}, dd::t_sm_to_mag},     {{"mag", "sm"}, dd::t_mag_to_sm},
      {{"mag", "gsm"}, dd::t_mag_to_gsm},   {{"gsm", "mag"}, dd::t_gsm_to_mag},
      {{"gsm", "gseq"}, dd::t_gsm_to_gseq}, {{"gseq", "gsm"}, dd::t_gseq_to_gsm},
  };
  return table;
}

// cp_time_param at the instant, then the classic routine of the pair (two through GSM for the
// pairs without one, the input itself for the same frame).  Uses the shared records: the GIL is
// kept, so Python callers take turns.
py::tuple classic_transform(float x, float y, float z, int year, int month, int day, int h, int mi,
                            int s, const std::string& src, const std::string& dst) {
  // This runs outside without_gil, so the scope is held here for the whole call.
  flcommon::RefusalScope scope;
  // The shared time records must be set before any routine reads them. Calling the routines first
  // would use whatever instant the last call left.
  dd::cp_time_param(year, month, day, h, mi, s);
  // The default output is the input itself, which is the result when src equals dst.
  float ox = x, oy = y, oz = z;
  if (src != dst) {
    const auto& table = classic_routines();
    auto it = table.find({src, dst});
    if (it != table.end()) {
      it->second(x, y, z, ox, oy, oz);
    } else {
      // For a pair with no entry, the call goes through GSM in two steps. For example, gse to mag
      // runs gse to gsm, then gsm to mag.
      auto a = table.find({src, "gsm"});
      auto b = table.find({"gsm", dst});
      // Unknown frame names also end up here, since they have no GSM leg either.
      if (a == table.end() || b == table.end())
        throw std::invalid_argument("no classic route from " + src + " to " + dst);
      float gx, gy, gz;
      a->second(x, y, z, gx, gy, gz);
      b->second(gx, gy, gz, ox, oy, oz);
    }
  }
  return py::make_tuple(ox, oy, oz);
}

py::tuple classic_sunrise(int year, int month, int day, float lat, float lon, int icor) {
  flcommon::RefusalScope scope;
  // Eight-byte buffers with no terminator. Text gives the routine their length, and the strings
  // below take exactly eight bytes each.
  char tmer[8], tris[8], tset[8], durd[8];
  float elemer, azimer, eleris, aziris, eleset, aziset;
  dd::cp_sunrise_sunset(year, month, day, lat, lon, flcommon::Text(tmer, 8),
                        flcommon::Text(tris, 8), flcommon::Text(tset, 8), flcommon::Text(durd, 8),
                        elemer, azimer, eleris, aziris, eleset, aziset, icor);
  return py::make_tuple(std::string(tmer, 8), std::string(tris, 8), std::string(tset, 8),
                        std::string(durd, 8), elemer, azimer, eleris, aziris, eleset, aziset);
}

py::tuple classic_seasons(int year) {
  flcommon::RefusalScope scope;
  std::int32_t sso = 0, wso = 0, seq = 0, feq = 0;
  // Five-byte time texts, copied whole into the strings below.
  char a[5], b[5], c[5], d[5];
  dd::cp_seasons(year, sso, wso, seq, feq, flcommon::Text(a, 5), flcommon::Text(b, 5),
                 flcommon::Text(c, 5), flcommon::Text(d, 5));
  // The tuple follows the classic routine's argument order, with the solstices first.
  return py::make_tuple(sso, wso, seq, feq, std::string(a, 5), std::string(b, 5),
                        std::string(c, 5), std::string(d, 5));
}

}  // namespace

PYBIND11_MODULE(_dededudo, m) {
  m.doc() = "Coordinate transformations for solar-terrestrial physics (binding module of dededudo)";
  // The translator is registered before any function can raise.
  flpy::register_exceptions(m);

  m.def("transform", &transform);
  // The lambdas bind the entry point, because direction takes it as its first parameter.
  m.def("sun_direction", [](const I64& s, const std::string& f, int threads) {
    return direction(dd::sun_direction_many, s, f, threads);
  });
  m.def("dipole_direction", [](const I64& s, const std::string& f, int threads) {
    return direction(dd::dipole_direction_many, s, f, threads);
  });
  m.def("dipole_tilt", &dipole_tilt);
  m.def("sun_params", &sun_params);
  m.def("time_params", &time_params);

  bind_place(m, "geo_to_vdh", dd::geo_to_vdh_many);
  bind_place(m, "vdh_to_geo", dd::vdh_to_geo_many);
  bind_dm(m, "geo_to_dm", dd::geo_to_dm_many);
  bind_dm(m, "dm_to_geo", dd::dm_to_geo_many);
  bind_extra(m, "xyz_to_vdh", dd::xyz_to_vdh_many, "angles");
  bind_extra(m, "vdh_to_xyz", dd::vdh_to_xyz_many, "angles");
  bind_extra(m, "gse_to_sr2", dd::gse_to_sr2_many, "rot");
  bind_extra(m, "sr2_to_gse", dd::sr2_to_gse_many, "rot");
  bind_extra(m, "gse_to_mfa", dd::gse_to_mfa_many, "b");
  bind_spin(m, "sr_to_sr2", dd::sr_to_sr2_many);
  bind_spin(m, "sr2_to_sr", dd::sr2_to_sr_many);
  // Written out by hand because it takes two extra 3-component rows, which bind_extra does not
  // cover.
  m.def("sr2_to_mfa", [](const F32& v, const F32& b, const F32& rot, int threads) {
    return rows_call(v, 3, [&](std::size_t n, float* o) {
      expect_size(b, n, 3, "b");
      expect_size(rot, n, 3, "rot");
      dd::sr2_to_mfa_many(v.data(), b.data(), rot.data(), n, o, threads);
    });
  });
  using TpnMany = void (*)(const float*, const float*, const float*, std::size_t, float*, int);
  // Registers two functions with the same signature. Each lambda captures its own entry point by
  // value.
  for (auto [name, f] : {std::pair<const char*, TpnMany>{"gse_to_tpn", dd::gse_to_tpn_many},
                         std::pair<const char*, TpnMany>{"gsm_to_tpn", dd::gsm_to_tpn_many}}) {
    m.def(name, [f](const F32& v, const F32& o3, const F32& xs, int threads) {
      return rows_call(v, 3, [&](std::size_t n, float* o) {
        expect_size(o3, n, 3, "o");
        expect_size(xs, n, 1, "xs");
        f(v.data(), o3.data(), xs.data(), n, o, threads);
      });
    });
  }
  m.def("tpn_param", [](const F32& o3, const F32& xs, int threads) {
    const py::ssize_t n = o3.size() / 3;
    expect_size(o3, n, 3, "o");
    expect_size(xs, n, 1, "xs");
    // A 3 x 3 block per row, giving an (n, 3, 3) output.
    py::array_t<float> out({n, py::ssize_t{3}, py::ssize_t{3}});
    float* o = out.mutable_data();
    // Unlike the other array functions here, this calls the library directly rather than through
    // rows_call, because the output has three dimensions.
    without_gil([&] { dd::tpn_param_many(o3.data(), xs.data(), static_cast<std::size_t>(n), o, threads); }, n);
    return out;
  });

  m.def("sunrise_sunset", &sunrise_sunset);
  m.def("seasons", &seasons);
  m.def("calendar", &calendar);
  // This runs with the GIL held, outside without_gil.
  m.def("month_names", [](const I32& months, bool french) {
    return dd::month_names(months.data(), static_cast<std::size_t>(months.size()), french);
  });
  m.def("day_names", [](const I32& days, bool french) {
    return dd::day_names(days.data(), static_cast<std::size_t>(days.size()), french);
  });
  m.def("mva", &mva);
  // The first and last years of the dipole table, as the library defines them.
  m.attr("DIPOLE_TABLE_YEARS") = py::make_tuple(dd::kDipoleTableFirst, dd::kDipoleTableLast);
  // The dipole table's years as Unix seconds: an instant before the first or from the second on is
  // outside the table (dipole_year_outside is true for its year and for no year between).
  m.def("dipole_table_seconds", [] {
    // 1 January of the year after the first, and 1 January of the last year. Together they give
    // the two limits described in the docstring below.
    const dd::Instant after_first{dd::kDipoleTableFirst + 1, 1, 1, 0, 0, 0};
    const dd::Instant last{dd::kDipoleTableLast, 1, 1, 0, 0, 0};
    return py::make_tuple(dd::unix_from_instant(after_first), dd::unix_from_instant(last));
  }, "Unix seconds (s0, s1): an instant s is outside the dipole pole table when s < s0 or s >= s1.");

  // The classic routines behind the array functions, one call at a time, for the tests that
  // compare the two; reached as dededudo._testing, never from the public functions.
  py::module_ testing = m.def_submodule("_testing", "The classic routines, for the tests");
  // These routines use the library's shared records and keep the GIL for the whole call.
  testing.def("classic_transform", &classic_transform);
  testing.def("classic_sunrise", &classic_sunrise);
  testing.def("classic_seasons", &classic_seasons);
}
