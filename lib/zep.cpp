// SPDX-License-Identifier: MIT
// The C interface of include/zep.h: a thin layer over THuffman, which hfm and
// the window drive too, so that all three write and read the same files.
#include <zep.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "codec/huffman.h"
#include "codec/status.h"
#include "lib/layer.h"

namespace {

// The library's own texts; the codec's statuses keep the codec's.
namespace text {
constexpr char kInvalidArgument[] = "Argument incorrect";
constexpr char kOutputTooSmall[] = "Tampon de sortie trop petit";
constexpr char kInternal[] = "Erreur interne de la bibliothèque";
constexpr char kSystem[] =
    "Le système a refusé un fichier en mémoire, un tube ou un fil d'exécution";
constexpr char kUnknown[] = "Erreur inconnue";
// The codec's truncation text leads into two counts; alone it ends here.
constexpr char kTruncated[] = "Fichier compressé tronqué";
}  // namespace text

// zep_error_text casts a public code straight to hfm::Status, so the two numberings must agree; a
// shift in one of these values stops the build.
static_assert(ZEP_ERROR_DAMAGED == static_cast<int>(hfm::Status::kDamaged));
static_assert(ZEP_ERROR_HOLD_FAILED == static_cast<int>(hfm::Status::kHoldFailed));
static_assert(ZEP_ERROR_OPEN_INPUT == static_cast<int>(hfm::Status::kOpenInputFailed));
static_assert(ZEP_THREADS_MAX == 64);

enum class Direction { kCompress, kDecompress };

// Both file functions end here. On failure errno is set along with the code, 0 where no system
// error lies behind it; on success this function does not assign it.
int Run(Direction direction, const char* input_path, const char* output_path,
        const zep_options* options) {
  if (input_path == nullptr || output_path == nullptr) {
    errno = 0;
    return ZEP_ERROR_INVALID_ARGUMENT;
  }
  const zep_options& chosen = hfm::lib::Chosen(options);
  try {
    THuffman codec;
    hfm::lib::Configure(codec, chosen);
    codec.SetReplaceExisting(chosen.replace);
    if (chosen.progress != nullptr) {
      // The observer borrows chosen by reference, which holds because codec is local and gone
      // before Run returns. The callback's sense is inverted here: 0 from the caller becomes true,
      // any other value false.
      codec.SetObserver([&chosen](std::uint64_t done, std::uint64_t total) {
        return chosen.progress(chosen.context, done, total) == 0;
      });
    }
    bool ok = false;
    {
      // The inner braces limit this object to the codec's run: it is destroyed before the result
      // is worked out, and also when the codec throws.
      const hfm::lib::FileSizeSignalBlock no_signal;
      ok = direction == Direction::kCompress ? codec.Compress(input_path, output_path)
                                             : codec.Decompress(input_path, output_path);
    }
    int error = 0;
    const int code = hfm::lib::ResultOf(codec, ok, hfm::lib::Ends::kCallersFiles, error);
    // Assigned last, after the calls above that might change errno themselves.
    if (code != ZEP_OK) errno = error;
    return code;
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return ZEP_ERROR_NO_MEMORY;
  } catch (...) {
    // Nothing but allocation throws in the codec; whatever else comes must
    // still not unwind into a C caller.
    errno = 0;
    return ZEP_ERROR_INTERNAL;
  }
}

}  // namespace

extern "C" {

unsigned zep_version_number(void) { return ZEP_VERSION_NUMBER; }

const char* zep_version_string(void) { return ZEP_VERSION_STRING; }

// The switch comes first, so the library's own wording wins over the codec's, as for
// ZEP_ERROR_TRUNCATED. The caller gets a pointer it must not free, and never null from the
// library's own texts.
const char* zep_error_text(int code) {
  switch (code) {
    case ZEP_OK:
      return "";
    case ZEP_ERROR_TRUNCATED:
      return text::kTruncated;
    case ZEP_ERROR_INVALID_ARGUMENT:
      return text::kInvalidArgument;
    case ZEP_ERROR_NO_MEMORY:
      return hfm::text::kOutOfMemory.data();
    case ZEP_ERROR_OUTPUT_TOO_SMALL:
      return text::kOutputTooSmall;
    case ZEP_ERROR_INTERNAL:
      return text::kInternal;
    case ZEP_ERROR_SYSTEM:
      return text::kSystem;
    default:
      break;
  }
  // Only positive codes below ZEP_ERROR_INVALID_ARGUMENT are cast to a codec status. A negative
  // code such as -1 skips the cast and gets kUnknown, as does a code for which the codec has no
  // text.
  if (code > 0 && code < ZEP_ERROR_INVALID_ARGUMENT) {
    // The codec's texts are literals: NUL-terminated and static.
    const std::string_view codec_text = hfm::StatusText(static_cast<hfm::Status>(code));
    if (!codec_text.empty()) return codec_text.data();
  }
  return text::kUnknown;
}

// The nothrow form returns null when memory runs out, where plain new would throw into the C
// caller.
zep_options* zep_options_create(void) { return new (std::nothrow) zep_options; }

void zep_options_free(zep_options* options) { delete options; }

int zep_options_set_trailer(zep_options* options, int enabled) {
  if (options == nullptr) return ZEP_ERROR_INVALID_ARGUMENT;
  // Any nonzero value enables it, so 2 and -1 count the same as 1.
  options->trailer = enabled != 0;
  return ZEP_OK;
}

int zep_options_set_threads(zep_options* options, unsigned count) {
  // 0 and 64 are accepted; 65 is refused and leaves the earlier count in place.
  if (options == nullptr || count > ZEP_THREADS_MAX) return ZEP_ERROR_INVALID_ARGUMENT;
  options->threads = count;
  return ZEP_OK;
}

int zep_options_set_replace(zep_options* options, int allowed) {
  if (options == nullptr) return ZEP_ERROR_INVALID_ARGUMENT;
  options->replace = allowed != 0;
  return ZEP_OK;
}

int zep_options_set_progress(zep_options* options, zep_progress_fn progress, void* context) {
  if (options == nullptr) return ZEP_ERROR_INVALID_ARGUMENT;
  // A null function turns progress off, since Run then installs no observer. The context is only
  // stored and handed back to the callback, so the caller keeps ownership and must keep it usable
  // for as long as these options are used.
  options->progress = progress;
  options->context = context;
  return ZEP_OK;
}

int zep_compress_file(const char* input_path, const char* output_path, const zep_options* options) {
  return Run(Direction::kCompress, input_path, output_path, options);
}

int zep_decompress_file(const char* input_path, const char* output_path,
                        const zep_options* options) {
  return Run(Direction::kDecompress, input_path, output_path, options);
}

}  // extern "C"
