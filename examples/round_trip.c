/* SPDX-License-Identifier: MIT */
/*
 * Round trips through libzep. Compresses FILE three ways and restores each
 * result, checking that every byte came back:
 *   - file to file: FILE.hfm, then FILE.restored;
 *   - in memory: the whole file in a buffer, compressed into a buffer of
 *     zep_compress_bound() bytes, then restored into one of the size that
 *     zep_decompressed_size() announces;
 *   - as a stream: FILE read a piece at a time through an encoder into
 *     FILE.stream.hfm, which a decoder restores a piece at a time.
 * FILE.hfm and FILE.restored must not exist yet: the library keeps an
 * existing output unless told to replace it. With -d, restores one ".hfm"
 * file (one that hfm wrote, say) into OUTPUT through a decoder, as a program
 * restores what comes down a pipe; OUTPUT is removed again when that fails,
 * since the bytes restored before a failure are not to be trusted.
 *
 *   round_trip FILE
 *   round_trip -d FILE.hfm OUTPUT
 *
 * Exit status: 0 on success, 1 when an operation fails (its French text on
 * stderr), 2 on a usage error. Build it with
 *   cc round_trip.c $(pkg-config --cflags --libs zep) -o round_trip
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zep.h>

#define PIECE 65536

/* Shows the progress of a long operation in steps of 10 %; returning
 * nonzero would cancel it. */
static int ShowProgress(void* context, uint64_t done, uint64_t total) {
  unsigned* shown = (unsigned*)context;
  unsigned percent = total == 0 ? 100 : (unsigned)(done * 100 / total);
  /* Lower than the last shown: the next operation began. */
  if (percent < *shown) *shown = 0;
  if (percent / 10 > *shown / 10) {
    *shown = percent;
    fprintf(stderr, "%u %%\n", percent);
  }
  return 0;
}

/* Reports a failure; `error` is the errno that came with it, or 0. */
static int Failed(const char* what, const char* path, int code, int error) {
  if (error != 0) {
    fprintf(stderr, "round_trip: %s %s: %s (%d): %s\n", what, path, zep_error_text(code), code,
            strerror(error));
  } else {
    fprintf(stderr, "round_trip: %s %s: %s (%d)\n", what, path, zep_error_text(code), code);
  }
  return 1;
}

/* The errno that a buffer or stream function gives with `code`: only a
 * system failure sets it; otherwise it is left as it was. */
static int SystemReason(int code) {
  return code == ZEP_ERROR_SYSTEM || code == ZEP_ERROR_HOLD_FAILED ? errno : 0;
}

/* 1 when the two files hold the same bytes, 0 when they differ or cannot be
 * read. */
static int SameBytes(const char* one, const char* other) {
  FILE* a = fopen(one, "rb");
  FILE* b = fopen(other, "rb");
  int same = a != NULL && b != NULL;
  while (same) {
    char block_a[PIECE];
    char block_b[PIECE];
    size_t got_a = fread(block_a, 1, sizeof block_a, a);
    size_t got_b = fread(block_b, 1, sizeof block_b, b);
    if (got_a != got_b || memcmp(block_a, block_b, got_a) != 0) same = 0;
    if (got_a < sizeof block_a) break;
  }
  if (same && (ferror(a) || ferror(b))) same = 0;
  if (a != NULL) fclose(a);
  if (b != NULL) fclose(b);
  return same;
}

/* The whole file in a new buffer of *size bytes, or NULL. */
static unsigned char* ReadWhole(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  unsigned char* bytes = NULL;
  long length;
  *size = 0;
  if (file == NULL) return NULL;
  if (fseek(file, 0, SEEK_END) == 0 && (length = ftell(file)) >= 0 &&
      fseek(file, 0, SEEK_SET) == 0) {
    bytes = (unsigned char*)malloc(length > 0 ? (size_t)length : 1);
    if (bytes != NULL && fread(bytes, 1, (size_t)length, file) != (size_t)length) {
      free(bytes);
      bytes = NULL;
    }
    if (bytes != NULL) *size = (size_t)length;
  }
  fclose(file);
  return bytes;
}

