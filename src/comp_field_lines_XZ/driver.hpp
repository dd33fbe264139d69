// The field-line program: dialog, naming, grid, epoch, output file, sweep and summary.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace flxz {

inline constexpr std::size_t kTextLength = 255;

// Names derived from the answer to the prompt.
struct GridNames {
  std::string grid_path;  // the answer, 255 characters padded with blanks
  std::string grid_name;  // the file-name part (after the last "/"), 255 characters
  std::string flfile;     // "Field_Lines/FL_" + name(6) + "XZ" + name(10:), 255 characters
  char pm = ' ';
  char ckp = ' ';
  std::int32_t idta = 0;
  float dta = 0.0f;
};

// Build the names from the answer line (cut or padded to 255).  False when positions 22-23 of the
// grid name do not form an integer field.
bool derive_names(std::string_view answer, GridNames& names);

// The run's epoch: day of year of 2005-03-05, recalc, r0 and rint.
void set_run_epoch(float& r0);

// Options of one sweep.
struct SweepOptions {
  int threads = 0;     // trace workers; 0: all cores
  bool plain = false;  // the plain sequential reference (one thread, plain lookup)
};

// Sweep the 5430 start points, writing the line blocks to out and the progress lines to standard
// output; returns the number of blocks written.
std::int32_t sweep(std::FILE* out, float r0, const SweepOptions& opt);

// The whole program; returns only through a stop or a failure.
[[noreturn]] void run_program(const SweepOptions& opt);

}  // namespace flxz
