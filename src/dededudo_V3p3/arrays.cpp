// Array entry points: checks first, then the value forms of the library over contiguous blocks
// of rows, one block per thread.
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

namespace dededudo {

namespace {

// ---- Checks -------------------------------------------------------------------------------

[[noreturn]] void bad(const char* entry, const std::string& what) {
  // Every refusal goes through here as std::invalid_argument, with the entry name as a prefix,
  // e.g. "transform_many: vector 3 component 1 is not finite".
  throw std::invalid_argument(std::string(entry) + ": " + what);
}

// Zero-padded YYYY-MM-DD HH:MM:SS. Six int fields of any width fit the 96-byte buffer, so
// out-of-range values print in full rather than being cut.
std::string instant_text(const Instant& t) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(t.year),
                static_cast<int>(t.month), static_cast<int>(t.day), static_cast<int>(t.hour),
                static_cast<int>(t.minute), static_cast<int>(t.second));
  return buf;
}

// Null is refused only when the array has rows; with n 0, a null pointer passes.
void require_pointer(const char* entry, const void* p, std::size_t n, const char* name) {
  if (n > 0 && p == nullptr) bad(entry, std::string(name) + " is null");
}

// The frame is read as its integer value, so a value cast in from outside the enum, such as -1, is
// refused as "unknown source frame -1".
void check_frame(const char* entry, Frame f, const char* which) {
  const auto v = static_cast<std::int32_t>(f);
  if (v < 0 || v >= kFrameCount) bad(entry, std::string("unknown ") + which + " frame " + std::to_string(v));
}

// Every value of the n rows of k floats finite; the message names the row (and the column).
void check_finite(const char* entry, const float* a, std::size_t n, std::size_t k,
                  const char* name) {
  // The pointer check comes first, so a null array with rows is reported as null, not as a
  // non-finite value.
  require_pointer(entry, a, n, name);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < k; ++j) {
      // Elements are row-major: with k 3, row 2 column 1 is a[7]. The scan stops at the first
      // non-finite value in that order, and NaN and infinities are both refused.
      if (!std::isfinite(a[i * k + j])) {
        std::string msg = std::string(name) + " " + std::to_string(i);
        // Single-column arrays leave out the component, giving e.g. "latitude 4 is not finite".
        if (k > 1) msg += " component " + std::to_string(j);
        bad(entry, msg + " is not finite");
      }
    }
  }
}

// Latitudes within -pi/2..pi/2 and longitudes within -2 pi..2 pi (radians, in 32-bit floats: the
// float nearest pi/2 is accepted); a value in degrees by mistake is refused instead of giving the
// answer of another place.
constexpr float kHalfPi = 1.57079637f;
// A full turn either way covers longitudes given as -pi..pi or as 0..2 pi.
constexpr float kTwoPi = 6.28318548f;

// Seven significant digits with %g, so a latitude entered as 90 prints as 90 and a small radian
// value keeps its leading digits.
std::string angle_text(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(v));
  return buf;
}

void check_places(const char* entry, const float* lat, const float* lon, std::size_t n) {
  // Both arrays are checked for finiteness before either range, so a NaN is reported as not finite
  // rather than as out of range.
  check_finite(entry, lat, n, 1, "latitude");
  check_finite(entry, lon, n, 1, "longitude");
  for (std::size_t i = 0; i < n; ++i) {
    // Written as !(x <= limit), so any value failing the comparison is refused; 90 degrees entered
    // by mistake gives 90 > 1.5708 and is refused here.
    if (!(std::fabs(lat[i]) <= kHalfPi))
      bad(entry, "latitude " + std::to_string(i) + " (" + angle_text(lat[i]) +
                     ") outside -pi/2..pi/2: latitudes are in radians");
    if (!(std::fabs(lon[i]) <= kTwoPi))
      bad(entry, "longitude " + std::to_string(i) + " (" + angle_text(lon[i]) +
                     ") outside -2 pi..2 pi: longitudes are in radians");
  }
}

