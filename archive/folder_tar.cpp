// SPDX-License-Identifier: MIT
#include "archive/folder_tar.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "archive/entry_rules.h"
#include "archive/folders.h"

namespace hfm::archive {
namespace {

namespace platform = hfm::platform;

// Files are read, and the tar written, a MiB at a time: few calls, and
// pieces that stay in cache between the read and the write.
constexpr std::size_t kPiece = std::size_t{1} << 20;

// libarchive reports a failed allocation with a null pointer; throwing here keeps null out of the
// writer's members, which are used unchecked.
template <class T>
T* Made(T* made) {
  if (made == nullptr) throw std::bad_alloc();
  return made;
}

// Both numbers are needed: an inode number is unique only within its own device.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Writes one folder as a pax tar: Begin, then AddFolder for the top folder, which calls itself for
// those below, then End. The methods share one entry and one buffer, so a header and its data must
// be finished before the next Put. A failure is recorded in `result_` and handed up as false
// through each level of the walk.
class FolderWriter {
 public:
  FolderWriter(platform::Handle output, const ReadProgress& progress, Result& result)
      : output_(output), progress_(progress), result_(result) {
    writer_ = Made(archive_write_new());
    names_ = Made(archive_read_disk_new());
    links_ = Made(archive_entry_linkresolver_new());
    entry_ = Made(archive_entry_new());
    buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kPiece);
  }
  ~FolderWriter() {
    archive_entry_free(entry_);
    archive_entry_linkresolver_free(links_);
    archive_read_free(names_);
    // Freeing a writer that was not closed closes it first, which may call WriteOut again; the
    // members that function uses are still alive here.
    archive_write_free(writer_);
  }
  // libarchive holds `this` from Begin on and the four handles have a single owner, so a writer
  // must not be copied.
  FolderWriter(const FolderWriter&) = delete;
  FolderWriter& operator=(const FolderWriter&) = delete;

  bool Begin();
  bool AddFolder(int fd, const std::string& stored, const struct stat& st);
  bool End();

 private:
  static la_ssize_t WriteOut(struct archive*, void* self, const void* buffer, size_t size);
  // Writes the header of `stored`; `data` tells whether its bytes follow
  // (not for a hard link to a name before it).
  bool Put(const std::string& stored, const struct stat& st, const char* link, bool& data);
  bool AddFile(int folder_fd, const std::string& name, const std::string& stored);
  bool AddLink(int folder_fd, const std::string& name, const std::string& stored,
               const struct stat& st);
  bool Fail(Failure failure, const std::string& entry, int error = 0);
  // The tar could not be written: the write's errno, else libarchive's.
  bool WriterFailed(const std::string& entry);
  bool Going();

