// Console readers and banner, driven by scripted standard input.
//
// Each case runs the reader in a forked child whose standard input is a file holding the answers
// and whose standard output and error are captured; the child then prints what the reader gave
// back after a "=>" marker.  Expected transcripts are written out in full, rejections included.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/stop.hpp"
#include "dededudo/banner.hpp"
#include "dededudo/readers.hpp"

namespace {

struct ChildRun {
  std::string out;
  std::string err;
  // exit_code stays -1 when the child did not end through a normal exit, for example when it was
  // killed by a signal.
  int exit_code = -1;
};

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// mkstemp replaces XXXXXX with a unique name and creates the file. The file is kept, because the
// child opens it without O_CREAT. If mkstemp fails, the unchanged template is returned.
std::string temp_path(const char* tag) {
  std::string p = ::testing::TempDir() + "readers_" + tag + "_XXXXXX";
  std::vector<char> buf(p.begin(), p.end());
  buf.push_back('\0');
  int fd = ::mkstemp(buf.data());
  if (fd >= 0) ::close(fd);
  return std::string(buf.data());
}

// Run body in a child process with `input` as its standard input.
ChildRun run_with_input(const std::string& input, const std::function<void()>& body) {
  std::string in_path = temp_path("in");
  std::string out_path = temp_path("out");
  std::string err_path = temp_path("err");
  {
    std::ofstream f(in_path, std::ios::binary);
    f << input;
  }
  // Flushing all stdio streams before fork keeps text buffered in the parent from being written a
  // second time by the child.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  // The child points descriptors 0, 1 and 2 at the files, so the reader's console input and output
  // go through them.
  if (pid == 0) {
    int in = ::open(in_path.c_str(), O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_TRUNC);
    int err = ::open(err_path.c_str(), O_WRONLY | O_TRUNC);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    body();
    // _exit skips stdio flushing and exit handlers, so the flush is what gets the child's printed
    // text into the output file. _exit also keeps the child out of the test framework's shutdown.
    std::fflush(nullptr);
    ::_exit(0);
  }
  ChildRun r;
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The files are read only after waitpid returns, so the child has finished writing them.
  r.out = slurp(out_path);
  r.err = slurp(err_path);
  std::remove(in_path.c_str());
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return r;
}

// Unlike a strict splitter, this keeps a last line that lacks '\n'. A final '\n' adds no empty
// line, so "a\n" gives {"a"}.
std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t nl = s.find('\n', start);
    if (nl == std::string::npos) nl = s.size();
    lines.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

const std::string kDatePrompt = " iyear,imonth,iday ? (ex: 1990,10,17)\n";
const std::string kDateAgain = "                      again...\n";
const std::string kTimePrompt = " hour, minute, second ? (ex: 10,45,50)\n";
const std::string kSysPrompt = "repere ? (gei, geo, mag, sma, gsm, gse, gsq)\n";
// A rejected coordinate system answer prints these two lines before the prompt comes back.
const std::string kSysReject =
    " Only gei, geo, mag, sma, gsm, gse or gsq please...\n"
    " again...\n";
const std::string kCsPrompt = "input coordinates: cartesian (c) or spherical (s)\n";

struct DialogCase {
  const char* name;
  std::string input;
  // The transcript has to match the child's whole standard output byte for byte.
  std::string transcript;  // the reader's whole standard output, then "=> " and its outputs
};

void print_ints(int a, int b, int c) { std::printf("=> %d %d %d\n", a, b, c); }

}  // namespace

