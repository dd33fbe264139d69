// The field-line program end to end: naming, console text, output file, failures, and identical
// output for every thread count.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include "driver.hpp"
#include "trace_KV/line_format.hpp"
#include "read_3D_grid/dim_grid.hpp"
#include "sweep_parallel.hpp"
#include "trace_KV/epoch.hpp"
#include "support/grid_fixture.hpp"

namespace {

// Each test runs the built binary at this compile-time path, not code linked into the test.
const std::string kProgram = FL_BINARY_DIR "/comp_field_lines_XZ";
const std::string kMakeGrid = FL_BINARY_DIR "/make_grid";

// The status stays -1 when the child did not exit normally, for example when a signal ended it.
struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// Writes the answer to answer.txt in dir and runs the program from dir, so its relative paths such
// as Field_Lines/ resolve there. Standard input is the answer file, or /dev/null when with_answer
// is false. The shell prefix runs in the same shell first, so limits such as ulimit apply to the
// program. The directory is wrapped in single quotes, so it must not itself contain one.
ProgramRun run_in(const std::filesystem::path& dir, const std::string& answer, const std::string& args = "",
           bool with_answer = true, const std::string& shell = "") {
  fltest::write_file(dir / "answer.txt", answer);
  const std::string cmd = "cd '" + dir.string() + "' && " + shell + kProgram + " " + args +
                          (with_answer ? " < answer.txt" : " < /dev/null") + " > stdout.txt 2> stderr.txt";
  // std::system returns a wait status, and only a normal exit yields a code. A signal gives -1.
  const int rc = std::system(cmd.c_str());
  ProgramRun r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  // Both streams are read only after the child has finished, so they hold its complete output.
  r.out = fltest::read_file(dir / "stdout.txt");
  r.err = fltest::read_file(dir / "stderr.txt");
  return r;
}

// Check the block structure of a field-line file; returns the number of blocks.
int count_blocks(const std::string& text) {
  // A block is a 6-character count record followed by that many 60-character point records. That
  // is six fields of 10 characters, with the newline removed by getline. A file that ends inside a
  // block fails the getline expectation.
  std::istringstream in(text);
  std::string line;
  int blocks = 0;
  while (std::getline(in, line)) {
    EXPECT_EQ(line.size(), 6u) << "count record";
    const int lt = std::stoi(line);
    EXPECT_GE(lt, 1);
    // 1998 is the largest count these checks allow in one block.
    EXPECT_LE(lt, 1998);
    for (int n = 0; n < lt; ++n) {
      EXPECT_TRUE(static_cast<bool>(std::getline(in, line)));
      EXPECT_EQ(line.size(), 60u);
    }
    ++blocks;
  }
  return blocks;
}

// Each test gets its own temporary directory with an empty Field_Lines/, where the program writes
// its output. The whole tree is removed afterwards.
struct ProgramTest : testing::Test {
  std::filesystem::path dir = fltest::temp_dir("prog");
  void SetUp() override { std::filesystem::create_directory(dir / "Field_Lines"); }
  void TearDown() override { std::filesystem::remove_all(dir); }
};

}  // namespace

