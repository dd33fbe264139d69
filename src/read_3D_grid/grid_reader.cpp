// The grid file reader: header, point records, progress lines and summary.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/atomic_file.hpp"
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

// Open the grid file for reading.  The open does not wait (O_NONBLOCK), so a FIFO or a device
// named as the grid cannot hang the run; anything but a regular file is refused, and every refusal
// gives the system's reason.  Returns the descriptor and the file's size.
int open_grid_file(const std::string& path, std::int64_t& size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    throw GridError(GridError::Kind::open,
                    "read_3d_grid: cannot open grid file \"" + path + "\" for reading: " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    throw GridError(GridError::Kind::open,
                    "read_3d_grid: cannot open grid file \"" + path + "\" for reading: " + std::strerror(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    const char* kind = S_ISDIR(st.st_mode)    ? "a directory"
                       : S_ISFIFO(st.st_mode) ? "a FIFO"
                       : S_ISCHR(st.st_mode)  ? "a character device"
                       : S_ISBLK(st.st_mode)  ? "a block device"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "not a regular file";
    throw GridError(GridError::Kind::open, "read_3d_grid: cannot open grid file \"" + path +
                                               "\" for reading: it is " + kind + ", not a regular file");
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  size = static_cast<std::int64_t>(st.st_size);
  return fd;
}

// Closes the grid file when the reader leaves.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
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

    // The file is read with pread, never mapped: a file cut while it is read ends there.
    std::int64_t file_size = 0;
    const FdCloser file{open_grid_file(path, file_size)};

    flcommon::FileSource src(file.fd, 0, file_size);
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
    // A grid whose arrays cannot be held is refused before anything is allocated.
    refuse_grid_beyond_memory(grid_bytes(nx, ny, nz, nbvec));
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
    const bool parallel = threads >= 0;
    ReadOutcome out = parallel ? read_records(file.fd, src.position(), file_size, g, threads)
                               : read_records_plain(src, g);

    // Rows of points that all have data: the lookup leaves out their data flags.  Only the points
    // read can have data; the rest of the arrays is left untouched.
    build_row_gaps(g, threads < 0 ? 1 : threads, static_cast<std::size_t>(out.ntot));
    // Beyond the records read (and a record cut short) the arrays stay zero: lookups there must
    // not make memory of them.
    const std::size_t filled = std::min(np, static_cast<std::size_t>(out.ntot) + 1);
    grid_leave_unfilled(g.vxyzm, 4 * filled * sizeof(float));
    for (void* a : {static_cast<void*>(g.grid_v0), static_cast<void*>(g.nval), static_cast<void*>(g.gri_div),
                    static_cast<void*>(g.gri_dsc), static_cast<void*>(g.gri_abj)})
      if (a != nullptr) grid_leave_unfilled(a, filled * 4);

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
  flcommon::check_path(path, "grid file");
  Grid out;
  out.set_rint(rint);
  read_grid_file(path, threads, report, out.g_);
  build_axes(out.g_);
  out.build_accurate_axes();
  return out;
}

void read_3d_grid(std::int32_t ifc, std::string_view grid_name) {
  (void)ifc;  // the file is read through its own descriptor; the channel number only names it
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
