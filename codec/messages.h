// SPDX-License-Identifier: MIT
// The result messages of the two operations, joined from the codec's texts.
#ifndef ZEP_CODEC_MESSAGES_H_
#define ZEP_CODEC_MESSAGES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace hfm {

// The compression ratio: `output_name` + " compressé de " (100 - Q) or
// " augmenté (entête volumineux) de " (Q - 100), + " % par rapport à
// l'original", Q being the integer part of 100 x packed / original.
// REQUIRES: original_size > 0.
std::string RatioMessage(const std::string& output_name, std::uint64_t packed_size,
                         std::uint64_t original_size);

// "Fichier décompressé en N octets".
std::string DecompressedMessage(std::uint64_t original_size);

// "Fichier compressé tronqué : n octets restaurés sur N".
std::string TruncatedMessage(std::uint64_t restored, std::uint64_t original_size);

// `name` with control characters (C0, DEL, C1), backslashes and bytes that
// are not well-formed UTF-8 escaped C-style (\n, \t, \\, \x1b, \xff), so
// that one name stays on one line and never drives a terminal.
std::string Escaped(std::string_view name);

// A short French reason for the system error `error` (an errno value): the
// table's text, or for an errno outside it a neutral text with its number.
std::string SystemReason(int error);

// "`message` (SystemReason(error))", the one form of a failure with its
// system reason, the message's trailing blanks dropped; `message` alone
// when `error` is 0.
std::string WithSystemReason(std::string_view message, int error);

}  // namespace hfm

#endif  // ZEP_CODEC_MESSAGES_H_