// Each rejection prints its message and a line asking again, then repeats the prompt. The
// year-too-small case spells its "again ..." line inline, because it differs from kDateAgain.
// February has 28 days in 2023 and in 1900 and 29 in 2024. Day 0 passes. Values may span lines,
// and whatever follows the third value on its line, even in a rejected answer, is discarded.
TEST(ReadDate, AnswerSequences) {
  const DialogCase cases[] = {
      {"three rejections then a leap day",
       "1899,5,5\n2023,2,29\n2023,13,1\n2024,2,29\n",
       kDatePrompt + " 1899  5  5\n"
                     " *** Dededudo/r_date: iyear must be greater than 1900\n"
                     "                      again ...\n" +
           kDatePrompt + " 2023  2 29\n"
                         " *** Dededudo/r_date: this month has only          28 days\n" +
           kDateAgain + kDatePrompt + " 2023 13  1\n" +
           " *** Dededudo/r_date: imonth must be between 1 or 12 \n" + kDateAgain +
           kDatePrompt + " 2024  2 29\n=> 2024 2 29\n"},
      {"day 0 accepted", "2024,3,0\n", kDatePrompt + " 2024  3  0\n=> 2024 3 0\n"},
      {"1900 accepted but not a leap year",
       "1900 2 29\n1900 2 28\n",
       kDatePrompt + " 1900  2 29\n *** Dededudo/r_date: this month has only          28 days\n" +
           kDateAgain + kDatePrompt + " 1900  2 28\n=> 1900 2 28\n"},
      {"values across lines, rest of line dropped",
       "2021\n7\n4 99 extra\n",
       kDatePrompt + " 2021  7  4\n=> 2021 7 4\n"},
      {"extra values of a rejected answer do not feed the next read",
       "2023,2,30,2023,2,1\n2023 2 1\n",
       kDatePrompt + " 2023  2 30\n *** Dededudo/r_date: this month has only          28 days\n" +
           kDateAgain + kDatePrompt + " 2023  2  1\n=> 2023 2 1\n"},
  };
  for (const DialogCase& c : cases) {
    ChildRun r = run_with_input(c.input, [] {
      // -7 marks any output that the reader never set.
      int y = -7, m = -7, d = -7;
      dededudo::r_date(y, m, d);
      print_ints(y, m, d);
    });
    EXPECT_EQ(r.exit_code, 0) << c.name;
    EXPECT_EQ(r.out, c.transcript) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
  }
}

// Hour, minute and second are checked in that order and only the first failure is printed, so
// -1,99,99 draws only the hour message. The echo puts each value in a 3-wide field.
TEST(ReadTime, AnswerSequences) {
  const DialogCase cases[] = {
      {"each range end rejected, first failing check only",
       "24,0,0\n-1,0,0\n12,60,0\n12,0,60\n-1,99,99\n23,59,59\n",
       kTimePrompt + " 24  0  0\n hour between 0 and 23 please\n again...\n" + kTimePrompt +
           " -1  0  0\n hour between 0 and 23 please\n again...\n" + kTimePrompt +
           " 12 60  0\n minute between 0 and 59 please\n again...\n" + kTimePrompt +
           " 12  0 60\n second between 0 and 59 please\n again...\n" + kTimePrompt +
           " -1 99 99\n hour between 0 and 23 please\n again...\n" + kTimePrompt +
           " 23 59 59\n=> 23 59 59\n"},
      {"midnight", "0 0 0\n", kTimePrompt + "  0  0  0\n=> 0 0 0\n"},
  };
  for (const DialogCase& c : cases) {
    ChildRun r = run_with_input(c.input, [] {
      int h = -7, m = -7, s = -7;
      dededudo::r_time(h, m, s);
      print_ints(h, m, s);
    });
    EXPECT_EQ(r.exit_code, 0) << c.name;
    EXPECT_EQ(r.out, c.transcript) << c.name;
  }
}

TEST(ReadCoordinateSystem, AnswerSequences) {
  // The caller's text is ten characters long: only its first three are set.
  const DialogCase cases[] = {
      {"upper case rejected, lower case accepted", "GSM\ngsm\n",
       kSysPrompt + "GSM\n" + kSysReject + kSysPrompt + "gsm\n=> [gsm#######]\n"},
      {"a long word is read as its first three letters", "geographic\n",
       kSysPrompt + "geo\n=> [geo#######]\n"},
      {"a short word is padded and rejected", "ge\nsma\n",
       kSysPrompt + "ge \n" + kSysReject + kSysPrompt + "sma\n=> [sma#######]\n"},
  };
  for (const DialogCase& c : cases) {
    ChildRun r = run_with_input(c.input, [] {
      // csys holds ten bytes of '#', so the printed text shows which bytes the reader wrote.
      char csys[10];
      std::memset(csys, '#', sizeof csys);
      dededudo::r_coordinate_system(csys);
      std::printf("=> [%.10s]\n", csys);
    });
    EXPECT_EQ(r.exit_code, 0) << c.name;
    EXPECT_EQ(r.out, c.transcript) << c.name;
  }
}

