// Reading of the grid file's point records.
#pragma once

#include <cstdint>
#include <string>

#include "common/list_read.hpp"
#include "read_3D_grid/store.hpp"

namespace grid3d {

struct ReadOutcome {
  std::int32_t ntot = 0;            // complete records read
  std::int32_t nvt = 0;             // sum of their counts (wrapping on 32 bits)
  bool bad = false;                 // reading stopped on a record that cannot be read
  std::int32_t iostat = 0;          // status code written for such a record
  std::int32_t planes_started = 0;  // X planes whose reading began (progress lines)
};

// Status code reported for a record that cannot be read.
inline constexpr std::int32_t kBadRecordStatus = 5010;

// Read the point records of the grid file open on fd, from byte offset `begin` (after the header
// line) to `end`, into g, whose arrays are sized and zeroed.  Lines holding exactly one whole
// record each are parsed by `threads` workers (0: all cores), each copying its chunk of the file
// with pread; from the first line that is not such a line on, records are read one by one with the
// list-directed reader.  The result is the same for every thread count.  A file that turns out
// shorter than `end` (cut while it is read) is read as a file that ends where it was cut.
ReadOutcome read_records(int fd, std::int64_t begin, std::int64_t end, DimGrid& g, int threads);

// Set g.row_gap_span, the first and last point of each Z row (i, j) without data, with `threads`
// workers (0: all); and g.rows_gap_sum, the summed counts of the rows that are not full.  Only the
// first `filled` points can have data: the rows after them are not looked at (their spans are the
// whole row).
void build_row_gaps(DimGrid& g, int threads, std::size_t filled);

// The same, record by record on one thread (the reference), from src's next line on.
ReadOutcome read_records_plain(flcommon::LineSource& src, DimGrid& g);

// Read the grid file at path into the empty store g (sizes, bounds, cell sizes, point arrays, row
// flags; not the axes) with `threads` workers (-1: record by record), collecting the console lines
// and the outcome in rep.  Throws GridError; g is then left empty.
struct ReadReport;
void read_grid_file(const std::string& path, int threads, ReadReport& rep, DimGrid& g);

}  // namespace grid3d
