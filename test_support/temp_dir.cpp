// SPDX-License-Identifier: MIT
#include "test_support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace hfm::testing {

// Gives tests a scratch directory that lives as long as its object, with helpers that move whole
// files in and out of memory. mkdtemp replaces the six X characters inside the string it is given,
// so path_ is set only after it succeeds.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zep-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error code overloads keep cleanup from throwing out of the destructor; a directory that
  // cannot be removed is left behind silently.
  std::error_code ignored;
  // Tests may have taken permissions away; give them back to clean up.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(std::string_view name) const { return (path_ / name).string(); }

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The iteration holds a descriptor on the folder while it counts, so compare two results rather
// than rely on one.
int OpenDescriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

}  // namespace hfm::testing