TEST(ReadCoordinateValues, Cartesian) {
  // Only the first character of each answer is echoed and tested, and case matters: "S" and "xyz"
  // are refused, and "cart 9" is taken as c. The point (0,0,2) is then reported as R=2 with both
  // angles 0.
  ChildRun r = run_with_input("S\nxyz\ncart 9\n0,0,2\n", [] {
    float x = -7.0f, y = -7.0f, z = -7.0f;
    char cs[1] = {'#'};
    dededudo::r_coordinate_values(x, y, z, cs);
    std::printf("=> %c %g %g %g\n", cs[0], static_cast<double>(x), static_cast<double>(y),
                static_cast<double>(z));
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kCsPrompt + "S\n only c or s\n again...\n" + kCsPrompt +
                       "x\n only c or s\n again...\n" + kCsPrompt + "c\n x,y,z ? (RE) \n" +
                       "       0.00000000      0.00000000      2.00000000\n"
                       " then R,tet,phi=   2.000E+00   0.000   0.000 (RE,deg.)\n"
                       "=> c 0 0 2\n");
}

TEST(ReadCoordinateValues, Spherical) {
  // R=1, theta 90, phi 0 gives x=1 and y=0 exactly, while z is the float cosine of the right
  // angle.
  ChildRun r = run_with_input("s\n1,90,0\n", [] {
    float x = -7.0f, y = -7.0f, z = -7.0f;
    char cs[1] = {'#'};
    dededudo::r_coordinate_values(x, y, z, cs);
    std::printf("=> %c %.9g %.9g %.9g\n", cs[0], static_cast<double>(x),
                static_cast<double>(y), static_cast<double>(z));
  });
  ASSERT_EQ(r.exit_code, 0);
  std::vector<std::string> lines = split_lines(r.out);
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[0] + "\n", kCsPrompt);
  EXPECT_EQ(lines[1], "s");
  EXPECT_EQ(lines[2], "R,tet, phi (RE,deg.) ?");
  EXPECT_EQ(lines[3], "  1.000000E+00   90.000    0.000");
  // z is the cosine of the 32-bit right angle: a few 1e-8, written in the same field.
  EXPECT_EQ(lines[4].substr(0, 36), " then x,y,z =   1.000E+00  0.000E+00");
  // The total length of 51, with "(RE)" at offset 47, checks that the z field keeps its width
  // whatever the tiny value's digits are.
  EXPECT_EQ(lines[4].size(), 51u);
  EXPECT_EQ(lines[4].substr(47), "(RE)");
  char cs = 0;
  double x = 0, y = 0, z = 0;
  ASSERT_EQ(std::sscanf(lines[5].c_str(), "=> %c %lf %lf %lf", &cs, &x, &y, &z), 4);
  EXPECT_EQ(cs, 's');
  EXPECT_EQ(x, 1.0);
  EXPECT_EQ(y, 0.0);
  EXPECT_LT(std::fabs(z), 1e-7);
}

// End of input and unreadable answers end the run with a message and a non-zero status, also
// after a rejected answer.
TEST(Readers, UnreadableAnswerOrEndOfInputFails) {
  struct Case {
    const char* name;
    std::string input;
    std::function<void()> body;
    const char* err_fragment;
  };
  // Outputs are left unset because every case expects the reader to end the run. s has three
  // bytes, the smallest text the system reader takes, so only the input can cause the failure.
  auto date = [] { int a, b, c; dededudo::r_date(a, b, c); };
  auto time = [] { int a, b, c; dededudo::r_time(a, b, c); };
  auto sys = [] { char s[3]; dededudo::r_coordinate_system(s); };
  auto vals = [] { float x, y, z; char c[1]; dededudo::r_coordinate_values(x, y, z, c); };
  const Case cases[] = {
      {"date, empty input", "", date, "end of standard input"},
      {"date, end after a rejection", "1899,1,1\n", date, "end of standard input"},
      {"date, end inside an answer", "2020,1\n", date, "end of standard input"},
      {"date, not an integer", "2020,jan,1\n", date, "cannot be read"},
      {"date, a real for an integer", "2020.5,1,1\n", date, "cannot be read"},
      {"time, not an integer", "ten,45,50\n", time, "cannot be read"},
      {"frame, empty input", "", sys, "end of standard input"},
      {"values, end after the choice", "s\n1,2\n", vals, "end of standard input"},
      {"values, not a real", "c\n1,two,3\n", vals, "cannot be read"},
  };
  for (const Case& c : cases) {
    ChildRun r = run_with_input(c.input, c.body);
    // Status 1 together with a message fragment on stderr is how each failure is recognized,
    // whether the cause is end of input or an unreadable value.
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_NE(r.err.find(c.err_fragment), std::string::npos) << c.name << ": " << r.err;
  }
}

