// The field-line program: dialog, naming, grid, epoch, output file, sweep and summary.  A thin
// face over the core: the grid is a Grid value, the sweep the seed engine (or, with --plain, the
// tracer's parts one lookup at a time); the program's stops and failures are raised here only.
#pragma once

#include <cstdint>
#include <cstdio>

#include <string>

#include "trace_KV/output_naming.hpp"
#include "read_3D_grid/grid.hpp"
#include "read_3D_grid/interpolate.hpp"
#include "trace_KV/trace_lines.hpp"

namespace flxz {

// The run's epoch: day of year of 2005-03-05, recalc; r0 = 1 and rint = 1 (also set in the shared
// record rweigh for the classic routines).
void set_run_epoch(float& r0, float& rint);

// Options of one sweep.
struct SweepOptions {
  int threads = 0;     // trace workers; 0: all cores
  bool plain = false;  // the plain sequential reference (one thread, plain lookup)
  // --method: the accurate tracer (linear or cubic lookup, Dormand-Prince 5(4)) instead of the
  // classic one, on the same seeds, writing the same file (format and name).  Unset: classic.
  bool accurate = false;
  grid3d::Method method = grid3d::Method::cubic;
  std::string background = "auto";  // auto, fit, library, none
  double tol = 1.0e-6;              // the accurate tracer's error bound of a step (RE)
};

// What a sweep did.
struct SweepResult {
  std::int32_t nltot = 0;       // blocks written
  float ds3 = 0.0f;             // the step factor left by the last step attempt
  std::int64_t retraced = 0;    // half-lines traced again because their probe differed (parallel)
  std::int64_t lookups = 0;     // field lookups of the workers (parallel)
};

// Sweep the 5430 start points on g, writing the line blocks to out and the progress lines to
// standard output.  The step factor starts from ds3 (0 in the program's run).  The output is the
// same byte for byte for every option.
SweepResult sweep(const grid3d::Grid& g, std::FILE* out, float r0, const SweepOptions& opt, float ds3 = 0.0f);

// The "Yi=" and "ir=" lines due before this start point.
void progress_lines(const tracekv::SweepSeed& s);

// The whole program; returns only through a stop or a failure.
[[noreturn]] void run_program(const SweepOptions& opt);

}  // namespace flxz
