// Refusals turned into exceptions by a scope: the lines a routine prints before it stops, the stop
// or failure text, nothing on the console, and only on the thread that holds the scope.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "common/refusal.hpp"
#include "common/stop.hpp"
#include "dededudo/time_param.hpp"
#include "support/library_capture.hpp"

namespace {

TEST(RefusalScope, StopBecomesExceptionWithTheLinesPrinted) {
  fltest::StdoutCapture console;
  try {
    flcommon::RefusalScope scope;
    dededudo::cp_time_param(1900, 12, 31, 0, 0, 0);
    FAIL() << "no refusal";
  } catch (const flcommon::Refusal& r) {
    EXPECT_FALSE(r.is_failure());
    EXPECT_EQ(r.text(), "*** Dededudo/cp_gei_sun_dir: year must be >1901 and <3000");
    ASSERT_GE(r.lines().size(), 2u);
    EXPECT_EQ(r.lines().front(), " * DEDEDUDO/cp_geo_dipole_dir: Warning! year=1900 [1900-2025] only, result for 1900");
    const std::string what = r.what();
    EXPECT_EQ(what.rfind(r.text()), what.size() - r.text().size());
    EXPECT_NE(what.find(r.lines().front() + "\n"), std::string::npos);
  }
  EXPECT_EQ(console.text(), "");
}

TEST(RefusalScope, FailureAndNesting) {
  flcommon::RefusalScope outer;
  try {
    flcommon::RefusalScope inner;
    flcommon::print_line("inner line");
    flcommon::fail("cannot open \"x\"");
  } catch (const flcommon::Refusal& r) {
    EXPECT_TRUE(r.is_failure());
    EXPECT_EQ(r.text(), "cannot open \"x\"");
    ASSERT_EQ(r.lines().size(), 1u);
    EXPECT_EQ(r.lines()[0], "inner line");
  }
  // The outer scope is in force again and kept nothing of the inner one.
  EXPECT_EQ(flcommon::RefusalScope::current(), &outer);
  flcommon::print_line("outer line");
  ASSERT_EQ(outer.lines().size(), 1u);
  EXPECT_EQ(outer.lines()[0], "outer line");
  EXPECT_THROW(flcommon::stop("done"), flcommon::Refusal);
}

TEST(RefusalScope, OtherThreadsAreNotAffected) {
  fltest::StdoutCapture console;
  flcommon::RefusalScope scope;
  std::thread other([] {
    EXPECT_EQ(flcommon::RefusalScope::current(), nullptr);
    flcommon::print_line("from the other thread");
  });
  other.join();
  flcommon::print_line("from the scope's thread");
  EXPECT_EQ(console.text(), "from the other thread\n");
  ASSERT_EQ(scope.lines().size(), 1u);
}

}  // namespace