// derive_names splits the answer into a 255-character padded path, the bare file name, the output
// name under Field_Lines/, dta from the three characters after the sign letter, and ckp. Per these
// cases, 'm' gives -5 and 'M' gives +5. Names too short for the pattern still give a truncated
// output name.
TEST(GridNames, FromTheAnswer) {
  struct Case {
    const char* answer;
    const char* name;
    const char* flfile;
    float dta;
    char ckp;
  } cases[] = {
      {"grid_B/grid_Bxyz_160160160_p00_AKp.dat", "grid_Bxyz_160160160_p00_AKp.dat",
       "Field_Lines/FL_BXZ_160160160_p00_AKp.dat", 0.0f, 'p'},
      {"a/b//grid_Bxyz_160160160_m05_Kp3.dat", "grid_Bxyz_160160160_m05_Kp3.dat",
       "Field_Lines/FL_BXZ_160160160_m05_Kp3.dat", -5.0f, '3'},
      {"grid_Bxyz_160160160_M05_Kp3.dat", "grid_Bxyz_160160160_M05_Kp3.dat",
       "Field_Lines/FL_BXZ_160160160_M05_Kp3.dat", 5.0f, '3'},
      {"dir/short.dat", "short.dat", "Field_Lines/FL_.XZ", 0.0f, ' '},
      {"x/abc", "abc", "Field_Lines/FL_ XZ", 0.0f, ' '},
      {"../../up/grid_Bxyz_160160160_p00_AKp.dat", "grid_Bxyz_160160160_p00_AKp.dat",
       "Field_Lines/FL_BXZ_160160160_p00_AKp.dat", 0.0f, 'p'},  // the output stays under Field_Lines
  };
  for (const Case& c : cases) {
    flxz::GridNames n;
    ASSERT_TRUE(flxz::derive_names(c.answer, n)) << c.answer;
    // The path is kept at a fixed width of 255, so the names are compared as prefixes or with
    // trailing blanks trimmed.
    EXPECT_EQ(n.grid_path.size(), 255u);
    EXPECT_EQ(n.grid_name.substr(0, std::strlen(c.name)), c.name);
    EXPECT_EQ(n.flfile.substr(0, n.flfile.find_last_not_of(' ') + 1), c.flfile) << c.answer;
    EXPECT_EQ(n.dta, c.dta);
    EXPECT_EQ(n.ckp, c.ckp);
  }
  flxz::GridNames n;
  // A dta field that is not digits makes derive_names refuse the answer.
  EXPECT_FALSE(flxz::derive_names("grid_Bxyz_160160160_pxx_AKp.dat", n));
}

TEST(LineRecords, PointRecordsAreTheTextOfPrintf) {
  // Values of every magnitude, ties included (multiples of 1/2^k), signed zeros, overflow to
  // asterisks: the record must be exactly what printf's %10.4f and %10.1f write.
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::uint32_t> bits;
  std::uniform_int_distribution<int> pick(0, 3);
  std::string got;
  for (int n = 0; n < 400000; ++n) {
    float v[6];
    for (float& f : v) {
      // There are four sources of values. Random bit patterns cover every magnitude. Multiples of
      // 1/64 up to ±15625 give exact ties at the fourth decimal, such as 0.03125. Steps of 1e-5 up
      // to ±1 cover small values. Multiples of 0.05 up to ±50000 cover ties for the one-decimal
      // fields.
      switch (pick(rng)) {
        case 0: {  // any finite float
          const std::uint32_t b = bits(rng);
          std::memcpy(&f, &b, sizeof f);
          // NaN and infinity are left out, and -0.0 takes their place so that signed zeros are
          // covered.
          if (!std::isfinite(f)) f = -0.0f;
          break;
        }
        case 1: f = static_cast<float>(static_cast<int>(bits(rng) % 2000001) - 1000000) / 64.0f; break;
        case 2: f = static_cast<float>(static_cast<int>(bits(rng) % 200001) - 100000) * 1.0e-5f; break;
        default: f = static_cast<float>(static_cast<int>(bits(rng) % 2000001) - 1000000) * 0.05f; break;
      }
    }
    std::string expect;
    for (int k = 0; k < 6; ++k) {
      const char* fmt = k < 3 ? "%10.4f" : "%10.1f";
      char one[512];
      // The float is passed as double, as printf's variadic arguments promote it anyway.
      const int len = std::snprintf(one, sizeof one, fmt, static_cast<double>(v[k]));
      // A value wider than its 10-character field becomes ten asterisks, so every field keeps its
      // width.
      expect += len > 10 ? std::string(10, '*') : std::string(one, static_cast<std::size_t>(len));
    }
    expect += '\n';
    got.clear();
    tracekv::append_point_record(got, v[0], v[1], v[2], v[3], v[4], v[5]);
    ASSERT_EQ(got, expect);
  }
  got.clear();
  // A count record is the count right-aligned in 6 characters.
  tracekv::append_count_record(got, 1998);
  EXPECT_EQ(got, "  1998\n");
}

