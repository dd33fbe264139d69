// Array entry point of the minimum variance analysis.
#include "dededudo/arrays.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <span>
#include <stdexcept>
#include <string>

#include "calendar_core.hpp"
#include "common/text.hpp"
#include "dededudo/calendar.hpp"
#include "dededudo/frames.hpp"
#include "dededudo/local_frames.hpp"
#include "dededudo/names.hpp"
#include "common/cancel.hpp"
#include "common/parallel.hpp"
#include "common/refusal.hpp"
#include "time_param_core.hpp"
#include "array_rows.hpp"

namespace dededudo {

namespace {
using namespace array_detail;
}  // namespace

// ---- MVA ------------------------------------------------------------------------------------

MvaResult mva_many(const float* v, std::size_t n, bool rotate) {
  const char* entry = "mva_many";
  // Zero rows throw before the pointer is checked, so a null v with n 0 is reported as no vectors.
  if (n == 0) bad(entry, "no vectors");
  // Counts above 2147483647 are refused here, before any value is read.
  if (n > 2147483647u) bad(entry, "more than 2^31 - 1 vectors");
  check_finite(entry, v, n, 3, "vector");
  // Splits the interleaved rows into three columns for mva: v = {1,2,3,4,5,6} with n 2 gives x
  // {1,4}, y {2,5}, z {3,6}.
  std::vector<float> x(n), y(n), z(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = v[3 * i];
    y[i] = v[3 * i + 1];
    z[i] = v[3 * i + 2];
  }
  return mva(x, y, z, rotate);
}

}  // namespace dededudo
