// SPDX-License-Identifier: MIT
#include "test_support/scratch_mount.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <initializer_list>
#include <vector>

// Makes a file system in an image file and mounts it for as long as one object lives, by running
// the system's mkfs and mount programs. The constructor takes its needs in order (programs, device
// or root, sized image, mkfs, mount) and stops at the first that fails, leaving the reason in
// skip_reason_. So mounted_ turns true only after the last step, and the destructor reads it to
// know whether there is something to unmount.
extern char** environ;

namespace hfm::testing {
namespace {

// Runs a program found on PATH (or in the system folders, where mkfs and
// mount live) without a shell, silent; whether it exited 0.
bool RunQuietly(std::initializer_list<std::string> args) {
  std::vector<char*> argv;
  // posix_spawn wants pointers to non-const char; they point into `args`, which outlives the call.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // argv[0] is taken as a path, with no search of PATH, so callers pass what Find returned. Errors
  // come back as the result, not through errno.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal has no exit code, so WIFEXITED must be asked first.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The program's full path in the usual folders, or "" when none has it.
std::string Find(const std::string& program) {
  for (const char* folder : {"/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/"}) {
    const std::string path = folder + program;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

}  // namespace

const char* Name(ScratchKind kind) {
  switch (kind) {
    case ScratchKind::kFuseFat:
      return "fat_through_fuse";
    case ScratchKind::kExt4:
      return "ext4";
    case ScratchKind::kXfs:
      return "xfs";
  }
  return "?";
}

// dir_ is declared before image_ and mount_point_, whose initial values call it; reordering the
// members would use it before it is built.
ScratchMount::ScratchMount(ScratchKind kind, unsigned megabytes)
    : kind_(kind), image_(dir_.File("image")), mount_point_(dir_.File("mounted")) {
  const bool fuse = kind == ScratchKind::kFuseFat;
  const std::string mkfs = Find(fuse                         ? "mkfs.vfat"
                                : kind == ScratchKind::kExt4 ? "mkfs.ext4"
                                                             : "mkfs.xfs");
  const std::string mounter = Find(fuse ? "fusefat" : "mount");
  if (mkfs.empty() || mounter.empty()) {
    skip_reason_ = std::string("no mkfs or mount program for ") + Name(kind);
    return;
  }
  // Either name of the helper will do; the destructor makes the same choice when it unmounts.
  if (fuse && (access("/dev/fuse", R_OK | W_OK) != 0 ||
               (Find("fusermount").empty() && Find("fusermount3").empty()))) {
    skip_reason_ = "no /dev/fuse or fusermount";
    return;
  }
  if (!fuse && geteuid() != 0) {
    skip_reason_ = "a loop mount needs root";
    return;
  }
  std::filesystem::create_directory(mount_point_);
  const int fd = open(image_.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  // off_t widens the count before the shift: 400 becomes 419430400 bytes, and 4096 would already
  // overflow 32 bits.
  const bool sized = fd >= 0 && ftruncate(fd, off_t{megabytes} << 20) == 0;
  if (fd >= 0) close(fd);
  if (!sized) {
    skip_reason_ = "no room for the image";
    return;
  }
  // -F lets mkfs.ext4 go on although the image is no block device.
  const bool made = fuse                         ? RunQuietly({mkfs, image_})
                    : kind == ScratchKind::kExt4 ? RunQuietly({mkfs, "-q", "-F", image_})
                                                 : RunQuietly({mkfs, "-q", "-f", image_});
  if (!made) {
    skip_reason_ = std::string("cannot make ") + Name(kind);
    return;
  }
  // fusefat writes only when asked to ("rw+").
  mounted_ = fuse ? RunQuietly({mounter, "-o", "rw+", image_, mount_point_})
                  : RunQuietly({mounter, "-o", "loop", image_, mount_point_});
  if (!mounted_) skip_reason_ = std::string("cannot mount ") + Name(kind);
}

// This body runs before dir_ is destroyed, so the unmount comes ahead of the removal of the image
// and the mount point.
ScratchMount::~ScratchMount() {
  if (!mounted_) return;
  if (kind_ == ScratchKind::kFuseFat) {
    const std::string fusermount = Find("fusermount").empty() ? "fusermount3" : "fusermount";
    RunQuietly({Find(fusermount), "-u", mount_point_});
  } else {
    RunQuietly({Find("umount"), mount_point_});
  }
}

std::string ScratchMount::File(std::string_view name) const {
  return mount_point_ + "/" + std::string(name);
}

}  // namespace hfm::testing
