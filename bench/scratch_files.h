// SPDX-License-Identifier: MIT
// Files for the benchmark's whole-operation rows: a directory removed with
// its contents at exit, and whole-file reads and writes.
#ifndef ZEP_BENCH_SCRATCH_FILES_H_
#define ZEP_BENCH_SCRATCH_FILES_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace hfm::bench {

using Bytes = std::vector<std::uint8_t>;

// A new directory under TMPDIR (or /tmp).
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The path of `name` inside the directory.
  std::string File(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

// Throw std::runtime_error when the file cannot be read or written whole.
Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);

}  // namespace hfm::bench

#endif  // ZEP_BENCH_SCRATCH_FILES_H_
