// SPDX-License-Identifier: MIT
// The encoder and decoder of include/zep.h: each the codec's own operation
// on a stream, run by a PipedCodec.
#include <zep.h>

#include <memory>
#include <new>

#include "lib/layer.h"
#include "lib/piped_codec.h"

using hfm::lib::PipedCodec;

// Both handles own one PipedCodec, and the C functions below differ only in the handle type and
// direction they pass to the shared templates and helpers. Create starts the codec and hands the
// handle to the caller, Step moves data between the caller's buffers, End drains the rest, and the
// free functions destroy the codec with its handle. A null handle becomes a null codec, which Step
// and End refuse, and their catch blocks keep exceptions from unwinding into a C caller.
struct zep_encoder_s {
  std::unique_ptr<PipedCodec> codec;
};

struct zep_decoder_s {
  std::unique_ptr<PipedCodec> codec;
};

namespace {

template <class Stream>
int Create(PipedCodec::Direction direction, Stream** made, const zep_options* options) {
  hfm::lib::ErrnoKeeper keeper;
  if (made == nullptr) return ZEP_ERROR_INVALID_ARGUMENT;
  *made = nullptr;
  try {
    // The unique_ptr keeps the handle until release(), so a failed Start or an exception destroys
    // it and the caller's pointer stays null.
    auto stream = std::make_unique<Stream>();
    int error = 0;
    const int code =
        PipedCodec::Start(direction, hfm::lib::Chosen(options), {}, stream->codec, error);
    if (code != ZEP_OK) return keeper.Give(code, error);
    *made = stream.release();
    return ZEP_OK;
  } catch (const std::bad_alloc&) {
    return ZEP_ERROR_NO_MEMORY;
  } catch (...) {
    return ZEP_ERROR_INTERNAL;
  }
}

bool Valid(const zep_in_buffer* in) {
  // A null src passes only when nothing is left: pos 5 of size 5 is accepted, pos 0 of size 5 is
  // not. Pos 6 of size 5 fails first, so size - pos cannot wrap below zero.
  return in != nullptr && in->pos <= in->size && (in->src != nullptr || in->pos == in->size);
}

bool Valid(const zep_out_buffer* out) {
  return out != nullptr && out->pos <= out->size && (out->dst != nullptr || out->pos == out->size);
}

int Step(PipedCodec* codec, zep_in_buffer* in, zep_out_buffer* out) {
  hfm::lib::ErrnoKeeper keeper;
  if (codec == nullptr || !Valid(in) || !Valid(out)) return ZEP_ERROR_INVALID_ARGUMENT;
  try {
    int error = 0;
    const int code = codec->Step(*in, *out, error);
    return keeper.Give(code, error);
  } catch (...) {
    // Only a lock could throw, and none fails here.
    return ZEP_ERROR_INTERNAL;
  }
}

int End(PipedCodec* codec, zep_out_buffer* out, int* done) {
  hfm::lib::ErrnoKeeper keeper;
  // Cleared before the checks, so a refused call or an exception also leaves 0 for a loop that
  // waits on done.
  if (done != nullptr) *done = 0;
  if (codec == nullptr || !Valid(out) || done == nullptr) return ZEP_ERROR_INVALID_ARGUMENT;
  try {
    int error = 0;
    bool finished = false;
    const int code = codec->End(*out, false, finished, error);
    *done = finished ? 1 : 0;
    return keeper.Give(code, error);
  } catch (...) {
    return ZEP_ERROR_INTERNAL;
  }
}

}  // namespace

extern "C" {

int zep_encoder_create(zep_encoder** encoder, const zep_options* options) {
  return Create(PipedCodec::Direction::kCompress, encoder, options);
}

int zep_encoder_compress(zep_encoder* encoder, zep_in_buffer* in, zep_out_buffer* out) {
  return Step(encoder != nullptr ? encoder->codec.get() : nullptr, in, out);
}

int zep_encoder_end(zep_encoder* encoder, zep_out_buffer* out, int* done) {
  return End(encoder != nullptr ? encoder->codec.get() : nullptr, out, done);
}

void zep_encoder_free(zep_encoder* encoder) {
  const hfm::lib::ErrnoKeeper keeper;
  // Deleting null does nothing, so a handle whose creation failed may be freed too.
  delete encoder;
}

int zep_decoder_create(zep_decoder** decoder, const zep_options* options) {
  return Create(PipedCodec::Direction::kDecompress, decoder, options);
}

int zep_decoder_decompress(zep_decoder* decoder, zep_in_buffer* in, zep_out_buffer* out) {
  return Step(decoder != nullptr ? decoder->codec.get() : nullptr, in, out);
}

int zep_decoder_end(zep_decoder* decoder, zep_out_buffer* out, int* done) {
  return End(decoder != nullptr ? decoder->codec.get() : nullptr, out, done);
}

void zep_decoder_free(zep_decoder* decoder) {
  const hfm::lib::ErrnoKeeper keeper;
  delete decoder;
}

}  // extern "C"
