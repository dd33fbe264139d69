// Point records of the grid file.
//
// A record is one list-directed read: it starts on a new line, takes nbvec reals and one integer
// across as many lines as it needs and drops the rest of its last line.  Nearly every grid file
// holds one record per line; such lines are parsed in parallel chunks, each line straight into its
// point's slots.  The first line that does not hold a whole, readable record (a record split over
// lines, an empty line, an unreadable value) hands over to the record-by-record reader, which
// continues from that line exactly as a sequential read would.
#include "grid_parse.hpp"

#include "common/cancel.hpp"
#include "common/parallel.hpp"
#include "grid_internal.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <mutex>
#include <string>
#include <string_view>

#include <vector>

namespace grid3d {

namespace {

// Store one record's values at point p.  vals holds nbvec reals.
inline void store_reals(DimGrid& g, std::size_t p, int idx, float v) {
  switch (idx) {
    case 0: g.vxyzm[4 * p] = v; break;
    case 1: g.vxyzm[4 * p + 1] = v; break;
    case 2: g.vxyzm[4 * p + 2] = v; break;
    case 3: g.grid_v0[p] = v; break;
    case 4: g.gri_div[p] = v; break;
    case 5: g.gri_dsc[p] = v; break;
    default: g.gri_abj[p] = v; break;
  }
}

inline void store_count(DimGrid& g, std::size_t p, std::int32_t n) {
  g.nval[p] = n;
  g.vxyzm[4 * p + 3] = n != 0 ? 1.0f : 0.0f;
}

// Record-by-record reading from record `first` on; totals continue from `out`.
void read_sequential(flcommon::ListReader& rd, DimGrid& g, std::int32_t first, ReadOutcome& out) {
  const std::int32_t npts = static_cast<std::int32_t>(g.npoints());
  const int nreal = g.nbvec;
  for (std::int32_t r = first; r < npts; ++r) {
    const std::size_t p = static_cast<std::size_t>(r);
    flcommon::ReadStatus s = flcommon::ReadStatus::ok;
    for (int n = 0; n < nreal && s == flcommon::ReadStatus::ok; ++n) {
      float v = 0.0f;
      s = rd.read_real(v);
      if (s == flcommon::ReadStatus::ok) store_reals(g, p, n, v);
    }
    std::int32_t cnt = 0;
    if (s == flcommon::ReadStatus::ok) s = rd.read_int(cnt);
    if (s == flcommon::ReadStatus::ok) {
      store_count(g, p, cnt);
      rd.finish();
      out.ntot += 1;
      out.nvt = static_cast<std::int32_t>(static_cast<std::uint32_t>(out.nvt) + static_cast<std::uint32_t>(cnt));
      continue;
    }
    out.planes_started = r / (g.ny * g.nz) + 1;
    if (s == flcommon::ReadStatus::bad) {
      out.bad = true;
      out.iostat = kBadRecordStatus;
    }
    return;
  }
  out.planes_started = g.nx;
}

// One chunk of lines [begin, end) whose first line is record `first`.
struct Chunk {
  const char* begin = nullptr;
  const char* end = nullptr;
  std::int64_t first = 0;          // record index of the first line
  std::int64_t lines = 0;          // lines in the chunk
  const char* irregular = nullptr; // first line that is not a whole readable record
  std::int64_t regular = 0;        // records parsed before it
  std::int64_t nvt = 0;
};

// A separator or the end of a line: what may follow a value.
inline bool ends_value(const char* q, const char* e) {
  return q >= e || *q == '\n' || flcommon::is_value_separator(*q);
}

// The next value of a line: false at the line end.
inline bool next_token(const char*& q, const char* e, const char*& t) {
  while (q < e && *q != '\n' && flcommon::is_value_separator(*q)) ++q;
  if (q >= e || *q == '\n') return false;
  t = q;
  return true;
}

// Parse the lines of one chunk, up to record npts.  Values are converted where they stand; a form
// the quick conversion does not take goes through the general token parser.
void parse_chunk(Chunk& c, DimGrid& g, std::int64_t npts) {
  const int nreal = g.nbvec;
  const char* p = c.begin;
  const char* const e = c.end;
  std::int64_t rec = c.first;
  std::uint32_t nvt = 0;
  while (p < e && rec < npts) {
    const char* q = p;
    const std::size_t pt = static_cast<std::size_t>(rec);
    bool ok = true;
    for (int n = 0; n < nreal && ok; ++n) {
      const char* t = nullptr;
      if (!next_token(q, e, t)) {
        ok = false;
        break;
      }
      float v = 0.0f;
      const char* after = flcommon::scan_real(t, e, v);
      if (after == nullptr || !ends_value(after, e)) {
        after = t;
        while (!ends_value(after, e)) ++after;
        ok = flcommon::parse_real_token(std::string_view(t, static_cast<std::size_t>(after - t)), v);
      }
      q = after;
      if (ok) store_reals(g, pt, n, v);
    }
    if (ok) {
      const char* t = nullptr;
      ok = next_token(q, e, t);
      if (ok) {
        const char* after = t;
        while (!ends_value(after, e)) ++after;
        std::int32_t cnt = 0;
        ok = flcommon::parse_int_token(std::string_view(t, static_cast<std::size_t>(after - t)), cnt);
        if (ok) {
          store_count(g, pt, cnt);
          nvt += static_cast<std::uint32_t>(cnt);
          q = after;
        }
      }
    }
    if (!ok) {
      c.irregular = p;
      break;
    }
    ++rec;
    // The rest of the line is dropped.
    while (q < e && *q != '\n' && flcommon::is_value_separator(*q)) ++q;
    if (q < e && *q != '\n') {
      const char* nl = static_cast<const char*>(std::memchr(q, '\n', static_cast<std::size_t>(e - q)));
      q = nl != nullptr ? nl : e;
    }
    p = q < e ? q + 1 : e;
  }
  c.regular = rec - c.first;
  c.nvt = nvt;
}

// Lines in [b, e): the line ends, plus a last line without one.
std::int64_t count_lines(const char* b, const char* e) {
  if (b >= e) return 0;
  std::int64_t n = 0;
  const char* p = b;
#if defined(__SSE2__)
  // Byte counters of line ends (a match is -1, so subtracting counts it), summed before they wrap.
  const __m128i nl = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  while (p + 16 <= e) {
    __m128i acc = zero;
    for (int k = 0; k < 255 && p + 16 <= e; ++k, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(v, nl));
    }
    const __m128i sums = _mm_sad_epu8(acc, zero);
    n += _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
  }
#endif
  for (; p < e; ++p) n += *p == '\n';
  if (e[-1] != '\n') ++n;
  return n;
}

// Zero the points [from, to): records that chunks after the hand-over point stored but that a
// sequential read never reaches.  Points no chunk wrote are still zero and are not touched.
void clear_points(DimGrid& g, std::size_t from, std::size_t to) {
  to = std::min(to, g.npoints());
  if (from >= to) return;
  const std::size_t n = to - from;
  std::memset(g.vxyzm + 4 * from, 0, 4 * n * sizeof(float));
  std::memset(g.grid_v0 + from, 0, n * sizeof(float));
  std::memset(g.nval + from, 0, n * sizeof(std::int32_t));
  if (g.gri_div != nullptr) {
    std::memset(g.gri_div + from, 0, n * sizeof(float));
    std::memset(g.gri_dsc + from, 0, n * sizeof(float));
    std::memset(g.gri_abj + from, 0, n * sizeof(float));
  }
}

// Read [at, at + n) of the file into buf from index `into` on: the bytes read (fewer when the file
// ends first or cannot be read further).
std::size_t read_at(int fd, std::int64_t at, std::size_t n, std::string& buf, std::size_t into) {
  if (buf.size() < into + n) buf.resize(into + n);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::pread(fd, buf.data() + into + done, n - done, static_cast<off_t>(at + static_cast<std::int64_t>(done)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

// The lines of chunk [lo, hi) of the file: those that start in it (a line starts at `begin` or
// after a line end), each whole, so the last one runs past hi to its line end.  Copies them into
// buf and sets [s, e) to them; `cut` when the file ended before `end` (it was cut while read).
void load_chunk(int fd, std::int64_t begin, std::int64_t lo, std::int64_t hi, std::int64_t end, std::string& buf,
                std::size_t& s, std::size_t& e, bool& cut) {
  cut = false;
  // One byte before the chunk tells whether a line starts at its first byte.
  const std::int64_t from = lo > begin ? lo - 1 : lo;
  const std::size_t want = static_cast<std::size_t>(hi - from);
  std::size_t n = read_at(fd, from, want, buf, 0);
  if (n < want) cut = true;
  s = 0;
  if (lo > begin && n > 0) {
    const void* nl = std::memchr(buf.data(), '\n', n);
    s = nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - buf.data()) + 1 : n;
  }
  // The last line runs on to its line end.
  std::int64_t at = from + static_cast<std::int64_t>(n);
  while (!cut && s < n && buf[n - 1] != '\n' && at < end) {
    const std::size_t more = static_cast<std::size_t>(std::min<std::int64_t>(64 * 1024, end - at));
    const std::size_t got = read_at(fd, at, more, buf, n);
    const void* nl = std::memchr(buf.data() + n, '\n', got);
    if (got < more) cut = true;
    if (nl != nullptr) {
      n = static_cast<std::size_t>(static_cast<const char*>(nl) - buf.data()) + 1;
      break;
    }
    n += got;
    at += static_cast<std::int64_t>(got);
  }
  e = n;
}

}  // namespace

void build_row_gaps(DimGrid& g, int threads, std::size_t filled) {
  threads = flcommon::resolve_threads(std::max(threads, 0));
  const std::size_t rows = static_cast<std::size_t>(g.nx) * static_cast<std::size_t>(g.ny);
  const std::size_t nz = static_cast<std::size_t>(g.nz);
  g.row_gap_span = grid_alloc<std::int32_t>(2 * rows);
  // Rows past the points read hold no data: their spans are the whole row and their points are not
  // read.
  const std::size_t scan = std::min(rows, (std::min(filled, g.npoints()) + nz - 1) / nz);
  auto part = [&g, nz](std::size_t r0, std::size_t r1) {
    for (std::size_t row = r0; row < r1; ++row) {
      const float* v = g.vxyzm + 4 * row * nz;
      std::int32_t first = g.nz + 1, last = 0;
      for (std::size_t k = 0; k < nz; ++k) {
        if (v[4 * k + 3] == 1.0f) continue;
        const std::int32_t at = static_cast<std::int32_t>(k) + 1;
        first = std::min(first, at);
        last = at;
      }
      g.row_gap_span[2 * row] = first;
      g.row_gap_span[2 * row + 1] = last;
    }
  };
  for (std::size_t row = scan; row < rows; ++row) {
    g.row_gap_span[2 * row] = 1;
    g.row_gap_span[2 * row + 1] = g.nz;
  }
  // As many contiguous runs of rows as there are workers.
  const int nt = std::max(1, threads);
  const std::int64_t run = std::max<std::int64_t>(1, (static_cast<std::int64_t>(scan) + nt - 1) / nt);
  flcommon::parallel_chunks(static_cast<std::int64_t>(scan), run, nt, [&part](std::int64_t a, std::int64_t b, int) {
    part(static_cast<std::size_t>(a), static_cast<std::size_t>(b));
  });
  // Summed counts of the rows that are not full.
  const std::size_t ny = static_cast<std::size_t>(g.ny);
  const std::size_t w = ny + 1;
  g.rows_gap_sum = grid_alloc<std::int32_t>((static_cast<std::size_t>(g.nx) + 1) * w);
  for (std::size_t i = 1; i <= static_cast<std::size_t>(g.nx); ++i)
    for (std::size_t j = 1; j <= ny; ++j)
      g.rows_gap_sum[i * w + j] = g.rows_gap_sum[(i - 1) * w + j] + g.rows_gap_sum[i * w + j - 1] -
                                  g.rows_gap_sum[(i - 1) * w + j - 1] + (g.row_gap_span[2 * ((i - 1) * ny + (j - 1)) + 1] != 0 ? 1 : 0);
}

ReadOutcome read_records_plain(flcommon::LineSource& src, DimGrid& g) {
  flcommon::ListReader rd(src);
  ReadOutcome out;
  read_sequential(rd, g, 0, out);
  return out;
}

// The chunks of a parallel read, numbered in order: each worker takes the next chunk, copies its
// lines out of the file (pread), counts them, learns the chunk's first record number from the
// chunk before it, passes its own on, and parses the chunk while the copy is still in the cache.
struct OrderedChunks {
  // A chunk whose count never comes (its worker failed): the chunks after it give up too.
  static constexpr std::int64_t kAbandoned = -2;

  OrderedChunks(int fd, std::int64_t begin, std::int64_t end, std::size_t n, DimGrid& g)
      : fd(fd), begin(begin), end(end), bytes(static_cast<std::size_t>(std::max<std::int64_t>(0, end - begin))),
        g(g), npts(static_cast<std::int64_t>(g.npoints())), chunks(n), file_at(n), next_first(n) {
    for (auto& f : next_first) f.store(-1);
  }

  void publish(std::size_t c, std::int64_t v) {
    next_first[c].store(v);
    next_first[c].notify_all();
  }

  // Chunk c: copied, counted, numbered from the chunk before it, parsed.  False when the chunk
  // before it was abandoned.
  bool take(std::size_t c, std::string& buf) {
    const std::size_t nchunks = chunks.size();
    Chunk& ch = chunks[c];
    const std::int64_t lo = begin + static_cast<std::int64_t>(bytes / nchunks * c);
    const std::int64_t hi = c + 1 == nchunks ? end : begin + static_cast<std::int64_t>(bytes / nchunks * (c + 1));
    std::size_t s = 0, e = 0;
    bool chunk_cut = false;
    load_chunk(fd, begin, lo, hi, end, buf, s, e, chunk_cut);
    if (chunk_cut) cut.store(true);
    file_at[c] = (lo > begin ? lo - 1 : lo) + static_cast<std::int64_t>(s);
    ch.begin = buf.data() + s;
    ch.end = buf.data() + e;
    ch.lines = count_lines(ch.begin, ch.end);
    std::int64_t first = 0;
    if (c > 0) {
      // Chunk c - 1 was taken before this one, so its worker is counting it now.
      for (;;) {
        first = next_first[c - 1].load();
        if (first >= 0) break;
        if (first == kAbandoned) {
          publish(c, kAbandoned);
          return false;
        }
        next_first[c - 1].wait(-1);
      }
    }
    ch.first = first;
    publish(c, first + ch.lines);
    parse_chunk(ch, g, npts);
    // Where reading by record takes over, as a file offset.
    if (ch.irregular != nullptr) file_at[c] += ch.irregular - ch.begin;
    ch.begin = ch.end = nullptr;  // the copy is gone with the next chunk
    return true;
  }

  int fd;
  std::int64_t begin, end;
  std::size_t bytes;
  DimGrid& g;
  std::int64_t npts;
  std::vector<Chunk> chunks;
  std::vector<std::int64_t> file_at;  // file offset of each chunk's copied lines
  // next_first[c]: the first record number of chunk c + 1, once chunk c knows it (-1 before).
  std::vector<std::atomic<std::int64_t>> next_first;
  std::atomic<bool> cut{false};
};

ReadOutcome read_records(int fd, std::int64_t begin, std::int64_t end, DimGrid& g, int threads) {
  threads = flcommon::resolve_threads(std::max(threads, 0));
  const std::int64_t npts = static_cast<std::int64_t>(g.npoints());
  const std::size_t bytes = static_cast<std::size_t>(std::max<std::int64_t>(0, end - begin));

  // Chunks of about 1 MB of the file, parsed in order (OrderedChunks).
  OrderedChunks oc(fd, begin, end,
                   std::max<std::size_t>(1, std::max<std::size_t>(bytes / (1 << 20) + 1, 4 * static_cast<std::size_t>(threads))),
                   g);
  const std::size_t nchunks = oc.chunks.size();
  std::vector<Chunk>& chunks = oc.chunks;
  std::vector<std::int64_t>& file_at = oc.file_at;
  std::atomic<bool>& cut = oc.cut;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  auto worker = [&](int) {
    std::string buf;
    // Cancellation is polled before a chunk is taken: every chunk taken gets its count (or is
    // abandoned), so the chunks after it never wait in vain.
    while (!stop.load() && !flcommon::cancel_requested()) {
      const std::size_t c = next.fetch_add(1);
      if (c >= nchunks) return;
      bool taken = false;
      try {
        taken = oc.take(c, buf);
      } catch (...) {
        if (oc.next_first[c].load() == -1) oc.publish(c, OrderedChunks::kAbandoned);
        throw;
      }
      if (!taken) return;
    }
  };
  flcommon::run_workers(threads, worker, [&] { stop.store(true); });
  flcommon::throw_if_cancelled();

  // The points any chunk may have written: its whole records and a record it stopped inside.
  std::int64_t stored = 0;
  for (const Chunk& c : chunks)
    if (c.first < npts) stored = std::max(stored, std::min(npts, c.first + c.regular + (c.irregular ? 1 : 0)));

  ReadOutcome out;
  if (cut.load()) {
    // The file became shorter while it was read: read it again, record by record, as it now is.
    clear_points(g, 0, static_cast<std::size_t>(stored));
    flcommon::FileSource all(fd, begin, end);
    flcommon::ListReader rd(all);
    read_sequential(rd, g, 0, out);
    return out;
  }

  std::uint32_t nvt = 0;
  std::int64_t done = 0;
  std::int64_t resume = end;  // the file ended on a record boundary
  for (std::size_t c = 0; c < nchunks; ++c) {
    done += chunks[c].regular;
    nvt += static_cast<std::uint32_t>(chunks[c].nvt);
    if (chunks[c].irregular != nullptr) {
      resume = file_at[c];
      break;
    }
    if (done >= npts) break;
  }
  out.ntot = static_cast<std::int32_t>(done);
  out.nvt = static_cast<std::int32_t>(nvt);
  if (done >= npts) {
    out.planes_started = g.nx;
    return out;
  }
  // Chunks after the hand-over point may have stored records that a sequential read never reaches.
  clear_points(g, static_cast<std::size_t>(done), static_cast<std::size_t>(stored));
  flcommon::FileSource rest(fd, resume, end);
  flcommon::ListReader rd(rest);
  read_sequential(rd, g, static_cast<std::int32_t>(done), out);
  return out;
}

}  // namespace grid3d
