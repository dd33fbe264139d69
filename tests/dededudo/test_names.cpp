// Month and day names.  Reference: the name tables of the library (French names in UTF-8, lengths
// in letters) and the day folding of the calendar's numbering.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dededudo/names.hpp"
#include "support/library_capture.hpp"

using namespace dededudo;
using std::int32_t;

namespace {

using NameRoutine = void (*)(int32_t, flcommon::Text, int32_t&);

// Calls the routine on a text of `size` bytes prefilled with '#', so that untouched bytes show.
std::string call(NameRoutine routine, int32_t number, std::size_t size, int32_t& length) {
  // '#' filling and length -1 make any byte the routine leaves alone, and an unset length, visible
  // in the result.
  std::string text(size, '#');
  length = -1;
  routine(number, flcommon::Text(text.data(), text.size()), length);
  return text;
}

}  // namespace

TEST(Names, FillPadCutAndLength) {
  struct Case {
    const char* what;
    NameRoutine routine;
    int32_t number;
    std::size_t size;
    std::string text;
    int32_t length;
  };
  // The cases cover padding, cutting, accents and day folding. Length always gives the full name
  // in letters, even when the text is cut: September in 3 bytes is "Sep" with length 9. An
  // accented letter takes two bytes, so the 8-letter December name fills a 9-byte field, and a
  // 2-byte text keeps only the first byte of its accented letter. Days fold modulo 7 with 0 as
  // Sunday: 15 gives Monday, -1 gives Saturday, and INT32_MIN leaves remainder -2, which +7 turns
  // into 5, Friday.
  const Case cases[] = {
      {"en month padded", cp_en_month_name, 1, 12, "January     ", 7},
      {"en month cut", cp_en_month_name, 9, 3, "Sep", 9},
      {"en month empty text", cp_en_month_name, 5, 0, "", 3},
      {"en month exact field", cp_en_month_name, 9, 9, "September", 9},
      {"fr month accented, padded", cp_fr_month_name, 2, 12, "F\xC3\xA9vrier    ", 7},
      {"fr month accented, fills field", cp_fr_month_name, 12, 9, "D\xC3\xA9" "cembre", 8},
      {"fr month accented, longer text", cp_fr_month_name, 12, 10, "D\xC3\xA9" "cembre ", 8},
      {"fr month Aout", cp_fr_month_name, 8, 6, "Ao\xC3\xBBt ", 4},
      {"fr month cut inside a letter", cp_fr_month_name, 2, 2, "F\xC3", 7},
      {"en day 4 as tabled", cp_en_day_name, 4, 9, "Thurday  ", 7},
      {"en day 0 is Sunday", cp_en_day_name, 0, 6, "Sunday", 6},
      {"en day -1 is Saturday", cp_en_day_name, -1, 10, "Saturday  ", 8},
      {"en day 15 is Monday", cp_en_day_name, 15, 6, "Monday", 6},
      {"en day 7 is Sunday", cp_en_day_name, 7, 6, "Sunday", 6},
      {"en day -7 is Sunday", cp_en_day_name, -7, 6, "Sunday", 6},
      {"fr day 13 is Samedi", cp_fr_day_name, 13, 8, "Samedi  ", 6},
      {"fr day 3 fills field", cp_fr_day_name, 3, 8, "Mercredi", 8},
      {"fr day lowest int", cp_fr_day_name, INT32_MIN, 8, "Vendredi", 8},
  };
  // Each case gets a fresh '#' text, so a byte left unwritten by one case cannot carry into the
  // next.
  for (const Case& c : cases) {
    int32_t length = -1;
    EXPECT_EQ(call(c.routine, c.number, c.size, length), c.text) << c.what;
    EXPECT_EQ(length, c.length) << c.what;
  }
}

TEST(Names, EveryMonthAndDay) {
  const char* en[] = {"January", "February", "March",     "April",   "May",      "June",
                      "July",    "August",   "September", "October", "November", "December"};
  const char* fr[] = {"Janvier", "F\xC3\xA9vrier", "Mars",    "Avril",    "Mai",
                      "Juin",    "Juillet",        "Ao\xC3\xBBt", "Septembre", "Octobre",
                      "Novembre", "D\xC3\xA9" "cembre"};
  // Only the text is checked for months, because a 9-byte field may cut the name or pad it with
  // spaces.
  for (int32_t m = 1; m <= 12; ++m) {
    int32_t n = 0;
    EXPECT_EQ(call(cp_en_month_name, m, 9, n), (std::string(en[m - 1]) + "         ").substr(0, 9));
    EXPECT_EQ(call(cp_fr_month_name, m, 9, n), (std::string(fr[m - 1]) + "         ").substr(0, 9));
  }
  const char* en_day[] = {"Monday", "Tuesday", "Wednesday", "Thurday", "Friday", "Saturday",
                          "Sunday"};
  const char* fr_day[] = {"Lundi", "Mardi", "Mercredi", "Jeudi", "Vendredi", "Samedi", "Dimanche"};
  // Day names are checked in field widths that hold the longest name in full: 9 bytes for English
  // and 8 for French. The length must match the name's byte count, which equals its letter count
  // since none is accented.
  for (int32_t d = 1; d <= 7; ++d) {
    int32_t n = 0;
    EXPECT_EQ(call(cp_en_day_name, d, 9, n), (std::string(en_day[d - 1]) + "         ").substr(0, 9));
    EXPECT_EQ(n, static_cast<int32_t>(std::string(en_day[d - 1]).size()));
    EXPECT_EQ(call(cp_fr_day_name, d, 8, n), (std::string(fr_day[d - 1]) + "        ").substr(0, 8));
    EXPECT_EQ(n, static_cast<int32_t>(std::string(fr_day[d - 1]).size()));
  }
}

// A month outside 1..12 stops the run. The refused value is printed right-aligned in a 12-wide
// field, the range message follows it, and that message without its leading space becomes the stop
// text.
TEST(Names, MonthOutOfRangeIsRefused) {
  struct Case { NameRoutine routine; const char* name; int32_t month; const char* shown; };
  const Case cases[] = {
      {cp_en_month_name, "cp_en_month_name", 0, "           0"},
      {cp_en_month_name, "cp_en_month_name", 13, "          13"},
      {cp_fr_month_name, "cp_fr_month_name", -4, "          -4"},
  };
  for (const Case& c : cases) {
    std::string text(9, '#');
    int32_t n = -1;
    const fltest::Outcome o =
        fltest::capture([&] { c.routine(c.month, flcommon::Text(text.data(), 9), n); });
    const std::string prefix = std::string("*** Dededudo/") + c.name + ": ";
    EXPECT_TRUE(o.stopped);
    EXPECT_EQ(o.printed, " " + prefix + "month= " + c.shown + "\n " + prefix +
                             "month must be >0 and <13\n");
    EXPECT_EQ(o.stop_text, prefix + "month must be >0 and <13");
    // The refusal happens before any byte is written, so the text stays all '#'.
    EXPECT_EQ(text, "#########");  // nothing written before the refusal
  }
}
