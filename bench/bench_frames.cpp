// Speed of the time parameters and of the frame transformations.
//
//   cmake -S . -B build -G Ninja -DFL_BENCH=ON && ninja -C build bench_frames
//   ./build/bench_frames
//
// Prints nanoseconds per call (best of five runs): cp_time_param over a spread of instants,
// each of the 34 transformations between geophysical frames, and the local and spacecraft
// frames; then seconds per call of the array entry points on 10^6 rows, on every core (best of
// three): transforms at one instant and at 10^6 distinct instants, sun directions, and the
// conversion of Unix seconds to instants.  Every result is summed into a checksum printed at the end, so no call can be
// optimised away.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/channels.hpp"
#include "common/format.hpp"
#include "dededudo/arrays.hpp"
#include "dededudo/frames.hpp"
#include "dededudo/local_frames.hpp"
#include "dededudo/time_param.hpp"

using namespace dededudo;

namespace {

using Clock = std::chrono::steady_clock;
using Fn = void (*)(float, float, float, float&, float&, float&);

double g_sink = 0.0;

void report(const char* name, double ns) {
  std::string line = "  ";
  flcommon::append_a(line, name, 28);
  flcommon::append_f(line, ns, 10, 2);
  line += " ns/call";
  flcommon::print_line(line);
}

// Best of five runs of body (which makes `calls` calls), in nanoseconds per call: the machine
// may be shared, and the fastest run is the one least disturbed.
template <typename Body>
double ns_per_call(long calls, Body body) {
  double best = 0.0;
  for (int run = 0; run < 5; ++run) {
    const auto t0 = Clock::now();
    body();
    const auto t1 = Clock::now();
    const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
    if (run == 0 || ns < best) best = ns;
  }
  return best / static_cast<double>(calls);
}

struct Vec {
  float x, y, z;
};

std::vector<Vec> sample_vectors() {
  std::vector<Vec> v(1024);
  std::uint32_t s = 12345u;
  auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return static_cast<float>(s >> 8) / 16777216.0f * 20.0f - 10.0f;
  };
  for (Vec& e : v) e = {next(), next(), next()};
  return v;
}

}  // namespace

