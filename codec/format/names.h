// SPDX-License-Identifier: MIT
// How the front ends name files: the ".hfm" output of a compression, and the
// two tests a path must pass before it is decompressed.
#ifndef ZEP_CODEC_FORMAT_NAMES_H_
#define ZEP_CODEC_FORMAT_NAMES_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace hfm {

inline constexpr std::string_view kCompressedExtension = ".hfm";

// Position, counted from 1, of the last character of `text` that is one of
// `delimiters`; 0 when there is none.
std::size_t LastDelimiter(std::string_view delimiters, std::string_view text);

enum class NameCheck {
  kOk,
  kBadExtension,  // the part from the last "." on is not exactly ".hfm"
  kBadName,       // the last "." is among the first four characters
};

// What the window and hfm show when a check fails; UTF-8, used to the byte.
namespace text {
inline constexpr std::string_view kBadExtensionRefusal = "Le fichier a une extension incorrecte";
inline constexpr std::string_view kBadNameRefusal = "Le fichier a un nom incorrect";
}  // namespace text

// The extension test, then the name test, on the whole path (folders
// included, so a "." in a folder name fails the first test).
NameCheck CheckCompressedName(std::string_view path);

// `path` with ".hfm" appended.
std::string CompressedName(std::string_view path);
// `path` less its final ".hfm". REQUIRES: CheckCompressedName(path) == kOk.
std::string RestoredName(std::string_view path);

}  // namespace hfm

#endif  // ZEP_CODEC_FORMAT_NAMES_H_
