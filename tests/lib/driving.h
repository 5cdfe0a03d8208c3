// SPDX-License-Identifier: MIT
// Drives libzep's entry points as a program would: bytes through the buffer
// functions, or through an encoder or a decoder fed a piece at a time with
// output taken a piece at a time.
#ifndef ZEP_TESTS_LIB_DRIVING_H_
#define ZEP_TESTS_LIB_DRIVING_H_

#include <zep.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hfm::testing {

using Bytes = std::vector<std::uint8_t>;

struct Result {
  int code = ZEP_OK;
  Bytes bytes;  // the output given, also before a failure
};

inline Result CompressBuffer(const Bytes& input, const zep_options* options = nullptr) {
  Result result;
  result.bytes.resize(zep_compress_bound(input.size()));
  std::size_t size = 0;
  result.code = zep_compress_buffer(input.data(), input.size(), result.bytes.data(),
                                    result.bytes.size(), &size, options);
  result.bytes.resize(size);
  return result;
}

// Restores into a buffer of `capacity` bytes, by default the size announced.
inline Result DecompressBuffer(const Bytes& input, std::size_t capacity = SIZE_MAX,
                               const zep_options* options = nullptr) {
  Result result;
  if (capacity == SIZE_MAX) {
    std::uint64_t announced = 0;
    zep_decompressed_size(input.data(), input.size(), &announced);
    capacity = announced == ZEP_SIZE_UNKNOWN ? 0 : static_cast<std::size_t>(announced);
  }
  result.bytes.resize(capacity);
  std::size_t size = 0;
  result.code = zep_decompress_buffer(input.data(), input.size(), result.bytes.data(),
                                      result.bytes.size(), &size, options);
  result.bytes.resize(size);
  return result;
}

// One kind of stream: its four functions.
template <class Stream>
struct StreamKind {
  int (*create)(Stream**, const zep_options*);
  int (*step)(Stream*, zep_in_buffer*, zep_out_buffer*);
  int (*end)(Stream*, zep_out_buffer*, int*);
  void (*free)(Stream*);
};

inline constexpr StreamKind<zep_encoder> kEncoder = {zep_encoder_create, zep_encoder_compress,
                                                     zep_encoder_end, zep_encoder_free};
inline constexpr StreamKind<zep_decoder> kDecoder = {zep_decoder_create, zep_decoder_decompress,
                                                     zep_decoder_end, zep_decoder_free};

// Gives `input` to a new stream `feed` bytes at a time, takes its output
// `take` bytes at a time, then ends it; stops at the first error.
template <class Stream>
Result RunStream(const StreamKind<Stream>& kind, const Bytes& input, std::size_t feed,
                 std::size_t take, const zep_options* options = nullptr) {
  Result result;
  Stream* stream = nullptr;
  result.code = kind.create(&stream, options);
  if (result.code != ZEP_OK) return result;
  std::vector<std::uint8_t> room(take);
  const auto keep = [&](zep_out_buffer& out) {
    result.bytes.insert(result.bytes.end(), room.begin(),
                        room.begin() + static_cast<std::ptrdiff_t>(out.pos));
    out.pos = 0;
  };
  zep_out_buffer out = {room.data(), room.size(), 0};
  for (std::size_t at = 0; at < input.size() && result.code == ZEP_OK;) {
    zep_in_buffer in = {input.data() + at, std::min(feed, input.size() - at), 0};
    while (in.pos < in.size && result.code == ZEP_OK) {
      result.code = kind.step(stream, &in, &out);
      keep(out);
    }
    at += in.pos;
  }
  for (int done = 0; result.code == ZEP_OK && !done;) {
    result.code = kind.end(stream, &out, &done);
    keep(out);
  }
  kind.free(stream);
  return result;
}

}  // namespace hfm::testing

#endif  // ZEP_TESTS_LIB_DRIVING_H_