TEST(Readers, ShortTextsAreArgumentFailures) {
  // With the throwing handler, an argument failure raises StopSignal inside the test instead of
  // ending the process. The previous handler is put back at the end.
  flcommon::ErrorHandler old = flcommon::set_error_handler(flcommon::throwing_error_handler);
  char two[2] = {'#', '#'};
  // Two bytes are refused where the system reader needs three, an empty Text is refused by the
  // value reader, and 13 bytes are too short for the version date, which fits in the 20 bytes used
  // below.
  EXPECT_THROW(dededudo::r_coordinate_system(two), flcommon::StopSignal);
  float x, y, z;
  EXPECT_THROW(dededudo::r_coordinate_values(x, y, z, flcommon::Text()), flcommon::StopSignal);
  float vernum = 0.0f;
  char verdat13[13];
  EXPECT_THROW(dededudo::g_zorap_version_number(vernum, verdat13), flcommon::StopSignal);
  flcommon::set_error_handler(old);
}

TEST(Version, NumberAndDatePaddedToTheText) {
  float vernum = 0.0f;
  char verdat[20];
  std::memset(verdat, '#', sizeof verdat);
  dededudo::g_zorap_version_number(vernum, verdat);
  EXPECT_EQ(vernum, 3.3f);
  // The date is padded with spaces over the whole 20-byte text, so no '#' is left.
  EXPECT_EQ(std::string(verdat, sizeof verdat), "Nov 2021            ");
}

TEST(Banner, EightySixLinesOfTheirLengths) {
  // The banner prints to stdout, so it runs in a child with empty input and its output is
  // collected from the file.
  ChildRun r = run_with_input("", [] { dededudo::print_zorap_info(); });
  ASSERT_EQ(r.exit_code, 0);
  std::vector<std::string> lines = split_lines(r.out);
  ASSERT_EQ(lines.size(), 86u);

  // Lengths of the lines with fixed wording (line number from 1, length); the remaining lines
  // have wording of their own and are only checked to be there and at most 53 long.
  const std::pair<int, std::size_t> fixed[] = {
      {1, 1},   {2, 53},  {3, 1},   {4, 48},  {5, 1},   {6, 45},  {7, 1},   {8, 34},
      {9, 1},   {10, 37}, {11, 1},  {13, 1},  {17, 1},  {19, 34}, {20, 1},  {21, 53},
      {22, 53}, {23, 53}, {24, 53}, {25, 53}, {26, 53}, {27, 53}, {28, 53}, {29, 53},
      {30, 53}, {31, 53}, {32, 53}, {33, 53}, {34, 53}, {35, 53}, {36, 53}, {37, 53},
      {38, 52}, {39, 1},  {40, 1},  {43, 34}, {44, 1},  {51, 1},  {53, 1},  {58, 34},
      {59, 1},  {60, 53}, {61, 53}, {62, 53}, {63, 33}, {64, 1},  {65, 47}, {66, 50},
      {67, 52}, {68, 33}, {69, 1},  {70, 50}, {71, 50}, {72, 51}, {73, 36}, {74, 1},
      {75, 52}, {76, 48}, {77, 47}, {78, 1},  {79, 53}, {80, 32}, {81, 1},  {84, 1},
      {85, 53}, {86, 1},
  };
  // Entries use line numbers counted from 1, so one is subtracted to index the vector.
  for (auto [no, len] : fixed) {
    EXPECT_EQ(lines[static_cast<std::size_t>(no - 1)].size(), len) << "line " << no;
  }
  // Every line, including the lines not listed above, must be non-empty and at most 53 characters
  // long.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_FALSE(lines[i].empty()) << "line " << i + 1;
    EXPECT_LE(lines[i].size(), 53u) << "line " << i + 1;
  }
  // Blank banner lines are a single space, which is why the non-empty check holds for every line.
  EXPECT_EQ(lines[0], " ");
  EXPECT_EQ(lines[85], " ");
  EXPECT_EQ(lines[5], "        Revised Version  3.3 - Nov 2021      ");
  EXPECT_EQ(lines[34], std::string(21, ' ') + "-> 2020 +some other coord. sys.)");
  EXPECT_EQ(lines[72], " have been added with prefix \"mat_\".");
  EXPECT_EQ(lines[45], " ");  // the blank line inside the first documentation's reference
}
