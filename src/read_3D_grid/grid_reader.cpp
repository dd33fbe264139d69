// The grid file reader: header, point records, progress lines and summary.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "common/channels.hpp"
#include "common/format.hpp"
#include "common/list_read.hpp"
#include "common/stop.hpp"
#include "common/text.hpp"
#include "grid_internal.hpp"
#include "grid_parse.hpp"
#include "read_3D_grid/dim_grid.hpp"
#include "read_3D_grid/grid.hpp"

namespace grid3d {

namespace {

int g_read_threads = 0;

// The file's bytes, mapped read-only for the duration of the read.
class MappedFile {
 public:
  // populate: read every page in at once (for a reader that then touches them all, page by page).
  MappedFile(const std::string& path, bool populate) {
    fd_ = ::open(path.c_str(), O_RDONLY);
    if (fd_ < 0) return;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ > 0) {
      void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | (populate ? MAP_POPULATE : 0), fd_, 0);
      if (p == MAP_FAILED) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
      ::madvise(p, size_, MADV_SEQUENTIAL);
      data_ = static_cast<const char*>(p);
    }
  }
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
    if (fd_ >= 0) ::close(fd_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const char* data() const { return data_ != nullptr ? data_ : ""; }
  std::size_t size() const { return size_; }

 private:
  int fd_ = -1;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

std::string dashes(int n) { return std::string(static_cast<std::size_t>(n), '-'); }

std::string fixed_progress(std::string_view label, long long value, int width, std::string_view tail) {
  std::string s(label);
  flcommon::append_i(s, value, width);
  s.append(tail);
  return s;
}

}  // namespace

void set_read_threads(int threads) { g_read_threads = threads; }

void read_grid_file(const std::string& path, int threads, ReadReport& rep, DimGrid& g) {
  rep = ReadReport{};
  auto line = [&rep](std::string s) { rep.lines.push_back(std::move(s)); };
  try {
    g.x1 = g.y1 = g.z1 = -20.0f;
    g.x2 = g.y2 = g.z2 = 20.0f;
    line(flcommon::free_line(dashes(32)));
    line(flcommon::free_line("reading ", path));

    // The parallel reader copies the records' bytes chunk by chunk (pread) and touches the mapping
    // only where it hands over to the record-by-record reader: touching every page of a mapping
    // costs far more than copying the file.
    const bool parallel = threads >= 0;
    MappedFile file(path, !parallel);
    if (!file.ok())
      throw GridError(GridError::Kind::open, "read_3d_grid: cannot open grid file \"" + path + "\" for reading");

    flcommon::MemorySource src(file.data(), file.size());
    flcommon::ListReader rd(src);
    std::int32_t hdr[4] = {0, 0, 0, 0};
    for (int n = 0; n < 4; ++n) {
      flcommon::ReadStatus s = rd.read_int(hdr[n]);
      if (s == flcommon::ReadStatus::end)
        throw GridError(GridError::Kind::header,
                        "read_3d_grid: grid file \"" + path + "\" ends before its header nx ny nz nbvec");
      if (s == flcommon::ReadStatus::bad)
        throw GridError(GridError::Kind::header, "read_3d_grid: the header nx ny nz nbvec of grid file \"" + path +
                                                     "\" cannot be read as four integers");
    }
    rd.finish();
    const std::int32_t nx = hdr[0], ny = hdr[1], nz = hdr[2], nbvec = hdr[3];
    rep.nx = nx;
    rep.ny = ny;
    rep.nz = nz;
    rep.nbvec = nbvec;
    const char* axis[3] = {"nx", "ny", "nz"};
    for (int n = 0; n < 3; ++n) {
      if (hdr[n] < 1)
        throw GridError(GridError::Kind::header, "read_3d_grid: grid file \"" + path + "\": " + axis[n] + " = " +
                                                     std::to_string(hdr[n]) + " is below 1");
    }
    const long long ntot_all = static_cast<long long>(nx) * ny * nz;
    if (ntot_all > 2147483647LL)
      throw GridError(GridError::Kind::header, "read_3d_grid: grid file \"" + path + "\": point count nx*ny*nz = " +
                                                   std::to_string(ntot_all) + " exceeds 2147483647");
    const std::int32_t npts = static_cast<std::int32_t>(ntot_all);
    rep.npoints = npts;
    line(flcommon::free_line("nx,ny,nz,nbvec=", nx, ny, nz, nbvec, " ie ntot=", npts));
    if (nbvec != 4 && nbvec != 7) throw GridError(GridError::Kind::nbvec, "nbvec only 4 or 7");

    g.nx = nx;
    g.ny = ny;
    g.nz = nz;
    g.nbvec = nbvec;
    g.dx = (g.x2 - g.x1) / static_cast<float>(nx);
    g.dy = (g.y2 - g.y1) / static_cast<float>(ny);
    g.dz = (g.z2 - g.z1) / static_cast<float>(nz);

    const std::size_t np = static_cast<std::size_t>(npts);
    g.nval = grid_alloc<std::int32_t>(np);
    g.vxyzm = grid_alloc<float>(4 * np);
    g.grid_v0 = grid_alloc<float>(np);
    if (nbvec == 7) {
      g.gri_div = grid_alloc<float>(np);
      g.gri_dsc = grid_alloc<float>(np);
      g.gri_abj = grid_alloc<float>(np);
    }

    line("");
    line(fixed_progress("reading...  ", npts, 9, " points"));

    // Records: regular lines (one record per line) in parallel, the rest record by record.
    ReadOutcome out = parallel ? read_records(src, g, threads, FileBytes{file.fd(), file.data()})
                               : read_records_plain(src, g);

    // Rows of points that all have data: the lookup leaves out their data flags.
    build_row_flags(g, threads < 0 ? 1 : threads);

    // Progress lines of the X planes that were started, in order.
    std::int32_t ipcp = 0;
    for (std::int32_t i = 1; i <= out.planes_started; ++i) {
      std::int32_t ipc = static_cast<std::int32_t>((static_cast<float>(i) * 25.0f) / static_cast<float>(nx));
      if (ipc != ipcp) line(fixed_progress("reading...  ", 4LL * ipc, 3, " %"));
      ipcp = ipc;
    }
    if (out.bad) {
      line(flcommon::free_line("iosta2=", out.iostat));
      line(flcommon::free_line("record #", out.ntot, " cannot be read"));
    }
    rep.ntot = out.ntot;
    rep.nvt = out.nvt;
    rep.bad_record = out.bad;
    rep.bad_record_number = out.bad ? out.ntot : -1;
    rep.iostat = out.bad ? out.iostat : 0;
    rep.early_end = !out.bad && out.ntot < npts;

    line(fixed_progress("read !!!     ", 100, 3, " %"));
    line("");
    line(flcommon::free_line(path, " read, nvt,ntot=", out.nvt, out.ntot));
    line(flcommon::free_line(dashes(53)));
  } catch (...) {
    free_store(g);
    throw;
  }
}

Grid Grid::read(const std::string& path, int threads, ReadReport& report, float rint) {
  Grid out;
  out.set_rint(rint);
  read_grid_file(path, threads, report, out.g_);
  build_axes(out.g_);
  return out;
}

void read_3d_grid(std::int32_t ifc, std::string_view grid_name) {
  (void)ifc;  // the file is read through its own mapping; the channel number only names it
  if (dim_grid.nval != nullptr)
    flcommon::fail("read_3d_grid: the grid store is already filled; a grid is read once per run");
  const std::string path(flcommon::text_trim(grid_name));
  ReadReport rep;
  try {
    read_grid_file(path, g_read_threads, rep, dim_grid);
  } catch (const GridError& e) {
    for (const std::string& l : rep.lines) flcommon::print_line(l);
    if (e.kind() == GridError::Kind::nbvec) flcommon::stop(e.what());
    flcommon::fail(e.what());
  }
  for (const std::string& l : rep.lines) flcommon::print_line(l);
}

}  // namespace grid3d
