/* SPDX-License-Identifier: MIT */
/*
 * zep.h: the ZEP library, libzep. It compresses one file at a time with a
 * static, two-pass Huffman code into the ".hfm" format, and restores such
 * files byte for byte. The format is described in FORMAT.md, installed with
 * this header's documentation; the files are those that the hfm command and
 * the zep window read and write.
 *
 * Rules that hold for every function below:
 * - A function returning int returns ZEP_OK (0) on success, or else one of
 *   the codes of zep_error; zep_error_text() gives a code's French text.
 * - Paths are NUL-terminated byte strings, passed to the system as they are.
 * - The library keeps nothing from one call to the next but what a
 *   zep_options object or a stream object holds; it needs no set-up and no
 *   release of its own.
 * - Functions may run at once on several threads. One zep_options may be
 *   read by several operations at once, but must not change while one of
 *   them runs. A stream object is used by one thread at a time.
 * - Nothing here prints, exits or raises a signal, and no C++ exception ever
 *   leaves the library. Whatever a ".hfm" file holds, a restore either
 *   succeeds or returns an error; it never reads or writes out of bounds.
 *
 * The header is C89 (with C99's <stdint.h>), C99 and C++. Build with
 * `pkg-config --cflags --libs zep`, or in CMake with find_package(zep) and
 * the target zep::zep.
 */
#ifndef ZEP_H
#define ZEP_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__) && __GNUC__ >= 4
#define ZEP_API __attribute__((visibility("default")))
#else
#define ZEP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ----------------------------------------------------------- */

#define ZEP_VERSION_MAJOR 1
#define ZEP_VERSION_MINOR 1
#define ZEP_VERSION_PATCH 0
/* 10000 x major + 100 x minor + patch: 10100 for 1.1.0. */
#define ZEP_VERSION_NUMBER (ZEP_VERSION_MAJOR * 10000 + ZEP_VERSION_MINOR * 100 + ZEP_VERSION_PATCH)
#define ZEP_QUOTE_(text) #text
#define ZEP_EXPAND_AND_QUOTE_(text) ZEP_QUOTE_(text)
/* "1.1.0" */
#define ZEP_VERSION_STRING \
  ZEP_EXPAND_AND_QUOTE_(ZEP_VERSION_MAJOR.ZEP_VERSION_MINOR.ZEP_VERSION_PATCH)

/* The version of the library that runs, which may be newer than the header a
 * program was built with: ZEP_VERSION_NUMBER and ZEP_VERSION_STRING as the
 * library has them. The string is static; never free it. */
ZEP_API unsigned zep_version_number(void);
ZEP_API const char* zep_version_string(void);

/* ---- Errors ------------------------------------------------------------ */

/* Codes 1 to 99 are the codec's statuses, with the numbers and the texts
 * that hfm and the window report; codes from 100 on are the library's own.
 * Later versions may add codes: treat an unknown one as a failure, and let
 * zep_error_text() name it. */
typedef enum zep_error {
  ZEP_OK = 0,
  ZEP_ERROR_OPEN_INPUT = 1,         /* the input cannot be opened for reading */
  ZEP_ERROR_CREATE_OUTPUT = 2,      /* the output cannot be created, exists
                                       (errno EEXIST), or names the input */
  ZEP_ERROR_NOT_ANALYZED = 3,       /* not returned: the codec's step order */
  ZEP_ERROR_EMPTY_INPUT = 4,        /* nothing to compress: the input is empty */
  ZEP_ERROR_WRITE = 5,              /* the output was not written whole */
  ZEP_ERROR_READ_INPUT = 6,         /* the file to compress cannot be read */
  ZEP_ERROR_TREE_READ = 7,          /* a bit leads off the code tree */
  ZEP_ERROR_TREE_WRITE = 8,         /* not returned: no codes could be made */
  ZEP_ERROR_BAD_VERSION = 9,        /* a format version below 16 */
  ZEP_ERROR_READ_COMPRESSED = 10,   /* the compressed file cannot be read */
  ZEP_ERROR_BAD_NAME = 11,          /* an empty input or output path */
  ZEP_ERROR_BAD_HEADER = 12,        /* a header whose fields lie past the end */
  ZEP_ERROR_INPUT_TOO_LARGE = 13,   /* not returned: an input of 4 GiB or
                                       more is a split file */
  ZEP_ERROR_TRUNCATED = 14,         /* the stream ends before the data does */
  ZEP_ERROR_CANCELLED = 15,         /* the progress callback asked to stop */
  ZEP_ERROR_INPUT_CHANGED = 16,     /* the input changed during compression */
  ZEP_ERROR_DAMAGED = 17,           /* an integrity trailer does not match, or
                                       is missing where it must be */
  ZEP_ERROR_HOLD_FAILED = 18,       /* an encoder stream's input could not be
                                       held in the temporary folder */
  ZEP_ERROR_INVALID_ARGUMENT = 100, /* a null pointer, a value out of range,
                                       a call out of order */
  ZEP_ERROR_NO_MEMORY = 101,        /* memory ran out; nothing is left behind */
  ZEP_ERROR_OUTPUT_TOO_SMALL = 102, /* a caller's buffer cannot hold the
                                       result */
  ZEP_ERROR_INTERNAL = 103,         /* a fault of the library itself */
  ZEP_ERROR_SYSTEM = 104            /* the system refused what the library
                                       works with: a memory file, a pipe, a
                                       thread, a descriptor (errno says why) */
} zep_error;

