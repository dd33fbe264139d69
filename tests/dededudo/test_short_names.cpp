// Short names: each of the 83 reaches its target with the same arguments.
//
// A short name and its target are taken as function pointers of one deduced type, so a
// difference in any argument's declaration does not compile.  Both are then called with the same
// distinct argument values, from the same time-parameter state and the same console input, and
// everything they leave behind must be identical to the bit: every argument after the call, the
// shared records, the console output and the stop text.  A swapped or dropped argument changes
// one of these.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/stop.hpp"
#include "common/text.hpp"
#include "dededudo/records.hpp"
#include "dededudo/short_names.hpp"

namespace {

// What one call leaves behind.
struct Outcome {
  std::string args;                    // every argument after the call, in hex, "|" between
  std::vector<unsigned char> records;  // timp00..timp15
  std::string out;                     // console output
  std::string stop;                    // stop text, when the call stopped
};

// Values for the arguments of one case, taken in order by the arguments of each kind.
struct Values {
  std::vector<std::int32_t> ints;  // integer arguments, inputs and outputs alike (in order)
  std::vector<float> floats = {0.3f, -0.7f, 0.55f, 0.2f, 0.9f, -0.35f, 0.65f, 0.15f, -0.45f};
  std::size_t text_len = 16;       // length of every text argument
  std::string input;               // console input
};

// Storage for one argument of declared type A.
template <typename A>
struct Slot;
template <>
struct Slot<float> {
  float v;
  float arg() { return v; }
};
template <>
struct Slot<float&> {
  float v;
  float& arg() { return v; }
};
template <>
struct Slot<std::int32_t> {
  std::int32_t v;
  std::int32_t arg() { return v; }
};
template <>
struct Slot<std::int32_t&> {
  std::int32_t v;
  std::int32_t& arg() { return v; }
};
template <>
struct Slot<flcommon::Text> {
  std::vector<char> v;
  flcommon::Text arg() { return flcommon::Text(v.data(), v.size()); }
};

struct Counters {
  std::size_t i = 0;
  std::size_t f = 0;
};

template <typename A>
void fill(Slot<A>& s, const Values& val, Counters& c) {
  if constexpr (std::is_same_v<A, float>) {
    s.v = val.floats.at(c.f++);
  } else if constexpr (std::is_same_v<A, float&>) {
    s.v = -1234.5f;
  } else if constexpr (std::is_same_v<A, flcommon::Text>) {
    s.v.assign(val.text_len, '#');
  } else {
    s.v = val.ints.at(c.i++);
  }
}

void append_hex(std::string& out, const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  char buf[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>(p[i]));
    out += buf;
  }
  out += '|';
}

template <typename A>
void append_arg(std::string& out, const Slot<A>& s) {
  if constexpr (std::is_same_v<A, flcommon::Text>) {
    append_hex(out, s.v.data(), s.v.size());
  } else {
    append_hex(out, &s.v, sizeof s.v);
  }
}

template <typename T>
void append_record(std::vector<unsigned char>& out, const T& r) {
  const auto* p = reinterpret_cast<const unsigned char*>(&r);
  out.insert(out.end(), p, p + sizeof r);
}

std::vector<unsigned char> records_snapshot() {
  using namespace dededudo;
  std::vector<unsigned char> out;
  append_record(out, timp00);
  append_record(out, timp01);
  append_record(out, timp02);
  append_record(out, timp03);
  append_record(out, timp04);
  append_record(out, timp05);
  append_record(out, timp06);
  append_record(out, timp07);
  append_record(out, timp08);
  append_record(out, timp09);
  append_record(out, timp10);
  append_record(out, timp11);
  append_record(out, timp12);
  append_record(out, timp13);
  append_record(out, timp14);
  append_record(out, timp15);
  return out;
}