void check_instants(const char* entry, const Instant* t, std::size_t nt, std::size_t n) {
  // An empty call accepts any nt and any pointer, including null; rows_at_instants also skips
  // reading t[0] when n is 0.
  if (n == 0) return;
  // nt 1 spreads one instant to every row; any other count must equal n, so n 5 with nt 3 is
  // refused.
  if (nt != 1 && nt != n) {
    bad(entry, "instant count " + std::to_string(nt) + " is neither 1 nor the row count " +
                   std::to_string(n));
  }
  require_pointer(entry, t, nt, "instants");
  // Only the nt given instants are validated, so with nt 1 only t[0] is checked.
  for (std::size_t i = 0; i < nt; ++i) {
    if (!instant_valid(t[i])) {
      bad(entry, "instant " + std::to_string(i) + " (" + instant_text(t[i]) +
                     ") outside 1901..2099 or not a valid date and time");
    }
  }
}

// ---- Threads ------------------------------------------------------------------------------

// body(b, e) over [0, n) in pieces of min_rows rows on up to `threads` workers (the core's parallel
// loop: a poll of the cancellation flag between pieces, the exception of the lowest piece passed
// on, so that a bad row is named the same for any thread count), each piece under its own
// flcommon::RefusalScope.
template <typename Body>
void parallel_rows(std::size_t n, int threads, std::size_t min_rows, Body body) {
  // A min_rows of 0 is raised to 1, and a negative thread count is passed on as 0; the worker's
  // third argument is ignored.
  const std::int64_t piece = static_cast<std::int64_t>(std::max<std::size_t>(1, min_rows));
  flcommon::parallel_chunks(static_cast<std::int64_t>(n), piece, std::max(threads, 0),
                            [&body](std::int64_t b, std::int64_t e, int) {
                              flcommon::RefusalScope capture;
                              body(static_cast<std::size_t>(b), static_cast<std::size_t>(e));
                            });
}

constexpr std::size_t kVectorBlock = 1 << 14;  // rows per thread at least, for cheap rows
constexpr std::size_t kInstantBlock = 256;     // rows per thread at least, one instant each

// The time parameters of the instant of row i, computed once per run of equal instants.
class InstantCursor {
 public:
  // t and shared are held as raw pointers and not owned, so the cursor must not outlive the
  // caller's arrays or the shared TimeParams.
  InstantCursor(const Instant* t, std::size_t nt, const TimeParams* shared)
      : t_(t), nt_(nt), shared_(shared) {}
  // With one instant, every row gets the shared parameters. Otherwise p_ is reused while
  // consecutive rows carry the same instant: instants A, A, A, B, B in one piece cost two
  // computations, and A, B, A costs three.
  const TimeParams& at(std::size_t i) {
    if (nt_ == 1) return *shared_;
    // have_ makes each cursor's first row compute, whatever last_ holds by default.
    if (!have_ || !(t_[i] == last_)) {
      last_ = t_[i];
      p_ = compute(last_);
      have_ = true;
    }
    return p_;
  }
  // Converts the date to a day of the year for fill_time_params. A nonzero check code becomes a
  // flcommon::Refusal whose text comes from time_param_check_text.
  static TimeParams compute(const Instant& t) {
    TimeParams p{};
    const int check = fill_time_params(p, t.year, day_of_year(t.year, t.month, t.day), t.hour,
                                       t.minute, t.second);
    if (check != 0) throw flcommon::Refusal({}, time_param_check_text(check), false);
    return p;
  }

 private:
  const Instant* t_;
  std::size_t nt_;
  const TimeParams* shared_;
  Instant last_{};
  TimeParams p_{};
  bool have_ = false;
};

// ---- Frame routes ---------------------------------------------------------------------------

using Member = void (*)(const TimeParams&, float, float, float, float&, float&, float&);

// A route to another frame has first set; second is set only for the pairs in the table that pass
// through GSM.
struct Route {
  Member first = nullptr;   // null: the same frame, a copy
  Member second = nullptr;  // null: one routine
};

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