int main() {
  flcommon::print_line(" bench_frames: nanoseconds per call");

  // Time parameters: instants from 2000 to 2019, every day of year, changing time of day.
  const long n_time = 20000;
  const double t_time = ns_per_call(n_time, [&] {
    for (long i = 0; i < n_time; ++i) {
      const auto k = static_cast<std::int32_t>(i);
      cp_time_param(2000 + k % 20, 1 + k % 12, 1 + k % 28, k % 24, k % 60, (7 * k) % 60);
      float tilt = 0.0f;
      g_gsm_dipole_tilt_angle(tilt);
      g_sink += double{tilt};
    }
  });
  report("cp_time_param", t_time);

  cp_time_param(2005, 3, 5, 20, 36, 0);
  const std::vector<Vec> vecs = sample_vectors();
  const long rounds = 2000;
  const long n_tr = rounds * static_cast<long>(vecs.size());

  struct Member {
    const char* name;
    Fn fn;
  };
  const Member members[] = {
      {"t_gei_to_gse", t_gei_to_gse},   {"t_gse_to_gei", t_gse_to_gei},
      {"t_gei_to_gsm", t_gei_to_gsm},   {"t_gsm_to_gei", t_gsm_to_gei},
      {"t_gei_to_gseq", t_gei_to_gseq}, {"t_gseq_to_gei", t_gseq_to_gei},
      {"t_gei_to_mag", t_gei_to_mag},   {"t_mag_to_gei", t_mag_to_gei},
      {"t_gei_to_sm", t_gei_to_sm},     {"t_sm_to_gei", t_sm_to_gei},
      {"t_geo_to_gse", t_geo_to_gse},   {"t_gse_to_geo", t_gse_to_geo},
      {"t_geo_to_gsm", t_geo_to_gsm},   {"t_gsm_to_geo", t_gsm_to_geo},
      {"t_geo_to_gseq", t_geo_to_gseq}, {"t_gseq_to_geo", t_gseq_to_geo},
      {"t_geo_to_mag", t_geo_to_mag},   {"t_mag_to_geo", t_mag_to_geo},
      {"t_geo_to_sm", t_geo_to_sm},     {"t_sm_to_geo", t_sm_to_geo},
      {"t_gei_to_geo", t_gei_to_geo},   {"t_geo_to_gei", t_geo_to_gei},
      {"t_gse_to_gseq", t_gse_to_gseq}, {"t_gseq_to_gse", t_gseq_to_gse},
      {"t_gse_to_gsm", t_gse_to_gsm},   {"t_gsm_to_gse", t_gsm_to_gse},
      {"t_gsm_to_sm", t_gsm_to_sm},     {"t_sm_to_gsm", t_sm_to_gsm},
      {"t_sm_to_mag", t_sm_to_mag},     {"t_mag_to_sm", t_mag_to_sm},
      {"t_mag_to_gsm", t_mag_to_gsm},   {"t_gsm_to_mag", t_gsm_to_mag},
      {"t_gsm_to_gseq", t_gsm_to_gseq}, {"t_gseq_to_gsm", t_gseq_to_gsm},
  };
  std::vector<Vec> out(vecs.size());
  for (const Member& m : members) {
    const double t = ns_per_call(n_tr, [&] {
      for (long r = 0; r < rounds; ++r) {
        for (std::size_t i = 0; i < vecs.size(); ++i) {
          m.fn(vecs[i].x, vecs[i].y, vecs[i].z, out[i].x, out[i].y, out[i].z);
        }
      }
    });
    for (const Vec& o : out) g_sink += double{o.x} + double{o.y} + double{o.z};
    report(m.name, t);
  }

  // Local and spacecraft frames (their trigonometry is done on every call).
  const long n_loc = 200 * static_cast<long>(vecs.size());
  struct Local {
    const char* name;
    void (*fn)(const Vec&, float&, float&, float&);
  };
  const Local locals[] = {
      {"t_geo_to_vdh", [](const Vec& v, float& a, float& b, float& c) {
         t_geo_to_vdh(v.x, v.y, v.z, 0.7f, -1.2f, a, b, c);
       }},
      {"t_xyz_to_vdh", [](const Vec& v, float& a, float& b, float& c) {
         t_xyz_to_vdh(v.x, v.y, v.z, 30.0f, 45.0f, -60.0f, a, b, c);
       }},
      {"t_geo_to_dm", [](const Vec& v, float& a, float& b, float& c) {
         t_geo_to_dm(v.x, v.y, v.z, 0.7f, -1.2f, a, b, c);
       }},
      {"t_gse_to_sr2", [](const Vec& v, float& a, float& b, float& c) {
         t_gse_to_sr2(v.x, v.y, v.z, 0.1f, -0.2f, 0.97f, a, b, c);
       }},
      {"t_sr_to_sr2", [](const Vec& v, float& a, float& b, float& c) {
         t_sr_to_sr2(v.x, v.y, 0.25f, 0.3f, v.z, a, b);
         c = 0.0f;
       }},
      {"t_gse_to_mfa", [](const Vec& v, float& a, float& b, float& c) {
         t_gse_to_mfa(v.x, v.y, v.z, 3.0f, -4.0f, 12.0f, a, b, c);
       }},
      {"t_sr2_to_mfa", [](const Vec& v, float& a, float& b, float& c) {
         t_sr2_to_mfa(v.x, v.y, v.z, 3.0f, -4.0f, 12.0f, 0.1f, -0.2f, 0.97f, a, b, c);
       }},
      {"t_gse_to_tpn", [](const Vec& v, float& a, float& b, float& c) {
         t_gse_to_tpn(v.x, v.y, v.z, -5.0f, 3.0f, -12.0f, 11.0f, a, b, c);
       }},
  };
  for (const Local& l : locals) {
    const double t = ns_per_call(n_loc, [&] {
      for (long r = 0; r < 200; ++r) {
        for (std::size_t i = 0; i < vecs.size(); ++i) l.fn(vecs[i], out[i].x, out[i].y, out[i].z);
      }
    });
    for (const Vec& o : out) g_sink += double{o.x} + double{o.y} + double{o.z};
    report(l.name, t);
  }

  // Array entry points: seconds per call of 10^6 rows, on every core (best of three).
  flcommon::print_line(" array entry points: seconds per call of 10^6 rows, all cores");
  const std::size_t n_arr = 1000000;
  std::vector<float> vin(3 * n_arr), vout(3 * n_arr);
  std::vector<Instant> distinct(n_arr);
  for (std::size_t i = 0; i < n_arr; ++i) {
    const Vec& v = vecs[i % vecs.size()];
    vin[3 * i] = v.x;
    vin[3 * i + 1] = v.y;
    vin[3 * i + 2] = v.z;
    // One instant per row: a second apart from 2005-03-05 00:00:00 on (11.6 days).
    distinct[i] = instant_from_unix(1109980800 + static_cast<std::int64_t>(i));
  }
  const Instant one{2005, 3, 5, 20, 36, 0};
  auto seconds = [](auto body) {
    double best = 0.0;
    for (int run = 0; run < 3; ++run) {
      const auto t0 = Clock::now();
      body();
      const double s = std::chrono::duration<double>(Clock::now() - t0).count();
      if (run == 0 || s < best) best = s;
    }
    return best;
  };
  auto report_s = [](const char* name, double s) {
    std::string line = "  ";
    flcommon::append_a(line, name, 40);
    flcommon::append_f(line, s, 10, 4);
    line += " s";
    flcommon::print_line(line);
  };
  report_s("transform_many GSE->GSM, one instant",
           seconds([&] {
             transform_many(vin.data(), n_arr, &one, 1, Frame::gse, Frame::gsm, vout.data(), 0);
           }));
  g_sink += double{vout[3 * n_arr - 1]};
  report_s("transform_many GSE->GSM, 10^6 instants", seconds([&] {
             transform_many(vin.data(), n_arr, distinct.data(), n_arr, Frame::gse, Frame::gsm,
                            vout.data(), 0);
           }));
  g_sink += double{vout[3 * n_arr - 1]};
  report_s("transform_many GSE->MAG, 10^6 instants", seconds([&] {
             transform_many(vin.data(), n_arr, distinct.data(), n_arr, Frame::gse, Frame::mag,
                            vout.data(), 0);
           }));
  g_sink += double{vout[3 * n_arr - 1]};
  report_s("sun_direction_many GEO, 10^6 instants", seconds([&] {
             sun_direction_many(distinct.data(), n_arr, Frame::geo, vout.data(), 0);
           }));
  g_sink += double{vout[3 * n_arr - 1]};
  report_s("sun_direction_many GSM, 10^6 instants", seconds([&] {
             sun_direction_many(distinct.data(), n_arr, Frame::gsm, vout.data(), 0);
           }));
  g_sink += double{vout[3 * n_arr - 1]};
  std::vector<std::int64_t> unix_s(n_arr);
  for (std::size_t i = 0; i < n_arr; ++i) unix_s[i] = 1109980800 + static_cast<std::int64_t>(i);
  report_s("instants_from_unix, 10^6", seconds([&] {
             instants_from_unix(unix_s.data(), n_arr, distinct.data());
           }));

  flcommon::print_line(flcommon::free_line("checksum", g_sink));
  return 0;
}
