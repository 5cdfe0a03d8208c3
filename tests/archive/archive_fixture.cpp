// SPDX-License-Identifier: MIT
#include "tests/archive/archive_fixture.h"

#include <archive.h>
#include <archive_entry.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "codec/huffman.h"

namespace hfm::testing {

namespace fs = std::filesystem;

// Builds the inputs of the archive tests and reads back what is on disk. MakeTar writes entries
// just as they are described, without judging names or link targets, so that hostile tars can be
// made; CompressFile then turns such a tar into the codec's format. Listing and Names return
// sorted lines, which makes two results comparable. GiveToUser and AsUser belong together: the
// first hands a tree to the user 65534 that the second runs its body as, and both leave users
// alone when the process is not root.
void MakeTar(const std::string& path, const std::vector<TarEntry>& entries) {
  struct archive* tar = archive_write_new();
  archive_write_set_format_pax(tar);
  if (archive_write_open_filename(tar, path.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error("cannot write " + path);
  }
  for (const TarEntry& made : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, made.name.c_str());
    archive_entry_set_perm(entry, made.mode);
    // A fixed time, not the clock, keeps the entries the same from run to run.
    archive_entry_set_mtime(entry, 1600000000, 0);
    switch (made.type) {
      case TarEntry::kFile:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size goes into the header, which is written ahead of the data, so it must be set
        // here.
        archive_entry_set_size(entry, static_cast<la_int64_t>(made.data.size()));
        break;
      case TarEntry::kFolder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case TarEntry::kSymbolicLink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, made.link.c_str());
        break;
      case TarEntry::kHardLink:
        // libarchive knows a hard link by its target, not by a file type of its own.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, made.link.c_str());
        archive_entry_set_size(entry, static_cast<la_int64_t>(made.data.size()));
        break;
      case TarEntry::kCharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
      case TarEntry::kFifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    if (archive_write_header(tar, entry) != ARCHIVE_OK) {
      throw std::runtime_error(archive_error_string(tar));
    }
    if (!made.data.empty()) archive_write_data(tar, made.data.data(), made.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(tar);
  archive_write_free(tar);
}

void CompressFile(const std::string& input, const std::string& output) {
  THuffman codec;
  codec.SetIntegrityTrailer(true);
  if (!codec.Compress(input, output)) throw std::runtime_error(codec.GetResultMessage());
}

std::vector<std::string> Listing(const std::string& root) {
  std::vector<std::string> lines;
  const auto describe = [&](const fs::path& path, const std::string& shown) {
    // lstat describes a link itself, so a dangling one is listed rather than failing.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path.string());
    // The mask keeps the kind along with the permissions, printed in decimal: a regular file of
    // mode 0644 is 0100644, shown as 33188.
    std::string line = shown + " mode " + std::to_string(st.st_mode & 0177777) + " mtime " +
                       std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) line += " size " + std::to_string(st.st_size);
    if (S_ISLNK(st.st_mode)) line += " -> " + fs::read_symlink(path).string();
    lines.push_back(line);
  };
  describe(root, ".");
  // The walk does not enter folders through symbolic links, and its order is unspecified, hence
  // the sort below.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    describe(entry.path(), entry.path().lexically_relative(root).string());
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

int AsUser(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    // Groups go first and the user last: once setuid has given up root, the other two calls would
    // be refused. Exit code 125 tells that this failed.
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(125);
    }
    // _exit skips the exit handlers and stdio buffers copied from the parent. Only the low 8 bits
    // of the result survive, so 256 would read as 0.
    _exit(body());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void GiveToUser(const std::string& path) {
  if (geteuid() != 0) return;
  if (lchown(path.c_str(), 65534, 65534) != 0) throw std::runtime_error("cannot chown " + path);
  // symlink_status does not follow `path`, so a link to a folder is handed over but the folder
  // behind it is not walked.
  if (!fs::is_directory(fs::symlink_status(path))) return;
  for (const auto& entry : fs::recursive_directory_iterator(path)) {
    if (lchown(entry.path().c_str(), 65534, 65534) != 0) {
      throw std::runtime_error("cannot chown " + entry.path().string());
    }
  }
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  // One level only, names starting with a dot included, so hidden leftovers show up too.
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace hfm::testing
