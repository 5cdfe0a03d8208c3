/* SPDX-License-Identifier: MIT */
/*
 * A round trip through libzep: compresses FILE into FILE.hfm, restores that
 * into FILE.restored and checks that every byte came back. With -d, restores
 * one ".hfm" file (one that hfm wrote, say) into OUTPUT.
 *
 *   round_trip FILE
 *   round_trip -d FILE.hfm OUTPUT
 *
 * Exit status: 0 on success, 1 when an operation fails (its French text on
 * stderr), 2 on a usage error. Build it with
 *   cc round_trip.c $(pkg-config --cflags --libs zep) -o round_trip
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zep.h>

/* Shows the progress of a long operation in steps of 10 %; returning
 * nonzero would cancel it. */
static int ShowProgress(void* context, uint64_t done, uint64_t total) {
  unsigned* shown = (unsigned*)context;
  unsigned percent = total == 0 ? 100 : (unsigned)(done * 100 / total);
  if (percent / 10 > *shown / 10) {
    *shown = percent;
    fprintf(stderr, "%u %%\n", percent);
  }
  return 0;
}

static int Failed(const char* what, const char* path, int code) {
  fprintf(stderr, "round_trip: %s %s: %s (%d)\n", what, path, zep_error_text(code), code);
  return 1;
}

/* 1 when the two files hold the same bytes, 0 when they differ or cannot be
 * read. */
static int SameBytes(const char* one, const char* other) {
  FILE* a = fopen(one, "rb");
  FILE* b = fopen(other, "rb");
  int same = a != NULL && b != NULL;
  while (same) {
    char block_a[65536];
    char block_b[65536];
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

int main(int argc, char** argv) {
  zep_options* options;
  unsigned shown = 0;
  char* packed;
  char* restored;
  size_t length;
  int code;

  if (argc == 4 && strcmp(argv[1], "-d") == 0) {
    code = zep_decompress_file(argv[2], argv[3], NULL);
    if (code != ZEP_OK) return Failed("restoring", argv[2], code);
    return 0;
  }
  if (argc != 2) {
    fprintf(stderr, "usage: round_trip FILE\n       round_trip -d FILE.hfm OUTPUT\n");
    return 2;
  }
  printf("libzep %s\n", zep_version_string());

  /* Default options but the progress callback: an integrity trailer, an
   * existing output kept. */
  options = zep_options_create();
  if (options == NULL) return Failed("options for", argv[1], ZEP_ERROR_NO_MEMORY);
  zep_options_set_progress(options, ShowProgress, &shown);

  length = strlen(argv[1]);
  packed = (char*)malloc(length + sizeof ".hfm");
  restored = (char*)malloc(length + sizeof ".restored");
  if (packed == NULL || restored == NULL) {
    code = ZEP_ERROR_NO_MEMORY;
    Failed("names for", argv[1], code);
  } else {
    sprintf(packed, "%s.hfm", argv[1]);
    sprintf(restored, "%s.restored", argv[1]);
    code = zep_compress_file(argv[1], packed, options);
    if (code != ZEP_OK) {
      Failed("compressing", argv[1], code);
    } else {
      code = zep_decompress_file(packed, restored, options);
      if (code != ZEP_OK) Failed("restoring", packed, code);
    }
    if (code == ZEP_OK && !SameBytes(argv[1], restored)) {
      fprintf(stderr, "round_trip: %s and %s differ\n", argv[1], restored);
      code = ZEP_ERROR_INTERNAL;
    }
    if (code == ZEP_OK) printf("%s: compressed into %s and restored byte for byte\n", argv[1], packed);
  }
  free(packed);
  free(restored);
  zep_options_free(options);
  return code == ZEP_OK ? 0 : 1;
}
