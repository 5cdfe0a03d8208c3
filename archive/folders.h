// SPDX-License-Identifier: MIT
// Folders on disk for the archive: listing one, removing a tree, and the
// hidden folder beside the output into which an archive is restored, named
// only once the restoration is whole.
#ifndef ZEP_ARCHIVE_FOLDERS_H_
#define ZEP_ARCHIVE_FOLDERS_H_

#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

namespace hfm::archive {

// The folder part of `path` with its final slash, "" for a bare name.
std::string FolderOf(const std::string& path);

// The names in the open folder `folder_fd` but "." and "..", in byte
// order; false with errno set when it cannot be read whole.
bool ListNames(int folder_fd, std::vector<std::string>& names);

// Removes `path` and all beneath it, never following a link, giving each
// folder the rights its emptying needs; true when nothing is left.
bool RemoveTree(const std::string& path);

// The entry "./" of an archive, when it has one: the restored folder itself.
struct TopFolder {
  bool present = false;
  mode_t mode = 0;
  struct timespec modified = {};
};

class OutputFolder {
 public:
  OutputFolder() = default;
  // Removes the hidden folder and what it holds, unless it was placed.
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  // Makes the hidden folder (mode 0700) beside `path`: ".NAME." followed by
  // random letters. 0, or the errno of the failure.
  int Create(const std::string& path);
  const std::string& hidden() const { return hidden_; }

  // Gives what the hidden folder holds the output's name: its one folder
  // when it holds only that and the archive had no `top` entry, else the
  // hidden folder itself, which takes the mode (under `umask`) and time of
  // `top`, or those of a new folder. With `replace`, what stands at the
  // path is moved aside first and removed once the new folder is there, or
  // put back on failure (left in a hidden folder beside the path when
  // something else took the name meanwhile); without, anything there fails
  // it with EEXIST. 0 or errno.
  int Place(bool replace, mode_t umask, const TopFolder& top);

 private:
  // Gives the path back the folder that Place moved into `aside` (none when
  // empty).
  void PutBack(const std::string& aside) const;

  std::string path_;
  std::string hidden_;
  bool placed_ = false;
};

}  // namespace hfm::archive

#endif  // ZEP_ARCHIVE_FOLDERS_H_