/* The French text of `code` (a zep_error, or any int), UTF-8, in static
 * storage: never NULL, never to be freed. ZEP_OK gives "", an unknown code
 * "Erreur inconnue". */
ZEP_API const char* zep_error_text(int code);

/* ---- Options ----------------------------------------------------------- */

/* How operations run. An opaque object made by zep_options_create(); every
 * operation takes a pointer to one, or NULL for the defaults given with each
 * setter. The caller owns it and frees it with zep_options_free() once no
 * operation uses it any more. */
typedef struct zep_options_s zep_options;

/* A new object holding the defaults; NULL when memory runs out. */
ZEP_API zep_options* zep_options_create(void);
/* Frees `options`; NULL is allowed and does nothing. */
ZEP_API void zep_options_free(zep_options* options);

/* Whether compression ends the file with an integrity trailer (nonzero, the
 * default, as hfm writes it) or writes the classic file alone (0). The
 * trailer lets a reader tell a damaged file (ZEP_ERROR_DAMAGED); readers
 * that do not know it ignore it. Restoring checks a trailer wherever there
 * is one, whatever this says.
 * Errors: ZEP_ERROR_INVALID_ARGUMENT when `options` is NULL. */
ZEP_API int zep_options_set_trailer(zep_options* options, int enabled);

#define ZEP_THREADS_MAX 64

/* The number of threads that a large file is worked on: 1 to
 * ZEP_THREADS_MAX, or 0 (the default) for the machine's cores, or the count
 * that the ZEP_THREADS environment variable holds. Small files use one.
 * Errors: ZEP_ERROR_INVALID_ARGUMENT when `options` is NULL or `count` is
 * above ZEP_THREADS_MAX; `options` is then unchanged. */
ZEP_API int zep_options_set_threads(zep_options* options, unsigned count);

/* Whether an operation may replace what stands at its output path (nonzero)
 * or fails with ZEP_ERROR_CREATE_OUTPUT and errno EEXIST instead, keeping it
 * (0, the default); a file that appears there during the run is kept too.
 * Errors: ZEP_ERROR_INVALID_ARGUMENT when `options` is NULL. */
ZEP_API int zep_options_set_replace(zep_options* options, int allowed);

/* Hears an operation's progress: `done` of `total` bytes, `done` never going
 * back. Compression counts both of its passes over the input; restoring
 * counts the original bytes, `total` growing with each member (compressed
 * file) that the input holds. Called on the thread that runs the operation,
 * at least once per MiB of work and once at the end; for a buffer or a
 * stream, on the caller's thread within its calls (see Streams), with the
 * latest figures: reports that came while the caller was busy are merged,
 * the last one always heard. Returning 0 goes on; any
 * other value cancels: the operation stops within about one more MiB and
 * returns ZEP_ERROR_CANCELLED, leaving no output behind. The callback must
 * return: no longjmp() out of it, no C++ exception, and no call of the
 * library for the stream that it watches. */
typedef int (*zep_progress_fn)(void* context, uint64_t done, uint64_t total);

