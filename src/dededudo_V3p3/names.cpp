// Names of months and days of the week, in English and in French (UTF-8).
#include "dededudo/names.hpp"
#include "diag.hpp"

#include <string>
#include <string_view>

#include "common/channels.hpp"
#include "common/format.hpp"
#include "common/stop.hpp"

namespace dededudo {

namespace {

// One name: its whole field (the name padded with blanks to the field's width, in bytes) and its
// length in letters.
struct Name {
  // Each table pads every field with blanks to a fixed byte width, so a name holding a multi-byte
  // UTF-8 letter carries fewer blanks than its letter count suggests.
  std::string_view field;
  std::int32_t length;
};

// Indexed by month minus one; every field is 9 bytes wide, as the static_assert below enforces.
constexpr Name kEnMonth[12] = {
    {"January  ", 7}, {"February ", 8}, {"March    ", 5}, {"April    ", 5},
    {"May      ", 3}, {"June     ", 4}, {"July     ", 4}, {"August   ", 6},
    {"September", 9}, {"October  ", 7}, {"November ", 8}, {"December ", 8},
};

constexpr Name kFrMonth[12] = {
    {"Janvier  ", 7},         {"F\xC3\xA9vrier ", 7}, {"Mars     ", 4}, {"Avril    ", 5},
    {"Mai      ", 3},         {"Juin     ", 4},         {"Juillet  ", 7}, {"Ao\xC3\xBBt    ", 4},
    {"Septembre", 9},         {"Octobre  ", 7},         {"Novembre ", 8}, {"D\xC3\xA9" "cembre", 8},
};

constexpr Name kEnDay[7] = {
    {"Monday   ", 6}, {"Tuesday  ", 7}, {"Wednesday", 9}, {"Thurday  ", 7},
    {"Friday   ", 6}, {"Saturday ", 8}, {"Sunday   ", 6},
};

// The French day fields are 8 bytes wide, one less than in the other three tables, so text_assign
// is handed an 8-byte field here.
constexpr Name kFrDay[7] = {
    {"Lundi   ", 5}, {"Mardi   ", 5}, {"Mercredi", 8}, {"Jeudi   ", 5},
    {"Vendredi", 8}, {"Samedi  ", 6}, {"Dimanche", 8},
};

// Compile-time check that every field of a table has the given byte width, so an entry with wrong
// padding stops the build at the static_assert.
template <std::size_t N>
constexpr bool fields_are(const Name (&table)[N], std::size_t width) {
  for (const Name& n : table) {
    if (n.field.size() != width) return false;
  }
  return true;
}
static_assert(fields_are(kEnMonth, 9) && fields_are(kFrMonth, 9) && fields_are(kEnDay, 9) &&
              fields_are(kFrDay, 8));

void month_name(std::string_view routine, const Name (&table)[12], std::int32_t imonth,
                flcommon::Text text, std::int32_t& nchar) {
  // Outside 1..12, two diagnostic lines (the bad value, then the rule) come before diag_stop with
  // the rule text. The table lookup below relies on the 1..12 range.
  if (imonth < 1 || imonth > 12) {
    const std::string prefix = "*** Dededudo/" + std::string(routine) + ": ";
    const std::string second = prefix + "month must be >0 and <13";
    diag_line(flcommon::free_line(prefix + "month= ", imonth));
    diag_line(flcommon::free_line(second));
    diag_stop(second);
  }
  const Name& n = table[imonth - 1];
  flcommon::text_assign(text, n.field);
  nchar = n.length;
}

void day_name(const Name (&table)[7], std::int32_t iday, flcommon::Text text,
              std::int32_t& nbcha) {
  // Fold any day number onto 1..7 (truncating division, so the remainder keeps iday's sign).
  std::int32_t r = iday - 7 * (iday / 7);
  // Example: iday = -3 gives r = -3, then 4 (the fourth entry); iday = 14 gives r = 0, then 7 (the
  // seventh entry); iday = 8 gives 1.
  if (r < 1) r += 7;
  const Name& n = table[r - 1];
  flcommon::text_assign(text, n.field);
  nbcha = n.length;
}

}  // namespace

void cp_en_month_name(std::int32_t imonth, flcommon::Text cmonth, std::int32_t& nchar) {
  // The routine's own name goes into the error prefix, so a refusal names the entry point that was
  // called.
  month_name("cp_en_month_name", kEnMonth, imonth, cmonth, nchar);
}

void cp_fr_month_name(std::int32_t imonth, flcommon::Text cmonth, std::int32_t& nchar) {
  month_name("cp_fr_month_name", kFrMonth, imonth, cmonth, nchar);
}

void cp_en_day_name(std::int32_t iday, flcommon::Text cday, std::int32_t& nbcha) {
  day_name(kEnDay, iday, cday, nbcha);
}

void cp_fr_day_name(std::int32_t iday, flcommon::Text cday, std::int32_t& nbcha) {
  day_name(kFrDay, iday, cday, nbcha);
}

}  // namespace dededudo
