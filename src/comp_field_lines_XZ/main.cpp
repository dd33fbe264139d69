// comp_field_lines_XZ: field lines of a gridded magnetic field model.
//
// Asks for the grid file's path on standard input and writes the lines under Field_Lines/.
// Optional: --threads N (or the environment variable FL_THREADS) sets the number of trace
// workers, all cores by default; --plain runs the plain sequential reference.  The output is the
// same byte for byte whatever the setting.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/stop.hpp"
#include "driver.hpp"

namespace {
// Printed as is for --help or -h, which main looks for before parsing any other argument.
constexpr const char* kUsage =
    "usage: comp_field_lines_XZ [--threads N] [--plain] [--help]\n"
    "       comp_field_lines_XZ --method cubic|linear [--background auto|fit|library|none] [--tol T]\n"
    "                           [--threads N]\n"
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
    "Without --method the program is the classic one: the output file is the same byte for byte\n"
    "whatever --threads or --plain.\n"
    "\n"
    "  --method M   the accurate tracer instead (Dormand-Prince 5(4) in double precision on the\n"
    "               grid's cubic or linear lookup): the same file, format and name, from the same\n"
    "               seeds.  On the 160-per-axis dipole sample (2 threads, loaded 2-core\n"
    "               machine): 2.7 s end to end against the classic 31 s; the median change of\n"
    "               a closed line's invariant 1.4e-6 against the classic 0.3 (docs/program.md).\n"
    "  --background B  (with --method) the field kept apart from the interpolation: auto (the\n"
    "               default: a fitted dipole when it explains the grid's innermost data, else\n"
    "               none), fit (a dipole and uniform field fitted near the inner boundary),\n"
    "               library (the Earth's dipole of the coordinate library on 2005-03-05 20:36\n"
    "               UTC, GSM) or none (the grid's values alone: median 4.6e-2 near the Earth)\n"
    "  --tol T      (with --method) error bound of a step, RE (relative beyond 1 RE): default 1e-6;\n"
    "               1e-8 gives about 2e-7 with a background for some 12 % more points\n";

// Only a whole decimal number from 0 to 256 is taken: an empty string, trailing characters as in
// "4x", or a negative value fail the run, and the message names the source (the variable or the
// option). A huge value such as 99999999999 saturates in strtol and fails the same bound.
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
  // The variable is read before the arguments, so a --threads on the command line overrides it; an
  // empty FL_THREADS is ignored.
  if (const char* env = std::getenv("FL_THREADS"); env != nullptr && *env != '\0')
    opt.threads = parse_threads(env, "FL_THREADS");
  // A first pass only for the help flags, so "--bogus --help" prints the usage and exits 0 instead
  // of failing on the unknown argument.
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--help") == 0 || std::strcmp(argv[a], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  // Empty and 0 mean "not given": no accepted --background is empty and no accepted --tol is 0, so
  // these values cannot be mistaken for a user's choice.
  std::string background;
  double tol = 0.0;
  for (int a = 1; a < argc; ++a) {
    // An option that needs a value but comes last on the line fails the "a + 1 < argc" test and
    // ends up in the unknown-argument failure.
    if (std::strcmp(argv[a], "--threads") == 0 && a + 1 < argc) {
      opt.threads = parse_threads(argv[++a], "--threads");
    } else if (std::strcmp(argv[a], "--plain") == 0) {
      opt.plain = true;
    } else if (std::strcmp(argv[a], "--method") == 0 && a + 1 < argc) {
      const std::string m = argv[++a];
      // Checked here so that the message names the option and the value typed.
      if (m != "cubic" && m != "linear")
        flcommon::fail("comp_field_lines_XZ: --method must be cubic or linear, got \"" + m + "\"");
      opt.accurate = true;
      opt.method = grid3d::parse_method(m);
    } else if (std::strcmp(argv[a], "--background") == 0 && a + 1 < argc) {
      background = argv[++a];
      if (background != "auto" && background != "fit" && background != "library" && background != "none")
        flcommon::fail("comp_field_lines_XZ: --background must be auto, fit, library or none, got \"" +
                       background + "\"");
    } else if (std::strcmp(argv[a], "--tol") == 0 && a + 1 < argc) {
      const char* t = argv[++a];
      char* end = nullptr;
      tol = std::strtod(t, &end);
      // strtod stops at the first character it cannot read, so "1e-6x" leaves end on 'x' and is
      // refused; inf and nan are refused by isfinite, and 0 or negatives by the last test.
      if (end == t || *end != '\0' || !std::isfinite(tol) || !(tol > 0.0))
        flcommon::fail(std::string("comp_field_lines_XZ: --tol must be a number above 0, got \"") + t + "\"");
    } else {
      flcommon::fail(std::string("comp_field_lines_XZ: unknown argument \"") + argv[a] +
                     "\" (usage: comp_field_lines_XZ [--threads N] [--plain] [--method M [--background B] [--tol T]] "
                     "[--help] < answer)");
    }
  }
  // Checked after the loop, so the order of options does not matter: "--tol 1e-8 --method cubic"
  // is accepted.
  if (!opt.accurate && (!background.empty() || tol > 0.0))
    flcommon::fail("comp_field_lines_XZ: --background and --tol go with --method (the accurate tracer)");
  if (opt.accurate && opt.plain) flcommon::fail("comp_field_lines_XZ: --plain is the classic reference, not for --method");
  // Options not given keep the defaults of SweepOptions ("auto" and 1e-6).
  if (!background.empty()) opt.background = background;
  if (tol > 0.0) opt.tol = tol;
  // run_program ends only through a stop or a failure, so main has no return after it.
  flxz::run_program(opt);
}