/* Calls `progress` with `context` during the operations that use `options`;
 * a NULL `progress` (the default) calls nothing.
 * Errors: ZEP_ERROR_INVALID_ARGUMENT when `options` is NULL. */
ZEP_API int zep_options_set_progress(zep_options* options, zep_progress_fn progress, void* context);

/* ---- Files ------------------------------------------------------------- */

/* What both file functions promise: the input is only read. The output is
 * written into a new, private file beside it that takes `output_path` only
 * once the operation has succeeded, with the input's permission bits (never
 * set-user-ID, set-group-ID or sticky) and times; after any failure
 * `output_path` holds what it held before, or nothing. A symbolic link at
 * `output_path` is replaced, never written through.
 * Errors: ZEP_ERROR_INVALID_ARGUMENT when a path is NULL, else the codec's
 * statuses and ZEP_ERROR_NO_MEMORY. After a failure with a system cause
 * (opening, reading, writing) errno holds that cause; after any other
 * failure errno is 0. */

/* Compresses the file `input_path` (not empty; from 4 GiB on, the output is
 * a split file) into the ".hfm" file `output_path`; the name stored in it
 * is the input path's last part. `options` may be NULL. */
ZEP_API int zep_compress_file(const char* input_path, const char* output_path,
                              const zep_options* options);

/* Restores the ".hfm" file `input_path` into `output_path`: every member it
 * holds, one after the other, each checked by its trailer when it has one.
 * No name rule applies to either path. On ZEP_ERROR_TRUNCATED,
 * ZEP_ERROR_DAMAGED or any other failure, nothing is written to
 * `output_path`. `options` may be NULL; its trailer setting is not read. */
ZEP_API int zep_decompress_file(const char* input_path, const char* output_path,
                                const zep_options* options);

/* ---- Memory buffers ---------------------------------------------------- */

/* What the buffer functions promise: `src` holds `src_size` bytes, which
 * are only read; `dst` has room for `dst_capacity` bytes. On success the
 * result fills dst[0] to dst[*dst_size - 1]; after any failure *dst_size is
 * 0, and what `dst` holds is not to be used (some of the output may have
 * reached it). A pointer may be NULL where its size is 0. Whatever `src`
 * holds, nothing is read or written outside the two buffers. Each call runs
 * the codec as a stream does (below: a thread of its own, which takes no
 * signal, and the workers that the threads setting allows), the input read
 * from a copy that the library holds in a memory file (memfd), the output
 * given straight into `dst`; the progress callback runs on the calling
 * thread.
 * Errors: ZEP_ERROR_INVALID_ARGUMENT (`dst_size` NULL, or a NULL pointer
 * with a size), ZEP_ERROR_OUTPUT_TOO_SMALL, ZEP_ERROR_CANCELLED,
 * ZEP_ERROR_NO_MEMORY, ZEP_ERROR_SYSTEM (no memory file, pipe or thread,
 * or a memory file that cannot hold `src`: errno says why, EFBIG past the
 * process's file size limit),
 * and the codec's statuses for bad data. errno is left as it was but after
 * ZEP_ERROR_SYSTEM. */

/* The most bytes that zep_compress_buffer() writes for an input of `size`
 * bytes, whatever they are and whatever the options: a `dst_capacity` of
 * this many never gives ZEP_ERROR_OUTPUT_TOO_SMALL. 0 when `size` is 0
 * (nothing compresses) or when the bound exceeds SIZE_MAX. */
ZEP_API size_t zep_compress_bound(size_t size);

/* Compresses the `src_size` bytes at `src` into `dst`: the bytes that
 * zep_compress_file() writes for a file that holds them, but with no name
 * in the header (as hfm compresses standard input). From 4 GiB on, a split
 * file. `options` may be NULL; its replace setting is not read.
 * Errors: ZEP_ERROR_EMPTY_INPUT when `src_size` is 0;
 * ZEP_ERROR_OUTPUT_TOO_SMALL as soon as the output outgrows `dst_capacity`. */
ZEP_API int zep_compress_buffer(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                                size_t* dst_size, const zep_options* options);

/* What zep_decompressed_size() gives for a split file whose writer did not
 * know its length (an encoder stream's, or hfm's from standard input, of 4
 * GiB or more). */
