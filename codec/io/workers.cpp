// SPDX-License-Identifier: MIT
#include "codec/io/workers.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace hfm {
namespace {

constexpr unsigned kMostThreads = 64;

// A count from 1 to kMostThreads in `text`, or 0.
unsigned CountIn(std::string_view text) {
  unsigned count = 0;
  const char* const end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, count);
  return error == std::errc() && last == end && count >= 1 && count <= kMostThreads ? count : 0;
}

// The first line of a small file, without its newline; empty when it
// cannot be read. Plain reads: this runs before large operations only, and
// should cost a few system calls.
std::string FirstLine(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  close(fd);
  if (got <= 0) return {};
  const std::string_view text(buffer, static_cast<std::size_t>(got));
  return std::string(text.substr(0, text.find('\n')));
}

std::uint64_t Number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [last, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && last == text.data() + text.size() ? value : 0;
}

// Cores a quota of `quota` microseconds per `period` gives, rounded up; 0
// for none.
unsigned CoresOf(std::uint64_t quota, std::uint64_t period) {
  if (quota == 0 || period == 0) return 0;
  const std::uint64_t cores = (quota + period - 1) / period;
  return cores >= kMostThreads ? kMostThreads : static_cast<unsigned>(cores);
}

// The tightest CPU quota over the process's cgroup and those above it: the
// kernel applies each. Version 2 (cpu.max), or version 1's cpu controller
// (cpu.cfs_quota_us) where the system mounts that instead.
unsigned CgroupCores() {
  const int fd = open("/proc/self/cgroup", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  close(fd);
  if (got <= 0) return 0;
  unsigned tightest = 0;
  const auto keep = [&](unsigned cores) {
    if (cores != 0 && (tightest == 0 || cores < tightest)) tightest = cores;
  };
  std::string_view lines(buffer, static_cast<std::size_t>(got));
  while (!lines.empty()) {
    const std::string_view line = lines.substr(0, lines.find('\n'));
    lines.remove_prefix(std::min(lines.size(), line.size() + 1));
    // "ID:CONTROLLERS:PATH"; version 2 has ID 0 and no controllers.
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    std::string path(line.substr(second + 1));
    bool version_2 = controllers.empty();
    bool version_1 = false;
    for (std::string_view rest = controllers; !rest.empty();) {
      const std::string_view name = rest.substr(0, rest.find(','));
      version_1 = version_1 || name == "cpu";
      rest.remove_prefix(std::min(rest.size(), name.size() + 1));
    }
    if (!version_2 && !version_1) continue;
    for (;;) {
      if (version_2) {
        for (const char* root : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
          keep(CoresOfQuota(FirstLine(root + path + "/cpu.max")));
        }
      } else {
        const std::string dir = "/sys/fs/cgroup/cpu" + path;
        const std::string quota = FirstLine(dir + "/cpu.cfs_quota_us");
        if (!quota.empty() && quota[0] != '-') {
          keep(CoresOf(Number(quota), Number(FirstLine(dir + "/cpu.cfs_period_us"))));
        }
      }
      if (path.empty() || path == "/") break;
      path.resize(path.rfind('/'));
    }
  }
  return tightest;
}

std::atomic<void (*)()> g_before_first_thread{nullptr};
std::once_flag g_first_thread;

}  // namespace

void SetBeforeFirstThread(void (*prepare)()) { g_before_first_thread.store(prepare); }

void BeforeFirstThread() {
  std::call_once(g_first_thread, [] {
    if (void (*const prepare)() = g_before_first_thread.load()) prepare();
  });
}

unsigned CoresOfQuota(std::string_view cpu_max) {
  const std::size_t blank = cpu_max.find(' ');
  if (blank == std::string_view::npos) return 0;
  return CoresOf(Number(cpu_max.substr(0, blank)), Number(cpu_max.substr(blank + 1)));
}

unsigned AllowedCores() {
  unsigned cores = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
  if (cores == 0) cores = std::thread::hardware_concurrency();
  if (const unsigned quota = CgroupCores(); quota != 0 && (cores == 0 || quota < cores)) {
    cores = quota;
  }
  return cores == 0 ? 1 : cores;
}

unsigned WorkerCount(unsigned wanted) {
  if (wanted != 0) return wanted < kMostThreads ? wanted : kMostThreads;
  if (const char* forced = std::getenv("ZEP_THREADS")) {
    if (const unsigned count = CountIn(forced)) return count;
  }
  return AllowedCores();
}

}  // namespace hfm