// Call f with fresh arguments from `val`, from a fixed time-parameter state, with `val.input` on
// standard input.
template <typename... A>
Outcome call(void (*f)(A...), const Values& val) {
  dededudo::cp_time_param(2024, 3, 15, 10, 20, 30);
  std::string in_path = ::testing::TempDir() + "short_names_input.txt";
  {
    std::FILE* in = std::fopen(in_path.c_str(), "w");
    std::fputs(val.input.c_str(), in);
    std::fclose(in);
  }
  EXPECT_NE(std::freopen(in_path.c_str(), "r", stdin), nullptr);

  std::tuple<Slot<A>...> slots;
  Counters c;
  std::apply([&](auto&... s) { (fill(s, val, c), ...); }, slots);

  Outcome o;
  flcommon::StopHandler old = flcommon::set_stop_handler(flcommon::throwing_stop_handler);
  testing::internal::CaptureStdout();
  try {
    std::apply([&](auto&... s) { f(s.arg()...); }, slots);
  } catch (const flcommon::StopSignal& s) {
    o.stop = s.text;
  }
  o.out = testing::internal::GetCapturedStdout();
  flcommon::set_stop_handler(old);
  std::apply([&](auto&... s) { (append_arg(o.args, s), ...); }, slots);
  o.records = records_snapshot();
  return o;
}

struct Case {
  const char* name;
  std::function<Outcome()> run_short;
  std::function<Outcome()> run_target;
};

template <typename... A>
Case entry(const char* name, void (*short_name)(A...), void (*target)(A...), Values val = {}) {
  return Case{name, [=] { return call(short_name, val); }, [=] { return call(target, val); }};
}

Values ints(std::vector<std::int32_t> v) {
  Values val;
  val.ints = std::move(v);
  return val;
}

Values with_input(std::string input, std::vector<std::int32_t> v = {}, std::size_t text_len = 16) {
  Values val;
  val.ints = std::move(v);
  val.input = std::move(input);
  val.text_len = text_len;
  return val;
}

}  // namespace

