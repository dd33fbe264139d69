// The program's names from its answer.
#include "trace_KV/output_naming.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "common/list_read.hpp"
#include "common/text.hpp"

namespace flxz {

namespace {

// Cuts s to kTextLength characters and pads it with blanks, so the result is always exactly
// kTextLength long.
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
  // The name after the last slash, padded again; with no slash, it is the whole padded path.
  n.grid_name = slash == std::string::npos ? n.grid_path : padded(std::string_view(n.grid_path).substr(slash + 1));
  const std::string& g = n.grid_name;
  // Fixed columns of the name: pm at 20, the two-character integer at 21–22 and ckp at 26.
  n.pm = g[20];
  n.ckp = g[26];
  std::string fl = "Field_Lines/FL_";
  fl.push_back(g[5]);
  fl += "XZ";
  const std::string_view tg = flcommon::text_trim(std::string_view(g));
  // Characters from the tenth on of the trimmed name follow XZ; shorter names add nothing.
  if (tg.size() >= 10) fl.append(tg.substr(9));
  n.flfile = padded(fl);
  if (!parse_i2(std::string_view(g).substr(21, 2), n.idta)) return false;
  n.dta = static_cast<float>(n.idta);
  // For example, columns 20–22 reading "m 5" give idta 5 and dta -5.
  if (n.pm == 'm') n.dta = -n.dta;
  return true;
}

std::string output_file_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) throw std::invalid_argument("the grid file name holds a NUL character");
  // A longer trimmed name would be cut by padded, so it is rejected here.
  if (flcommon::text_trim(name).size() > kTextLength)
    throw std::invalid_argument("the grid file name is longer than the " + std::to_string(kTextLength) +
                                " characters the program keeps");
  GridNames n;
  derive_names(name, n);
  const std::string_view fl = flcommon::text_trim(std::string_view(n.flfile));
  const std::string_view folder = "Field_Lines/";
  // Drops the "Field_Lines/" prefix that derive_names put first, leaving the part from "FL_" on.
  return std::string(fl.substr(folder.size()));
}

}  // namespace flxz
