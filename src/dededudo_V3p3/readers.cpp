// Console readers: date, time of day, frame code, position.

#include "dededudo/readers.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/channels.hpp"
#include "common/format.hpp"
#include "common/list_read.hpp"
#include "common/stop.hpp"
#include "dededudo/calendar.hpp"
#include "dededudo/spherical.hpp"

namespace dededudo {

namespace {

using flcommon::ReadStatus;

// End the run on an answer that cannot be taken: the end of standard input, or a value that is
// not of the expected kind.
[[noreturn]] void answer_failure(std::string_view routine, ReadStatus status,
                                 std::string_view expected) {
  // The message starts with the routine's name. An end-of-input status and any other failing
  // status get different wording before flcommon::fail receives the message.
  std::string msg(routine);
  if (status == ReadStatus::end) {
    msg += ": end of standard input while waiting for ";
  } else {
    msg += ": answer cannot be read, expected ";
  }
  msg += expected;
  flcommon::fail(msg);
}

// One read of three integers from the console.
void read_three_ints(std::string_view routine, std::string_view expected, std::int32_t& a,
                     std::int32_t& b, std::int32_t& c) {
  // All three values come from the shared console reader and are staged in v, so the caller's
  // variables change only after every read succeeds. The first failing read ends the run, and
  // finish() is called once, after the third value.
  flcommon::ListReader& in = flcommon::console_reader();
  std::int32_t v[3] = {0, 0, 0};
  for (std::int32_t& x : v) {
    ReadStatus s = in.read_int(x);
    if (s != ReadStatus::ok) answer_failure(routine, s, expected);
  }
  in.finish();
  a = v[0];
  b = v[1];
  c = v[2];
}

// One read of three reals from the console.
void read_three_reals(std::string_view routine, std::string_view expected, float& a, float& b,
                      float& c) {
  flcommon::ListReader& in = flcommon::console_reader();
  float v[3] = {0.0f, 0.0f, 0.0f};
  for (float& x : v) {
    ReadStatus s = in.read_real(x);
    if (s != ReadStatus::ok) answer_failure(routine, s, expected);
  }
  in.finish();
  a = v[0];
  b = v[1];
  c = v[2];
}

// One read of a single word from the console.
std::string read_one_word(std::string_view routine, std::string_view expected) {
  // Same pattern for one word: a failed read ends the run, otherwise finish() follows and the word
  // is returned as read.
  flcommon::ListReader& in = flcommon::console_reader();
  std::string w;
  ReadStatus s = in.read_word(w);
  if (s != ReadStatus::ok) answer_failure(routine, s, expected);
  in.finish();
  return w;
}

// The "again" line below a message of the date reader, aligned under the text that follows the
// message's "*** Dededudo/r_date: " prefix.
void date_again(std::string_view again) {
  // The 21 blanks equal the length of "*** Dededudo/r_date: ", so the again text lines up under
  // the message body.
  flcommon::print_line(flcommon::free_line(std::string(21, ' '), again));
}

}  // namespace

// Prompts until a date passes the checks, echoing each answer first. The checks run year, then
// month, then day, and the first failing one prints its message and restarts the prompt.
void r_date(std::int32_t& iyear, std::int32_t& imonth, std::int32_t& iday) {
  for (;;) {
    flcommon::print_line(" iyear,imonth,iday ? (ex: 1990,10,17)");
    read_three_ints("r_date", "three integers iyear,imonth,iday", iyear, imonth, iday);

    // After one leading blank, the echo uses widths 4, 2 and 2 through append_i.
    std::string echo(1, ' ');
    flcommon::append_i(echo, iyear, 4);
    echo += ' ';
    flcommon::append_i(echo, imonth, 2);
    echo += ' ';
    flcommon::append_i(echo, iday, 2);
    flcommon::print_line(echo);

    if (iyear < 1900) {
      flcommon::print_line(flcommon::free_line("*** Dededudo/r_date: iyear must be greater than 1900"));
      date_again("again ...");
      continue;
    }
    if (imonth < 1 || imonth > 12) {
      flcommon::print_line(
          flcommon::free_line("*** Dededudo/r_date: imonth must be between 1 or 12 "));
      date_again("again...");
      continue;
    }
    // The month's length from the calendar (February by the leap year).
    std::int32_t len = 0;
    // This needs a month already checked to 1..12, which is why it comes after the month test.
    // Example: 1990,2,30 gives len 28, so the message reports 28 days and the prompt repeats.
    cp_nbday_in_month(iyear, imonth, len);
    if (iday > len) {
      flcommon::print_line(
          flcommon::free_line("*** Dededudo/r_date: this month has only", len, " days"));
      date_again("again...");
      continue;
    }
    return;
  }
}

void r_time(std::int32_t& ih, std::int32_t& im, std::int32_t& is) {
  // Same loop as r_date. Only the first field out of range is reported, hours before minutes
  // before seconds, so 24,60,60 mentions only the hour.
  for (;;) {
    flcommon::print_line(" hour, minute, second ? (ex: 10,45,50)");
    read_three_ints("r_time", "three integers hour,minute,second", ih, im, is);

    std::string echo(1, ' ');
    flcommon::append_i(echo, ih, 2);
    echo += ' ';
    flcommon::append_i(echo, im, 2);
    echo += ' ';
    flcommon::append_i(echo, is, 2);
    flcommon::print_line(echo);

    const char* msg = nullptr;
    if (ih < 0 || ih > 23) {
      msg = "hour between 0 and 23 please";
    } else if (im < 0 || im > 59) {
      msg = "minute between 0 and 59 please";
    } else if (is < 0 || is > 59) {
      msg = "second between 0 and 59 please";
    }
    if (msg == nullptr) return;
    flcommon::print_line(flcommon::free_line(msg));
    flcommon::print_line(flcommon::free_line("again..."));
  }
}

void r_coordinate_system(flcommon::Text csys) {
  // csys must hold at least 3 characters. Only its first 3 are written, so any later characters
  // keep their values.
  flcommon::require_length(csys, 3, "r_coordinate_system", "csys");
  flcommon::Text code = csys.first(3);
  static constexpr std::array<std::string_view, 7> kCodes = {"gei", "geo", "mag", "sma",
                                                             "gsm", "gse", "gsq"};
  for (;;) {
    flcommon::print_line("repere ? (gei, geo, mag, sma, gsm, gse, gsq)");
    std::string word = read_one_word("r_coordinate_system", "a frame code");
    // The answer is what text_assign leaves in the 3-character field, so the echo and the
    // comparison see that field, not the raw word. The match against kCodes is exact and
    // case-sensitive.
    flcommon::text_assign(code, word);
    std::string_view answer(code.data(), code.size());
    flcommon::print_line(answer);
    for (std::string_view c : kCodes) {
      if (answer == c) return;
    }
    flcommon::print_line(flcommon::free_line("Only gei, geo, mag, sma, gsm, gse or gsq please..."));
    flcommon::print_line(flcommon::free_line("again..."));
  }
}

void r_coordinate_values(float& x, float& y, float& z, flcommon::Text cs) {
  // cs needs at least one character. Only cs[0] is written, and it holds the first letter of the
  // answer.
  flcommon::require_length(cs, 1, "r_coordinate_values", "cs");
  for (;;) {
    flcommon::print_line("input coordinates: cartesian (c) or spherical (s)");
    std::string word = read_one_word("r_coordinate_values", "c or s");
    // An empty word becomes a blank, which matches neither branch, so the prompt is asked again.
    cs[0] = word.empty() ? ' ' : word[0];
    flcommon::print_line(std::string_view(cs.data(), 1));

    if (cs[0] == 's') {
      flcommon::print_line("R,tet, phi (RE,deg.) ?");
      float r = 0.0f;
      float tet = 0.0f;
      float phi = 0.0f;
      read_three_reals("r_coordinate_values", "three reals R,tet,phi", r, tet, phi);
      std::string echo;
      flcommon::append_es(echo, static_cast<double>(r), 14, 6);
      echo += ' ';
      flcommon::append_f(echo, static_cast<double>(tet), 8, 3);
      echo += ' ';
      flcommon::append_f(echo, static_cast<double>(phi), 8, 3);
      flcommon::print_line(echo);

      // The angles are converted from degrees to radians before t_sph_to_car. Example: R=1,
      // tet=90, phi=0 gives x close to 1, y 0 and z close to 0.
      tet = tet * kReaderRadPerDeg;
      phi = phi * kReaderRadPerDeg;
      t_sph_to_car(r, tet, phi, x, y, z);
      std::string line = " then x,y,z = ";
      flcommon::append_es(line, static_cast<double>(x), 11, 3);
      flcommon::append_es(line, static_cast<double>(y), 11, 3);
      flcommon::append_es(line, static_cast<double>(z), 11, 3);
      line += "(RE)";
      flcommon::print_line(line);
      return;
    }
    if (cs[0] == 'c') {
      flcommon::print_line(flcommon::free_line("x,y,z ? (RE) "));
      read_three_reals("r_coordinate_values", "three reals x,y,z", x, y, z);
      flcommon::print_line(flcommon::free_line(x, y, z));

      float r = 0.0f;
      float tet = 0.0f;
      float phi = 0.0f;
      // t_car_to_sph returns radians. Both angles are 0 for a vector shorter than 1e-30, and phi
      // is 0 near the z axis, so those cases print 0 degrees.
      t_car_to_sph(x, y, z, r, tet, phi);
      tet = tet / kReaderRadPerDeg;
      phi = phi / kReaderRadPerDeg;
      std::string line = " then R,tet,phi= ";
      flcommon::append_es(line, static_cast<double>(r), 11, 3);
      flcommon::append_f(line, static_cast<double>(tet), 8, 3);
      flcommon::append_f(line, static_cast<double>(phi), 8, 3);
      line += " (RE,deg.)";
      flcommon::print_line(line);
      return;
    }
    // Any other first letter, upper-case C or S included, prints this and asks again.
    flcommon::print_line(flcommon::free_line("only c or s"));
    flcommon::print_line(flcommon::free_line("again..."));
  }
}

}  // namespace dededudo
