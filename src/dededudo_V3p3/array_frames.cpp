// Array entry points of the frames and instants: checks first, then the value forms of the library
// over contiguous blocks of rows, one block per thread.
#include "dededudo/arrays.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <span>
#include <stdexcept>
#include <string>

#include "calendar_core.hpp"
#include "common/text.hpp"
#include "dededudo/calendar.hpp"
#include "dededudo/frames.hpp"
#include "dededudo/local_frames.hpp"
#include "dededudo/names.hpp"
#include "common/cancel.hpp"
#include "common/parallel.hpp"
#include "common/refusal.hpp"
#include "time_param_core.hpp"
#include "array_rows.hpp"

namespace dededudo {

namespace {
using namespace array_detail;
}  // namespace

namespace {

// ---- Frame routes ---------------------------------------------------------------------------

using Member = void (*)(const TimeParams&, float, float, float, float&, float&, float&);

// A path between two frames made of at most two routines applied in turn; each entry of kRoutes
// below holds zero, one or two of them, and apply reads it.
struct Route {
  Member first = nullptr;   // null: the same frame, a copy
  Member second = nullptr;  // null: one routine
};

// Pastes the two frame names into a routine name, so DEDEDUDO_M(mag, gsm) names t_mag_to_gsm, and
// casts it to Member so that an overloaded name resolves to the signature that takes TimeParams
// first.
#define DEDEDUDO_M(a, b) static_cast<Member>(&t_##a##_to_##b)

// Rows: source frame; columns: target frame; order gei, geo, mag, sm, gsm, gse, gseq.
const Route kRoutes[kFrameCount][kFrameCount] = {
    // from GEI
    {{}, {DEDEDUDO_M(gei, geo)}, {DEDEDUDO_M(gei, mag)}, {DEDEDUDO_M(gei, sm)},
     {DEDEDUDO_M(gei, gsm)}, {DEDEDUDO_M(gei, gse)}, {DEDEDUDO_M(gei, gseq)}},
    // from GEO
    {{DEDEDUDO_M(geo, gei)}, {}, {DEDEDUDO_M(geo, mag)}, {DEDEDUDO_M(geo, sm)},
     {DEDEDUDO_M(geo, gsm)}, {DEDEDUDO_M(geo, gse)}, {DEDEDUDO_M(geo, gseq)}},
    // from MAG
    {{DEDEDUDO_M(mag, gei)}, {DEDEDUDO_M(mag, geo)}, {}, {DEDEDUDO_M(mag, sm)},
     {DEDEDUDO_M(mag, gsm)}, {DEDEDUDO_M(mag, gsm), DEDEDUDO_M(gsm, gse)},
     {DEDEDUDO_M(mag, gsm), DEDEDUDO_M(gsm, gseq)}},
    // from SM
    {{DEDEDUDO_M(sm, gei)}, {DEDEDUDO_M(sm, geo)}, {DEDEDUDO_M(sm, mag)}, {},
     {DEDEDUDO_M(sm, gsm)}, {DEDEDUDO_M(sm, gsm), DEDEDUDO_M(gsm, gse)},
     {DEDEDUDO_M(sm, gsm), DEDEDUDO_M(gsm, gseq)}},
    // from GSM
    {{DEDEDUDO_M(gsm, gei)}, {DEDEDUDO_M(gsm, geo)}, {DEDEDUDO_M(gsm, mag)},
     {DEDEDUDO_M(gsm, sm)}, {}, {DEDEDUDO_M(gsm, gse)}, {DEDEDUDO_M(gsm, gseq)}},
    // from GSE
    {{DEDEDUDO_M(gse, gei)}, {DEDEDUDO_M(gse, geo)}, {DEDEDUDO_M(gse, gsm), DEDEDUDO_M(gsm, mag)},
     {DEDEDUDO_M(gse, gsm), DEDEDUDO_M(gsm, sm)}, {DEDEDUDO_M(gse, gsm)}, {},
     {DEDEDUDO_M(gse, gseq)}},
    // from GSEQ
    {{DEDEDUDO_M(gseq, gei)}, {DEDEDUDO_M(gseq, geo)},
     {DEDEDUDO_M(gseq, gsm), DEDEDUDO_M(gsm, mag)}, {DEDEDUDO_M(gseq, gsm), DEDEDUDO_M(gsm, sm)},
     {DEDEDUDO_M(gseq, gsm)}, {DEDEDUDO_M(gseq, gse)}, {}},
};

#undef DEDEDUDO_M

// Runs a route on one vector. An empty route copies the vector, and a one-step route calls its
// routine directly. A two-step route passes the first routine's result through the second: MAG to
// GSE, for example, goes MAG to GSM into a, b, c, then GSM to GSE into the outputs.
inline void apply(const Route& r, const TimeParams& p, float x, float y, float z, float& ox,
                  float& oy, float& oz) {
  if (r.first == nullptr) {
    ox = x;
    oy = y;
    oz = z;
  } else if (r.second == nullptr) {
    r.first(p, x, y, z, ox, oy, oz);
  } else {
    // The intermediate vector lives in locals, so the outputs are written only by the second step.
    float a = 0.0f, b = 0.0f, c = 0.0f;
    r.first(p, x, y, z, a, b, c);
    r.second(p, a, b, c, ox, oy, oz);
  }
}

// Indexes the table with no bounds check. Each caller in this file either runs check_frame on both
// frames first or passes Frame::gei as the source.
const Route& route(Frame src, Frame dst) {
  return kRoutes[static_cast<int>(src)][static_cast<int>(dst)];
}

}  // namespace

// ---- Frames, instants ---------------------------------------------------------------------------


const char* frame_name(Frame f) {
  return flcommon::name_in(kFrameNames, f);
}

// Matches without regard to case: the name is lowered byte by byte and compared with each frame's
// name in enum order. "GSM" and "gsm" give the same frame. If nothing matches,
// std::invalid_argument is thrown, with the names from kFrameNames in its message.
Frame frame_from_name(std::string_view name) {
  std::string low(name);
  // The unsigned char cast keeps std::tolower defined for bytes above 127.
  for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (int k = 0; k < kFrameCount; ++k) {
    if (low == frame_name(static_cast<Frame>(k))) return static_cast<Frame>(k);
  }
  throw std::invalid_argument("unknown frame \"" + std::string(name) + "\" (" +
                              flcommon::names_of(kFrameNames) + ")");
}

// Accepts years 1901 to 2099, a date that date_valid accepts, and a time from 00:00:00 to
// 23:59:59; second 60 is refused.
bool instant_valid(const Instant& t) {
  return t.year >= 1901 && t.year <= 2099 && date_valid(t.year, t.month, t.day) && t.hour >= 0 &&
         t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

// Splits seconds since 1970 into whole days and the second of the day by floor division. C++
// division truncates toward zero, so -1 first gives days 0 and rest -1. The next step turns that
// into days -1 and rest 86399, which is 23:59:59 of the day before.
Instant instant_from_unix(std::int64_t seconds) {
  constexpr std::int64_t kDay = 86400;
  std::int64_t days = seconds / kDay;
  std::int64_t rest = seconds % kDay;
  if (rest < 0) {
    rest += kDay;
    days -= 1;
  }
  // Dates are exact over a million years either side of 1970 (every instant a message may
  // print); beyond them only the arithmetic is kept in range: the year stays far outside.
  days = std::clamp<std::int64_t>(days, -400000000, 400000000);
  Instant t{};
  date_from_1970(days, t.year, t.month, t.day);
  // rest is in 0..86399 here, so the hour is 0..23; rest 86399, for example, gives 23, 59 and 59.
  t.hour = static_cast<std::int32_t>(rest / 3600);
  t.minute = static_cast<std::int32_t>(rest % 3600 / 60);
  t.second = static_cast<std::int32_t>(rest % 60);
  return t;
}

// Zero-padded YYYY-MM-DD HH:MM:SS for refusal messages. Six int fields of any width fit the
// 96-byte buffer, so out-of-range values print in full.
std::string instant_text(const Instant& t) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(t.year),
                static_cast<int>(t.month), static_cast<int>(t.day), static_cast<int>(t.hour),
                static_cast<int>(t.minute), static_cast<int>(t.second));
  return buf;
}

