// Dialog, naming, grid loading, output file and summary of the field-line program.
#include "driver.hpp"

#include <string>

#include "common/channels.hpp"
#include "common/format.hpp"
#include "common/list_read.hpp"
#include "common/output_file.hpp"
#include "common/stop.hpp"
#include "common/text.hpp"
#include "dededudo/short_names.hpp"
#include "read_3D_grid/dim_grid.hpp"
#include "trace_KV/epoch.hpp"

namespace flxz {

namespace {

std::string padded(std::string_view s) {
  std::string t(s.substr(0, std::min(s.size(), kTextLength)));
  t.resize(kTextLength, ' ');
  return t;
}

// A two-character integer field: blanks ignored, all blank reads as 0, a leading sign allowed.
bool parse_i2(std::string_view f, std::int32_t& v) {
  std::string t;
  for (char c : f)
    if (c != ' ') t.push_back(c);
  if (t.empty() || t == "+" || t == "-") {
    v = 0;
    return true;
  }
  return flcommon::parse_int_token(t, v);
}

}  // namespace

bool derive_names(std::string_view answer, GridNames& n) {
  n.grid_path = padded(answer);
  const std::size_t slash = n.grid_path.rfind('/');
  n.grid_name = slash == std::string::npos ? n.grid_path : padded(std::string_view(n.grid_path).substr(slash + 1));
  const std::string& g = n.grid_name;
  n.pm = g[20];
  n.ckp = g[26];
  if (!parse_i2(std::string_view(g).substr(21, 2), n.idta)) return false;
  n.dta = static_cast<float>(n.idta);
  if (n.pm == 'm') n.dta = -n.dta;
  std::string fl = "Field_Lines/FL_";
  fl.push_back(g[5]);
  fl += "XZ";
  const std::string_view tg = flcommon::text_trim(std::string_view(g));
  if (tg.size() >= 10) fl.append(tg.substr(9));
  n.flfile = padded(fl);
  return true;
}

void set_run_epoch(float& r0) {
  const std::int32_t iyear = 2005, imon = 3, iday = 5, ih = 20, im = 36, is = 0;
  std::int32_t idoty = 0;
  dededudo::cdoyear(iyear, imon, iday, idoty);
  tracekv::recalc(iyear, idoty, ih, im, is);
  r0 = 1.0f;
  grid3d::rweigh.rint = 1.0f;
}

void run_program(const SweepOptions& opt) {
  using flcommon::free_line;
  using flcommon::print_line;
  print_line(free_line(std::string(74, 'x')));
  print_line("");
  print_line(free_line("grid 3D  name? ex: grid_B/grid_Bxyz_160160160_p00_AKp.dat"));
  std::string answer;
  if (flcommon::console_reader().read_line(answer) != flcommon::ReadStatus::ok)
    flcommon::fail("comp_field_lines_XZ: standard input ended before the grid file name was read");
  // An answer that the 255-character name would cut, or that holds a NUL character, names some
  // other file than the one typed: refused before anything is read.
  if (const std::size_t nul = answer.find('\0'); nul != std::string::npos)
    flcommon::fail("comp_field_lines_XZ: the grid file name holds a NUL character (at position " +
                   std::to_string(nul + 1) + "); no grid is read");
  if (const std::size_t len = flcommon::text_trim(std::string_view(answer)).size(); len > kTextLength)
    flcommon::fail("comp_field_lines_XZ: the grid file name is " + std::to_string(len) +
                   " characters long, more than the " + std::to_string(kTextLength) +
                   " that are kept; no grid is read");
  GridNames names;
  const bool fields_ok = derive_names(answer, names);
  print_line(free_line(names.grid_path));
  const std::string_view name = flcommon::text_trim(std::string_view(names.grid_name));
  print_line(free_line("grid_name=", name));
  if (!fields_ok)
    flcommon::fail("comp_field_lines_XZ: characters 22-23 of the grid name \"" +
                   std::string(name) + "\" are not an integer field");
  const std::string dash66(66, '-');
  print_line(free_line(dash66));
  print_line(free_line("grid_name= ", name, "  dta=", names.dta, " kp=", names.ckp));
  print_line(free_line(dash66));

  grid3d::read_3d_grid(1, names.grid_path);
  grid3d::alloc_grid1d();
  print_line(free_line("compute field lines in XZ plane"));
  print_line(free_line(std::string(31, '-')));

  float r0 = 0.0f;
  set_run_epoch(r0);

  const std::string fl(flcommon::text_trim(std::string_view(names.flfile)));
  print_line(free_line("fill ", fl));
  // The lines go to a temporary file beside the output file, renamed over it when complete: an
  // interrupted or failed run leaves the earlier file of that name as it was.
  std::string why;
  std::FILE* file = flcommon::output_begin(fl, why);
  if (file == nullptr) flcommon::fail("comp_field_lines_XZ: cannot create the output file \"" + fl + "\": " + why);
  flcommon::channel_bind(2, file);
  print_line(free_line("calcul avec tolerance sur Y"));
  print_line("");

  const std::int32_t nltot = sweep(flcommon::channel_file(2), r0, opt);

  flcommon::channel_close(2);
  if (!flcommon::output_commit(why))
    flcommon::fail("comp_field_lines_XZ: writing the output file \"" + fl + "\" failed: " + why);
  print_line("");
  print_line(free_line("File  ", fl, " created, nb computed lines: ", nltot));
  flcommon::stop("comp_field_lines_XZ : normal termination");
}

}  // namespace flxz
