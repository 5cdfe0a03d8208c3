// SPDX-License-Identifier: MIT
// Files on disk for the tests and the benchmark: a temporary directory removed with its contents,
// and whole-file helpers.
#ifndef ZEP_TEST_SUPPORT_TEMP_DIR_H_
#define ZEP_TEST_SUPPORT_TEMP_DIR_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace hfm::testing {

using Bytes = std::vector<std::uint8_t>;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the directory, as a string.
  std::string File(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ToBytes(std::string_view text);

// The number of descriptors this process has open.
int OpenDescriptorCount();

}  // namespace hfm::testing

#endif  // ZEP_TEST_SUPPORT_TEMP_DIR_H_