// Empty route: the inputs are copied. One step: the routine writes straight to the outputs. Two
// steps: the first routine writes locals a, b, c that the second reads; SM to GSE, for example, is
// t_sm_to_gsm then t_gsm_to_gse.
inline void apply(const Route& r, const TimeParams& p, float x, float y, float z, float& ox,
                  float& oy, float& oz) {
  if (r.first == nullptr) {
    ox = x;
    oy = y;
    oz = z;
  } else if (r.second == nullptr) {
    r.first(p, x, y, z, ox, oy, oz);
  } else {
    float a = 0.0f, b = 0.0f, c = 0.0f;
    r.first(p, x, y, z, a, b, c);
    r.second(p, a, b, c, ox, oy, oz);
  }
}

// Indexes the table without bounds checks; callers either run check_frame first or pass
// Frame::gei.
const Route& route(Frame src, Frame dst) {
  return kRoutes[static_cast<int>(src)][static_cast<int>(dst)];
}

// Rows of k floats in, rows of m floats out, by a per-row body after the checks.
template <typename Row>
void rows(std::size_t n, int threads, Row row) {
  // Uses kVectorBlock pieces, since each row here is one routine call with no time parameters.
  parallel_rows(n, threads, kVectorBlock, [&row](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) row(i);
  });
}

// Time parameters for every row (nt = 1: once, before the threads start).
template <typename Row>
void rows_at_instants(std::size_t n, const Instant* t, std::size_t nt, int threads, Row row) {
  // Zero rows skip the computation, so t, which may be null when n is 0, is never read.
  TimeParams shared{};
  if (nt == 1 && n > 0) shared = InstantCursor::compute(t[0]);
  // With nt 1, rows cost little once the parameters exist, so pieces are large. With nt n, a row
  // may need a fresh computation, so pieces use kInstantBlock.
  parallel_rows(n, threads, nt == 1 ? kVectorBlock : kInstantBlock,
                [&](std::size_t b, std::size_t e) {
                  // One cursor per piece, so its cache is never shared between threads, and each
                  // piece computes its first row's parameters.
                  InstantCursor cursor(t, nt, &shared);
                  for (std::size_t i = b; i < e; ++i) row(i, cursor.at(i));
                });
}

}  // namespace

// ---- Frames, instants ---------------------------------------------------------------------------


const char* frame_name(Frame f) {
  // The index is the Frame value. frame_from_name maps a name back through this same index, so the
  // order here decides which frame each name returns.
  static constexpr const char* kNames[kFrameCount] = {"gei", "geo", "mag", "sm",
                                                      "gsm", "gse", "gseq"};
  const auto v = static_cast<std::int32_t>(f);
  return v >= 0 && v < kFrameCount ? kNames[v] : nullptr;
}

// Lowers the name byte by byte and tries each frame in order, so "GSM" and "gsm" give the same
// frame. frame_name only receives values in 0..kFrameCount-1 here, so it never returns null inside
// the loop.
Frame frame_from_name(std::string_view name) {
  std::string low(name);
  for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (int k = 0; k < kFrameCount; ++k) {
    if (low == frame_name(static_cast<Frame>(k))) return static_cast<Frame>(k);
  }
  throw std::invalid_argument("unknown frame \"" + std::string(name) +
                              "\" (gei, geo, mag, sm, gsm, gse, gseq)");
}