TEST_F(ProgramTest, DipoleRunConsoleTextAndFile) {
  // make_grid creates the nested grid_B directory itself through -o.
  ASSERT_EQ(std::system((kMakeGrid + " dipole -n 16 -o '" + (dir / "grid_B/grid_Bxyz_016016016_m05_Kp3.dat").string() +
                         "' > /dev/null").c_str()), 0);
  const ProgramRun r = run_in(dir, "grid_B/grid_Bxyz_016016016_m05_Kp3.dat\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "STOP comp_field_lines_XZ : normal termination\n");
  // The console text begins with a blank, 74 'x' characters, a blank line and the prompt for the
  // grid name.
  const std::string head = " " + std::string(74, 'x') + "\n\n grid 3D  name? ex: grid_B/grid_Bxyz_160160160_p00_AKp.dat\n";
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  EXPECT_NE(r.out.find("\n grid_name=grid_Bxyz_016016016_m05_Kp3.dat\n"), std::string::npos);
  EXPECT_NE(r.out.find(" grid_name= grid_Bxyz_016016016_m05_Kp3.dat  dta=     -5.00000000 kp=3\n"), std::string::npos);
  EXPECT_NE(r.out.find(" compute field lines in XZ plane\n"), std::string::npos);
  EXPECT_NE(r.out.find(" fill Field_Lines/FL_BXZ_016016016_m05_Kp3.dat\n calcul avec tolerance sur Y\n\n Yi=    -0.500000000\n     ir=           2\n"),
            std::string::npos);
  const std::string file = fltest::read_file(dir / "Field_Lines/FL_BXZ_016016016_m05_Kp3.dat");
  const int blocks = count_blocks(file);
  EXPECT_GT(blocks, 1000);
  // The line count is right-aligned in 12 characters. For example, 1234 lines gives 8 spaces
  // before the digits.
  EXPECT_NE(r.out.find(" created, nb computed lines: " + std::string(12 - std::to_string(blocks).size(), ' ') +
                       std::to_string(blocks) + "\n"),
            std::string::npos);
  // Counts the progress lines: three Yi values and thirty ir lines in all are expected.
  size_t yi = 0, ir = 0;
  for (size_t p = r.out.find(" Yi="); p != std::string::npos; p = r.out.find(" Yi=", p + 1)) ++yi;
  for (size_t p = r.out.find("    ir="); p != std::string::npos; p = r.out.find("    ir=", p + 1)) ++ir;
  EXPECT_EQ(yi, 3u);
  EXPECT_EQ(ir, 30u);
}

TEST_F(ProgramTest, SameOutputForEveryThreadCountAndThePlainReference) {
  // Three grids: a dipole with a southward field and a hole; a 7-value uniform field whose first
  // probe is decided by the carried step factor (the trace ahead guesses it wrong and must trace
  // again); a dipole file with a bad record half way.
  std::filesystem::create_directories(dir / "g");
  // Dipole plus a southward bz of -10. Points beyond 9 in x or z have no data, and so do points in
  // a hole at 4 < x < 7, z > 0.
  fltest::write_file(dir / "g/grid_Bxyz_030030030_p00_AKp.dat",
                     fltest::grid_text(30, 30, 30, 4, [](float x, float y, float z, float& bx, float& by, float& bz) {
                       const int n = fltest::dipole(x, y, z, bx, by, bz);
                       bz -= 10.0f;
                       if (std::fabs(x) > 9.0f || std::fabs(z) > 9.0f) return 0;
                       return (x > 4.0f && x < 7.0f && z > 0.0f) ? 0 : n;
                     }));
  fltest::write_file(dir / "g/grid_Bxyz_020020020_p00_AKp.dat",
                     fltest::grid_text(20, 20, 20, 7, [](float x, float, float z, float& bx, float& by, float& bz) {
                       bx = -1.0f;  // x . B < 0 at the first start point (2, -0.5, 0)
                       by = 0.25f;
                       bz = 0.5f;
                       return (std::fabs(x) > 9.0f || std::fabs(z) > 9.0f) ? 0 : 1;
                     }));
  std::string bad = fltest::grid_text(24, 24, 24, 4, [](float x, float y, float z, float& bx, float& by, float& bz) {
    const int n = fltest::dipole(x, y, z, bx, by, bz);
    return (std::fabs(x) > 9.0f || std::fabs(z) > 9.0f) ? 0 : n;
  });
  // The first character of the first line after the middle of the text becomes 'x', so the reader
  // meets a bad record about half way through the file.
  bad.replace(bad.find('\n', bad.size() / 2) + 1, 1, "x");
  fltest::write_file(dir / "g/grid_Bxyz_024024024_p00_AKp.dat", bad);
  for (const char* name : {"grid_Bxyz_030030030_p00_AKp.dat", "grid_Bxyz_020020020_p00_AKp.dat",
                           "grid_Bxyz_024024024_p00_AKp.dat"}) {
    const std::string answer = std::string("g/") + name + "\n";
    // Skipping the 9 characters of "grid_Bxyz" leaves "_030030030_p00_AKp.dat", which gives
    // Field_Lines/FL_BXZ_030030030_p00_AKp.dat.
    const std::string fl = std::string("Field_Lines/FL_BXZ") + (name + 9);
    // The --plain run is the reference that each threaded run must match byte for byte, in both
    // console text and file.
    const ProgramRun ref = run_in(dir, answer, "--plain");
    ASSERT_EQ(ref.status, 0) << ref.err;
    const std::string ref_file = fltest::read_file(dir / fl);
    EXPECT_GT(count_blocks(ref_file), 100) << name;
    for (const char* args : {"--threads 1", "--threads 2", "--threads 8"}) {
      const ProgramRun r = run_in(dir, answer, args);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, ref.out) << name << " " << args;
      // Every run rewrites the same output path, so each comparison reads the file just written.
      EXPECT_TRUE(fltest::read_file(dir / fl) == ref_file) << name << " " << args;
    }
  }
}

