// SPDX-License-Identifier: MIT
// THuffman: one static, two-pass Huffman compression or decompression of one
// file into or out of the ".hfm" format (codec/FORMAT.md).
//
// Compression pipeline:
//   1. OpenFiles        open the input, create a private temporary file
//                       beside the output
//   2. Analyze          read the whole input, count every byte value (from
//                       1 MiB on: a piece at a time, not held whole, over
//                       ranges spread on the workers; AnalyzeInPieces)
//   3. BuildCodes       sorted leaves, merge tree, 16-bit left-aligned codes
//                       (length-limited canonical codes when the tree is deeper)
//   4. WriteHeader      allocate the output image, lay the header
//   5. Compress         read the input again, pack the codes and write them,
//                       a slice at a time (SecondPass); from 1 MiB on, each
//                       range at the bit its counts give (SecondPassInPieces)
//   6. ReleaseResources buffers, table, tree and both files, exactly once
// Decompression pipeline:
//   1. OpenFiles, 2. ReadHeader (load the file's first piece, parse it with
//   ParseHeader from codec/header.h), 3. BuildDecodeTree (through the function
//   of codec/decode_tree.h), 4. Decompress (read, decode by table and write
//   the stream a piece at a time; a long stream whose tree no bit can leave
//   is decoded in lanes by every core, parallel_decode.h),
//   5. ReleaseResources (renames the temporary file into place on success).
//
// Outcome: the bool result, and GetResultMessage() with the French result or
// failure text. Allocation failures leave as std::bad_alloc, with every file
// closed and all memory released.
//
// Files: the output is written into a new private file beside it (same
// folder, a name starting with a dot) and renamed over the output path only
// on success, with the permission bits of the input (never set-id or
// sticky). After a failure, a refusal or a cancel, an older file at the
// output path stays as it was; with none there, the path gets what the
// operation wrote (empty, or the bytes before a truncated stream), except
// after statuses 1, 2, 11, 13, 15 and 16, which leave nothing. A process
// killed part-way leaves the older file, or nothing, and the temporary file.
// A symbolic link at the output path is replaced, not written through;
// devices, FIFOs and /proc entries (/dev/null, /dev/stdout) are written in
// place, also through links that the user or root made (another user's link
// is replaced). An output naming the input is refused (status 2).
//
// Layout: the steps are in huffman*.cpp; they share TCodeEntry, THuffNode and
// kMaxCodeLength (huffman_types.h) with the speed kernels in codec/kernels/
// (histogram, packers, table-driven decoding, and the reference loops they
// must match). The kernels are internal: the window and hfm include this
// header, status.h and file_names.h, never a kernel. The piece sizes of both
// drivers are in pieces.h.
#ifndef ZEP_CODEC_HUFFMAN_H_
#define ZEP_CODEC_HUFFMAN_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "codec/huffman_types.h"
#include "codec/status.h"

class THuffman {
 public:
  THuffman();
  ~THuffman();
  THuffman(const THuffman&) = delete;
  THuffman& operator=(const THuffman&) = delete;

  // Compresses `input_path` into `output_path`. True when the compressed file
  // was written whole; the message is then the size ratio.
  bool Compress(std::string input_path, std::string output_path);
  // Restores `output_path` from the compressed file `input_path`. True when
  // all announced bytes were restored and written.
  bool Decompress(std::string input_path, std::string output_path);
  // The result message of the last operation, or the text of its failure.
  std::string GetResultMessage() const;
  // The status of the last operation: 0 on success, else a hfm::Status.
  std::int32_t GetStatus() const { return FStatus; }
  // After a success: the size of the compressed file and of the original
  // data, read or written.
  std::uint64_t GetPackedSize() const { return FPackedSize; }
  std::uint32_t GetOriginalSize() const { return FOriginalSize; }
  // The errno of the system call behind the last failure, or 0 when the
  // failure has no system reason (a bad header, a refusal).
  int GetSystemError() const { return FSystemError; }

  // Watches the next operations until replaced; an empty one watches none.
  // Called on the operation's thread at least once per MiB of work and once
  // at the end with (bytes done, bytes in all), never going back; compression
  // counts both passes. Returning false cancels: the operation ends within
  // one more MiB with status 15 and leaves no output behind.
  using Observer = std::function<bool(std::uint64_t done, std::uint64_t total)>;
  void SetObserver(Observer observer) { FObserver = std::move(observer); }