// Years 1901..2099, a date that date_valid accepts, and a time from 00:00:00 to 23:59:59, with
// second 60 refused; check_instants and instants_from_unix both rely on it.
bool instant_valid(const Instant& t) {
  return t.year >= 1901 && t.year <= 2099 && date_valid(t.year, t.month, t.day) && t.hour >= 0 &&
         t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

// Floor division into days and second of the day: -1 second gives days 0 and rest -1 under C++
// truncation, then rest 86399 and days -1, which is 23:59:59 the day before 1970-01-01.
Instant instant_from_unix(std::int64_t seconds) {
  constexpr std::int64_t kDay = 86400;
  std::int64_t days = seconds / kDay;
  std::int64_t rest = seconds % kDay;
  if (rest < 0) {
    rest += kDay;
    days -= 1;
  }
  // Beyond any accepted year the date is not needed: keep the arithmetic in range.
  days = std::clamp<std::int64_t>(days, -1000000, 1000000);
  Instant t{};
  date_from_1970(days, t.year, t.month, t.day);
  // rest is in 0..86399, so 3725, for example, gives hour 1, minute 2 and second 5.
  t.hour = static_cast<std::int32_t>(rest / 3600);
  t.minute = static_cast<std::int32_t>(rest % 3600 / 60);
  t.second = static_cast<std::int32_t>(rest % 60);
  return t;
}

// Days times 86400 plus the time of day in seconds; for an instant that instant_valid accepts, the
// time terms sum to at most 86399.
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
      // The first instant outside instant_valid throws, naming its row and raw seconds; earlier
      // rows of out are already written.
      if (!instant_valid(t))
        bad("instants_from_unix", "instant " + std::to_string(i) + " (" + std::to_string(seconds[i]) +
                                      " s since 1970) outside 1901..2099");
      out[i] = t;
    }
  }
}

// Single-vector form for callers that already hold time parameters; p is used as given.
void transform(const TimeParams& p, Frame src, Frame dst, float x, float y, float z, float& ox,
               float& oy, float& oz) {
  check_frame("transform", src, "source");
  check_frame("transform", dst, "target");
  apply(route(src, dst), p, x, y, z, ox, oy, oz);
}

// Check order is frames, instants, vectors, output; nt is 1 to share one instant, or n for one
// instant per row.
void transform_many(const float* vin, std::size_t n, const Instant* t, std::size_t nt, Frame src,
                    Frame dst, float* vout, int threads) {
  const char* entry = "transform_many";
  check_frame(entry, src, "source");
  check_frame(entry, dst, "target");
  check_instants(entry, t, nt, n);
  check_finite(entry, vin, n, 3, "vector");
  require_pointer(entry, vout, n, "output");
  const Route r = route(src, dst);
  // Same source and target: rows are copied and no time parameters are computed, though the
  // instants were checked above.
  if (r.first == nullptr) {
    rows(n, threads, [&](std::size_t i) {
      for (int k = 0; k < 3; ++k) vout[3 * i + k] = vin[3 * i + k];
    });
    return;
  }
  rows_at_instants(n, t, nt, threads, [&](std::size_t i, const TimeParams& p) {
    const float* v = vin + 3 * i;
    float* o = vout + 3 * i;
    // Inputs reach apply by value, so vout may equal vin.
    apply(r, p, v[0], v[1], v[2], o[0], o[1], o[2]);
  });
}

