#include "common/memory_limit.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace flcommon {

namespace {

// A limit file's value: a number of bytes, or "max" (no limit).
bool read_limit(const std::string& file, std::uint64_t& v) {
  std::ifstream in(file);
  std::string s;
  if (!(in >> s) || s.empty() || s == "max") return false;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    if (n > (UINT64_MAX - 9) / 10) return false;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  v = n;
  return true;
}

// The smallest limit named `leaf` in the group at `rel` under `root` and in every group above it.
void group_limits(const std::string& root, std::string rel, const char* leaf, std::uint64_t& best) {
  for (;;) {
    std::uint64_t v = 0;
    if (read_limit(root + rel + (rel.empty() || rel.back() == '/' ? "" : "/") + leaf, v)) best = std::min(best, v);
    if (rel.empty() || rel == "/") break;
    const std::size_t slash = rel.rfind('/');
    rel = slash == std::string::npos || slash == 0 ? std::string("/") : rel.substr(0, slash);
  }
}

}  // namespace

std::uint64_t usable_memory_bytes() {
  std::uint64_t best = UINT64_MAX;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) best = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
  // Control groups: "0::/path" (v2) and "N:...memory...:/path" (v1) in /proc/self/cgroup.  The
  // group's path may also be hidden behind a namespace, where the mount shows it at the root.
  std::ifstream cg("/proc/self/cgroup");
  for (std::string line; std::getline(cg, line);) {
    const std::size_t c1 = line.find(':');
    const std::size_t c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
    if (c2 == std::string::npos) continue;
    const std::string ctrl = line.substr(c1 + 1, c2 - c1 - 1);
    const std::string rel = line.substr(c2 + 1);
    if (ctrl.empty()) {
      group_limits("/sys/fs/cgroup", rel, "memory.max", best);
      group_limits("/sys/fs/cgroup", "/", "memory.max", best);
    } else if (("," + ctrl + ",").find(",memory,") != std::string::npos) {
      group_limits("/sys/fs/cgroup/memory", rel, "memory.limit_in_bytes", best);
      group_limits("/sys/fs/cgroup/memory", "/", "memory.limit_in_bytes", best);
    }
  }
  for (int res : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit rl {};
    if (::getrlimit(res, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
      best = std::min(best, static_cast<std::uint64_t>(rl.rlim_cur));
  }
  return best;
}

}  // namespace flcommon
