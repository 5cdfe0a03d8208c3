// SPDX-License-Identifier: MIT
// What the fuzzers share: checks that abort in every build, files in memory
// that the codec opens by path, and readers for the ".hfm" header fields.
#ifndef ZEP_FUZZ_FUZZ_SUPPORT_H_
#define ZEP_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Aborts with the failed condition, whatever NDEBUG says: a fuzzer that only
// checks in debug builds finds nothing in the builds that run long.
#define ZEP_FUZZ_CHECK(condition)                               \
  do {                                                          \
    if (!(condition)) {                                         \
      ::hfm::fuzz::CheckFailed(#condition, __FILE__, __LINE__); \
    }                                                           \
  } while (false)

namespace hfm::fuzz {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void CheckFailed(const char* condition, const char* file, int line);

// An anonymous in-memory file (memfd) reached through /proc/self/fd, so each
// run goes through the codec's real open, lock, read and write without
// leaving anything on disk.
class MemoryFile {
 public:
  explicit MemoryFile(const char* name);
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Replaces the contents with `size` bytes of `data`.
  void Assign(const std::uint8_t* data, std::size_t size);
  Bytes Contents() const;
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

inline std::uint16_t LoadU16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}
inline std::uint32_t LoadU32(const std::uint8_t* at) {
  return LoadU16(at) | static_cast<std::uint32_t>(LoadU16(at + 2)) << 16;
}

bool StartsWith(const std::string& text, std::string_view prefix);

}  // namespace hfm::fuzz

#endif  // ZEP_FUZZ_FUZZ_SUPPORT_H_