// nt equals n here, so with one row the cursor's shared path is used, and with more rows each row
// has its own instant.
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
        // ps holds the GEO direction and gs the GEI one.
        const float* v = geo ? ps : gs;
        for (int k = 0; k < 3; ++k) out[3 * i + k] = v[k];
      }
    });
    return;
  }
  // Other frames rotate the GEI sun vector stored in the time parameters along the GEI route, one
  // routine call per row.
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
  rows_at_instants(n, t, n, threads, [&](std::size_t i, const TimeParams& p) {
    float* o = out + 3 * i;
    // GEO has its own stored dipole vector gd. For GEI the route is empty, so the stored GEI
    // vector gm is copied.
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
  // One output float per instant, filled from that row's parameters.
  rows_at_instants(n, t, n, threads,
                   [&](std::size_t i, const TimeParams& p) { g_gsm_dipole_tilt_angle(p, out[i]); });
}

void sun_params_many(const Instant* t, std::size_t n, float* out, int threads) {
  check_instants("sun_params_many", t, n, n);
  require_pointer("sun_params_many", out, n, "output");
  rows_at_instants(n, t, n, threads, [&](std::size_t i, const TimeParams& p) {
    // Five floats per row, written in order by g_gei_sun_param.
    float* o = out + 5 * i;
    g_gei_sun_param(p, o[0], o[1], o[2], o[3], o[4]);
  });
}

// ---- Local frames ---------------------------------------------------------------------------

namespace {

using PlaceRoutine = void (*)(float, float, float, float, float, float&, float&, float&);

// Shared body for the vector-at-a-place entries: vector, places and output are checked, then each
// row combines its 3-vector with lat[i] and lon[i]; no instants are involved.
void place_many(const char* entry, PlaceRoutine f, const float* vin, const float* lat,
                const float* lon, std::size_t n, float* vout, int threads) {
  check_finite(entry, vin, n, 3, "vector");
  check_places(entry, lat, lon, n);
  require_pointer(entry, vout, n, "output");
  rows(n, threads, [&](std::size_t i) {
    const float* v = vin + 3 * i;
    float* o = vout + 3 * i;
    f(v[0], v[1], v[2], lat[i], lon[i], o[0], o[1], o[2]);
  });
}

using DmRoutine = void (*)(const TimeParams&, float, float, float, float, float, float&, float&,
                           float&);

// Like place_many, but with time parameters. Instants are checked first, and with nt 1 every row
// uses one TimeParams computed before the threads start.
void dm_many(const char* entry, DmRoutine f, const float* vin, const float* lat, const float* lon,
             std::size_t n, const Instant* t, std::size_t nt, float* vout, int threads) {
  check_instants(entry, t, nt, n);
  check_finite(entry, vin, n, 3, "vector");
  check_places(entry, lat, lon, n);
  require_pointer(entry, vout, n, "output");
  rows_at_instants(n, t, nt, threads, [&](std::size_t i, const TimeParams& p) {
    const float* v = vin + 3 * i;
    float* o = vout + 3 * i;
    f(p, v[0], v[1], v[2], lat[i], lon[i], o[0], o[1], o[2]);
  });
}

using Vec3Routine = void (*)(float, float, float, float, float, float, float&, float&, float&);

// A vector and one extra 3-vector per row.
void vec3_many(const char* entry, Vec3Routine f, const float* vin, const float* extra,
               const char* extra_name, std::size_t n, float* vout, int threads) {
  check_finite(entry, vin, n, 3, "vector");
  // extra_name labels the extra array in messages, e.g. "spin axis 0 component 2 is not finite".
  check_finite(entry, extra, n, 3, extra_name);
  require_pointer(entry, vout, n, "output");
  rows(n, threads, [&](std::size_t i) {
    const float* v = vin + 3 * i;
    const float* a = extra + 3 * i;
    float* o = vout + 3 * i;
    f(v[0], v[1], v[2], a[0], a[1], a[2], o[0], o[1], o[2]);
  });
}

using SpinRoutine = void (*)(float, float, float, float, float, float&, float&);

// Vectors here have two components per row; frequency, phase and time are one float each per row,
// and all must be finite.
void spin_many(const char* entry, SpinRoutine f, const float* vin, const float* spifre,
               const float* spipha, const float* deltat, std::size_t n, float* vout, int threads) {
  check_finite(entry, vin, n, 2, "vector");
  check_finite(entry, spifre, n, 1, "spin frequency");
  check_finite(entry, spipha, n, 1, "spin phase");
  check_finite(entry, deltat, n, 1, "time");
  require_pointer(entry, vout, n, "output");
  rows(n, threads, [&](std::size_t i) {
    const float* v = vin + 2 * i;
    float* o = vout + 2 * i;
    f(v[0], v[1], spifre[i], spipha[i], deltat[i], o[0], o[1]);
  });
}

using TpnRoutine = void (*)(float, float, float, float, float, float, float, float&, float&,
                            float&);

// Row i combines its 3-vector, the point o[3i..3i+2] and the scalar xs[i].
void tpn_many(const char* entry, TpnRoutine f, const float* vin, const float* o, const float* xs,
              std::size_t n, float* vout, int threads) {
  check_finite(entry, vin, n, 3, "vector");
  check_finite(entry, o, n, 3, "point");
  check_finite(entry, xs, n, 1, "nose distance");
  require_pointer(entry, vout, n, "output");
  rows(n, threads, [&](std::size_t i) {
    const float* v = vin + 3 * i;
    const float* p = o + 3 * i;
    float* r = vout + 3 * i;
    f(v[0], v[1], v[2], p[0], p[1], p[2], xs[i], r[0], r[1], r[2]);
  });
}

}  // namespace

// The one-line entries that follow only bind the message name and the routine to a shared body.
void geo_to_vdh_many(const float* vin, const float* lat, const float* lon, std::size_t n,
                     float* vout, int threads) {
  place_many("geo_to_vdh_many", &t_geo_to_vdh, vin, lat, lon, n, vout, threads);
}
void vdh_to_geo_many(const float* vin, const float* lat, const float* lon, std::size_t n,
                     float* vout, int threads) {
  place_many("vdh_to_geo_many", &t_vdh_to_geo, vin, lat, lon, n, vout, threads);
}
void geo_to_dm_many(const float* vin, const float* lat, const float* lon, std::size_t n,
                    const Instant* t, std::size_t nt, float* vout, int threads) {
  // static_cast to DmRoutine picks the matching signature if the routine name is overloaded.
  dm_many("geo_to_dm_many", static_cast<DmRoutine>(&t_geo_to_dm), vin, lat, lon, n, t, nt, vout,
          threads);
}
void dm_to_geo_many(const float* vin, const float* lat, const float* lon, std::size_t n,
                    const Instant* t, std::size_t nt, float* vout, int threads) {
  dm_many("dm_to_geo_many", static_cast<DmRoutine>(&t_dm_to_geo), vin, lat, lon, n, t, nt, vout,
          threads);
}
void xyz_to_vdh_many(const float* vin, const float* angles, std::size_t n, float* vout,
                     int threads) {
  vec3_many("xyz_to_vdh_many", &t_xyz_to_vdh, vin, angles, "angles", n, vout, threads);
}
void vdh_to_xyz_many(const float* vin, const float* angles, std::size_t n, float* vout,
                     int threads) {
  vec3_many("vdh_to_xyz_many", &t_vdh_to_xyz, vin, angles, "angles", n, vout, threads);
}
void gse_to_sr2_many(const float* vin, const float* rot, std::size_t n, float* vout,
                     int threads) {
  vec3_many("gse_to_sr2_many", &t_gse_to_sr2, vin, rot, "spin axis", n, vout, threads);
}
void sr2_to_gse_many(const float* vin, const float* rot, std::size_t n, float* vout,
                     int threads) {
  vec3_many("sr2_to_gse_many", &t_sr2_to_gse, vin, rot, "spin axis", n, vout, threads);
}
void gse_to_mfa_many(const float* vin, const float* b, std::size_t n, float* vout, int threads) {
  vec3_many("gse_to_mfa_many", &t_gse_to_mfa, vin, b, "field", n, vout, threads);
}
void sr_to_sr2_many(const float* vin, const float* spifre, const float* spipha,
                    const float* deltat, std::size_t n, float* vout, int threads) {
  spin_many("sr_to_sr2_many", &t_sr_to_sr2, vin, spifre, spipha, deltat, n, vout, threads);
}
void sr2_to_sr_many(const float* vin, const float* spifre, const float* spipha,
                    const float* deltat, std::size_t n, float* vout, int threads) {
  spin_many("sr2_to_sr_many", &t_sr2_to_sr, vin, spifre, spipha, deltat, n, vout, threads);
}
// Needs two extra 3-vectors per row, so it checks and loops itself instead of using vec3_many.
void sr2_to_mfa_many(const float* vin, const float* b, const float* rot, std::size_t n,
                     float* vout, int threads) {
  const char* entry = "sr2_to_mfa_many";
  check_finite(entry, vin, n, 3, "vector");
  check_finite(entry, b, n, 3, "field");
  check_finite(entry, rot, n, 3, "spin axis");
  require_pointer(entry, vout, n, "output");
  rows(n, threads, [&](std::size_t i) {
    const float* v = vin + 3 * i;
    const float* f = b + 3 * i;
    const float* r = rot + 3 * i;
    float* o = vout + 3 * i;
    t_sr2_to_mfa(v[0], v[1], v[2], f[0], f[1], f[2], r[0], r[1], r[2], o[0], o[1], o[2]);
  });
}
void gse_to_tpn_many(const float* vin, const float* o, const float* xs, std::size_t n,
                     float* vout, int threads) {
  tpn_many("gse_to_tpn_many", &t_gse_to_tpn, vin, o, xs, n, vout, threads);
}
void gsm_to_tpn_many(const float* vin, const float* o, const float* xs, std::size_t n,
                     float* vout, int threads) {
  tpn_many("gsm_to_tpn_many", &t_gsm_to_tpn, vin, o, xs, n, vout, threads);
}
// Nine output floats per row, from the point and nose distance alone.
void tpn_param_many(const float* o, const float* xs, std::size_t n, float* out, int threads) {
  const char* entry = "tpn_param_many";
  check_finite(entry, o, n, 3, "point");
  check_finite(entry, xs, n, 1, "nose distance");
  require_pointer(entry, out, n, "output");
  rows(n, threads, [&](std::size_t i) {
    const float* p = o + 3 * i;
    float* r = out + 9 * i;
    cp_tpn_param(p[0], p[1], p[2], xs[i], r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8]);
  });
}

