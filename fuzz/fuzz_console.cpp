// Fuzz harness of the console readers: any answer text must end in an accepted value, a refusal
// asked again, or the failure for end of input or an unreadable answer; never a crash, a hang or
// a value outside what the reader accepts.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/list_read.hpp"
#include "common/stop.hpp"
#include "common/text.hpp"
#include "dededudo/readers.hpp"

namespace {
std::string g_path;

[[noreturn]] void wrong(const char* what) {
  std::fprintf(stderr, "fuzz_console: %s\n", what);
  std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  flcommon::set_stop_handler(flcommon::throwing_stop_handler);
  flcommon::set_error_handler(flcommon::throwing_error_handler);
  char tmpl[] = "/tmp/fuzz_console_XXXXXX";
  const int fd = ::mkstemp(tmpl);
  if (fd < 0) std::abort();
  ::close(fd);
  g_path = tmpl;
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the reader; the rest is standard input.
  std::FILE* f = std::fopen(g_path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);
  if (std::freopen(g_path.c_str(), "rb", stdin) == nullptr) std::abort();
  flcommon::console_reader().finish();
  try {
    switch (data[0] % 4) {
      case 0: {
        std::int32_t y = 0, m = 0, d = 0;
        dededudo::r_date(y, m, d);
        if (y < 1900 || m < 1 || m > 12 || d > 31) wrong("r_date accepted a date out of range");
        break;
      }
      case 1: {
        std::int32_t h = -1, m = -1, s = -1;
        dededudo::r_time(h, m, s);
        if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) wrong("r_time accepted a time out of range");
        break;
      }
      case 2: {
        char buf[8] = "xxxxxxx";
        dededudo::r_coordinate_system(flcommon::Text(buf, 7));
        const std::string code(buf, 3);
        if (code != "gei" && code != "geo" && code != "mag" && code != "sma" && code != "gsm" && code != "gse" &&
            code != "gsq")
          wrong("r_coordinate_system accepted an unknown frame");
        break;
      }
      default: {
        char cs[2] = "x";
        float x = 0, y = 0, z = 0;
        dededudo::r_coordinate_values(x, y, z, flcommon::Text(cs, 1));
        if (cs[0] != 'c' && cs[0] != 's') wrong("r_coordinate_values accepted an unknown form");
        break;
      }
    }
  } catch (const flcommon::StopSignal& s) {
    if (!s.is_error) wrong("a console reader stopped the run");
  }
  return 0;
}