/* Compresses and restores the file in memory. */
static int InMemory(const char* path, const zep_options* options) {
  size_t size;
  size_t packed_size = 0;
  size_t restored_size = 0;
  uint64_t announced = 0;
  unsigned char* plain = ReadWhole(path, &size);
  unsigned char* packed = NULL;
  unsigned char* restored = NULL;
  int code = ZEP_ERROR_NO_MEMORY;
  if (plain != NULL) packed = (unsigned char*)malloc(zep_compress_bound(size) + 1);
  if (packed != NULL) {
    code = zep_compress_buffer(plain, size, packed, zep_compress_bound(size), &packed_size,
                               options);
  }
  if (code == ZEP_OK) code = zep_decompressed_size(packed, packed_size, &announced);
  /* A file from one input announces its whole size, unless a stream wrote
   * it (ZEP_SIZE_UNKNOWN): not the case here. */
  if (code == ZEP_OK && announced != (uint64_t)size) code = ZEP_ERROR_INTERNAL;
  if (code == ZEP_OK) {
    restored = (unsigned char*)malloc(size);
    if (restored == NULL) code = ZEP_ERROR_NO_MEMORY;
  }
  if (code == ZEP_OK) {
    code = zep_decompress_buffer(packed, packed_size, restored, size, &restored_size, options);
  }
  if (code == ZEP_OK && (restored_size != size || memcmp(plain, restored, size) != 0)) {
    fprintf(stderr, "round_trip: %s came back different from memory\n", path);
    code = ZEP_ERROR_INTERNAL;
  }
  if (code != ZEP_OK) Failed("in memory:", path, code, SystemReason(code));
  free(plain);
  free(packed);
  free(restored);
  return code;
}

/* Gives the bytes of `from` to a stream a piece at a time and writes what
 * comes out to `to`: compress (an encoder) or restore (a decoder). */
static int ThroughStream(int compress, FILE* from, FILE* to, const zep_options* options) {
  zep_encoder* encoder = NULL;
  zep_decoder* decoder = NULL;
  unsigned char input[PIECE];
  unsigned char output[PIECE];
  zep_out_buffer out;
  int done = 0;
  int code = compress ? zep_encoder_create(&encoder, options)
                      : zep_decoder_create(&decoder, options);
  out.dst = output;
  out.size = sizeof output;
  out.pos = 0;
  while (code == ZEP_OK) {
    zep_in_buffer in;
    in.src = input;
    in.size = fread(input, 1, sizeof input, from);
    in.pos = 0;
    if (in.size == 0) break;
    /* A call returns once its input is taken or its output is full. */
    while (code == ZEP_OK && in.pos < in.size) {
      code = compress ? zep_encoder_compress(encoder, &in, &out)
                      : zep_decoder_decompress(decoder, &in, &out);
      if (fwrite(output, 1, out.pos, to) != out.pos) code = ZEP_ERROR_WRITE;
      out.pos = 0;
    }
  }
  if (code == ZEP_OK && ferror(from)) code = ZEP_ERROR_READ_INPUT;
  /* The end gives the rest; a damaged input fails here at the latest. */
  while (code == ZEP_OK && !done) {
    code = compress ? zep_encoder_end(encoder, &out, &done) : zep_decoder_end(decoder, &out, &done);
    if (fwrite(output, 1, out.pos, to) != out.pos) code = ZEP_ERROR_WRITE;
    out.pos = 0;
  }
  zep_encoder_free(encoder);
  zep_decoder_free(decoder);
  return code;
}

/* Restores `packed` into `output` through a decoder. */
static int RestoreStream(const char* packed, const char* output, const zep_options* options) {
  FILE* from = fopen(packed, "rb");
  FILE* to = from != NULL ? fopen(output, "wb") : NULL;
  int code = from == NULL ? ZEP_ERROR_OPEN_INPUT
             : to == NULL ? ZEP_ERROR_CREATE_OUTPUT
                          : ThroughStream(0, from, to, options);
  if (to != NULL && fclose(to) != 0 && code == ZEP_OK) code = ZEP_ERROR_WRITE;
  if (from != NULL) fclose(from);
  return code;
}

