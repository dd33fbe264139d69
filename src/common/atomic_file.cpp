#include "common/atomic_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace flcommon {

namespace {

// Characters of the target's name kept in the temporary name: "." + 200 + "." + 12 + ".tmp" is
// 218 characters, within every file system's name limit (255).
constexpr std::size_t kNameKept = 200;
constexpr int kRandomChars = 12;
constexpr int kMaxLinks = 40;  // as the system's own limit on links followed in one path

std::string dir_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* kind_of(mode_t m) {
  return S_ISDIR(m)    ? "a directory"
         : S_ISFIFO(m) ? "a FIFO"
         : S_ISCHR(m)  ? "a character device"
         : S_ISBLK(m)  ? "a block device"
         : S_ISSOCK(m) ? "a socket"
                       : "not a regular file";
}

std::string random_chars() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[kRandomChars];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t r = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<std::size_t>(r);
  }
  if (got < sizeof bytes) {  // no random source: the O_EXCL creation below still keeps names apart
    static thread_local unsigned long long x = 0x9e3779b97f4a7c15ull ^ static_cast<unsigned long long>(::getpid());
    for (std::size_t i = got; i < sizeof bytes; ++i) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      bytes[i] = static_cast<unsigned char>(x >> 56);
    }
  }
  std::string s(kRandomChars, ' ');
  for (int i = 0; i < kRandomChars; ++i) s[static_cast<std::size_t>(i)] = kAlphabet[bytes[i] % 62];
  return s;
}

}  // namespace

FileWriteError::FileWriteError(const std::string& what, const std::string& target, const std::string& reason,
                               int err)
    : std::runtime_error(what + " \"" + target + "\": " + reason), reason_(reason), err_(err) {}

void check_path(std::string_view path, const char* what) {
  if (path.empty()) throw std::invalid_argument(std::string(what) + ": the path is empty");
  if (path.find('\0') != std::string_view::npos)
    throw std::invalid_argument(std::string(what) + ": the path holds a NUL character");
}

AtomicFile::AtomicFile(const std::string& path) : path_(path) {
  check_path(path, "file to write");
  // Follow symbolic links to the file that is to be replaced.
  target_ = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(target_.c_str(), &st) != 0) {
      if (errno == ENOENT) break;  // created below (its folder may be missing: that fails there)
      fail("cannot create", errno);
    }
    if (!S_ISLNK(st.st_mode)) break;
    if (hops == kMaxLinks) fail("cannot create", ELOOP);
    std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n = ::readlink(target_.c_str(), buf.data(), buf.size());
    if (n < 0) fail("cannot create", errno);
    if (static_cast<std::size_t>(n) >= buf.size()) fail("cannot create", ENAMETOOLONG);
    const std::string link(buf.data(), static_cast<std::size_t>(n));
    target_ = link[0] == '/' ? link : dir_of(target_) + "/" + link;
  }
  // The file it replaces: a regular file the caller may write, whose permissions it keeps.
  bool exists = false;
  mode_t mode = 0;
  struct stat st {};
  if (::stat(target_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) fail("cannot create", EISDIR);
    if (!S_ISREG(st.st_mode))
      throw FileWriteError("cannot create", path_, std::string("it is ") + kind_of(st.st_mode) + ", not a regular file",
                           0);
    if (::access(target_.c_str(), W_OK) != 0) fail("cannot create", errno);
    exists = true;
    mode = st.st_mode & 07777;
  }
  const std::string base = base_of(target_);
  if (base.empty() || base == "." || base == "..") fail("cannot create", EISDIR);
  const std::string dir = target_.find('/') == std::string::npos ? std::string() : dir_of(target_) + "/";
  const std::string head = dir + "." + base.substr(0, kNameKept) + ".";
  // A new file gets 0666 less the umask from the system itself (the umask is never changed here,
  // so writers on other threads are not disturbed).
  for (int attempt = 0;; ++attempt) {
    tmp_ = head + random_chars() + ".tmp";
    fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
    if (fd_ >= 0) break;
    if (errno != EEXIST || attempt == 100) {
      const int err = errno;
      tmp_.clear();
      fail("cannot create", err);
    }
  }
  if (exists && ::fchmod(fd_, mode) != 0) {
    const int err = errno;
    abandon();
    fail("cannot create", err);
  }
}

AtomicFile::~AtomicFile() { abandon(); }

void AtomicFile::fail(const char* what, int err) { throw FileWriteError(what, path_, std::strerror(err), err); }

void AtomicFile::write(const void* data, std::size_t n) {
  if (fd_ < 0) fail("cannot write", EBADF);
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t r = ::write(fd_, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      const int err = r < 0 ? errno : EIO;
      abandon();
      fail("cannot write", err);
    }
    p += r;
    n -= static_cast<std::size_t>(r);
  }
}

void AtomicFile::commit() {
  if (fd_ < 0) fail("cannot write", EBADF);
  int err = 0;
  if (::fsync(fd_) != 0) err = errno;
  if (::close(fd_) != 0 && err == 0) err = errno;
  fd_ = -1;
  if (err == 0 && ::rename(tmp_.c_str(), target_.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp_.c_str());
    tmp_.clear();
    fail("cannot write", err);
  }
  tmp_.clear();
  // The new name is kept across a crash of the machine too.
  const int dfd = ::open(dir_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

void AtomicFile::abandon() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
  tmp_.clear();
}

}  // namespace flcommon