#define ZEP_SIZE_UNKNOWN ((uint64_t)-1)

/* The restored size that the start of `src` announces into *size: the size
 * in the header of its first member, or the total in a split file's leading
 * block (perhaps ZEP_SIZE_UNKNOWN). That is the whole size for what
 * zep_compress_buffer(), zep_compress_file(), an encoder or hfm writes from
 * one input; members put after it (cat a.hfm b.hfm) add theirs, which only
 * restoring finds, since a member's end is known only once decoded. Reads
 * the first bytes of `src` only (at most those of one header) and decodes
 * nothing: restoring may still fail.
 * Errors: ZEP_ERROR_INVALID_ARGUMENT (`size` NULL, `src` NULL with a size);
 * ZEP_ERROR_BAD_VERSION; ZEP_ERROR_BAD_HEADER when `src` ends before the
 * header does (`src_size` 0 too); ZEP_ERROR_DAMAGED for a leading block
 * whose own hash does not match or that is cut short. *size is then 0. */
ZEP_API int zep_decompressed_size(const void* src, size_t src_size, uint64_t* size);

/* Restores the compressed bytes at `src` into `dst`: every member that they
 * hold, one after the other, split files too, each checked by its trailer
 * where it has one, as zep_decompress_file() does. `options` may be NULL;
 * its trailer and replace settings are not read.
 * Errors: ZEP_ERROR_OUTPUT_TOO_SMALL once the headers read announce more
 * than `dst_capacity` bytes in all (within about a MiB of work), or the
 * output outgrows it; ZEP_ERROR_TRUNCATED,
 * ZEP_ERROR_DAMAGED, ZEP_ERROR_BAD_HEADER, ZEP_ERROR_BAD_VERSION,
 * ZEP_ERROR_TREE_READ for bad data. */
ZEP_API int zep_decompress_buffer(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                                  size_t* dst_size, const zep_options* options);

/* ---- Streams ----------------------------------------------------------- */

/* Input handed to a stream: the bytes src[pos] to src[size - 1]. A call
 * takes some or all of them and moves `pos` past what it took. */
typedef struct zep_in_buffer_s {
  const void* src;
  size_t size;
  size_t pos;
} zep_in_buffer;

/* Room for a stream's output: dst[pos] to dst[size - 1]. A call writes
 * from dst[pos] on and moves `pos` past what it wrote. */
typedef struct zep_out_buffer_s {
  void* dst;
  size_t size;
  size_t pos;
} zep_out_buffer;

/* An encoder turns bytes given a piece at a time into one compressed file,
 * given back a piece at a time; a decoder does the reverse. They write and
 * read the bytes that hfm writes and reads through a pipe: an encoder's
 * output is zep_compress_buffer()'s for the same bytes (but from 4 GiB on,
 * where its leading block does not know the total). What both promise:
 * - Each call takes input from `in` and gives output into `out` until all
 *   of `in` is taken or `out` is full, waiting meanwhile for the codec
 *   (never longer than it needs to take more input or give more output).
 *   Pieces of any size, from one byte on, in and out, in any mix, never
 *   wait forever; a `pos` equal to its `size` is allowed.
 * - A stream object runs the codec on one thread of its own, started by
 *   its _create() and ended by its _free(), fed and drained through two
 *   pipes, the input's read by its /proc/self/fd name (so /proc must be
 *   mounted): with an eventfd and what the codec opens, about seven
 *   descriptors while the object lives, all close-on-exec. That thread blocks every signal, and
 *   the object's own pipe ends are written and read without blocking and
 *   never without a reader: no signal, SIGPIPE included, comes from it.
 * - The progress callback runs on the caller's thread, inside the stream's
 *   calls, when the codec has moved on; nonzero makes that call return
 *   ZEP_ERROR_CANCELLED. Between calls the codec goes on by itself only
 *   while it has input to take or room in its pipe to write.
 * - After an error, every later call of the object returns that error
 *   without doing anything; only _free() is left to call. A call refused
 *   with ZEP_ERROR_INVALID_ARGUMENT is the exception: it did nothing, and
 *   the object goes on as before.
 * - Errors of every call: ZEP_ERROR_INVALID_ARGUMENT (a NULL object or
 *   buffer, a `pos` above its `size`, a NULL pointer with bytes to take or
 *   room to fill), ZEP_ERROR_CANCELLED, ZEP_ERROR_NO_MEMORY,
 *   ZEP_ERROR_SYSTEM. errno is left as it was but after ZEP_ERROR_SYSTEM
 *   and ZEP_ERROR_HOLD_FAILED, which give the system's reason there. */