/* Compresses the file into `packed` through an encoder, restores that into
 * `restored` through a decoder. */
static int AsStream(const char* path, const char* packed, const char* restored,
                    const zep_options* options) {
  FILE* from = fopen(path, "rb");
  FILE* to = from != NULL ? fopen(packed, "wb") : NULL;
  int code = from == NULL ? ZEP_ERROR_OPEN_INPUT
             : to == NULL ? ZEP_ERROR_CREATE_OUTPUT
                          : ThroughStream(1, from, to, options);
  if (to != NULL && fclose(to) != 0 && code == ZEP_OK) code = ZEP_ERROR_WRITE;
  if (from != NULL) fclose(from);
  if (code != ZEP_OK) return Failed("as a stream:", path, code, 0);
  code = RestoreStream(packed, restored, options);
  if (code != ZEP_OK) return Failed("as a stream:", packed, code, 0);
  if (!SameBytes(path, restored)) {
    fprintf(stderr, "round_trip: %s and %s differ\n", path, restored);
    return ZEP_ERROR_INTERNAL;
  }
  return ZEP_OK;
}

/* PATH followed by `suffix`, in a new string, or NULL. */
static char* Named(const char* path, const char* suffix) {
  char* name = (char*)malloc(strlen(path) + strlen(suffix) + 1);
  if (name != NULL) sprintf(name, "%s%s", path, suffix);
  return name;
}

int main(int argc, char** argv) {
  zep_options* options;
  unsigned shown = 0;
  char* packed;
  char* restored;
  char* stream;
  int code;

  if (argc == 4 && strcmp(argv[1], "-d") == 0) {
    code = RestoreStream(argv[2], argv[3], NULL);
    if (code == ZEP_OK) return 0;
    if (code != ZEP_ERROR_OPEN_INPUT && code != ZEP_ERROR_CREATE_OUTPUT) remove(argv[3]);
    return Failed("restoring", argv[2], code, 0);
  }
  if (argc != 2) {
    fprintf(stderr, "usage: round_trip FILE\n       round_trip -d FILE.hfm OUTPUT\n");
    return 2;
  }
  printf("libzep %s\n", zep_version_string());

  /* Default options but the progress callback: an integrity trailer, an
   * existing output kept. */
  options = zep_options_create();
  if (options == NULL) return Failed("options for", argv[1], ZEP_ERROR_NO_MEMORY, 0);
  zep_options_set_progress(options, ShowProgress, &shown);

  packed = Named(argv[1], ".hfm");
  restored = Named(argv[1], ".restored");
  stream = Named(argv[1], ".stream.hfm");
  if (packed == NULL || restored == NULL || stream == NULL) {
    code = ZEP_ERROR_NO_MEMORY;
    Failed("names for", argv[1], code, 0);
  } else {
    /* After a failure of the file functions, errno holds its system
     * reason, or 0 when it has none (a damaged file, say). */
    code = zep_compress_file(argv[1], packed, options);
    if (code != ZEP_OK) {
      Failed("compressing", argv[1], code, errno);
    } else {
      code = zep_decompress_file(packed, restored, options);
      if (code != ZEP_OK) Failed("restoring", packed, code, errno);
    }
    if (code == ZEP_OK && !SameBytes(argv[1], restored)) {
      fprintf(stderr, "round_trip: %s and %s differ\n", argv[1], restored);
      code = ZEP_ERROR_INTERNAL;
    }
    if (code == ZEP_OK) {
      printf("%s: compressed into %s and restored byte for byte\n", argv[1], packed);
      code = InMemory(argv[1], options);
    }
    if (code == ZEP_OK) {
      printf("%s: compressed in memory and restored byte for byte\n", argv[1]);
      /* The stream's restore replaces the file's. */
      code = AsStream(argv[1], stream, restored, options);
    }
    if (code == ZEP_OK) {
      printf("%s: compressed into %s as a stream and restored byte for byte\n", argv[1], stream);
    }
  }
  free(packed);
  free(restored);
  free(stream);
  zep_options_free(options);
  return code == ZEP_OK ? 0 : 1;
}