TEST_F(ProgramTest, Failures) {
  std::filesystem::create_directories(dir / "g");
  fltest::write_file(dir / "g/grid_Bxyz_004004004_p00_AKp.dat", fltest::grid_text(4, 4, 4, 4, fltest::dipole));
  // The header claims 5 values per point and there are no records. The expected result is a STOP
  // message with exit status 0.
  fltest::write_file(dir / "g/grid_Bxyz_002002002_p00_AKp.dat", "2 2 2 5\n");
  struct Case {
    const char* answer;
    bool no_dir;
    int status;
    const char* err;
  } cases[] = {
      {"", false, 1, "standard input ended"},
      {"g/grid_Bxyz_004004004_pxx_AKp.dat\n", false, 1, "not an integer field"},
      {"g/missing_grid_file_000_p00_AKp.dat\n", false, 1, "missing_grid_file_000_p00_AKp.dat"},
      {"g/grid_Bxyz_004004004_p00_AKp.dat\n", true, 1, "Field_Lines/FL_BXZ_004004004_p00_AKp.dat"},
      {"g/grid_Bxyz_002002002_p00_AKp.dat\n", false, 0, "STOP nbvec only 4 or 7\n"},
  };
  for (const Case& c : cases) {
    // The removal of Field_Lines lasts for the remaining cases, as nothing recreates it.
    if (c.no_dir) std::filesystem::remove_all(dir / "Field_Lines");
    const ProgramRun r = run_in(dir, c.answer);
    EXPECT_EQ(r.status, c.status) << c.answer;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.answer << ": " << r.err;
    // A failed run must not print the STOP line that ends a normal run.
    if (c.status != 0) {
      EXPECT_EQ(r.err.find("STOP"), std::string::npos);
    }
  }
  // An unknown option fails with status 1, before the answer matters.
  EXPECT_EQ(run_in(dir, "x\n", "--bogus").status, 1);
}