  platform::Handle output_;
  // A reference, as is `result_`: both must outlive the writer.
  const ReadProgress& progress_;
  Result& result_;
  struct archive* writer_;
  struct archive* names_;  // owner and group names, looked up once each
  struct archive_entry_linkresolver* links_;
  struct archive_entry* entry_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  // Bytes of file contents put in the tar so far, the figure given to the observer. A second hard
  // link to a file adds nothing.
  std::uint64_t read_ = 0;
  // Kept here because libarchive learns only -1 from WriteOut, not the reason.
  int write_error_ = 0;
};

la_ssize_t FolderWriter::WriteOut(struct archive*, void* self, const void* buffer, size_t size) {
  auto* const writer = static_cast<FolderWriter*>(self);
  // A write may stop short without setting errno; cleared first, an old value cannot pass for the
  // reason.
  errno = 0;
  const std::int64_t written = platform::Write(writer->output_, buffer, size);
  if (written == static_cast<std::int64_t>(size)) return static_cast<la_ssize_t>(size);
  // A short write is a full disk.
  writer->write_error_ = errno != 0 ? errno : ENOSPC;
  return -1;
}

bool FolderWriter::Begin() {
  if (archive_write_set_format_pax(writer_) != ARCHIVE_OK ||
      archive_write_set_bytes_per_block(writer_, static_cast<int>(kPiece)) != ARCHIVE_OK ||
      // The tar ends after its end marker: no padding to a whole block.
      archive_write_set_bytes_in_last_block(writer_, 1) != ARCHIVE_OK ||
      archive_read_disk_set_standard_lookup(names_) != ARCHIVE_OK) {
    return WriterFailed("");
  }
  // Must follow the choice of format, which decides how links are stored: for tar, the first name
  // carries the data and later ones refer to it.
  archive_entry_linkresolver_set_strategy(links_, archive_format(writer_));
  if (archive_write_open(writer_, this, nullptr, &WriteOut, nullptr) != ARCHIVE_OK) {
    return WriterFailed("");
  }
  return true;
}

// Closing writes the end marker and whatever is still buffered, so a full disk may show only here.
bool FolderWriter::End() { return archive_write_close(writer_) == ARCHIVE_OK || WriterFailed(""); }

bool FolderWriter::Fail(Failure failure, const std::string& entry, int error) {
  result_.failure = failure;
  result_.entry = entry;
  result_.system_error = error;
  if (failure == Failure::kCancelled) result_.codec_status = Status::kCancelled;
  return false;
}

bool FolderWriter::WriterFailed(const std::string& entry) {
  const int error = write_error_ != 0 ? write_error_ : std::max(archive_errno(writer_), 0);
  return Fail(Failure::kScratch, entry, error);
}

bool FolderWriter::Going() {
  // AddFolder asks before each name and AddFile after each piece, so a cancel waits for at most
  // one piece of a large file.
  return !progress_ || progress_(read_) || Fail(Failure::kCancelled, "");
}

bool FolderWriter::Put(const std::string& stored, const struct stat& st, const char* link,
                       bool& data) {
  // The entry is reused: without this, a link target set for one name would carry over to the
  // next.
  archive_entry_clear(entry_);
  archive_entry_set_pathname(entry_, stored.c_str());
  // Also sets the device, inode and link count by which the link resolver recognizes a file it has
  // met before.
  archive_entry_copy_stat(entry_, &st);
  // The access and change times cannot be restored and change with every
  // reading; leaving them out keeps one extended record per entry.
  archive_entry_unset_atime(entry_);
  archive_entry_unset_ctime(entry_);
  archive_entry_unset_birthtime(entry_);
  archive_entry_set_uname(entry_, archive_read_disk_uname(names_, st.st_uid));
  archive_entry_set_gname(entry_, archive_read_disk_gname(names_, st.st_gid));
  if (link != nullptr) archive_entry_set_symlink(entry_, link);
  struct archive_entry* entry = entry_;
  if (S_ISREG(st.st_mode)) {
    struct archive_entry* unused = nullptr;
    // If "a" and "b" are one file and "a" came first, "b" becomes a hard link to "a" without a
    // size. The third argument serves formats that hold entries back, and stays null for tar.
    archive_entry_linkify(links_, &entry, &unused);
  }
  // A warning is a name that is not UTF-8, stored as its bytes.
  if (archive_write_header(writer_, entry) < ARCHIVE_WARN) return WriterFailed(stored);
  data = S_ISREG(st.st_mode) && archive_entry_hardlink(entry) == nullptr &&
         archive_entry_size(entry) > 0;
  return true;
}

// `fd` stays the caller's to close, and `st` must describe it. The folder's own header comes
// before those of its contents.
bool FolderWriter::AddFolder(int fd, const std::string& stored, const struct stat& st) {
  bool data = false;
  if (!Put(stored, st, nullptr, data)) return false;
  std::vector<std::string> names;
  if (!ListNames(fd, names)) return Fail(Failure::kUnreadable, stored, errno);
  for (const std::string& name : names) {
    if (!Going()) return false;
    const std::string child = stored + '/' + name;
    // Stored, it would make an archive that no restore takes.
    if (HasControlByte(name)) return Fail(Failure::kUnrestorable, child);
    struct stat found;
    // Describes a symbolic link itself, not what it points to, so the walk never leaves the folder
    // through one.
    if (fstatat(fd, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
      return Fail(Failure::kUnreadable, child, errno);
    }
    if (S_ISDIR(found.st_mode)) {
      const int child_fd =
          openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child_fd < 0) {
        // The name was a folder a moment ago; these two errors mean that a file or a symbolic link
        // has since taken its place.
        return errno == ENOTDIR || errno == ELOOP ? Fail(Failure::kChanged, child)
                                                  : Fail(Failure::kUnreadable, child, errno);
      }
      struct stat opened;
      // Another folder may have been moved to this name between the two calls. The header is then
      // made from `opened`, the folder that is really read.
      const bool same = fstat(child_fd, &opened) == 0 && SameFile(opened, found);
      const bool added = same ? AddFolder(child_fd, child, opened) : Fail(Failure::kChanged, child);
      // Closed before the outcome is looked at, so both ways out release it; the walk holds one
      // descriptor per level of depth.
      close(child_fd);
      if (!added) return false;
    } else if (S_ISREG(found.st_mode)) {
      if (!AddFile(fd, name, child)) return false;
    } else if (S_ISLNK(found.st_mode)) {
      if (!AddLink(fd, name, child, found)) return false;
    } else {
      // Devices, FIFOs and sockets are no data to keep.
      result_.skipped.push_back(child);
    }
  }
  return true;
}

bool FolderWriter::AddLink(int folder_fd, const std::string& name, const std::string& stored,
                           const struct stat& st) {
  char target[PATH_MAX];
  const ssize_t size = readlinkat(folder_fd, name.c_str(), target, sizeof target);
  if (size < 0) return Fail(Failure::kUnreadable, stored, errno);
  // readlinkat cuts a long target without an error and adds no end byte. A full buffer may thus be
  // a cut one, and has no room for the '\0': with a PATH_MAX of 4096, 4095 bytes pass and 4096 are
  // refused.
  if (static_cast<std::size_t>(size) >= sizeof target) {
    return Fail(Failure::kUnreadable, stored, ENAMETOOLONG);
  }
  target[size] = '\0';
  if (HasControlByte(target)) return Fail(Failure::kUnrestorable, stored);
  bool data = false;
  return Put(stored, st, target, data);
}

bool FolderWriter::AddFile(int folder_fd, const std::string& name, const std::string& stored) {
  // Non-blocking: a FIFO put in the file's place is not waited on.
  const int fd =
      openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // With O_NOFOLLOW, ELOOP means a symbolic link now stands where the walk saw a regular file.
    return errno == ELOOP ? Fail(Failure::kChanged, stored)
                          : Fail(Failure::kUnreadable, stored, errno);
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } const closer{fd};
  struct stat st;
  // Taken from the open descriptor, so the size in the header belongs to the file whose bytes
  // follow, even if the name was replaced since the walk saw it.
  if (fstat(fd, &st) != 0) return Fail(Failure::kUnreadable, stored, errno);
  if (!S_ISREG(st.st_mode)) return Fail(Failure::kChanged, stored);
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  bool data = false;
  if (!Put(stored, st, nullptr, data)) return false;
  if (!data) return true;
  // The header has promised exactly this many bytes. A file that grows is read no further, and the
  // check after the loop reports it.
  auto left = static_cast<std::uint64_t>(st.st_size);
  while (left > 0) {
    // A file of 2.5 MiB is read as 1, 1 and 0.5 MiB.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
    // Cleared so that a short count can be told apart below: with errno set the read failed, with
    // 0 the file has ended.
    errno = 0;
    const std::int64_t got = platform::Read(fd, buffer_.get(), want);
    if (got < 0 || (got < static_cast<std::int64_t>(want) && errno != 0)) {
      return Fail(Failure::kUnreadable, stored, errno);
    }
    // Shorter than its header says: cut while it was read.
    if (got < static_cast<std::int64_t>(want)) return Fail(Failure::kChanged, stored);
    if (archive_write_data(writer_, buffer_.get(), want) != static_cast<la_ssize_t>(want)) {
      return WriterFailed(stored);
    }
    left -= want;
    read_ += want;
    if (!Going()) return false;
  }
  struct stat after;
  // The size alone would miss a file rewritten at the same length, and whole seconds a change made
  // within the same second.
  if (fstat(fd, &after) != 0 || after.st_size != st.st_size ||
      after.st_mtim.tv_sec != st.st_mtim.tv_sec || after.st_mtim.tv_nsec != st.st_mtim.tv_nsec) {
    return Fail(Failure::kChanged, stored);
  }
  return true;
}

}  // namespace

