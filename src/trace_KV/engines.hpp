// What the tracer's entry points share inside the unit: the accurate engine run as it is (the
// entries check their arguments first, once), the resolution of a step of "one cell", and the
// seeds' checks.
#pragma once

#include <cstdint>
#include <vector>

#include "trace_KV/accurate.hpp"

namespace tracekv {

// std::invalid_argument "seeds must be finite; seed N is not" for the first seed with a value
// that is not finite.
void check_finite_seeds(const double* seeds, std::int64_t n);
// The n seeds (3 n floats) in double; empty when seeds is null.
std::vector<double> widen_seeds(const float* seeds, std::int64_t n);

// The accurate seed engine on checked arguments (threads: 0 for all cores).
void run_accurate_engine(const FieldSource& f, const double* seeds, std::int64_t n, Direction d,
                         const AccurateParams& p, int threads, LineConsumer& out, AccurateStats* stats);

// p with max_step 0 ("one cell") resolved for the grid g (see trace_lines_accurate).
AccurateParams resolve_max_step(const grid3d::Grid& g, const AccurateParams& p);

}  // namespace tracekv
