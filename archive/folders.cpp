// SPDX-License-Identifier: MIT
#include "archive/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/file.h"

namespace hfm::archive {
namespace {

namespace platform = hfm::platform;

// Kept short enough that the dot, the letters and the name fit in the 255
// bytes of a folder entry.
constexpr std::size_t kNameKept = 200;

// A fresh hidden folder beside `path`; 0 or errno.
int MakeHidden(const std::string& path, std::string& made) {
  const std::string folder = FolderOf(path);
  made = folder + '.' + path.substr(folder.size(), kNameKept) + ".XXXXXX";
  return mkdtemp(made.data()) != nullptr ? 0 : errno;
}

// Empties the open folder `fd`; what cannot be removed stays.
bool Empty(int fd) {
  struct stat st;
  // Removing a name needs write and search rights on its folder.
  if (fstat(fd, &st) == 0 && (st.st_mode & 0700) != 0700) fchmod(fd, st.st_mode | 0700);
  std::vector<std::string> names;
  if (!ListNames(fd, names)) return false;
  bool emptied = true;
  for (const std::string& name : names) {
    if (unlinkat(fd, name.c_str(), 0) == 0) continue;
    if (errno != EISDIR) {
      emptied = false;
      continue;
    }
    int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0 && errno == EACCES && fchmodat(fd, name.c_str(), 0700, 0) == 0) {
      child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (child < 0) {
      emptied = false;
      continue;
    }
    const bool child_emptied = Empty(child);
    close(child);
    emptied = child_emptied && unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0 && emptied;
  }
  return emptied;
}

}  // namespace

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool ListNames(int folder_fd, std::vector<std::string>& names) {
  names.clear();
  // A copy for the listing, which moves its offset.
  const int copy = fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  DIR* const folder = fdopendir(copy);
  if (folder == nullptr) {
    const int error = errno;
    close(copy);
    errno = error;
    return false;
  }
  // readdir from the start: the copy shares the original's offset.
  rewinddir(folder);
  errno = 0;
  while (const dirent* const entry = readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int error = errno;
  closedir(folder);
  errno = error;
  if (error != 0) return false;
  std::sort(names.begin(), names.end());
  return true;
}

bool RemoveTree(const std::string& path) {
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR) return false;
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES && chmod(path.c_str(), 0700) == 0) {
    fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) return false;
  const bool emptied = Empty(fd);
  close(fd);
  return emptied && rmdir(path.c_str()) == 0;
}

OutputFolder::~OutputFolder() {
  if (!hidden_.empty() && !placed_) RemoveTree(hidden_);
}

int OutputFolder::Create(const std::string& path) {
  path_ = path;
  return MakeHidden(path, hidden_);
}

void OutputFolder::PutBack(const std::string& aside) const {
  if (aside.empty()) return;
  // Where something else took the name meanwhile, the older folder stays
  // in the hidden one rather than be lost.
  if (platform::Rename(aside + "/old", path_, false)) rmdir(aside.c_str());
}

int OutputFolder::Place(bool replace, mode_t umask, const TopFolder& top) {
  std::string source = hidden_;
  const int fd = open(hidden_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  std::vector<std::string> names;
  const bool listed = ListNames(fd, names);
  const int list_error = errno;
  struct stat st;
  const bool one_folder = listed && !top.present && names.size() == 1 &&
                          fstatat(fd, names[0].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISDIR(st.st_mode);
  int failed = listed ? 0 : list_error;
  if (one_folder) {
    source += '/' + names[0];
  } else if (failed == 0) {
    const mode_t mode = (top.present ? top.mode : 0777) & 0777 & ~umask;
    // The time of now when the archive gives none.
    const struct timespec times[2] = {{0, UTIME_NOW},
                                      top.present ? top.modified : timespec{0, UTIME_NOW}};
    if (fchmod(fd, mode) != 0 || futimens(fd, times) != 0) failed = errno;
  }
  close(fd);
  if (failed != 0) return failed;

  // What the new folder must hold once it has its name; known before the
  // older folder leaves it.
  std::vector<std::string> held;
  if (one_folder) {
    const int source_fd = open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool read = source_fd >= 0 && ListNames(source_fd, held);
    if (source_fd >= 0) close(source_fd);
    if (!read) return errno != 0 ? errno : EIO;
  } else {
    held = names;
  }
  std::string aside;
  if (replace && platform::Exists(path_)) {
    if (const int error = MakeHidden(path_, aside)) return error;
    if (!platform::Rename(path_, aside + "/old", false)) {
      const int error = errno;
      rmdir(aside.c_str());
      return error;
    }
  }
  if (!platform::Rename(source, path_, false)) {
    const int error = errno;
    PutBack(aside);
    return error;
  }
  // Some file systems lose what a renamed folder holds (FAT through
  // fusefat): better a failure than an empty folder.
  const int placed_fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  std::vector<std::string> found;
  const bool whole = placed_fd >= 0 && ListNames(placed_fd, found) && found == held;
  if (placed_fd >= 0) close(placed_fd);
  if (!whole) {
    RemoveTree(path_);
    PutBack(aside);
    return EIO;
  }
  placed_ = true;
  if (one_folder) rmdir(hidden_.c_str());
  if (!aside.empty()) RemoveTree(aside);
  return 0;
}

}  // namespace hfm::archive
