// Fortran-style fields and free-layout lines.  Reference texts: the C library's printf, which the
// fields are defined by, and the width/asterisk rule.
#include <gtest/gtest.h>

#include <cmath>

#include "common/format.hpp"

using flcommon::fmt_es;
using flcommon::fmt_f;
using flcommon::fmt_i;

TEST(FixedField, TableOfCases) {
  struct Case {
    double v;
    int w, d;
    const char* text;
  } cases[] = {
      {0.5, 10, 4, "    0.5000"},       // a 0 before the point below 1
      {-0.00001, 10, 4, "   -0.0000"},  // negative rounding to zero keeps its sign
      {-0.0, 7, 1, "   -0.0"},
      {0.00005, 10, 4, "    0.0001"},   // 0.00005 is above the exact tie in binary
      {0.125, 6, 2, "  0.12"},          // exact tie goes to even
      {0.375, 6, 2, "  0.38"},
      {12345.6, 10, 1, "   12345.6"},
      {123456789.0, 10, 1, "**********"},  // does not fit
      {-99999.95, 10, 4, "**********"},
      {99999.9999, 10, 4, "99999.9999"},
  };
  for (const Case& c : cases) EXPECT_EQ(fmt_f(c.v, c.w, c.d), c.text) << c.v;
}

TEST(IntegerAndScientificFields, TableOfCases) {
  EXPECT_EQ(fmt_i(1998, 6), "  1998");
  EXPECT_EQ(fmt_i(-1234567, 6), "******");
  EXPECT_EQ(fmt_es(123456.0, 12, 4), "  1.2346E+05");
  EXPECT_EQ(fmt_es(-0.000123, 12, 4), " -1.2300E-04");
  EXPECT_EQ(fmt_es(0.0, 11, 4), " 0.0000E+00");
  EXPECT_EQ(fmt_es(1.0e100, 12, 4), "************");  // three-digit exponent overflows
  EXPECT_EQ(fmt_es(1.0e-120, 12, 4), "************");
}

TEST(FreeLayout, OneLeadingBlankThenItems) {
  EXPECT_EQ(flcommon::free_line("Yi=", -0.5f), " Yi=    -0.500000000");
  EXPECT_EQ(flcommon::free_line("    ir=", 20), "     ir=          20");
  EXPECT_EQ(flcommon::free_line("a", 'b', std::string("c")), " abc");
  EXPECT_EQ(flcommon::free_line(), " ");
}