TEST(ShortNames, EachReachesItsTargetWithTheSameArguments) {
  using namespace dededudo;
  Values sunset = ints({2024, 6, 21, 2});
  sunset.floats = {0.9f, -0.002f};
  sunset.text_len = 10;
  Values hours = ints({0, 0, 0});
  hours.floats = {10.3456f};
  Values jd50 = ints({27000});
  jd50.floats = {10.25f};
  Values jd00 = ints({8800});
  jd00.floats = {13.5f};

  const Case cases[] = {
      // Time parameters and getters.
      entry("ctimpa2", ctimpa2, cp_time_param2, jd50),
      entry("ctimpa3", ctimpa3, cp_time_param3, jd00),
      entry("ctimpar", ctimpar, cp_time_param, ints({2010, 7, 4, 23, 1, 59})),
      entry("gdipdir", gdipdir, g_gei_geo_dipole_dir),
      entry("gdiptan", gdiptan, g_gsm_dipole_tilt_angle),
      entry("gecldir", gecldir, g_gei_geo_ecliptic_dir),
      entry("gsrodir", gsrodir, g_gei_geo_sun_rot),
      entry("gsundir", gsundir, g_gei_geo_sun_dir),
      entry("gsunpar", gsunpar, g_gei_sun_param),
      // Geophysical frames.
      entry("tgeigeo", tgeigeo, t_gei_to_geo),
      entry("tgeigse", tgeigse, t_gei_to_gse),
      entry("tgeigsm", tgeigsm, t_gei_to_gsm),
      entry("tgeigsq", tgeigsq, t_gei_to_gseq),
      entry("tgeimag", tgeimag, t_gei_to_mag),
      entry("tgeisma", tgeisma, t_gei_to_sm),
      entry("tgeogei", tgeogei, t_geo_to_gei),
      entry("tgeogse", tgeogse, t_geo_to_gse),
      entry("tgeogsm", tgeogsm, t_geo_to_gsm),
      entry("tgeogsq", tgeogsq, t_geo_to_gseq),
      entry("tgeomag", tgeomag, t_geo_to_mag),
      entry("tgeosma", tgeosma, t_geo_to_sm),
      entry("tgsegei", tgsegei, t_gse_to_gei),
      entry("tgsegeo", tgsegeo, t_gse_to_geo),
      entry("tgsegsm", tgsegsm, t_gse_to_gsm),
      entry("tgsegsq", tgsegsq, t_gse_to_gseq),
      entry("tgsmgei", tgsmgei, t_gsm_to_gei),
      entry("tgsmgeo", tgsmgeo, t_gsm_to_geo),
      entry("tgsmgse", tgsmgse, t_gsm_to_gse),
      entry("tgsmgsq", tgsmgsq, t_gsm_to_gseq),
      entry("tgsmmag", tgsmmag, t_gsm_to_mag),
      entry("tgsmsma", tgsmsma, t_gsm_to_sm),
      entry("tgsqgei", tgsqgei, t_gseq_to_gei),
      entry("tgsqgeo", tgsqgeo, t_gseq_to_geo),
      entry("tgsqgse", tgsqgse, t_gseq_to_gse),
      entry("tgsqgsm", tgsqgsm, t_gseq_to_gsm),
      entry("tmaggei", tmaggei, t_mag_to_gei),
      entry("tmaggeo", tmaggeo, t_mag_to_geo),
      entry("tmaggsm", tmaggsm, t_mag_to_gsm),
      entry("tmagsma", tmagsma, t_mag_to_sm),
      entry("tsmagei", tsmagei, t_sm_to_gei),
      entry("tsmageo", tsmageo, t_sm_to_geo),
      entry("tsmagsm", tsmagsm, t_sm_to_gsm),
      entry("tsmamag", tsmamag, t_sm_to_mag),
      // Local and spacecraft frames.
      entry("tdmegeo", tdmegeo, t_dm_to_geo),
      entry("tgeodme", tgeodme, t_geo_to_dm),
      entry("tgeovdh", tgeovdh, t_geo_to_vdh),
      entry("tgsesr2", tgsesr2, t_gse_to_sr2),
      entry("tsr2gse", tsr2gse, t_sr2_to_gse),
      entry("tsr2mfa", tsr2mfa, t_sr2_to_mfa),
      entry("tsr2sre", tsr2sre, t_sr2_to_sr),
      entry("tsresr2", tsresr2, t_sr_to_sr2),
      entry("tvdhgeo", tvdhgeo, t_vdh_to_geo),
      // Sun position and dipole axis.
      entry("cdipdir", cdipdir, cp_geo_dipole_dir, ints({2010, 100})),
      entry("csundir", csundir, cp_gei_sun_dir, ints({2010, 100, 10, 20, 30})),
      // Spherical components.
      entry("tcarsph", tcarsph, t_car_to_sph),
      entry("tsphcar", tsphcar, t_sph_to_car),
      // Calendar and clock.
      entry("cdatdoy", cdatdoy, cv_doty_to_date, ints({100, 2024, 0, 0})),
      entry("cdatj00", cdatj00, cv_jul2000_to_date, ints({8800, 0, 0, 0})),
      entry("cdatj50", cdatj50, cv_jul1950_to_date, ints({27000, 0, 0, 0})),
      entry("cdatwee", cdatwee, cv_weekn_to_date, ints({10, 2024, 0, 0})),
      entry("cdoweek", cdoweek, cv_date_to_dotw, ints({2024, 3, 15, 0})),
      entry("cdoyear", cdoyear, cv_date_to_doty, ints({2000, 3, 1, 0})),
      entry("cdoyear, month 13", cdoyear, cv_date_to_doty, ints({2000, 13, 1, 0})),
      entry("chouday", chouday, cv_hms_to_dech, ints({10, 20, 30})),
      entry("cjd1950", cjd1950, cv_date_to_jul1950, ints({2024, 3, 15, 0})),
      entry("cjd2000", cjd2000, cv_date_to_jul2000, ints({2024, 3, 15, 0})),
      entry("cmilday", cmilday, cv_dhms_to_msotd, ints({10, 20, 30, 400, 0})),
      entry("cnbdmon", cnbdmon, cp_nbday_in_month, ints({2024, 2, 0})),
      entry("coleapy", coleapy, cp_leap_year, ints({2024, 0})),
      entry("ctimhou", ctimhou, cv_dech_to_hms, hours),
      entry("ctimmil", ctimmil, cv_msotd_to_hmsms, ints({37230400, 0, 0, 0, 0})),
      entry("cweedoy", cweedoy, cv_date_to_weekn, ints({2024, 3, 15, 0})),
      // Sunrise and sunset, its 20 arguments.
      entry("csunset", csunset, cp_sunrise_sunset, sunset),
      // Angles.
      entry("cangrat", cangrat, cp_angle_and_ratio),
      // Console readers, version and banner.
      entry("gvernum", gvernum, g_zorap_version_number),
      entry("plibinf", plibinf, print_zorap_info),
      entry("recoor", recoor, r_coordinate_values, with_input("x\ns\n2,30,40\n", {}, 1)),
      entry("recsys", recsys, r_coordinate_system, with_input("GEO\ngsm\n", {}, 10)),
      entry("redate", redate, r_date, with_input("2023,2,29\n2024,2,29\n", {0, 0, 0})),
      entry("retime", retime, r_time, with_input("24,0,0\n10,20,30\n", {0, 0, 0})),
      // Month and day names.
      entry("cfrdayn", cfrdayn, cp_fr_day_name, ints({3, 0})),
      entry("cfrmonn", cfrmonn, cp_fr_month_name, ints({8, 0})),
      entry("cusdayn", cusdayn, cp_en_day_name, ints({6, 0})),
      entry("cusmonn", cusmonn, cp_en_month_name, ints({11, 0})),
  };
  EXPECT_EQ(std::size(cases), 84u);  // the 83 names, cdoyear twice

  for (const Case& c : cases) {
    Outcome s = c.run_short();
    Outcome t = c.run_target();
    EXPECT_EQ(s.args, t.args) << c.name;
    EXPECT_EQ(s.records, t.records) << c.name;
    EXPECT_EQ(s.out, t.out) << c.name;
    EXPECT_EQ(s.stop, t.stop) << c.name;
  }
}