typedef struct zep_encoder_s zep_encoder;
typedef struct zep_decoder_s zep_decoder;

/* Makes an encoder into *encoder, with the trailer, threads and progress of
 * `options` (NULL: the defaults) as they are now; later changes to
 * `options` do not reach it. On failure *encoder is NULL.
 * Errors: ZEP_ERROR_INVALID_ARGUMENT (`encoder` NULL), ZEP_ERROR_NO_MEMORY,
 * ZEP_ERROR_SYSTEM (no pipe, eventfd or thread). */
ZEP_API int zep_encoder_create(zep_encoder** encoder, const zep_options* options);

/* Takes input. A static two-pass code counts all of a part's bytes before
 * it writes the first of them: the encoder holds what it is given, a part
 * of just under 4 GiB at a time, in memory up to 64 MiB and then in an
 * unlinked file of $TMPDIR (or /tmp), which needs room for the part (its
 * zeros are holes). It gives compressed bytes only once a part is whole
 * (the input then becomes a split file) or once zep_encoder_end() is called.
 * Errors: ZEP_ERROR_INVALID_ARGUMENT after zep_encoder_end();
 * ZEP_ERROR_HOLD_FAILED when the temporary folder cannot hold the input. */
ZEP_API int zep_encoder_compress(zep_encoder* encoder, zep_in_buffer* in, zep_out_buffer* out);

/* Ends the input and gives the rest of the compressed file into `out`.
 * *done becomes 1 once everything has been given (later calls give nothing
 * more and set it again), else 0: call again once `out` has room.
 * Errors: ZEP_ERROR_INVALID_ARGUMENT (`done` NULL), ZEP_ERROR_EMPTY_INPUT
 * when no byte was given, ZEP_ERROR_HOLD_FAILED. */
ZEP_API int zep_encoder_end(zep_encoder* encoder, zep_out_buffer* out, int* done);

/* Frees `encoder` at any point, ended or not: stops the codec within about
 * a MiB of work, waits for its thread's end and closes its descriptors.
 * NULL is allowed and does nothing. */
ZEP_API void zep_encoder_free(zep_encoder* encoder);

/* Makes a decoder into *decoder, with the threads and progress of `options`
 * (NULL: the defaults) as they are now; as zep_encoder_create(). */
ZEP_API int zep_decoder_create(zep_decoder** decoder, const zep_options* options);

/* Takes compressed input and gives the restored bytes as they are decoded:
 * members one after the other, split files too, each checked by its
 * trailer where it has one. Bytes that cannot start a compressed file, or
 * that follow a checked member where nothing may, fail without waiting for
 * the end: at the latest once about a MiB more has been given. Restored
 * bytes given before a failure stay given: a caller that must not use
 * damaged data keeps them aside until zep_decoder_end() says *done.
 * Errors: ZEP_ERROR_INVALID_ARGUMENT after zep_decoder_end(), and the
 * codec's statuses for bad data. */
ZEP_API int zep_decoder_decompress(zep_decoder* decoder, zep_in_buffer* in, zep_out_buffer* out);

/* Ends the input and gives the rest of the restored bytes into `out`, as
 * zep_encoder_end(). A damaged or cut input fails here at the latest:
 * ZEP_OK with *done 1 means that every member came back whole and that
 * every trailer matched its member.
 * Errors: ZEP_ERROR_INVALID_ARGUMENT (`done` NULL), ZEP_ERROR_TRUNCATED,
 * ZEP_ERROR_DAMAGED, ZEP_ERROR_BAD_HEADER (no input at all, too) and the
 * codec's other statuses for bad data. */
ZEP_API int zep_decoder_end(zep_decoder* decoder, zep_out_buffer* out, int* done);

/* Frees `decoder` at any point, as zep_encoder_free(). */
ZEP_API void zep_decoder_free(zep_decoder* decoder);

#ifdef __cplusplus
}
#endif

#endif /* ZEP_H */
