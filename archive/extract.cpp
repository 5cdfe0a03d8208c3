// SPDX-License-Identifier: MIT
#include "archive/extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <string>

#include "archive/entry_rules.h"

namespace hfm::archive {
namespace {

namespace platform = hfm::platform;

// Turns a tar stream into files under the working folder. Run takes headers from libarchive's tar
// reader, which fetches its bytes through ReadIn; Entry has EntryRules judge a header, passes the
// cleaned names on and writes the entry, and Copy moves its data. The first failure goes into the
// shared Result and ends the run, with the entries written before it left on disk. The input
// handle is borrowed and stays open.
constexpr std::size_t kPiece = std::size_t{1} << 20;

struct Reader {
  platform::Handle input;
  std::unique_ptr<std::uint8_t[]> buffer;
  // The errno of a failed read, kept at once because later calls may change errno; 0 means the tar
  // data itself is at fault.
  int error = 0;
};

la_ssize_t ReadIn(struct archive*, void* context, const void** buffer) {
  auto* const reader = static_cast<Reader*>(context);
  *buffer = reader->buffer.get();
  // A count of 0 tells libarchive that the input has ended, and -1 that reading failed.
  const std::int64_t got = platform::ReadSome(reader->input, reader->buffer.get(), kPiece);
  if (got < 0) {
    reader->error = errno;
    return -1;
  }
  return static_cast<la_ssize_t>(got);
}

struct ArchiveFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
struct DiskFree {
  void operator()(struct archive* a) const { archive_write_free(a); }
};

EntryKind KindOf(struct archive_entry* entry) {
  // Asked before the file type, which does not tell a hard link: the switch alone would let one
  // past the check of its target.
  if (archive_entry_hardlink(entry) != nullptr) return EntryKind::kHardLink;
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
      return EntryKind::kFile;
    case AE_IFDIR:
      return EntryKind::kFolder;
    case AE_IFLNK:
      return EntryKind::kSymbolicLink;
    default:
      return EntryKind::kSpecial;
  }
}

class Extraction {
 public:
  Extraction(platform::Handle input, Result& result, TopFolder& top) : result_(result), top_(top) {
    reader_.input = input;
    reader_.buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kPiece);
    in_.reset(archive_read_new());
    out_.reset(archive_write_disk_new());
    if (!in_ || !out_) throw std::bad_alloc();
  }

  bool Run();

 private:
  bool Entry(struct archive_entry* entry);
  bool Copy(const std::string& name);
  bool Fail(Failure failure, const std::string& entry, int error = 0) {
    result_.failure = failure;
    result_.entry = entry;
    // libarchive also has negative codes of its own, such as ARCHIVE_ERRNO_MISC (-1); they are no
    // errno and become 0.
    result_.system_error = std::max(error, 0);
    return false;
  }
  // The archive could not be read: the pipe's errno, else none.
  bool BadTar(const std::string& entry) { return Fail(Failure::kBadTar, entry, reader_.error); }
  bool WriteFailed(const std::string& entry) {
    return Fail(Failure::kWriteFailed, entry, archive_errno(out_.get()));
  }

  Result& result_;
  TopFolder& top_;
  Reader reader_;
  std::unique_ptr<struct archive, ArchiveFree> in_;
  std::unique_ptr<struct archive, DiskFree> out_;
  EntryRules rules_;
};

bool Extraction::Run() {
  int flags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
              ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS |
              ARCHIVE_EXTRACT_NO_OVERWRITE;
  // Not ARCHIVE_EXTRACT_PERM: modes go through the umask, and the set-id
  // and sticky bits are dropped.
  if (geteuid() == 0) flags |= ARCHIVE_EXTRACT_OWNER;
  if (archive_write_disk_set_options(out_.get(), flags) != ARCHIVE_OK ||
      archive_write_disk_set_standard_lookup(out_.get()) != ARCHIVE_OK ||
      archive_read_support_format_tar(in_.get()) != ARCHIVE_OK) {
    return WriteFailed("");
  }
  if (archive_read_open(in_.get(), &reader_, nullptr, &ReadIn, nullptr) != ARCHIVE_OK) {
    return BadTar("");
  }
  for (;;) {
    // Borrowed from `in_` and reused for the next header, so Entry must be done with it before the
    // loop turns.
    struct archive_entry* entry = nullptr;
    const int read = archive_read_next_header(in_.get(), &entry);
    if (read == ARCHIVE_EOF) break;
    // A warning is a name that is not UTF-8, kept as its bytes.
    if (read < ARCHIVE_WARN) return BadTar("");
    if (!Entry(entry)) return false;
  }
  // Folders get their modes and times now that nothing more goes in them.
  return archive_write_close(out_.get()) == ARCHIVE_OK || WriteFailed("");
}

bool Extraction::Entry(struct archive_entry* entry) {
  const char* const raw = archive_entry_pathname(entry);
  // A copy, since setting the cleaned path below replaces the string `raw` points to, while
  // failures still report the name as archived. A null name becomes "", which the rules accept
  // only for a folder.
  const std::string name = raw != nullptr ? raw : "";
  const EntryKind kind = KindOf(entry);
  const char* link =
      kind == EntryKind::kHardLink ? archive_entry_hardlink(entry) : archive_entry_symlink(entry);
  // A symbolic link's target is checked for control bytes alone and may point anywhere; what the
  // rules refuse is a later entry beneath the link.
  const Verdict verdict = rules_.Check(name, kind, link != nullptr ? link : "");
  if (verdict.rule != Rule::kNone) {
    result_.rule = verdict.rule;
    return Fail(Failure::kRefused, name);
  }
  // The top folder itself is the one the restore makes; it takes the
  // entry's mode and time once whole.
  if (verdict.path.empty()) {
    // Nothing is written or counted here. The rules do not remember an empty path, so a second
    // "./" passes too and its values replace the first's.
    top_.present = true;
    top_.mode = static_cast<mode_t>(archive_entry_perm(entry));
    top_.modified = {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
    return true;
  }
  // libarchive must create the very name the rules judged and remembered: "a//./b/" is written as
  // "a/b".
  archive_entry_set_pathname(entry, verdict.path.c_str());
  if (kind == EntryKind::kHardLink) archive_entry_set_hardlink(entry, verdict.link.c_str());
  if (archive_write_header(out_.get(), entry) < ARCHIVE_WARN) return WriteFailed(name);
  if (archive_entry_size(entry) > 0 && !Copy(name)) return false;
  if (archive_write_finish_entry(out_.get()) < ARCHIVE_WARN) return WriteFailed(name);
  ++result_.entries;
  // Counts the size in the header; a negative one adds 0, where the cast alone would turn -1 into
  // 18446744073709551615.
  result_.bytes += static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
  return true;
}

bool Extraction::Copy(const std::string& name) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    // The block is lent by the reader, so no buffer is needed here. Its offset places it in the
    // file, which keeps the holes of a sparse entry.
    const int read = archive_read_data_block(in_.get(), &block, &size, &offset);
    if (read == ARCHIVE_EOF) return true;
    if (read < ARCHIVE_WARN) return BadTar(name);
    // A failed write (a full disk) is only a warning to libarchive, which
    // then leaves the file its size in zeros.
    if (archive_write_data_block(out_.get(), block, size, offset) < ARCHIVE_OK) {
      return WriteFailed(name);
    }
  }
}

}  // namespace

bool ExtractTar(platform::Handle input, Result& result, TopFolder& top) {
  return Extraction(input, result, top).Run();
}

}  // namespace hfm::archive
