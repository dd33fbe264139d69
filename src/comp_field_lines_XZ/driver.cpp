// Dialog, grid loading, output file and summary of the field-line program.
#include "driver.hpp"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/channels.hpp"
#include "common/format.hpp"
#include "common/list_read.hpp"
#include "common/output_file.hpp"
#include "common/stop.hpp"
#include "common/text.hpp"
#include "dededudo/short_names.hpp"
#include "read_3D_grid/dim_grid.hpp"
#include "read_3D_grid/background.hpp"
#include "trace_KV/accurate.hpp"
#include "trace_KV/epoch.hpp"
#include "trace_KV/lines.hpp"
#include "trace_KV/trace_lines.hpp"

namespace flxz {

void set_run_epoch(float& r0, float& rint) {
  const std::int32_t iyear = 2005, imon = 3, iday = 5, ih = 20, im = 36, is = 0;
  std::int32_t idoty = 0;
  dededudo::cdoyear(iyear, imon, iday, idoty);
  tracekv::recalc(iyear, idoty, ih, im, is);
  r0 = 1.0f;
  rint = 1.0f;
  grid3d::rweigh.rint = rint;
}

namespace {

using flcommon::free_line;
using flcommon::print_line;

// The banner, the prompt and the answer, refused when it cannot name the file typed; the names
// derived from it, echoed with the labels of the grid name.
GridNames ask_grid_names() {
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
  return names;
}

// The grid file read as a value, with the reader's console lines; a grid that cannot be had ends
// the run as the classic reader does (stop "nbvec only 4 or 7", else a failure with the message).
grid3d::Grid read_grid(const GridNames& names, int threads) {
  const std::string path(flcommon::text_trim(std::string_view(names.grid_path)));
  grid3d::ReadReport rep;
  grid3d::Grid g;
  try {
    g = grid3d::Grid::read(path, threads, rep);
  } catch (const grid3d::GridError& e) {
    for (const std::string& l : rep.lines) print_line(l);
    if (e.kind() == grid3d::GridError::Kind::nbvec) flcommon::stop(e.what());
    flcommon::fail(e.what());
  }
  for (const std::string& l : rep.lines) print_line(l);
  return g;
}

// The background of the accurate run on the grid: the rule "auto", a fit, the library's dipole
// at the run's instant (2005-03-05 20:36 UTC, the grid's frame gsm), or none.
void set_run_background(grid3d::Grid& g, const std::string& kind) {
  try {
    if (kind == "auto") {
      g.set_background_auto();
    } else if (kind == "fit") {
      g.set_background(grid3d::fit_background(g, 1.0, true));
    } else if (kind == "library") {
      g.set_time(std::int64_t{1110054960});
      g.set_background(grid3d::library_background(g));
    } else {
      g.set_background(grid3d::Background{});
    }
  } catch (const std::invalid_argument& e) {
    flcommon::fail(std::string("comp_field_lines_XZ: --background ") + kind + ": " + e.what());
  }
}

// The accurate sweep: the program's seeds, both directions, one block per line in seed order, the
// progress lines as the classic sweep prints them.
SweepResult sweep_accurate(const grid3d::Grid& g, std::FILE* out, const SweepOptions& opt) {
  const std::vector<tracekv::SweepSeed> pts = tracekv::sweep_seed_points();
  const std::vector<float> seeds = tracekv::sweep_seeds();
  tracekv::AccurateParams p;
  p.tol = opt.tol;
  tracekv::Lines lines;
  try {
    lines = tracekv::trace_lines_accurate(g, opt.method, seeds.data(), static_cast<std::int64_t>(pts.size()),
                                          tracekv::Direction::both, p, opt.threads);
  } catch (const std::invalid_argument& e) {
    flcommon::fail(std::string("comp_field_lines_XZ: ") + e.what());
  }
  for (const tracekv::SweepSeed& s : pts) progress_lines(s);
  if (!tracekv::write_lines(lines, out)) flcommon::fail("comp_field_lines_XZ: writing the output file failed");
  SweepResult res;
  res.nltot = static_cast<std::int32_t>(lines.size());
  return res;
}

}  // namespace

void run_program(const SweepOptions& opt) {
  const GridNames names = ask_grid_names();
  grid3d::Grid grid = read_grid(names, opt.plain ? -1 : opt.threads);
  print_line(free_line("compute field lines in XZ plane"));
  print_line(free_line(std::string(31, '-')));

  float r0 = 0.0f, rint = 0.0f;
  set_run_epoch(r0, rint);
  grid.set_rint(rint);
  if (opt.accurate) {
    set_run_background(grid, opt.background);
    grid.settle_background();
    const grid3d::Background& bg = grid.background();
    print_line(free_line("accurate tracer: ", grid3d::method_name(opt.method), " lookup, tol ", opt.tol,
                         ", background ", grid3d::background_kind_name(bg.kind)));
    if (bg.automatic) print_line(free_line("background auto: ", bg.decision));
  }
  // The shared grid record views the program's grid, as the classic routines expect it filled.
  const grid3d::Grid& g = grid3d::publish_grid(std::move(grid));

  const std::string fl(flcommon::text_trim(std::string_view(names.flfile)));
  print_line(free_line("fill ", fl));
  // The lines go to a temporary file beside the output file, renamed over it when complete: an
  // interrupted or failed run leaves the earlier file of that name as it was.
  std::string why;
  std::FILE* file = flcommon::output_begin(fl, why);
  if (file == nullptr) flcommon::fail("comp_field_lines_XZ: cannot create the output file \"" + fl + "\": " + why);
  print_line(free_line("calcul avec tolerance sur Y"));
  print_line("");

  const SweepResult res = opt.accurate ? sweep_accurate(g, file, opt) : sweep(g, file, r0, opt);

  if (!flcommon::output_commit(why))
    flcommon::fail("comp_field_lines_XZ: writing the output file \"" + fl + "\" failed: " + why);
  print_line("");
  print_line(free_line("File  ", fl, " created, nb computed lines: ", res.nltot));
  flcommon::stop("comp_field_lines_XZ : normal termination");
}

}  // namespace flxz
