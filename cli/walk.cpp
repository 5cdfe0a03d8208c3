// SPDX-License-Identifier: MIT
// -r: FileRun::Walk, the files under a folder in the order of their names.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "cli/file_io.h"
#include "cli/naming.h"
#include "cli/streams.h"
#include "cli/texts.h"
#include "codec/status.h"

namespace hfm::cli {
namespace {

// `path` joined to a folder's entry.
std::string Child(const std::string& folder, const char* name) {
  return folder.ends_with('/') ? folder + name : folder + '/' + name;
}

// The names in `folder`, sorted, or the errno.
int ReadFolder(const std::string& folder, std::vector<std::string>& names) {
  DIR* const dir = opendir(folder.c_str());
  if (dir == nullptr) return errno;
  errno = 0;
  while (const dirent* const entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.push_back(Child(folder, entry->d_name));
  }
  const int error = errno;
  closedir(dir);
  std::sort(names.begin(), names.end());
  return error;
}

}  // namespace

// Every file under `root`, in the order of their names, as gzip -r: links
// are not followed (with -f, a link to a file is), and what is neither a
// file nor a folder is skipped. Compression skips the names that end with
// the suffix, the other modes those that do not.
int FileRun::Walk(const std::string& root) {
  int status = kSuccess;
  std::vector<std::string> pending{root};  // the next one last
  while (!pending.empty()) {
    if (g_signal != 0) return 128 + g_signal;
    if (stopped_) break;
    const std::string path = std::move(pending.back());
    pending.pop_back();
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      Complain(path, hfm::StatusText(Status::kOpenInputFailed), errno);
      status = std::max(status, kFailed);
      continue;
    }
    if (S_ISDIR(st.st_mode) || path == root) {
      std::vector<std::string> names;
      if (const int error = ReadFolder(path, names)) {
        Complain(path, text::kFolderUnreadable, error);
        status = std::max(status, kFailed);
      }
      pending.insert(pending.end(), names.rbegin(), names.rend());
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      if (!options_.force) {
        Complain(path, text::kLinkSkipped);
        status = std::max(status, kRefused);
        continue;
      }
      if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        Complain(path, text::kLinkToFolder);
        status = std::max(status, kRefused);
        continue;
      }
    }
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      Complain(path, text::kNotRegularSkipped);
      status = std::max(status, kRefused);
      continue;
    }
    if (HasSuffix(path, options_.suffix) != (options_.mode != Mode::kCompress)) continue;
    const int one = ProcessOne(path);
    if (one > kRefused) return one;  // a signal, or a reader that left
    status = std::max(status, one);
    if (StandardOutputBroken()) stopped_ = true;
  }
  return status;
}

}  // namespace hfm::cli
