// List-directed (free-form) reading: one reader for the grid file and the console.
//
// A read starts on a new line, takes as many values as it needs across line ends, and drops the
// rest of the line where it ends (finish()).  Values are separated by blanks, tabs, commas or line
// ends.  An integer value is an optional sign and decimal digits that fit 32 bits.  A real value is
// any decimal form: 1, -1.5, .5, 1.5e3, 1.5E+03, and the D exponent (1.5D+03), parsed correctly
// rounded; a magnitude beyond the type's range is unreadable.  A text value is one word.
// End of input and an unreadable value are distinct outcomes that the caller handles.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace flcommon {

enum class ReadStatus { ok, end, bad };

// Token parsers shared by every reader (the whole token must be the value).
bool parse_int_token(std::string_view tok, std::int32_t& v);
bool parse_real_token(std::string_view tok, float& v);
// A real value of the common short form ([-+]digits[.digits][(e|E|d|D)[-+]digits]) starting at p:
// its end, with v set to the value parse_real_token gives for it; nullptr when the text needs the
// general conversion (v may then have been written).  The value ends where the form ends: the
// caller checks that a separator or the line end follows.
const char* scan_real(const char* p, const char* end, float& v);
bool parse_real_token(std::string_view tok, double& v);

// True for the characters that separate values on a line.
inline bool is_value_separator(char c) {
  return c == ' ' || c == ',' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// A source of lines (without their line end).
class LineSource {
 public:
  virtual ~LineSource() = default;
  // The next line, or false at end of input.  The view stays valid until the next call.
  virtual bool next_line(std::string_view& line) = 0;
};

// Lines of a text held in memory (a mapped file, a test string); "\r\n" ends a line too.
class MemorySource final : public LineSource {
 public:
  MemorySource(const char* data, std::size_t size) : p_(data), end_(data + size) {}
  explicit MemorySource(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}
  bool next_line(std::string_view& line) override;
  const char* position() const { return p_; }
  const char* end() const { return end_; }

 private:
  const char* p_;
  const char* end_;
};

// Lines of a C stream (standard input, an opened file).
class StreamSource final : public LineSource {
 public:
  explicit StreamSource(std::FILE* f) : f_(f) {}
  ~StreamSource() override;
  StreamSource(const StreamSource&) = delete;
  StreamSource& operator=(const StreamSource&) = delete;
  bool next_line(std::string_view& line) override;

 private:
  std::FILE* f_;
  char* buf_ = nullptr;
  std::size_t cap_ = 0;
};

// Lines of an open file read with pread from a byte offset up to a limit, without moving the
// file's own offset.  Nothing is mapped: a file that another process cuts while it is read simply
// ends where it was cut (cut() then tells), and a read error ends it the same way.
class FileSource final : public LineSource {
 public:
  FileSource(int fd, std::int64_t offset, std::int64_t limit) : fd_(fd), off_(offset), limit_(limit) {}
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  bool next_line(std::string_view& line) override;
  // File offset of the next line.
  std::int64_t position() const { return off_ + static_cast<std::int64_t>(b_); }
  // True when the file ended before the limit.
  bool cut() const { return cut_; }

 private:
  bool fill();  // read more after the bytes held; false when nothing more comes

  int fd_;
  std::int64_t off_;    // file offset of buf_[0]
  std::int64_t limit_;  // end of the bytes to read
  std::string buf_;
  std::size_t b_ = 0, e_ = 0;  // the bytes held and not yet returned
  bool eof_ = false, cut_ = false;
};

class ListReader {
 public:
  explicit ListReader(LineSource& src) : src_(src) {}

  ReadStatus read_int(std::int32_t& v);
  ReadStatus read_real(float& v);
  ReadStatus read_real(double& v);
  // One word (a run of characters without separators).
  ReadStatus read_word(std::string& w);
  // A whole line as it stands (an edited character read); its own record.
  ReadStatus read_line(std::string& line);
  // End the current read: the rest of the line is dropped.
  void finish() { have_line_ = false; }

 private:
  // The next token of the current read, fetching lines as needed.
  ReadStatus next_token(std::string_view& tok);

  LineSource& src_;
  std::string_view line_;
  std::size_t pos_ = 0;
  bool have_line_ = false;
};

// The reader of standard input, shared by every console dialog of the process.
ListReader& console_reader();

}  // namespace flcommon