// Adds the time of day in seconds to the day count times 86400; for an instant that instant_valid
// accepts, the time terms stay below 86400.
std::int64_t unix_from_instant(const Instant& t) {
  return days_from_1970(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 +
         t.second;
}

void instants_from_unix(const std::int64_t* seconds, std::size_t n, Instant* out) {
  require_pointer("instants_from_unix", seconds, n, "seconds");
  require_pointer("instants_from_unix", out, n, "output");
  // The accepted range is instant_valid's, the check of every entry point.  A poll of the
  // cancellation flag between pieces.
  constexpr std::size_t kPiece = 1 << 16;
  for (std::size_t b = 0; b < n; b += kPiece) {
    flcommon::throw_if_cancelled();
    const std::size_t e = std::min(n, b + kPiece);
    for (std::size_t i = b; i < e; ++i) {
      const Instant t = instant_from_unix(seconds[i]);
      // The first converted instant outside instant_valid throws, naming its row, its raw seconds
      // and its converted text; rows before it are already written to out.
      if (!instant_valid(t))
        bad("instants_from_unix", "instant " + std::to_string(i) + " (" + std::to_string(seconds[i]) +
                                      " s since 1970, " + instant_text(t) + ") outside 1901..2099");
      out[i] = t;
    }
  }
}

// Single-vector form: both frames are checked, then the route is applied with the caller's time
// parameters as given.
void transform(const TimeParams& p, Frame src, Frame dst, float x, float y, float z, float& ox,
               float& oy, float& oz) {
  check_frame("transform", src, "source");
  check_frame("transform", dst, "target");
  apply(route(src, dst), p, x, y, z, ox, oy, oz);
}

// Checks run in the order frames, instants, vectors, output, so the argument named in a refusal is
// the first bad one in that order. nt is 1, one instant for all rows, or n, one instant per row.
void transform_many(const float* vin, std::size_t n, const Instant* t, std::size_t nt, Frame src,
                    Frame dst, float* vout, int threads) {
  const char* entry = "transform_many";
  check_frame(entry, src, "source");
  check_frame(entry, dst, "target");
  check_instants(entry, t, nt, n);
  check_finite(entry, vin, n, 3, "vector");
  require_pointer(entry, vout, n, "output");
  const Route r = route(src, dst);
  // Same frame: rows are copied and no time parameters are computed, though the instants were
  // still checked above.
  if (r.first == nullptr) {
    rows(n, threads, [&](std::size_t i) {
      for (int k = 0; k < 3; ++k) vout[3 * i + k] = vin[3 * i + k];
    });
    return;
  }
  rows_at_instants(n, t, nt, threads, [&](std::size_t i, const TimeParams& p) {
    const float* v = vin + 3 * i;
    float* o = vout + 3 * i;
    // Each row's three inputs reach apply by value before its outputs are written, so vout may be
    // vin.
    apply(r, p, v[0], v[1], v[2], o[0], o[1], o[2]);
  });
}

// One full TimeParams per row. With n equal to 1 it is computed once before the threads start;
// otherwise the cursor recomputes only when the instant differs from the previous row's.
void time_params_many(const Instant* t, std::size_t n, TimeParams* out, int threads) {
  check_instants("time_params_many", t, n, n);
  require_pointer("time_params_many", out, n, "output");
  rows_at_instants(n, t, n, threads, [&](std::size_t i, const TimeParams& p) { out[i] = p; });
}

void sun_direction_many(const Instant* t, std::size_t n, Frame f, float* out, int threads) {
  const char* entry = "sun_direction_many";
  check_frame(entry, f, "target");
  check_instants(entry, t, n, n);
  require_pointer(entry, out, n, "output");
  if (f == Frame::gei || f == Frame::geo) {
    // The sun alone: the same bits as the whole time parameters, a third of the work.
    const bool geo = f == Frame::geo;
    parallel_rows(n, threads, kInstantBlock, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) {
        const Instant& s = t[i];
        float gs[3], ps[3];
        sun_directions(s.year, day_of_year(s.year, s.month, s.day), s.hour, s.minute, s.second,
                       gs, ps);
        // ps carries the GEO result and gs the GEI one, picked by the flag above.
        const float* v = geo ? ps : gs;
        for (int k = 0; k < 3; ++k) out[3 * i + k] = v[k];
      }
    });
    return;
  }
  // Other frames start from the GEI sun vector stored in the time parameters (gs1..gs3) and take
  // the GEI route to f, one routine call per row.
  const Route r = route(Frame::gei, f);
  rows_at_instants(n, t, n, threads, [&](std::size_t i, const TimeParams& p) {
    apply(r, p, p.timp01.gs1, p.timp01.gs2, p.timp01.gs3, out[3 * i], out[3 * i + 1],
          out[3 * i + 2]);
  });
}

