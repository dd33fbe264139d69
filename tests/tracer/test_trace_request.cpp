// One trace request: the options checked once, the method's tracer run with the request's seeds,
// the work of each line and of the call, and what became of every seed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "read_3D_grid/grid.hpp"
#include "read_3D_grid/sample_field.hpp"
#include "trace_KV/accurate.hpp"
#include "trace_KV/trace_lines.hpp"
#include "trace_KV/trace_request.hpp"

using grid3d::Method;
using tracekv::SeedStatus;
using tracekv::TraceOptions;

namespace {

const grid3d::Grid& dipole20() {
  static const grid3d::Grid g = grid3d::sample_grid(grid3d::SampleModel::dipole, 20, 20, 20, 0.0f, 2.5f);
  return g;
}

// A dipole grid of 20 per axis (lookup radius 2.5 RE, more than a cell) whose points with x > 10 RE have no data.
grid3d::Grid dipole_with_hole() {
  const grid3d::Grid& d = dipole20();
  const std::int64_t n = 20 * 20 * 20;
  std::vector<float> b[3] = {std::vector<float>(n), std::vector<float>(n), std::vector<float>(n)};
  std::vector<std::uint8_t> valid(n);
  d.export_fields(b[0].data(), b[1].data(), b[2].data(), valid.data());
  for (std::int32_t i = 0; i < 20; ++i)
    for (std::int64_t q = 0; q < 400; ++q)
      if (grid3d::sample_axis(i, 20) > 10.0f) valid[static_cast<std::size_t>(i * 400 + q)] = 0;
  const float lo[3] = {-20.0f, -20.0f, -20.0f}, hi[3] = {20.0f, 20.0f, 20.0f};
  return grid3d::Grid::from_arrays(20, 20, 20, b[0].data(), b[1].data(), b[2].data(), valid.data(), lo, hi, 2.5f);
}

TEST(TraceRequestTest, EverySeedSaysWhatBecameOfIt) {
  const grid3d::Grid g = dipole_with_hole();
  // traced, outside the box, in the part without data, within the inner sphere.
  const double seeds[] = {5.0, 0.0, 1.0, 30.0, 0.0, 0.0, 15.0, 0.0, 0.0, 0.5, 0.0, 0.2};
  const SeedStatus want[] = {SeedStatus::traced, SeedStatus::outside, SeedStatus::no_data, SeedStatus::inside};
  for (const Method m : {Method::classic, Method::linear, Method::cubic}) {
    SCOPED_TRACE(grid3d::method_name(m));
    TraceOptions o;
    o.method = m;
    const tracekv::TraceResult r = tracekv::trace(g, seeds, 4, o);
    ASSERT_EQ(r.seed_status.size(), 4u);
    for (int s = 0; s < 4; ++s) {
      // The classic lookup reaches data within rint of the hole's edge; the seed at 0.5 RE may
      // have no field on either path: then it is not traced, and says why.
      if (s == 3 && r.seed_status[3] != static_cast<std::int8_t>(SeedStatus::inside)) {
        EXPECT_NE(r.seed_status[3], static_cast<std::int8_t>(SeedStatus::traced));
        continue;
      }
      EXPECT_EQ(r.seed_status[static_cast<std::size_t>(s)], static_cast<std::int8_t>(want[s])) << "seed " << s;
    }
    // A seed without a status "traced"/"inside" has no line, and each line's seed has one.
    for (const std::int64_t s : r.lines.seed_index)
      EXPECT_TRUE(r.seed_status[static_cast<std::size_t>(s)] == static_cast<std::int8_t>(SeedStatus::traced) ||
                  r.seed_status[static_cast<std::size_t>(s)] == static_cast<std::int8_t>(SeedStatus::inside));
  }
}

TEST(TraceRequestTest, TheWorkOfTheLinesAddsUpToTheCall) {
  const double seeds[] = {5.0, 0.0, 1.0, 30.0, 0.0, 0.0, 8.0, 1.0, -2.0, 3.0, -1.0, 0.5};
  for (const Method m : {Method::linear, Method::cubic}) {
    SCOPED_TRACE(grid3d::method_name(m));
    TraceOptions o;
    o.method = m;
    const tracekv::TraceResult r = tracekv::trace(dipole20(), seeds, 4, o);
    ASSERT_EQ(r.lines.size(), 3);  // the seed at 30 RE lies outside
    std::int64_t acc = 0, rej = 0, ev = 0;
    for (std::int64_t k = 0; k < 3; ++k) {
      EXPECT_GT(r.steps_accepted[static_cast<std::size_t>(k)], 0);
      EXPECT_GE(r.steps_rejected[static_cast<std::size_t>(k)], 0);
      // Six evaluations a step of Dormand-Prince (the seventh is the next step's first).
      EXPECT_GE(r.evaluations[static_cast<std::size_t>(k)], 6 * r.steps_accepted[static_cast<std::size_t>(k)]);
      acc += r.steps_accepted[static_cast<std::size_t>(k)];
      rej += r.steps_rejected[static_cast<std::size_t>(k)];
      ev += r.evaluations[static_cast<std::size_t>(k)];
    }
    EXPECT_EQ(r.total.accepted, acc);
    EXPECT_EQ(r.total.rejected, rej);
    EXPECT_EQ(r.total.evaluations, ev + 1);  // the seed outside: one evaluation, no line
    // The same work for any thread count.
    o.threads = 1;
    const tracekv::TraceResult one = tracekv::trace(dipole20(), seeds, 4, o);
    EXPECT_EQ(one.evaluations, r.evaluations);
    EXPECT_EQ(one.steps_rejected, r.steps_rejected);
  }
}

TEST(TraceRequestTest, AccurateSeedsAreTakenInDoubleAndClassicOnesInItsFloats) {
  // 5 + 2e-7 rounds to 5.0f: the float entry and the classic tracer see 5.0, the request's accurate
  // path the seed as given.
  const double given[] = {5.0 + 2.0e-7, 0.0, 1.0};
  const float rounded[] = {5.0f, 0.0f, 1.0f};
  TraceOptions o;
  o.method = Method::cubic;
  const tracekv::TraceResult wide = tracekv::trace(dipole20(), given, 1, o);
  tracekv::AccurateParams p;
  const tracekv::Lines narrow = tracekv::trace_lines_accurate(dipole20(), Method::cubic, rounded, 1, o.direction, p, 0);
  ASSERT_EQ(wide.lines.size(), 1);
  ASSERT_EQ(narrow.size(), 1);
  EXPECT_NE(wide.lines.length[0], narrow.length[0]);
  const double exact[] = {5.0, 0.0, 1.0};
  const tracekv::TraceResult same = tracekv::trace(dipole20(), exact, 1, o);
  EXPECT_EQ(same.lines.length[0], narrow.length[0]);
  EXPECT_EQ(same.lines.points, narrow.points);

  o.method = Method::classic;
  tracekv::TracerState state;
  const tracekv::Lines classic = tracekv::trace_lines(dipole20(), rounded, 1, o.direction, tracekv::TraceParams{}, 0,
                                                      false, state);
  const tracekv::TraceResult req = tracekv::trace(dipole20(), given, 1, o);
  EXPECT_EQ(req.lines.points, classic.points);
  EXPECT_EQ(req.lines.field, classic.field);
}

TEST(TraceRequestTest, OptionsAreCheckedBeforeAnythingIsTraced) {
  struct Case {
    const char* what;
    void (*set)(TraceOptions&);
    const char* message;
  };
  const Case cases[] = {
      {"classic max_step", [](TraceOptions& o) { o.method = Method::classic; o.max_step = 0.5; }, "max_step applies to the accurate methods"},
      {"classic min_step", [](TraceOptions& o) { o.method = Method::classic; o.min_step = 0.5; }, "min_step applies to the accurate methods"},
      {"classic max_points", [](TraceOptions& o) { o.method = Method::classic; o.max_points = 1000; }, "max_points must be from 1 to 999"},
      {"classic tol", [](TraceOptions& o) { o.method = Method::classic; o.tol = 0.0; }, "tol must be a finite value above 0"},
      {"classic r_inner", [](TraceOptions& o) { o.method = Method::classic; o.r_inner = 1e300; }, "r_inner must be finite"},
      {"cubic carry_step", [](TraceOptions& o) { o.carry_step = true; }, "carry_step=True is the classic tracer's rule"},
      {"cubic max_points", [](TraceOptions& o) { o.max_points = 0; }, "max_points must be from 1 to 2**30"},
      {"cubic max_step", [](TraceOptions& o) { o.max_step = -1.0; }, "max_step must be finite and > 0"},
      {"cubic min_step", [](TraceOptions& o) { o.min_step = 5.0; }, "min_step (5) must not exceed max_step"},
      {"threads", [](TraceOptions& o) { o.threads = -1; }, "threads must be 0"},
  };
  const double seeds[] = {5.0, 0.0, 1.0};
  for (const Case& c : cases) {
    TraceOptions o;
    c.set(o);
    try {
      (void)tracekv::trace(dipole20(), seeds, 1, o);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
  const double bad[] = {5.0, 0.0, 1.0, 1.0, NAN, 0.0};
  EXPECT_THROW((void)tracekv::trace(dipole20(), bad, 2, TraceOptions{}), std::invalid_argument);
  EXPECT_THROW((void)tracekv::trace(grid3d::Grid{}, seeds, 1, TraceOptions{}), std::invalid_argument);
}

}  // namespace