  // Lets the next decompressions read a pipe or FIFO (hfm's standard input):
  // the file is then read once, to its end, its size unknown in advance.
  // Off by default, so that a FIFO named by a user is refused, never waited
  // on.
  void SetPipeInput(bool allowed) { FPipeInput = allowed; }

  // Whether the next operations may replace a file that stands at the output
  // path when they end (on by default). Off, one that appeared during the
  // run is kept and the operation fails with status 2 and EEXIST.
  void SetReplaceExisting(bool allowed) { FReplaceExisting = allowed; }

  // The name that the next compressions store in the header instead of the
  // input path's last part, until reset; "" for data without a name, such
  // as standard input. Cut to 255 bytes.
  void SetStoredName(std::optional<std::string> name) { FStoredName = std::move(name); }

 private:
  friend struct HuffmanTestPeer;

  // Shared steps (huffman.cpp).
  bool OpenFiles(const std::string& input_path, const std::string& output_path,
                 bool pipe_input = false);
  void ReleaseResources();
  static void FreeTree(THuffNode* node);
  bool Fail(hfm::Status status);
  // Fail, keeping `error`, the errno of the system call that failed.
  bool Fail(hfm::Status status, int error);
  // Opens the output: in place for devices, FIFOs and /proc, else a
  // temporary file beside it, holding any older file until it is replaced.
  bool OpenOutput();
  // Puts the temporary file under the output's name, or removes it, as the
  // outcome decides; then closes the output.
  void SettleOutput();
  // Tells the observer; false (status 15 set) when it asks to stop.
  bool Report(std::uint64_t done, std::uint64_t total);

  // Statistics and code construction (huffman_code.cpp).
  bool Analyze();
  bool BuildCodes();
  static THuffNode* InsertByWeight(THuffNode* head, THuffNode* leaf);
  static THuffNode* BuildTree(THuffNode* head, int count);
  bool AssignCodes(THuffNode* node, std::uint16_t path, std::uint8_t depth);

  // Header (huffman_format.cpp).
  bool WriteHeader();
  bool ReadHeader();

  // Compression's second pass: read, pack, write (huffman_compress.cpp).
  bool SecondPass();

  // Large inputs are read a piece at a time in each pass, never held whole,
  // and both passes spread over the workers (huffman_pieces.cpp,
  // large_input.h).
  struct LargeInput;
  // Whether the input is large enough for that; if not, the steps above.
  bool ReadInPieces();
  bool AnalyzeInPieces();
  bool SecondPassInPieces();

  // Decoding tree and decoding (huffman_decompress.cpp).
  bool BuildDecodeTree();
  bool DecodeStream();

  std::string FInputName;
  std::string FOutputName;
  std::int32_t FInputHandle = 0;
  std::int32_t FOutputHandle = 0;
  // The temporary file that becomes the output; empty when the output is
  // written in place.
  std::string FTempName;
  std::int32_t FOlderHandle = 0;  // the file at the output path, held
  bool FOlderFile = false;        // something stood at the output path
  bool FCompleted = false;        // the operation succeeded whole
  bool FAborted = false;          // an exception is leaving the operation
  std::unique_ptr<std::uint8_t[]> FInputBuffer;
  std::unique_ptr<std::uint8_t[]> FOutputBuffer;
  THuffNode* FRoot = nullptr;
  std::uint16_t FSymbolCount = 0;
  std::uint32_t FOriginalSize = 0;
  // 64-bit: the compressed form of an input just under 4 GiB can exceed it.
  // While a pipe is decompressed, what was read so far.
  std::uint64_t FPackedSize = 0;
  bool FPackedSizeKnown = true;  // false for a pipe longer than a first piece
  bool FPipeInput = false;
  bool FReplaceExisting = true;
  std::uint16_t FHeaderSize = 0;
  std::int32_t FStatus = 0;
  int FSystemError = 0;
  Observer FObserver;
  std::optional<std::string> FStoredName;
  std::string FMessage;
  std::unique_ptr<TCodeEntry[]> FCodeTable;
  std::unique_ptr<LargeInput> FLarge;
};

#endif  // ZEP_CODEC_HUFFMAN_H_
