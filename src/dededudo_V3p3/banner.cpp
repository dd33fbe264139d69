// The library's version and its banner.

#include "dededudo/banner.hpp"

#include <string>

#include "common/channels.hpp"
#include "common/format.hpp"

namespace dededudo {

namespace {

// One banner line: `lead` blanks, the text, then blanks up to `length` characters (a length of 0
// keeps the line as it stands).  An empty text with no lead is a blank line of one blank.
struct BannerLine {
  int lead;
  const char* text;
  int length;
};

constexpr const char* kStars = "*****************************************************";
constexpr const char* kRule = "___________________";

// Lines 7 to 86; the first six lines carry the version and are built from it.
constexpr BannerLine kBody[] = {
    {0, "", 1},
    {15, kRule, 34},
    {0, "", 1},
    {14, "initially supported by ", 37},
    {0, "", 1},
    {6, "the space physics research programme", 0},
    {0, "", 1},
    {3, "Study of the coordinate systems used in", 0},
    {3, "solar-terrestrial physics and of the", 0},
    {3, "transformations between them", 0},
    {0, "", 1},
    {3, "the first author, plasma laboratory, November 1992", 0},
    {15, kRule, 34},
    {0, "", 1},
    {1, "version 1.0, November 1992", 53},
    {1, "version 1.1, July     1993", 53},
    {1, "version 1.2, January  1995", 53},
    {1, "version 1.3, July     2000 (Jul. day 2000/sun dir)", 53},
    {1, "version 1.4, June     2001 (for automatic docum.)", 53},
    {1, "version 1.5, December 2001 (add cp_sunrise_sunset", 53},
    {1, "version 1.6, Juin     2002 (upgrade IGRF -> 2005)", 53},
    {1, "version 1.7, December 2002 (for a data centre)", 53},
    {1, "version 1.8, November 2003 (add t_sr2_to_sr)", 53},
    {1, "version 1.9, March    2004 (analysis tool compat.)", 53},
    {1, "version 2.0, November 2006 (Update  IGRF -> 2010)", 53},
    {1, "version 2.1, November 2006 (Update  IGRF -> 2015)", 53},
    {1, "version 2.2, December 2011 (cp_sunrise_sunset polar)", 53},
    {1, "version 3.0, May      2017 (IGRF->table geomag. pole", 53},
    {21, "-> 2020 +some other coord. sys.)", 53},
    {1, "version 3.1, January  2019 (compatibility with V2.2)", 53},
    {1, "version 3.2, February 2020 (add trans. Euler angles)", 53},
    {1, "version 3.3, November 2021 (update geo_dipole_dir )", 52},
    {0, "", 1},
    {0, "", 1},
    {1, "(c) the authors. Free for research and teaching", 0},
    {1, "use, with reference to the documentation below.", 0},
    {15, kRule, 34},
    {0, "", 1},
    {1, "The first documentation of the library:", 0},
    {0, "", 1},
    {3, "Coordinate systems and transformations", 0},
    {3, "for solar-terrestrial studies", 0},
    {3, "internal note no. 1", 0},
    {3, "the original author, November 1992", 0},
    {0, "", 1},
    {1, "A later report is available from the data centre:", 0},
    {0, "", 1},
    {3, "Coordinate transformation library:", 0},
    {3, "user's guide and reference", 0},
    {3, "the authors, version 3.3, November 2021", 0},
    {3, "report no. 2", 0},
    {15, kRule, 34},
    {0, "", 1},
    {1, "The present version 3.0 contains new transformations", 53},
    {1, "(TPN, MVA), and the cp_sunrise_sunset sub. allowing", 53},
    {1, "computation of sunrise and sunset anywhere on Earth,", 53},
    {1, "including polar zones.", 33},
    {0, "", 1},
    {1, "The determination of the dipole axis direction", 47},
    {1, "has been replaced by a table available from years", 50},
    {1, "1900 to 2020, in order to have an easy way to code", 52},
    {1, "maintenance in the coming years.", 33},
    {0, "", 1},
    {1, "Operations on matrix (somme, product, inversion,", 50},
    {1, "computation of eigen vectors, diagonalization...)", 50},
    {1, "required for Minimum Variance Analysis coordinates", 51},
    {1, "have been added with prefix \"mat_\".", 36},
    {0, "", 1},
    {1, "The previous and temporary V3.1 is the same as 3.0", 52},
    {1, "but is compatible with V2.2 version concerning", 48},
    {1, "subroutine name (ex: tmaggsm -> t_mag_to_gsm)", 47},
    {0, "", 1},
    {1, "The V3.2 version contains transformations with Euler", 53},
    {1, "angles and their interpolation.", 32},
    {0, "", 1},
    {1, "The library exists in several editions that keep", 0},
    {1, "the same routines, names and results.", 0},
    {0, "", 1},
    {0, kStars, 53},
    {0, "", 1},
};

std::string banner_line(const BannerLine& b) {
  std::string line(static_cast<std::size_t>(b.lead), ' ');
  line += b.text;
  if (line.size() < static_cast<std::size_t>(b.length)) line.resize(static_cast<std::size_t>(b.length), ' ');
  return line;
}

}  // namespace

void g_zorap_version_number(float& vernum, flcommon::Text verdat) {
  flcommon::require_length(verdat, 14, "g_zorap_version_number", "verdat");
  vernum = 3.3f;
  flcommon::text_assign(verdat, "Nov 2021");
}

void print_zorap_info() {
  float vernum = 0.0f;
  char verdat[14];
  g_zorap_version_number(vernum, verdat);

  flcommon::print_line(" ");
  flcommon::print_line(kStars);
  flcommon::print_line(" ");
  flcommon::print_line(banner_line({4, "Coordinates Transformation Library  DEDEDUDO", 48}));
  flcommon::print_line(" ");
  std::string version(8, ' ');
  version += "Revised Version ";
  flcommon::append_f(version, static_cast<double>(vernum), 4, 1);
  version += " - ";
  version.append(verdat, sizeof verdat);
  flcommon::print_line(version);
  for (const BannerLine& b : kBody) flcommon::print_line(banner_line(b));
}

}  // namespace dededudo
