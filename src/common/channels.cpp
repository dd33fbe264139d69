/*
 * Maps integer unit numbers to output streams and writes lines to them, closing only the streams
 * it opened itself. Lines for stdout go to the innermost RefusalScope when one is active, and
 * writing to an unbound unit ends the program through fail().
 */
#include "common/channels.hpp"

#include <map>
#include <string>

#include "common/refusal.hpp"
#include "common/stop.hpp"

namespace flcommon {

namespace {
struct Entry {
  std::FILE* f;
  bool owned;
};
// A function-local static is built on first use, so the table exists whatever the order of static
// initialisation.
std::map<int, Entry>& table() {
  static std::map<int, Entry> t;
  return t;
}
}  // namespace

bool channel_open(int unit, const char* path) {
  channel_close(unit);
  std::FILE* f = std::fopen(path, "w");
  if (f == nullptr) return false;
  table()[unit] = Entry{f, true};
  return true;
}

void channel_bind(int unit, std::FILE* f) {
  channel_close(unit);
  table()[unit] = Entry{f, false};
}

void channel_close(int unit) {
  auto& t = table();
  auto it = t.find(unit);
  if (it == t.end()) return;
  if (it->second.owned) std::fclose(it->second.f);
  t.erase(it);
}

std::FILE* channel_file(int unit) {
  // The stdout unit gives stdout until a stream is bound to it; any other unbound unit gives null.
  if (unit == kStdout) {
    auto it = table().find(unit);
    return it == table().end() ? stdout : it->second.f;
  }
  auto it = table().find(unit);
  return it == table().end() ? nullptr : it->second.f;
}

void write_line(int unit, std::string_view line) {
  if (unit == kStdout) {
    if (RefusalScope* scope = RefusalScope::current()) {
      scope->keep_line(line);
      return;
    }
  }
  std::FILE* f = channel_file(unit);
  if (f == nullptr) fail("output channel " + std::to_string(unit) + " is not open");
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
}

}  // namespace flcommon
