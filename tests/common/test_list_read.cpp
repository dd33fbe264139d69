// The list-directed reader: separators, value forms, records across lines, end and bad values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <random>

#include "common/list_read.hpp"

using flcommon::ListReader;
using flcommon::MemorySource;
using flcommon::ReadStatus;

TEST(RealTokens, Forms) {
  struct Case {
    const char* tok;
    double value;
  } cases[] = {
      {"1", 1.0}, {"-1.5", -1.5}, {".5", 0.5}, {"1.5e3", 1500.0}, {"1.5E+03", 1500.0}, {"1.5D+03", 1500.0},
      {"1.5d-3", 0.0015}, {"+2.", 2.0}, {"0.1", 0.1}, {"123456789012", 123456789012.0},
      {"3.4028235e38", 3.4028235e38}, {"1e-50", 1e-50},
  };
  for (const Case& c : cases) {
    float f = -7.0f;
    ASSERT_TRUE(flcommon::parse_real_token(c.tok, f)) << c.tok;
    EXPECT_EQ(f, static_cast<float>(c.value)) << c.tok;
    double d = -7.0;
    ASSERT_TRUE(flcommon::parse_real_token(c.tok, d)) << c.tok;
    EXPECT_EQ(d, c.value) << c.tok;
  }
  for (const char* bad : {"", "abc", "1.2.3", "e5", "1e", "--1", "nan", "inf", "1e39", "0x10", "1,5"}) {
    float f = 0.0f;
    EXPECT_FALSE(flcommon::parse_real_token(bad, f)) << bad;
  }
}

TEST(RealTokens, FastPathIsCorrectlyRounded) {
  // Every short decimal must give exactly what a correctly rounded conversion gives.
  char buf[32];
  for (int m = -200000; m <= 200000; m += 7) {
    for (int e = -12; e <= 12; e += 3) {
      std::snprintf(buf, sizeof buf, "%de%d", m, e);
      float f = 0.0f;
      ASSERT_TRUE(flcommon::parse_real_token(buf, f));
      EXPECT_EQ(f, std::strtof(buf, nullptr)) << buf;
    }
  }
}

TEST(RealTokens, LongMantissasAreCorrectlyRounded) {
  // Shortest float texts have up to 9 digits: the double route must agree with strtof, halfway
  // cases included (the 9-digit decimal just above and below each such case is tried too).
  std::mt19937_64 rng(3);
  char buf[48];
  for (int n = 0; n < 300000; ++n) {
    const unsigned long long m = rng() % 100000000000000ull;
    const int e = static_cast<int>(rng() % 45) - 25;
    std::snprintf(buf, sizeof buf, "%s%llu.%llue%d", n % 2 ? "-" : "", m / 1000, m % 1000, e);
    float f = 0.0f;
    ASSERT_TRUE(flcommon::parse_real_token(buf, f)) << buf;
    ASSERT_EQ(f, std::strtof(buf, nullptr)) << buf;
  }
  // Exact float midpoints written out in full: 1 + 2^-24 and neighbours.
  for (const char* t : {"1.000000059604644775390625", "1.0000000596046447753906251", "1.0000000596046447753906249",
                        "16777217", "16777219", "33554434.0000001"}) {
    float f = 0.0f;
    ASSERT_TRUE(flcommon::parse_real_token(t, f));
    EXPECT_EQ(f, std::strtof(t, nullptr)) << t;
  }
}

TEST(IntTokens, Forms) {
  std::int32_t v = 0;
  EXPECT_TRUE(flcommon::parse_int_token("-2147483648", v));
  EXPECT_EQ(v, INT32_MIN);
  EXPECT_TRUE(flcommon::parse_int_token("+7", v));
  EXPECT_EQ(v, 7);
  for (const char* bad : {"3.0", "2147483648", "1e3", "-", "x"}) EXPECT_FALSE(flcommon::parse_int_token(bad, v)) << bad;
}

TEST(ListReader, ReadsAcrossLinesAndDropsTheRestOfTheLastLine) {
  MemorySource src("1, 2\n\n 3\t4 99 99\r\n5 abc\n");
  ListReader rd(src);
  std::int32_t a[4];
  for (auto& v : a) ASSERT_EQ(rd.read_int(v), ReadStatus::ok);
  rd.finish();
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(a[3], 4);
  std::int32_t b = 0;
  ASSERT_EQ(rd.read_int(b), ReadStatus::ok);  // the 99s were dropped
  EXPECT_EQ(b, 5);
  EXPECT_EQ(rd.read_int(b), ReadStatus::bad);
  rd.finish();
  EXPECT_EQ(rd.read_int(b), ReadStatus::end);
}

