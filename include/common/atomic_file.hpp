// The one writer of whole files: a file appears under its name only when it is complete.
//
// AtomicFile(path) creates a temporary file in the target's folder under a name of its own
// (".<up to 200 characters of the name>.<12 random characters>.tmp", so any legal file name gives
// a legal temporary name and two writers of one path, in threads or processes, never share one),
// with the permissions that creating the target would give (those of the file it replaces, or
// 0666 less the umask).  The caller writes the temporary file (through fd(), write(), or by its
// name, temp_path(), for writers that open files themselves); commit() flushes it to the disk and
// renames it over the target; a file not committed is removed when the AtomicFile goes.
//
// The target: a symbolic link is followed to the file it names (the link stays and its target is
// replaced); a target that exists must be a regular file the caller may write (a directory,
// FIFO, device or socket is refused, never replaced).  A path with a NUL character is refused.
//
// Every failure throws FileWriteError, whose message names the target (never the temporary name)
// and gives the system's reason.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace flcommon {

class FileWriteError : public std::runtime_error {
 public:
  // "<what> \"<target>\": <reason>"; err is the errno value (0 when the reason is not the system's).
  FileWriteError(const std::string& what, const std::string& target, const std::string& reason, int err);
  const std::string& reason() const noexcept { return reason_; }
  int error_code() const noexcept { return err_; }

 private:
  std::string reason_;
  int err_;
};

// Refuses (std::invalid_argument naming `what`) a path that is empty or holds a NUL character.
void check_path(std::string_view path, const char* what);

class AtomicFile {
 public:
  explicit AtomicFile(const std::string& path);
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // The path as given, the file that will be replaced (symbolic links followed), the temporary file.
  const std::string& path() const noexcept { return path_; }
  const std::string& target() const noexcept { return target_; }
  const std::string& temp_path() const noexcept { return tmp_; }

  // The temporary file's descriptor (-1 once committed or abandoned).
  int fd() const noexcept { return fd_; }

  // Writes n bytes at the end of what was written; throws FileWriteError on failure.
  void write(const void* data, std::size_t n);

  // Syncs the temporary file, closes it and renames it over the target (then syncs the folder).
  // On failure the temporary file is removed and FileWriteError thrown.
  void commit();

  // Closes and removes the temporary file; the target stays as it was.
  void abandon() noexcept;

  bool open() const noexcept { return fd_ >= 0; }

 private:
  [[noreturn]] void fail(const char* what, int err);
  std::string path_, target_, tmp_;
  int fd_ = -1;
};

}  // namespace flcommon
