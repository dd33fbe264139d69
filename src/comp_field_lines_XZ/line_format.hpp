// The program's names for the records of the field-line file (written by the tracer unit).
#pragma once

#include "trace_KV/line_format.hpp"

namespace flxz {
using tracekv::append_count_record;
using tracekv::append_fixed;
using tracekv::append_point_record;
using tracekv::put_fixed;
}  // namespace flxz