// The values behind two of the cases above, so that the comparison is known to compare results.
TEST(ShortNames, ResultsSeenThroughTheShortName) {
  std::int32_t idoy = 0;
  dededudo::cdoyear(2000, 3, 1, idoy);
  EXPECT_EQ(idoy, 61);

  flcommon::StopHandler old = flcommon::set_stop_handler(flcommon::throwing_stop_handler);
  testing::internal::CaptureStdout();
  std::string stop;
  try {
    dededudo::cdoyear(2000, 13, 1, idoy);
  } catch (const flcommon::StopSignal& s) {
    stop = s.text;
  }
  std::string out = testing::internal::GetCapturedStdout();
  flcommon::set_stop_handler(old);
  EXPECT_NE(stop.find("cv_date_to_doty"), std::string::npos) << stop;
  EXPECT_NE(out.find("cv_date_to_doty"), std::string::npos) << out;

  char csys[10];
  std::memset(csys, '#', sizeof csys);
  std::string in_path = ::testing::TempDir() + "short_names_recsys.txt";
  {
    std::FILE* in = std::fopen(in_path.c_str(), "w");
    std::fputs("gse\n", in);
    std::fclose(in);
  }
  ASSERT_NE(std::freopen(in_path.c_str(), "r", stdin), nullptr);
  testing::internal::CaptureStdout();
  dededudo::recsys(csys);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string(csys, 10), "gse#######");
}
