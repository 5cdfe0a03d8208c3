// SPDX-License-Identifier: MIT
// Allocation failure at every point of an operation: this test program
// replaces the global operator new with one that counts the blocks alive and
// can be told to fail once, at the Nth allocation from now. Each failure must
// leave the operation as std::bad_alloc with every block freed and every file
// closed; past the last allocation the operation must simply succeed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <ostream>
#include <string>

#include "platform/file.h"
#include "test_support/forced_threads.h"
#include "tests/faults/fault_support.h"

namespace {

// The codec's threads allocate too.
std::atomic<long> g_alive = 0;
std::atomic<long> g_until_failure = -1;  // allocations still allowed; -1: none armed

void* Allocate(std::size_t size, std::size_t alignment) {
  for (long left = g_until_failure; left >= 0;) {
    if (g_until_failure.compare_exchange_weak(left, left - 1)) {
      if (left == 0) return nullptr;
      break;
    }
  }
  if (size == 0) size = 1;
  void* block = alignment <= alignof(std::max_align_t)
                    ? std::malloc(size)
                    : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (block != nullptr) ++g_alive;
  return block;
}

void Free(void* block) noexcept {
  if (block == nullptr) return;
  --g_alive;
  std::free(block);
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
  void* block = Allocate(size, alignment);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new(std::size_t size, std::align_val_t al) {
  return AllocateOrThrow(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al) {
  return AllocateOrThrow(size, static_cast<std::size_t>(al));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(al));
}
void operator delete(void* block) noexcept { Free(block); }
void operator delete[](void* block) noexcept { Free(block); }
void operator delete(void* block, std::size_t) noexcept { Free(block); }
void operator delete[](void* block, std::size_t) noexcept { Free(block); }
void operator delete(void* block, std::align_val_t) noexcept { Free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { Free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { Free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { Free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { Free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  Free(block);
}

namespace {

using hfm::testing::Bytes;
using hfm::testing::Direction;

struct AllocCase {
  const char* name;
  Direction direction;
  Bytes (*bytes)();
};
void PrintTo(const AllocCase& row, std::ostream* out) { *out << row.name; }

class AllocFaultTest : public ::testing::TestWithParam<AllocCase> {
 protected:
  hfm::testing::TempDir dir_;
  // Large files are decoded by two threads, whatever the machine.
  hfm::testing::ForcedThreads threads_{"2"};
};

TEST_P(AllocFaultTest, EveryFailureLeavesNothingBehind) {
  const AllocCase& row = GetParam();
  const auto sample = hfm::testing::MakeSampleFiles(dir_, "sample", row.bytes());
  const std::string& input = sample.InputFor(row.direction);
  const std::string output = dir_.File("out");

  for (long n = 0;; ++n) {
    ASSERT_LT(n, 100000) << "the operation never stops allocating";
    // Every other run replaces an older file.
    const bool older = n % 2 == 1;
    const Bytes before = hfm::testing::ToBytes("older contents");
    std::filesystem::remove(output);
    if (older) hfm::testing::WriteFile(output, before);
    const long alive = g_alive;
    const int descriptors = hfm::testing::OpenDescriptorCount();
    bool threw = false;
    bool ok = false;
    g_until_failure = n;
    try {
      ok = hfm::testing::Run(row.direction, input, output).ok;
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    const bool reached = g_until_failure == -1;
    g_until_failure = -1;

    EXPECT_EQ(g_alive, alive) << "blocks leaked after allocation " << n;
    EXPECT_EQ(hfm::testing::OpenDescriptorCount(), descriptors)
        << "descriptors left after allocation " << n;
    // No temporary file stays, and an older output stays as it was.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      EXPECT_NE(entry.path().filename().string().front(), '.')
          << entry.path() << " left after allocation " << n;
    }
    if (threw) {
      // Before the end, an older output is kept and none is made; after it
      // (the caller's copy of the message), the output is whole.
      // An older output is never lost, whole or replaced.
      if (older) {
        EXPECT_TRUE(std::filesystem::exists(output)) << "after allocation " << n;
      }
      if (std::filesystem::exists(output)) {
        const Bytes after = hfm::testing::ReadFile(output);
        EXPECT_TRUE((older && after == before) || after == sample.OutputFor(row.direction))
            << "after allocation " << n;
      }
      const hfm::platform::Handle again = hfm::platform::OpenRead(input);
      EXPECT_GT(again, 0) << "input still held after allocation " << n;
      hfm::platform::Close(again);
    } else {
      // A failure that did not throw was a nothrow allocation the library
      // recovers from; either way the result must be whole.
      EXPECT_TRUE(ok) << "after allocation " << n;
      EXPECT_EQ(hfm::testing::ReadFile(output), sample.OutputFor(row.direction))
          << "after allocation " << n;
    }
    if (::testing::Test::HasFailure() || !reached) break;
  }
}

Bytes Text() { return hfm::testing::SampleBytes(4096); }
// Long enough to be decoded on threads.
Bytes LongText() { return hfm::testing::SampleBytes(8 << 20); }
Bytes AllValues() {
  Bytes bytes;
  for (int i = 0; i < 3 * 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7));
  return bytes;
}

template <class Case>
std::string PrintName(const ::testing::TestParamInfo<Case>& row) {
  return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Operations, AllocFaultTest,
    ::testing::Values(
        AllocCase{"CompressText", Direction::kCompress, &Text},
        AllocCase{"CompressAllValues", Direction::kCompress, &AllValues},
        AllocCase{"CompressDeepTree", Direction::kCompress, &hfm::testing::DeepTreeBytes},
        AllocCase{"DecompressText", Direction::kDecompress, &Text},
        AllocCase{"DecompressAllValues", Direction::kDecompress, &AllValues},
        AllocCase{"DecompressDeepTree", Direction::kDecompress, &hfm::testing::DeepTreeBytes},
        AllocCase{"DecompressOnThreads", Direction::kDecompress, &LongText}),
    PrintName<AllocCase>);

}  // namespace
