// SPDX-License-Identifier: MIT
// A file system of its own for a test, on an image file in a temporary
// directory: FAT through FUSE (fusefat, as USB sticks and phones are seen
// through user-space drivers), or ext4 and xfs on a loop device. What the
// machine lacks (/dev/fuse, fusermount, fusefat, mkfs, root for a loop
// mount) leaves it unmounted, with the reason to skip.
#ifndef ZEP_TEST_SUPPORT_SCRATCH_MOUNT_H_
#define ZEP_TEST_SUPPORT_SCRATCH_MOUNT_H_

#include <string>
#include <string_view>

#include "test_support/temp_dir.h"

namespace hfm::testing {

enum class ScratchKind { kFuseFat, kExt4, kXfs };

const char* Name(ScratchKind kind);

class ScratchMount {
 public:
  // An image of `megabytes` (sparse: it costs only what is written), made
  // and mounted read-write.
  explicit ScratchMount(ScratchKind kind, unsigned megabytes = 400);
  // Unmounts, and removes the image.
  ~ScratchMount();
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

  bool mounted() const { return mounted_; }
  // Why it is not mounted: for GTEST_SKIP.
  const std::string& skip_reason() const { return skip_reason_; }
  // The path of `name` inside the mounted file system.
  std::string File(std::string_view name) const;

 private:
  ScratchKind kind_;
  TempDir dir_;
  std::string image_;
  std::string mount_point_;
  bool mounted_ = false;
  std::string skip_reason_;
};

}  // namespace hfm::testing

#endif  // ZEP_TEST_SUPPORT_SCRATCH_MOUNT_H_