// ---- Sunrise, seasons ---------------------------------------------------------------------------

void sunrise_sunset_many(const Instant* dates, const float* lat, const float* lon, std::size_t n,
                         std::int32_t icor, SunriseSunset* out, Sunvdh* tracks, int threads) {
  const char* entry = "sunrise_sunset_many";
  require_pointer(entry, dates, n, "dates");
  // Dates are checked before places and icor, so a bad date is the first refusal; only year, month
  // and day are read.
  for (std::size_t i = 0; i < n; ++i) {
    const Instant& d = dates[i];
    // Inclusive 1950-01-02..2099-12-30: years outside 1950..2099 fail, and so do the two end days,
    // 1950-01-01 and 2099-12-31.
    const bool inside = date_valid(d.year, d.month, d.day) &&
                        !(d.year < 1950 || (d.year == 1950 && d.month == 1 && d.day == 1)) &&
                        !(d.year > 2099 || (d.year == 2099 && d.month == 12 && d.day == 31));
    if (!inside) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(d.year),
                    static_cast<int>(d.month), static_cast<int>(d.day));
      bad(entry, "date " + std::to_string(i) + " (" + buf +
                     ") outside 1950-01-02..2099-12-30 or not a valid date");
    }
  }
  check_places(entry, lat, lon, n);
  if (icor < 0 || icor > 3)
    bad(entry, "icor (" + std::to_string(icor) + ") must be 0, 1, 2 or 3");
  require_pointer(entry, out, n, "output");
  // min_rows 1: the only lower bound on piece size is one row.
  parallel_rows(n, threads, 1, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const Instant& d = dates[i];
      // Row i gets tracks + i when tracks is given, so a non-null tracks must hold n entries.
      out[i] = sunrise_sunset(d.year, d.month, d.day, lat[i], lon[i], icor,
                              tracks != nullptr ? tracks + i : nullptr);
    }
  });
}