TEST_F(ProgramTest, TraceAheadRetracesAHalfLineWhoseProbeDiffers) {
  // A uniform field with x . B < 0 at the first start point: the trace ahead guesses ad = -0.01
  // from a positive step factor, while the run's first probe sees ds3 = 0 and takes +0.01.
  fltest::write_file(dir / "u.dat", fltest::grid_text(20, 20, 20, 4, [](float x, float, float z, float& bx, float& by,
                                                                        float& bz) {
                       bx = -1.0f;
                       by = 0.0f;
                       bz = 0.5f;
                       return (std::fabs(x) > 9.0f || std::fabs(z) > 9.0f) ? 0 : 1;
                     }));
  // The grid lives in global state, so it is cleared before and after this in-process test to keep
  // other tests unaffected.
  grid3d::reset_grid();
  std::string files[2];
  float ds3_end[2] = {0.0f, 0.0f};
  for (int pass = 0; pass < 2; ++pass) {
    std::FILE* f = std::tmpfile();
    fltest::captured([&] {
      // The grid is read and allocated only in the first pass, and the second pass reuses it.
      if (pass == 0) {
        grid3d::read_3d_grid(1, (dir / "u.dat").string());
        grid3d::alloc_grid1d();
      }
      float r0 = 0.0f;
      // Both passes start from the same epoch: r0 comes from set_run_epoch and ds3 is zeroed, so
      // their outputs can be compared.
      flxz::set_run_epoch(r0);
      tracekv::epoch1.ds3 = 0.0f;
      flxz::SweepOptions opt;
      opt.plain = pass == 0;
      opt.threads = 2;
      flxz::sweep(f, r0, opt);
    });
    ds3_end[pass] = tracekv::epoch1.ds3;
    // The output goes to a temporary file that is flushed and rewound, then read back in 64 KiB
    // chunks.
    std::fflush(f);
    std::rewind(f);
    char buf[1 << 16];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) files[pass].append(buf, n);
    std::fclose(f);
  }
  // A nonzero retrace count shows that the case with a mismatched probe actually happened.
  EXPECT_GT(flxz::last_sweep_retraced(), 0);
  EXPECT_GT(files[0].size(), 1000u);
  EXPECT_TRUE(files[0] == files[1]);
  EXPECT_EQ(ds3_end[0], ds3_end[1]);  // the step factor left for the next half-line is the same
  grid3d::reset_grid();
}

namespace {

// The names under Field_Lines/ with their contents.
std::map<std::string, std::string> field_lines(const std::filesystem::path& dir) {
  // Directories are recorded as "<dir>", so an unexpected directory also shows up in the
  // comparisons.
  std::map<std::string, std::string> m;
  for (const auto& e : std::filesystem::directory_iterator(dir / "Field_Lines"))
    m[e.path().filename().string()] = e.is_regular_file() ? fltest::read_file(e.path()) : std::string("<dir>");
  return m;
}

// Detects AddressSanitizer through GCC's macro or clang's __has_feature. Its shadow-memory
// reservation does not fit under ulimit -v, so that case is skipped.
bool sanitized_build() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

}  // namespace

