// The program's names from its answer: the grid path and name, the labels parsed from the name,
// and the output file's path.  One definition, used by the program and by the Python package (it
// lives in the tracer's library so that the package need not link the program's).
#pragma once

#include <cstddef>
#include <cstdint>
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
// grid name do not form an integer field (the other names are set all the same).
bool derive_names(std::string_view answer, GridNames& names);

// The program's output file name for a grid file name, without the folder Field_Lines/.
// std::invalid_argument for a name with a NUL character or longer than the kTextLength characters
// the program keeps.
std::string output_file_name(std::string_view grid_name);

}  // namespace flxz
