// The one writer of whole files: targets, temporary names, failures.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/atomic_file.hpp"
#include "support/grid_fixture.hpp"

namespace fs = std::filesystem;
using flcommon::AtomicFile;
using flcommon::FileWriteError;

namespace {

// Tests AtomicFile, which writes to a temporary file in the target's folder and replaces the
// target only on commit. The tests cover four groups. The first is replacement and a kept mode.
// The second is writing through links. The third is refusal of non-regular, empty or
// NUL-containing paths. The fourth is very long names, concurrent writers and the file size limit.
// write_whole is the write-then-commit path most of them use. names_in lists a folder sorted, so
// leftover temporaries show up in one comparison.
void write_whole(const std::string& path, const std::string& text) {
  AtomicFile f(path);
  f.write(text.data(), text.size());
  f.commit();
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(AtomicFile, ReplacesWholeKeepsModeAndLeavesNoTemporary) {
  const fs::path dir = fltest::temp_dir("atomic");
  const std::string path = (dir / "out.dat").string();
  fltest::write_file(path, "old");
  ::chmod(path.c_str(), 0640);
  {
    AtomicFile f(path);
    EXPECT_EQ(fs::path(f.temp_path()).parent_path(), dir);
    f.write("new", 3);
    EXPECT_EQ(fltest::read_file(path), "old");  // the target stays as it was until the commit
    f.commit();
  }
  EXPECT_EQ(fltest::read_file(path), "new");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  {
    // The object is destroyed without a commit, so its temporary file must go.
    AtomicFile f(path);  // not committed: removed, the target untouched
    f.write("lost", 4);
  }
  EXPECT_EQ(fltest::read_file(path), "new");
  // Only the target is left, so neither writer left a temporary behind.
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"out.dat"});
}

TEST(AtomicFile, WritesThroughASymbolicLinkToItsTarget) {
  const fs::path dir = fltest::temp_dir("atomic_link");
  fs::create_directory(dir / "real");
  fltest::write_file(dir / "real" / "data.dat", "old");
  // The relative link is resolved against the link's own folder, not the working directory.
  fs::create_symlink("real/data.dat", dir / "link.dat");  // relative to the link's folder
  fs::create_symlink(dir / "link.dat", dir / "link2.dat");  // a chain
  write_whole((dir / "link2.dat").string(), "new");
  // Both links remain links; only the real file at the end of the chain is replaced.
  EXPECT_TRUE(fs::is_symlink(dir / "link.dat"));
  EXPECT_TRUE(fs::is_symlink(dir / "link2.dat"));
  EXPECT_EQ(fltest::read_file(dir / "real" / "data.dat"), "new");
  // A dangling link: the file it names is created.
  fs::create_symlink("real/fresh.dat", dir / "dangling.dat");
  write_whole((dir / "dangling.dat").string(), "fresh");
  EXPECT_EQ(fltest::read_file(dir / "real" / "fresh.dat"), "fresh");
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.dat"));
}

TEST(AtomicFile, RefusesWhatIsNotARegularFile) {
  const fs::path dir = fltest::temp_dir("atomic_kind");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // A link to a FIFO is refused with the FIFO's reason. The check below shows the link itself was
  // not replaced.
  fs::create_symlink(dir / "fifo", dir / "to_fifo");
  struct Case {
    std::string path, reason;
  } cases[] = {
      {(dir / "folder").string(), "Is a directory"},
      {(dir / "fifo").string(), "it is a FIFO, not a regular file"},
      {(dir / "to_fifo").string(), "it is a FIFO, not a regular file"},
      {"/dev/null", "it is a character device, not a regular file"},
      {(dir / "missing" / "x.dat").string(), "No such file or directory"},
  };
  for (const Case& c : cases) {
    try {
      AtomicFile f(c.path);
      ADD_FAILURE() << c.path << " accepted";
    } catch (const FileWriteError& e) {
      EXPECT_EQ(std::string(e.what()), "cannot create \"" + c.path + "\": " + c.reason) << c.path;
      EXPECT_EQ(e.reason(), c.reason);
    }
  }
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "to_fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // No refused case created a file or left a temporary.
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"fifo", "folder", "to_fifo"}));
}

TEST(AtomicFile, RefusesPathsWithANulAndEmptyPaths) {
  // The explicit length keeps the embedded NUL, giving a string of 8 characters.
  const std::string with_nul("out\0.dat", 8);
  EXPECT_THROW(AtomicFile{with_nul}, std::invalid_argument);
  EXPECT_THROW(AtomicFile{std::string()}, std::invalid_argument);
  EXPECT_THROW(flcommon::check_path(with_nul, "grid file"), std::invalid_argument);
}

TEST(AtomicFile, LongestNamesAndManyWritersOfOnePath) {
  const fs::path dir = fltest::temp_dir("atomic_names");
  // A name of 255 characters, the most a file system takes: its temporary name stays legal.
  const std::string longest = (dir / std::string(255, 'n')).string();
  write_whole(longest, "long");
  EXPECT_EQ(fltest::read_file(longest), "long");
  // Threads writing one path never share a temporary file: the result is one writer's whole text.
  const std::string path = (dir / "shared.dat").string();
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> pool;
    for (int t = 0; t < 4; ++t)
      pool.emplace_back([&, t] { write_whole(path, std::string(100000, static_cast<char>('a' + t))); });
    for (auto& th : pool) th.join();
    const std::string got = fltest::read_file(path);
    ASSERT_EQ(got.size(), 100000u);
    // If every character matches the first, the file holds one writer's whole text with no
    // interleaving.
    EXPECT_EQ(got.find_first_not_of(got[0]), std::string::npos) << "round " << round;
  }
  // Only the long-named file and shared.dat remain, so no temporaries were left.
  EXPECT_EQ(names_in(dir).size(), 2u);
}

TEST(AtomicFile, AFailedWriteNamesTheTargetWithTheReasonAndKeepsTheOldFile) {
  const fs::path dir = fltest::temp_dir("atomic_fail");
  const std::string path = (dir / "out.dat").string();
  fltest::write_file(path, "old");
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = old;
  // A 1000-byte file size limit makes the 5000-byte write fail.
  small.rlim_cur = 1000;
  // SIGXFSZ is ignored so the oversize write fails with an error instead of ending the process.
  auto prev = std::signal(SIGXFSZ, SIG_IGN);
  ::setrlimit(RLIMIT_FSIZE, &small);
  std::string what;
  try {
    write_whole(path, std::string(5000, 'x'));
  } catch (const FileWriteError& e) {
    what = e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, prev);
  EXPECT_EQ(what, "cannot write \"" + path + "\": File too large");
  // The failed write left the old contents and no temporary file.
  EXPECT_EQ(fltest::read_file(path), "old");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"out.dat"});
}
