#include "common/output_file.hpp"

#include "common/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace flcommon {

namespace {

// What the signal handler needs, formatted before it can run.
char g_tmp[4096];
volatile sig_atomic_t g_armed = 0;
std::FILE* g_file = nullptr;
AtomicFile* g_af = nullptr;  // the file being written (created, named and renamed by the one writer)
bool g_hooks = false;

int g_fd = -1;
int g_write_errno = 0;  // the reason of the first write that failed
off_t g_written = 0;    // bytes written so far
off_t g_flushed = 0;    // bytes whose writing to the disk has been started

// Start writing each 8 MB of the file to the disk as soon as it is written, without waiting:
// the fsync at the commit then has only the last part to wait for, instead of the whole file
// after the computing is done.
void start_writeback() {
#if defined(__linux__)
  constexpr off_t kStep = off_t{8} << 20;
  if (g_written - g_flushed < kStep) return;
  ::sync_file_range(g_fd, g_flushed, g_written - g_flushed, SYNC_FILE_RANGE_WRITE);
  g_flushed = g_written;
#endif
}

// The stream writes through this, so that the reason of a failed write is kept (a stream only
// remembers that one failed).
ssize_t write_all(void*, const char* buf, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::write(g_fd, buf + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (g_write_errno == 0) g_write_errno = r < 0 ? errno : EIO;
      return done > 0 ? static_cast<ssize_t>(done) : -1;
    }
    done += static_cast<std::size_t>(r);
  }
  g_written += static_cast<off_t>(n);
  start_writeback();
  return static_cast<ssize_t>(n);
}

// The descriptor belongs to the AtomicFile, which closes it.
int close_fd(void*) {
  g_fd = -1;
  return 0;
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};

// Async-signal-safe: remove the temporary file, then end as the signal's default action does.
extern "C" void remove_and_reraise(int sig) {
  if (g_armed) ::unlink(g_tmp);
  g_armed = 0;
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

extern "C" void remove_at_exit() {
  if (g_armed) ::unlink(g_tmp);
  g_armed = 0;
}

void install_hooks() {
  if (g_hooks) return;
  g_hooks = true;
  std::atexit(remove_at_exit);
  struct sigaction sa {};
  sa.sa_handler = remove_and_reraise;
  sigemptyset(&sa.sa_mask);
  for (int s : kSignals) sigaddset(&sa.sa_mask, s);
  for (int s : kSignals) {
    struct sigaction old {};
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;  // keep ignoring
    ::sigaction(s, &sa, nullptr);
  }
}

}  // namespace

std::FILE* output_begin(const std::string& path, std::string& why) {
  output_abandon();
  install_hooks();
  // Block the handled signals while the temporary file is made and armed, so that no signal finds
  // a file it does not know of.
  sigset_t block, old;
  sigemptyset(&block);
  for (int s : kSignals) sigaddset(&block, s);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  try {
    g_af = new AtomicFile(path);
    const std::string& tmp = g_af->temp_path();
    if (tmp.size() < sizeof g_tmp) {
      std::memcpy(g_tmp, tmp.c_str(), tmp.size() + 1);
      g_armed = 1;
    }
  } catch (const FileWriteError& e) {
    why = e.reason();
  } catch (const std::exception& e) {
    why = e.what();
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (g_af == nullptr) return nullptr;
  if (!g_armed) {
    why = std::strerror(ENAMETOOLONG);
    output_abandon();
    return nullptr;
  }
  g_fd = g_af->fd();
  g_write_errno = 0;
  g_written = g_flushed = 0;
  cookie_io_functions_t io{};
  io.write = write_all;
  io.close = close_fd;
  g_file = ::fopencookie(nullptr, "w", io);
  if (g_file == nullptr) {
    why = std::strerror(errno);
    output_abandon();
    return nullptr;
  }
  return g_file;
}

bool output_commit(std::string& why) {
  if (g_file == nullptr || g_af == nullptr) {
    why = "no output file is open";
    return false;
  }
  const bool flushed = std::fflush(g_file) == 0 && std::ferror(g_file) == 0;
  std::fclose(g_file);
  g_file = nullptr;
  if (!flushed) {
    why = g_write_errno != 0 ? std::strerror(g_write_errno) : "a write failed";
    output_abandon();
    return false;
  }
  try {
    g_af->commit();
  } catch (const FileWriteError& e) {
    why = e.reason();
    output_abandon();
    return false;
  }
  g_armed = 0;
  delete g_af;
  g_af = nullptr;
  return true;
}

void output_abandon() {
  if (g_file != nullptr) {
    std::fclose(g_file);
    g_file = nullptr;
  }
  if (g_af != nullptr) {
    g_af->abandon();
    delete g_af;
    g_af = nullptr;
  }
  g_armed = 0;
}

}  // namespace flcommon