void dipole_direction_many(const Instant* t, std::size_t n, Frame f, float* out, int threads) {
  const char* entry = "dipole_direction_many";
  check_frame(entry, f, "target");
  check_instants(entry, t, n, n);
  require_pointer(entry, out, n, "output");
  // GEO reads the stored gd vector directly. Every other frame routes the gm vector from GEI, and
  // for f equal to GEI that is a plain copy, since the route is empty.
  rows_at_instants(n, t, n, threads, [&](std::size_t i, const TimeParams& p) {
    float* o = out + 3 * i;
    if (f == Frame::geo) {
      o[0] = p.timp02.gd1;
      o[1] = p.timp02.gd2;
      o[2] = p.timp02.gd3;
    } else {
      apply(route(Frame::gei, f), p, p.timp01.gm1, p.timp01.gm2, p.timp01.gm3, o[0], o[1], o[2]);
    }
  });
}

void dipole_tilt_many(const Instant* t, std::size_t n, float* out, int threads) {
  check_instants("dipole_tilt_many", t, n, n);
  require_pointer("dipole_tilt_many", out, n, "output");
  // One float per instant, written by g_gsm_dipole_tilt_angle from that row's parameters.
  rows_at_instants(n, t, n, threads,
                   [&](std::size_t i, const TimeParams& p) { g_gsm_dipole_tilt_angle(p, out[i]); });
}

void sun_params_many(const Instant* t, std::size_t n, float* out, int threads) {
  check_instants("sun_params_many", t, n, n);
  require_pointer("sun_params_many", out, n, "output");
  // Five floats per instant, out[5*i] to out[5*i+4], all filled by g_gei_sun_param.
  rows_at_instants(n, t, n, threads, [&](std::size_t i, const TimeParams& p) {
    float* o = out + 5 * i;
    g_gei_sun_param(p, o[0], o[1], o[2], o[3], o[4]);
  });
}

}  // namespace dededudo
