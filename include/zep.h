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
 *   zep_options object holds; it needs no set-up and no release of its own.
 * - Functions may run at once on several threads. One zep_options may be
 *   read by several operations at once, but must not change while one of
 *   them runs.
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
#define ZEP_VERSION_MINOR 0
#define ZEP_VERSION_PATCH 3
/* 10000 x major + 100 x minor + patch: 10003 for 1.0.3. */
#define ZEP_VERSION_NUMBER (ZEP_VERSION_MAJOR * 10000 + ZEP_VERSION_MINOR * 100 + ZEP_VERSION_PATCH)
#define ZEP_QUOTE_(text) #text
#define ZEP_EXPAND_AND_QUOTE_(text) ZEP_QUOTE_(text)
/* "1.0.3" */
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
  ZEP_ERROR_INPUT_TOO_LARGE = 13,   /* an input of 4 GiB or more */
  ZEP_ERROR_TRUNCATED = 14,         /* the stream ends before the data does */
  ZEP_ERROR_CANCELLED = 15,         /* the progress callback asked to stop */
  ZEP_ERROR_INPUT_CHANGED = 16,     /* the input changed during compression */
  ZEP_ERROR_DAMAGED = 17,           /* an integrity trailer does not match */
  ZEP_ERROR_INVALID_ARGUMENT = 100, /* a null pointer, a value out of range */
  ZEP_ERROR_NO_MEMORY = 101,        /* memory ran out; nothing is left behind */
  ZEP_ERROR_OUTPUT_TOO_SMALL = 102, /* a caller's buffer cannot hold the
                                       result */
  ZEP_ERROR_INTERNAL = 103          /* a fault of the library itself */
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
 * at least once per MiB of work and once at the end. Returning 0 goes on;
 * any other value cancels: the operation stops within about one more MiB
 * and returns ZEP_ERROR_CANCELLED, leaving no output behind. The callback
 * must return: no longjmp() out of it, no C++ exception. */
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

/* Compresses the file `input_path` (below 4 GiB, not empty) into the ".hfm"
 * file `output_path`; the name stored in it is the input path's last part.
 * `options` may be NULL. */
ZEP_API int zep_compress_file(const char* input_path, const char* output_path,
                              const zep_options* options);

/* Restores the ".hfm" file `input_path` into `output_path`: every member it
 * holds, one after the other, each checked by its trailer when it has one.
 * No name rule applies to either path. On ZEP_ERROR_TRUNCATED,
 * ZEP_ERROR_DAMAGED or any other failure, nothing is written to
 * `output_path`. `options` may be NULL; its trailer setting is not read. */
ZEP_API int zep_decompress_file(const char* input_path, const char* output_path,
                                const zep_options* options);

#ifdef __cplusplus
}
#endif

#endif /* ZEP_H */