void seasons_many(const std::int32_t* years, std::size_t n, Seasons* out, int threads) {
  const char* entry = "seasons_many";
  require_pointer(entry, years, n, "years");
  for (std::size_t i = 0; i < n; ++i) {
    // Years 1901..2099 inclusive, the same years instant_valid accepts.
    if (years[i] < 1901 || years[i] > 2099) {
      bad(entry, "year " + std::to_string(i) + " (" + std::to_string(years[i]) +
                     ") outside 1901..2099");
    }
  }
  require_pointer(entry, out, n, "output");
  parallel_rows(n, threads, 1, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) out[i] = seasons(years[i]);
  });
}

// ---- Calendar -------------------------------------------------------------------------------

void calendar_many(const Instant* dates, std::size_t n, CalendarDay* out, int threads) {
  const char* entry = "calendar_many";
  require_pointer(entry, dates, n, "dates");
  for (std::size_t i = 0; i < n; ++i) {
    const Instant& d = dates[i];
    // A wider range than sunrise_sunset_many: 1950 to 3000 and any valid date, with the time
    // fields ignored.
    if (d.year < 1950 || d.year > 3000 || !date_valid(d.year, d.month, d.day)) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(d.year),
                    static_cast<int>(d.month), static_cast<int>(d.day));
      bad(entry, "date " + std::to_string(i) + " (" + buf +
                     ") outside 1950..3000 or not a valid date");
    }
  }
  require_pointer(entry, out, n, "output");
  // Pieces of at least 1024 rows; each row makes five calendar calls into its CalendarDay.
  parallel_rows(n, threads, 1024, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const Instant& d = dates[i];
      CalendarDay& c = out[i];
      // Each cv_ routine writes one field of the row's CalendarDay: doy, jd50, jd00, dow and week.
      cv_date_to_doty(d.year, d.month, d.day, c.doy);
      cv_date_to_jul1950(d.year, d.month, d.day, c.jd50);
      cv_date_to_jul2000(d.year, d.month, d.day, c.jd00);
      cv_date_to_dotw(d.year, d.month, d.day, c.dow);
      cv_date_to_weekn(d.year, d.month, d.day, c.week);
    }
  });
}