// An estimate that only scales the progress: an error ends the count with what it has so far, and
// the walk that writes the tar reports the real failure.
std::uint64_t FolderBytes(const std::string& folder) {
  namespace fs = std::filesystem;
  std::uint64_t bytes = 0;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    // The link's own type is asked for, as the tar stores links and not their targets.
    if (it->symlink_status(ignored).type() != fs::file_type::regular) continue;
    const std::uintmax_t size = it->file_size(ignored);
    // Each name counts: a 10-byte file with two hard links adds 20 here but only 10 to the
    // writer's `read_`, so reading may end below this total.
    if (!ignored) bytes += size;
  }
  return bytes;
}

bool WriteFolderTar(const std::string& folder, const std::string& name, platform::Handle output,
                    const ReadProgress& progress, Result& result) {
  // Built before the folder is opened: its constructor may throw, and no descriptor is open yet to
  // be lost.
  FolderWriter writer(output, progress, result);
  // No O_NOFOLLOW here, unlike inside the walk: the top folder may be given as a symbolic link.
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    result.failure = Failure::kBadFolder;
    result.system_error = errno;
    return false;
  }
  struct stat st;
  bool written = false;
  if (fstat(fd, &st) != 0) {
    result.failure = Failure::kBadFolder;
    result.system_error = errno;
  } else if (HasControlByte(name)) {
    // AddFolder checks the names it finds inside, but not the one it is given, so the top name is
    // checked here.
    result.failure = Failure::kUnrestorable;
    result.entry = name;
  } else {
    // End runs only after a complete walk, and its result counts: a tar whose last bytes could not
    // be written is a failure.
    written = writer.Begin() && writer.AddFolder(fd, name, st) && writer.End();
  }
  close(fd);
  return written;
}

}  // namespace hfm::archive
