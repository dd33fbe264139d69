// comp_field_lines_XZ: field lines of a gridded magnetic field model.
//
// Asks for the grid file's path on standard input and writes the lines under Field_Lines/.
// Optional: --threads N (or the environment variable FL_THREADS) sets the number of trace
// workers, all cores by default; --plain runs the plain sequential reference.  The output is the
// same byte for byte whatever the setting.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/stop.hpp"
#include "driver.hpp"
#include "read_3D_grid/dim_grid.hpp"

namespace {
constexpr const char* kUsage =
    "usage: comp_field_lines_XZ [--threads N] [--plain] [--help]\n"
    "\n"
    "Reads the path of a grid file from standard input (one line), for example\n"
    "  echo grid_B/grid_Bxyz_160160160_p00_AKp.dat | comp_field_lines_XZ\n"
    "traces the field lines through 5430 start points (circles of radius 2 to 20 in the planes\n"
    "Y = -0.5, 0 and 0.5) and writes them to Field_Lines/FL_<name> (the folder Field_Lines must\n"
    "exist), e.g. Field_Lines/FL_BXZ_160160160_p00_AKp.dat.\n"
    "\n"
    "  --threads N  trace workers (0: all cores, the default; also FL_THREADS=N)\n"
    "  --plain      the plain sequential reference\n"
    "  --help       this text\n"
    "The output file is the same byte for byte whatever the setting.\n";

int parse_threads(const char* s, const char* what) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (end == s || *end != '\0' || v < 0 || v > 256)
    flcommon::fail(std::string("comp_field_lines_XZ: ") + what + " must be a whole number from 0 to 256, got \"" + s + "\"");
  return static_cast<int>(v);
}
}  // namespace

int main(int argc, char** argv) {
  flxz::SweepOptions opt;
  if (const char* env = std::getenv("FL_THREADS"); env != nullptr && *env != '\0')
    opt.threads = parse_threads(env, "FL_THREADS");
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--help") == 0 || std::strcmp(argv[a], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--threads") == 0 && a + 1 < argc) {
      opt.threads = parse_threads(argv[++a], "--threads");
    } else if (std::strcmp(argv[a], "--plain") == 0) {
      opt.plain = true;
    } else {
      flcommon::fail(std::string("comp_field_lines_XZ: unknown argument \"") + argv[a] +
                     "\" (usage: comp_field_lines_XZ [--threads N] [--plain] [--help] < answer)");
    }
  }
  grid3d::set_read_threads(opt.plain ? -1 : opt.threads);
  flxz::run_program(opt);
}
