// SPDX-License-Identifier: MIT
// hfm: the command-line companion of the window. One THuffman per FILE, the
// codec's message on stdout, refusals and usage on stderr.
#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.h"
#include "cli/texts.h"
#include "codec/file_names.h"
#include "codec/huffman.h"

namespace {

namespace fs = std::filesystem;
namespace text = hfm::cli::text;
using hfm::cli::Mode;
using hfm::cli::Options;

constexpr std::string_view kProgram = "hfm";

// Exit statuses; the worst one met over all FILEs is returned.
constexpr int kSuccess = 0;
constexpr int kFailed = 1;   // a codec operation failed
constexpr int kRefused = 2;  // usage error, or a name refused before the codec

// The codec only writes to a path. Decoding into /dev/null runs the whole
// decompression, with the codec's own message and status, and keeps nothing:
// the file layer accepts character devices as outputs.
constexpr const char* kDiscard = "/dev/null";

void Refuse(const std::string& file, std::string_view why) {
  std::cerr << kProgram << ": " << file << ": " << why << '\n';
}

int UsageError(const std::string& error) {
  std::cerr << kProgram << ": " << error << '\n' << text::kUsage << text::kTryHelp;
  return kRefused;
}

// The two tests of the window, on the path that the window would have handed
// over. Its dialog always gives an absolute path and the name test counts
// positions in it, so a short relative name (a.hfm) is judged in absolute
// form. Lexically: a link is judged by its own name, not its target's.
std::optional<std::string_view> NameRefusal(const std::string& file) {
  std::error_code error;
  const fs::path absolute = fs::absolute(file, error);
  switch (hfm::CheckCompressedName(error ? file : absolute.string())) {
    case hfm::NameCheck::kOk:
      return std::nullopt;
    case hfm::NameCheck::kBadExtension:
      return text::kBadExtension;
    case hfm::NameCheck::kBadName:
      return text::kBadName;
  }
  return text::kBadExtension;
}

int RunFile(const Options& options, const std::string& file) {
  std::string output;
  if (options.mode == Mode::kTest) {
    output = kDiscard;
  } else if (options.output) {
    output = *options.output;  // nothing derived, so no name to protect
  } else if (options.mode == Mode::kCompress) {
    output = hfm::CompressedName(file);
  } else {
    if (const auto refusal = NameRefusal(file)) {
      Refuse(file, *refusal);
      return kRefused;
    }
    output = hfm::RestoredName(file);
  }
  THuffman codec;
  bool succeeded = false;
  try {
    succeeded = options.mode == Mode::kCompress ? codec.Compress(file, output)
                                                : codec.Decompress(file, output);
  } catch (const std::bad_alloc&) {
    // The codec has released everything; the other FILEs may still fit.
    Refuse(file, text::kOutOfMemory);
    return kFailed;
  }
  if (!succeeded || !options.quiet) std::cout << codec.GetResultMessage() << '\n';
  return succeeded ? kSuccess : kFailed;
}

int Run(const Options& options) {
  switch (options.action) {
    case hfm::cli::Action::kHelp:
      std::cout << text::kUsage << text::kHelp;
      return kSuccess;
    case hfm::cli::Action::kVersion:
      std::cout << kProgram << ' ' << HFM_VERSION << '\n';
      return kSuccess;
    case hfm::cli::Action::kUsageError:
      return UsageError(options.error);
    case hfm::cli::Action::kRun:
      break;
  }
  int status = kSuccess;
  for (const std::string& file : options.files) {
    status = std::max(status, RunFile(options, file));
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    int status = Run(hfm::cli::ParseArgs(args));
    // A result that could not be printed is no success (hfm a > /dev/full).
    if (!std::cout.flush()) {
      std::cerr << kProgram << ": " << text::kStdoutFailed << '\n';
      status = std::max(status, kFailed);
    }
    return status;
  } catch (const std::exception& error) {
    std::cerr << kProgram << ": " << error.what() << '\n';
    return kFailed;
  }
}