TEST_F(ProgramTest, BadInputsEndCleanlyAndLeaveTheEarlierFileIntact) {
  // Every grid answer below names the output file FL_BXZ_004004004_p00_AKp.dat, which holds the
  // result of an earlier run; a refused or failed run must leave it as it was, and no temporary
  // file behind.
  const std::string name = "grid_Bxyz_004004004_p00_AKp.dat";
  const std::string old_result = "earlier result\n";
  std::filesystem::create_directories(dir / "g");
  std::filesystem::create_directories(dir / "d" / name);  // a directory of the grid's name
  std::filesystem::create_directories(dir / "f");
  std::filesystem::create_directories(dir / "h");
  std::filesystem::create_directories(dir / "n");
  std::filesystem::create_directories(dir / "w");
  fltest::write_file(dir / "w" / name, fltest::grid_text(16, 16, 16, 4, fltest::dipole));  // many lines
  fltest::write_file(dir / "g" / name, fltest::grid_text(4, 4, 4, 4, fltest::dipole));
  // The expected message requires the program to reject the FIFO as not a regular file.
  ASSERT_EQ(::mkfifo((dir / "f" / name).c_str(), 0600), 0);  // nobody ever writes into it
  // Under ulimit -v 4000000 (kilobytes, about 4 GB), allocating the arrays this header asks for
  // must fail.
  fltest::write_file(dir / "h" / name, "1000 1000 1000 4");  // 24 GB of arrays in 16 bytes
  std::string plus_minus = fltest::grid_text(4, 4, 4, 4, fltest::dipole);
  // Inserts the line "+-1.5 0 0 0 1" after the first newline at or past offset 200.
  plus_minus.replace(plus_minus.find('\n', 200) + 1, 0, "+-1.5 0 0 0 1\n");
  fltest::write_file(dir / "n" / name, plus_minus);
  // 250 + 3 + 31 characters gives the 284 that the expected message reports.
  const std::string long_answer = std::string(250, 'a') + "/g/" + name;  // cut at 255: "aaa...a/g/g"
  struct Case {
    std::string answer;
    std::string shell;  // commands run before the program (limits)
    int status;
    std::string err;
  } cases[] = {
      {"f/" + name + "\n", "", 1, "cannot open grid file \"f/" + name + "\" for reading: it is a FIFO, not a regular file"},
      {"d/" + name + "\n", "", 1, "it is a directory, not a regular file"},
      {"m/" + name + "\n", "", 1, "for reading: No such file or directory"},
      {long_answer + "\n", "", 1, "the grid file name is 284 characters long, more than the 255 that are kept"},
      {"g/" + name + std::string(1, '\0') + "/evil\n", "", 1, "the grid file name holds a NUL character (at position 34)"},
      {"h/" + name + "\n", "ulimit -v 4000000;", 1, "Error allocating 24005008004 bytes"},
      // A write that fails (the file-size limit stands for a full disk).
      {"w/" + name + "\n", "trap '' XFSZ; ulimit -f 16;", 1,
       "writing the output file \"Field_Lines/FL_BXZ_004004004_p00_AKp.dat\" failed: File too large"},
  };
  for (const Case& c : cases) {
    if (sanitized_build() && c.shell.find("ulimit -v") != std::string::npos) continue;  // shadow memory
    // The earlier result is restored before each case, so every case is checked against the same
    // content.
    fltest::write_file(dir / "Field_Lines/FL_BXZ_004004004_p00_AKp.dat", old_result);
    const ProgramRun r = run_in(dir, c.answer, "", true, c.shell);
    EXPECT_EQ(r.status, c.status) << c.answer;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.answer << ": " << r.err;
    // Each failure must be reported on exactly one stderr line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    if (c.err.find("grid file name") != std::string::npos) {
      // A refused file name must stop the run before the program prints that it is reading.
      EXPECT_EQ(r.out.find("reading "), std::string::npos);
    }
    const auto files = field_lines(dir);
    // One file with unchanged content means the output was not replaced and no temporary file
    // remains.
    EXPECT_EQ(files.size(), 1u) << c.answer;
    EXPECT_EQ(files.begin()->second, old_result) << c.answer;
  }
  // A record "+-1.5" is unreadable: the grid keeps what came before it and the run goes on,
  // replacing the earlier file with the same permissions.
  ::chmod((dir / "Field_Lines/FL_BXZ_004004004_p00_AKp.dat").c_str(), 0640);
  ProgramRun r = run_in(dir, "n/" + name + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" cannot be read\n"), std::string::npos);
  auto files = field_lines(dir);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files.begin()->second, old_result);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "Field_Lines/FL_BXZ_004004004_p00_AKp.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // An output path that is a directory; a grid without data: the file appears, empty, with the
  // permissions a new file gets.
  std::filesystem::create_directories(dir / "Field_Lines/FL_BXZ_005005005_p00_AKp.dat");
  fltest::write_file(dir / "g/grid_Bxyz_005005005_p00_AKp.dat", fltest::grid_text(5, 5, 5, 4, fltest::dipole));
  r = run_in(dir, "g/grid_Bxyz_005005005_p00_AKp.dat\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot create the output file \"Field_Lines/FL_BXZ_005005005_p00_AKp.dat\": Is a directory"),
            std::string::npos) << r.err;
  fltest::write_file(dir / "g/grid_Bxyz_006006006_p00_AKp.dat",
                     fltest::grid_text(6, 6, 6, 4, [](float, float, float, float&, float&, float&) { return 0; }));
  // With umask 027 a new file gets 0666 & ~027 = 0640. The three entries are the 004 file, the 005
  // directory and this empty 006 file.
  r = run_in(dir, "g/grid_Bxyz_006006006_p00_AKp.dat\n", "", true, "umask 027;");
  EXPECT_EQ(r.status, 0) << r.err;
  files = field_lines(dir);
  EXPECT_EQ(files.size(), 3u);
  EXPECT_EQ(files["FL_BXZ_006006006_p00_AKp.dat"], "");
  ASSERT_EQ(::stat((dir / "Field_Lines/FL_BXZ_006006006_p00_AKp.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(ProgramTest, AnInterruptedSweepLeavesTheEarlierFileIntact) {
  // A 60-point grid takes a few seconds to sweep: the signal comes once the progress lines show
  // the sweep has begun.  Every wait is bounded.
  const std::string name = "grid_Bxyz_060060060_p00_AKp.dat";
  ASSERT_EQ(std::system((kMakeGrid + " dipole -n 60 -o '" + (dir / "g" / name).string() + "' > /dev/null").c_str()), 0);
  fltest::write_file(dir / "answer.txt", "g/" + name + "\n");
  const std::string old_result = "earlier result\n";
  for (int sig : {SIGINT, SIGTERM}) {
    fltest::write_file(dir / "Field_Lines/FL_BXZ_060060060_p00_AKp.dat", old_result);
    // fork and exec run the program directly, so the signal reaches the program itself rather than
    // a shell.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child: default actions for the signals (a shell may have started the tests with
      // SIGINT ignored), answer on standard input, console text to a file.
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGTERM, SIG_DFL);
      // _exit keeps the child from running the test process's exit handlers or flushing its copied
      // buffers.
      if (::chdir(dir.c_str()) != 0) ::_exit(127);
      const int in = ::open("answer.txt", O_RDONLY);
      const int out = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0) ::_exit(127);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::execl(kProgram.c_str(), kProgram.c_str(), "--threads", "2", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    bool begun = false;
    // Polls the console file every 100 ms until an ir= line shows that the sweep has started.
    for (int n = 0; n < 1200 && !begun; ++n) {  // up to 120 s
      begun = fltest::read_file(dir / "stdout.txt").find("ir=") != std::string::npos;
      if (!begun) ::usleep(100000);
    }
    EXPECT_TRUE(begun);
    ::kill(pid, sig);
    int status = 0;
    pid_t done = 0;
    // Reaps without blocking, up to 600 tries 100 ms apart.
    for (int n = 0; n < 600 && done == 0; ++n) {  // up to 60 s
      done = ::waitpid(pid, &status, WNOHANG);
      if (done == 0) ::usleep(100000);
    }
    // A program still running gets SIGKILL and is reaped, so no process outlives the test.
    if (done == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the program did not end on signal " << sig;
      continue;
    }
    const std::string out = fltest::read_file(dir / "stdout.txt");
    // If the sweep finished before the signal, the case tests nothing, so it stops here.
    ASSERT_EQ(out.find("nb computed lines"), std::string::npos) << "the sweep ended before the signal";
    // The program must end by the signal itself, not by an exit call.
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), sig);
    }
    // The interrupted run must leave the earlier file unchanged and no other file behind.
    const auto files = field_lines(dir);
    EXPECT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->second, old_result);
  }
}
