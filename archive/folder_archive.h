// SPDX-License-Identifier: MIT
// A folder in one ".tar.hfm" file and back: a POSIX (pax) tar of the folder,
// made and read with libarchive, compressed as one checked ".hfm" file by
// THuffman. No Qt: the window drives it, and its tests run it alone.
//
// Compression: the tar is written into a scratch file beside the output
// (unnamed where the file system allows), then compressed; the output path
// receives the file only once it is whole. The folder is only read.
// Restoration: the codec restores the tar into a pipe, read and extracted
// as it comes into a hidden folder beside the output, which takes the
// output's name only once the codec has checked the whole stream.
#ifndef ZEP_ARCHIVE_FOLDER_ARCHIVE_H_
#define ZEP_ARCHIVE_FOLDER_ARCHIVE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codec/status.h"

namespace hfm::archive {

inline constexpr std::string_view kArchiveExtension = ".tar.hfm";

// `folder`, its trailing slashes dropped, with ".tar.hfm" appended.
std::string ArchiveName(std::string_view folder);
// Whether the last part of `path` ends in ".tar.hfm" after a folder's
// name: not nothing, "." or "..".
bool IsFolderArchive(std::string_view path);
// `path` less ".tar.hfm". REQUIRES: IsFolderArchive(path).
std::string FolderName(std::string_view path);

struct Options {
  // Progress (bytes done, bytes in all, never going back) and cancel, as
  // THuffman's observer; called on a thread of the operation. Compression
  // counts the folder's bytes read once, then the codec's two passes.
  Observer observer;
  // Off, anything at the output path is refused before any work (EEXIST),
  // and one that appears meanwhile is kept.
  bool replace_existing = true;
  // Compression: end the file with its integrity trailer.
  bool trailer = true;
};

// What went wrong; the fields of Result it names are set with it.
enum class Failure : int {
  kNone = 0,
  kCancelled = 1,      // the observer asked to stop
  kCodec = 2,          // the codec failed: `codec_status`, `system_error`
  kBadFolder = 3,      // the folder cannot be read as one: `system_error`
  kUnreadable = 4,     // an entry of the folder cannot be read: `entry`, `system_error`
  kChanged = 5,        // an entry changed while it was read: `entry`
  kScratch = 6,        // the tar could not be written beside the output: `system_error`
  kRefused = 7,        // an archive entry breaks a rule: `entry`, `rule`
  kBadTar = 8,         // the restored data is not a whole tar archive
  kWriteFailed = 9,    // an entry could not be created: `entry`, `system_error`
  kOutputFailed = 10,  // the output folder could not be made or named: `system_error`
  kUnrestorable = 11,  // a name or link target with a control byte, which no restore takes: `entry`
};

// The rules of a secure extraction; an entry that breaks one fails it.
enum class Rule : int {
  kNone = 0,
  kAbsolutePath = 1,  // its name starts with "/"
  kParentFolder = 2,  // its name, or its hard link's target, has a ".." part
  kControlByte = 3,   // its name, or its link's target, holds a control byte
  kSpecialFile = 4,   // a device, FIFO or socket
  kThroughLink = 5,   // it lies beneath a symbolic link or a file of the archive
  kLinkOutside = 6,   // a hard link to anything but a file restored before it
  kDuplicate = 7,     // a second entry of that name (folders aside)
  kEmptyName = 8,     // no name at all, or only "." parts for a non-folder
};

struct Result {
  bool ok = false;
  Failure failure = Failure::kNone;
  Status codec_status = Status::kOk;
  int system_error = 0;  // errno behind the failure, 0 when none
  std::string entry;     // the entry a failure names, as the archive holds it
  Rule rule = Rule::kNone;
  // The French result line, or the failure's text without its system reason.
  std::string message;
  // Compression: the special files left out, as the archive would name them.
  std::vector<std::string> skipped;
  // Restoration: the entries restored and their bytes.
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
};

// Compresses the folder `folder` (a symbolic link to one is followed; the
// links inside are stored as links) into `output`, the tar's entries named
// from the folder's last part ("Photos/...").
Result CompressFolder(const std::string& folder, const std::string& output, const Options& options);

// Restores the folder `folder` from the ".tar.hfm" file `archive`. An
// archive whose entries all lie in one top folder gives that folder; any
// other (one of "./" and what it holds, as `tar -C DIR .` makes), its
// entries. Times and modes are restored within the
// umask, set-id and sticky bits never, owners only as root. A failure, a
// damaged archive or a cancel leaves no new folder.
Result RestoreFolder(const std::string& archive, const std::string& folder, const Options& options);

}  // namespace hfm::archive

#endif  // ZEP_ARCHIVE_FOLDER_ARCHIVE_H_
