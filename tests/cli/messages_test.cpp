// SPDX-License-Identifier: MIT
// What hfm prints about a file: names made safe for a terminal, in every
// message and in the progress line, and the French system reasons.
#include "codec/messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/progress.h"

namespace {

struct EscapeCase {
  const char* name;
  std::string given;
  std::string shown;
};

const EscapeCase kEscapes[] = {
    {"Plain", "notes.txt", "notes.txt"},
    {"Accented", "r\xc3\xa9sum\xc3\xa9.txt", "r\xc3\xa9sum\xc3\xa9.txt"},
    {"FourByteCharacter", "\xf0\x9f\x93\x81", "\xf0\x9f\x93\x81"},
    {"TitleSequence", "a\033]0;TITLE\007b", "a\\x1b]0;TITLE\\x07b"},
    {"LineBreaks", "a\nb\tc\rd", "a\\nb\\tc\\rd"},
    {"Backslash", "a\\x1b", "a\\\\x1b"},
    {"Delete", "a\x7f", "a\\x7f"},
    {"C1ControlSequenceIntroducer",
     "a\xc2\x9b"
     "31m",
     "a\\xc2\\x9b31m"},
    {"Latin1Byte", "caf\xe9", "caf\\xe9"},
    {"LoneContinuation", "\x80x", "\\x80x"},
    {"CutSequence", "a\xe2\x82", "a\\xe2\\x82"},
    {"Overlong", "\xc0\xaf", "\\xc0\\xaf"},
    {"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    {"PastUnicode", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    {"InvalidLead", "\xff\xfe", "\\xff\\xfe"},
};

TEST(EscapedTest, KeepsTextAndEscapesControlsAndInvalidUtf8) {
  for (const EscapeCase& row : kEscapes) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(hfm::Escaped(row.given), row.shown);
  }
}

TEST(ProgressLineTest, ShowsTheNameAsEveryMessageDoes) {
  for (const EscapeCase& row : kEscapes) {
    SCOPED_TRACE(row.name);
    const std::string line = hfm::cli::ProgressLine(row.given, 50, 100, 4'000'000, 1.0);
    EXPECT_EQ(line, "\rhfm: " + row.shown + ":  50 %  2.0 Mo/s\x1b[K");
  }
}

// Every errno that the file layer and the standard streams can pass on:
// open, read, write, flock, fstat, fsync, ftruncate, rename, link, unlink,
// memfd_create, mmap, sendfile, on local and network file systems, pipes
// and sockets.
constexpr int kFileErrors[] = {
    EACCES,      EPERM,        EBADF,  EBUSY,      EDQUOT,     EEXIST,   EFAULT,
    EFBIG,       EINTR,        EINVAL, EIO,        EISDIR,     ELOOP,    EMFILE,
    EMLINK,      ENAMETOOLONG, ENFILE, ENODEV,     ENOENT,     ENOMEM,   ENOSPC,
    ENOTDIR,     ENOTEMPTY,    ENXIO,  EOPNOTSUPP, EOVERFLOW,  EROFS,    ETXTBSY,
    EWOULDBLOCK, EXDEV,        EPIPE,  ESPIPE,     ECONNRESET, ENOTCONN, EDESTADDRREQ,
    ENOBUFS,     ETIMEDOUT,    ESTALE, ENOLCK,     EREMOTEIO,  EUCLEAN,  EBADMSG,
};

TEST(SystemReasonTest, EveryFileErrorHasAFrenchTextOfItsOwn) {
  const std::string other = hfm::SystemReason(0x7fff);
  const std::string neutral = other.substr(0, other.find("32767"));
  ASSERT_FALSE(neutral.empty());
  for (const int error : kFileErrors) {
    SCOPED_TRACE(std::strerror(error));
    const std::string reason = hfm::SystemReason(error);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.rfind(neutral, 0), std::string::npos) << reason;
    EXPECT_NE(reason, std::strerror(error));
  }
}

TEST(SystemReasonTest, NoErrnoIsLeftInEnglish) {
  for (int error = 1; error < 200; ++error) {
    SCOPED_TRACE(error);
    EXPECT_NE(hfm::SystemReason(error), std::strerror(error));
  }
}

}  // namespace