std::vector<std::string> month_names(const std::int32_t* months, std::size_t n, bool french) {
  require_pointer("month_names", months, n, "months");
  for (std::size_t i = 0; i < n; ++i) {
    // Every month is checked before any name is built, so a refusal returns no partial result.
    if (months[i] < 1 || months[i] > 12) {
      bad("month_names",
          "month " + std::to_string(i) + " (" + std::to_string(months[i]) + ") outside 1..12");
    }
  }
  // Built on the calling thread, one name per input in the same order.
  std::vector<std::string> names(n);
  for (std::size_t i = 0; i < n; ++i) {
    char buf[16];
    std::int32_t nchar = 0;
    (french ? cp_fr_month_name : cp_en_month_name)(months[i], flcommon::Text(buf, sizeof buf),
                                                    nchar);
    // The language routine, chosen by french, fills the 16-byte buffer through flcommon::Text;
    // text_trim of that buffer gives the name stored as a std::string.
    names[i] = std::string(flcommon::text_trim(flcommon::Text(buf, sizeof buf)));
  }
  return names;
}

// Same construction as month_names, with cp_fr_day_name or cp_en_day_name filling the buffer for
// each entry of days.
std::vector<std::string> day_names(const std::int32_t* days, std::size_t n, bool french) {
  require_pointer("day_names", days, n, "days");
  std::vector<std::string> names(n);
  for (std::size_t i = 0; i < n; ++i) {
    char buf[16];
    std::int32_t nchar = 0;
    (french ? cp_fr_day_name : cp_en_day_name)(days[i], flcommon::Text(buf, sizeof buf), nchar);
    names[i] = std::string(flcommon::text_trim(flcommon::Text(buf, sizeof buf)));
  }
  return names;
}

// ---- MVA ------------------------------------------------------------------------------------

MvaResult mva_many(const float* v, std::size_t n, bool rotate) {
  const char* entry = "mva_many";
  // Zero rows are refused before the pointer check, so a null v with n 0 reports no vectors.
  if (n == 0) bad(entry, "no vectors");
  if (n > 2147483647u) bad(entry, "more than 2^31 - 1 vectors");
  check_finite(entry, v, n, 3, "vector");
  // Copies the interleaved rows into three columns: n 2 with v {1,2,3,4,5,6} gives x {1,4}, y
  // {2,5}, z {3,6}.
  std::vector<float> x(n), y(n), z(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = v[3 * i];
    y[i] = v[3 * i + 1];
    z[i] = v[3 * i + 2];
  }
  return mva(x, y, z, rotate);
}

}  // namespace dededudo