TEST(ListReader, WordsAndLines) {
  MemorySource src("  gsm  extra\nwhole line  \n");
  ListReader rd(src);
  std::string w;
  ASSERT_EQ(rd.read_word(w), ReadStatus::ok);
  EXPECT_EQ(w, "gsm");
  rd.finish();
  std::string line;
  ASSERT_EQ(rd.read_line(line), ReadStatus::ok);
  EXPECT_EQ(line, "whole line  ");
  EXPECT_EQ(rd.read_line(line), ReadStatus::end);
}

TEST(RealTokens, MalformedFormsAreUnreadable) {
  // One sign, then a digit or the point; an exponent needs its digits.  Both parsers, both the
  // quick scanner's path and the general one, must refuse.
  for (const char* bad : {"+-1.5", "-+1.5", "++1", "--1", "+-.5", "+", "-", ".", "+.", "1e", "1e+", "1.5e+-3",
                          "1.5d", "1.5D-", "+-1.5e3", "1.5e3.0", "1..5", "e", "+e5", "0x1p3", "1_000"}) {
    float f = 7.0f;
    double d = 7.0;
    EXPECT_FALSE(flcommon::parse_real_token(bad, f)) << bad;
    EXPECT_FALSE(flcommon::parse_real_token(bad, d)) << bad;
    EXPECT_EQ(f, 7.0f) << bad;
    const char* end = bad + std::strlen(bad);
    EXPECT_NE(flcommon::scan_real(bad, end, f), end) << bad;  // never taken whole by the scanner
  }
  MemorySource src("+-1.5 2\n");
  ListReader rd(src);
  float v = 0.0f;
  EXPECT_EQ(rd.read_real(v), ReadStatus::bad);
}

TEST(RealTokens, LongDecimalFormsAreCorrectlyRounded) {
  // Decimal forms of any length: exact expansions of binary values, zeros padding the front and
  // the back, and ties decided by a digit hundreds of places down.  The expected values are the
  // exact binary values the texts stand for (or their correct rounding, by hand).
  const std::string z200(200, '0');
  const std::string tie = "1.000000059604644775390625";  // 1 + 2^-24, half-way between two floats
  const std::string denorm =  // 2^-149, the smallest float, written out in full
      "1.40129846432481707092372958328991613128026194187651577175706828388979108268586060148663818836212158203125";
  struct Case {
    std::string tok;
    float f;
  } cases[] = {
      {tie + z200, 1.0f},                                  // an exact tie goes to even
      {tie + z200 + "1", 1.00000012f},                     // a hair above the tie goes up
      {"1.0000000596046447753906249" + z200 + "9", 1.0f},  // a hair below goes down
      {denorm + z200 + "e-45", std::numeric_limits<float>::denorm_min()},
      {z200 + "1.5", 1.5f},
      {"-" + z200 + "." + z200 + "15D+" + std::to_string(201), -1.5f},
      {"340282346638528859811704183484516925440." + z200, std::numeric_limits<float>::max()},
      {"0." + z200 + "1", 0.0f},  // 1e-201: below the smallest float
      {"+" + std::string(300, '9') + "e-300", 1.0f},  // 1 - 1e-300 rounds to 1
  };
  for (const Case& c : cases) {
    ASSERT_GE(c.tok.size(), 200u);
    float f = 7.0f;
    ASSERT_TRUE(flcommon::parse_real_token(c.tok, f)) << c.tok;
    EXPECT_EQ(f, c.f) << c.tok;
    std::string libc = c.tok;
    for (char& ch : libc)
      if (ch == 'D') ch = 'E';
    EXPECT_EQ(f, std::strtof(libc.c_str(), nullptr)) << c.tok;
    double d = 7.0;
    ASSERT_TRUE(flcommon::parse_real_token(c.tok, d)) << c.tok;
    EXPECT_EQ(d, std::strtod(libc.c_str(), nullptr)) << c.tok;
    // The same value through the list reader, with other values around it.
    const std::string line = "2 " + c.tok + " 3\n";
    MemorySource src(line);
    ListReader rd(src);
    float v[3];
    for (float& x : v) ASSERT_EQ(rd.read_real(x), ReadStatus::ok);
    EXPECT_EQ(v[1], c.f);
  }
  float f = 0.0f;
  EXPECT_FALSE(flcommon::parse_real_token("1" + z200, f));  // 1e200 is beyond the float range
  double d = 0.0;
  EXPECT_TRUE(flcommon::parse_real_token("1" + z200, d));
  EXPECT_EQ(d, 1e200);
}
