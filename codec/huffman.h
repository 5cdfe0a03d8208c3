// SPDX-License-Identifier: MIT
// THuffman: one static, two-pass Huffman compression or decompression of one
// file into or out of the ".hfm" format (codec/FORMAT.md).
//
// Compression pipeline, steps 3 to 6 once for each part of the input:
//   1. OpenFiles        open the input, and the output file (io/output_file.h)
//   2. MeasureInput     its size; a stream's first part held
//                       (compress/held_input.h); past a part (just under
//                       4 GiB), a split file's leading block (format/split.h)
//   3. Analyze          count every byte value: an input under 1 MiB read
//                       whole (compress/passes.h), a larger one or a part a
//                       piece at a time over ranges spread on the workers
//                       (compress/passes_in_pieces.h)
//   4. BuildCodes       sorted leaves, merge tree, 16-bit left-aligned codes,
//                       length-limited when the tree is deeper
//                       (compress/code_tree.h)
//   5. WriteHeader      allocate the output image, lay the header, of
//                       version 17 when a trailer follows (format/header.h)
//   6. SecondPass       read the input again, pack the codes and write them,
//                       checking that the input did not change; then the
//                       trailer, a part's in a split file (format/trailer.h)
//   7. NextPart         the next part's place, a stream's next part held
//   8. ReleaseResources put the output in place or remove it, free the rest
// Decompression pipeline, steps 2 to 4 once for each member of the file:
//   1. OpenFiles
//   2. ReadHeader       load the member's first bytes, a leading block's
//                       first, and parse its header
//                       (decompress/stream.h, format/header.h)
//   3. BuildDecodeTree  the tree of the header's codes
//                       (decompress/decode_tree.h)
//   4. DecodeStream     read, decode by table and write a piece at a time,
//                       hashing what is restored; a long stream whose tree
//                       no bit can leave on every core
//                       (decompress/on_threads.h); then check the member's
//                       integrity trailer, required from version 17 (that of
//                       its part in a split file), and find the next member
//                       (CloseMember in decompress/stream.h, over the
//                       layouts of format/trailer.h and format/split.h)
//   5. ReleaseResources
//
// Outcome: the bool result, and GetResultMessage() with the French result or
// failure text. Allocation failures leave as std::bad_alloc, with every file
// closed and all memory released.
//
// Files: the output is written into a new private file beside it (same
// folder; unnamed where the file system allows, else a name starting with a
// dot) that takes the output path only on success, with the permission
// bits of the input (never set-id or sticky), its times, and its group
// (owner too as root) or else no group bits; replacing an older file, its
// data goes to the disk first. After a failure, a refusal or a cancel, the
// output path holds what it held before, or nothing; so does a process
// killed part-way, which leaves no other file either where the file system
// has unnamed files. Restored zero blocks stay holes where the file system
// keeps them (SetSparseOutput).
// A symbolic link at the output path is replaced, not written through;
// devices, FIFOs and /proc entries (/dev/null, /dev/stdout) are written in
// place, also through links that the user or root made (another user's link
// is replaced), and only when what is opened is what the checks found.
// Refused, with kCreateOutputFailed and the reason in GetRefusal(): an
// output naming the input by any name, link or descriptor, a folder,
// another user's FIFO in a sticky folder, a name switched meanwhile, and
// without SetReplaceExisting anything standing at the path.
//
// Layout: codec/README.md maps the folders.
#ifndef ZEP_CODEC_HUFFMAN_H_
#define ZEP_CODEC_HUFFMAN_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/format/code_table.h"
#include "codec/status.h"

namespace hfm {
class CompressedInput;
class HeldInput;
class OutputFile;
struct PiecePlan;
class SplitPosition;
}  // namespace hfm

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
  // data, read or written (every member's, for a decompression; a split
  // file's in all), in 64 bits.
  std::uint64_t GetPackedSize() const { return FPackedSize; }
  std::uint64_t GetOriginalSize() const { return FRestoredSize != 0 ? FRestoredSize : FInputSize; }
  // What a decompression read: each member restored whole, in order (the
  // members before a failure too); each part of a split file is one.
  struct Member {
    std::uint64_t offset = 0;  // its first byte in the compressed file
    std::uint64_t size = 0;    // its bytes, its trailer's included
    std::uint64_t original_size = 0;
    bool checked = false;              // a trailer matched it
    std::vector<std::uint8_t> header;  // its header, to its records' end
    std::uint64_t stream_bits = 0;     // the code bits of its stream
    std::uint8_t last_byte = 0;        // its stream's last byte
    bool stray_bits = false;           // a lone value's stream held a 1 bit
    // A part of a split file: where the file's leading block starts, the
    // part's index, and whether it is the last.
    struct Part {
      std::uint64_t file_offset = 0;
      std::uint32_t index = 0;
      bool last = false;
    };
    std::optional<Part> part;
  };
  const std::vector<Member>& GetMembers() const { return FMembers; }

  // The errno of the system call behind the last failure, or 0 when the
  // failure has no system reason (a bad header, a refusal).
  int GetSystemError() const { return FSystemError; }
  // Why the last operation's output was refused (status kCreateOutputFailed,
  // nothing written), or kNone when it was not.
  hfm::Refusal GetRefusal() const { return FRefusal; }

  // Watches the next operations until replaced; an empty one watches none.
  // Called on the operation's thread at least once per MiB of work and once
  // at the end with (bytes done, bytes in all), never going back; compression
  // counts both passes, and a decompression's total grows with each member
  // as it is read. Returning false cancels: the operation ends within
  // one more MiB with kCancelled and leaves no output behind.
  using Observer = hfm::Observer;
  void SetObserver(Observer observer) { FObserver = std::move(observer); }

  // Whether the next compressions end the file with an integrity trailer
  // (codec/FORMAT.md), and say so with version 17: the hashes that let a
  // reader tell a damaged file. Off by default: the file is then the classic
  // one, byte for byte. An input of more than a part (just under 4 GiB) is
  // a split file of checked parts either way. Decompression checks a
  // trailer wherever there is one, and requires it from version 17.
  void SetIntegrityTrailer(bool wanted) { FTrailer = wanted; }

  // Lets the next operations read a pipe, FIFO or character device (hfm's
  // standard input): it is then read once, as it comes, its size unknown in
  // advance. A decompression reads no further than each judgment needs, so
  // that bytes that cannot start a member fail at once; a compression holds
  // it a part at a time in memory, then in $TMPDIR (kHoldFailed when that
  // fails). Off by default, so that a FIFO named by a user is refused,
  // never waited on.
  void SetPipeInput(bool allowed) { FPipeInput = allowed; }

  // Whether the next operations may replace what stands at the output path
  // (on by default). Off, anything there (a file, a link, a FIFO, a device)
  // is refused before any work, one that appears during the run is kept,
  // and either way the operation fails with kCreateOutputFailed and EEXIST.
  void SetReplaceExisting(bool allowed) { FReplaceExisting = allowed; }

  // Whether the next decompressions leave runs of zero bytes of a block or
  // more as holes in a new output file (on by default); devices, pipes and
  // other outputs written in place always get every byte.
  void SetSparseOutput(bool allowed) { FSparse = allowed; }

  // Whether the next operations put their output on the disk (fdatasync,
  // and its folder) before they succeed. Off by default: the data of a file
  // that replaces another is flushed before it takes the name anyway.
  void SetSynchronous(bool wanted) { FSynchronous = wanted; }

  // Whether the next decompressions write the bytes after the last member
  // that start no member, which are otherwise ignored as a classic reader
  // ignores them, to the output as they came (zcat -f's habit). Off by
  // default. After a checked member such bytes are damage either way.
  void SetPassTrailing(bool wanted) { FPassTrailing = wanted; }

  // The name that the next compressions store in the header instead of the
  // input path's last part, until reset; "" for data without a name, such
  // as standard input. Cut to 255 bytes.
  void SetStoredName(std::optional<std::string> name) { FStoredName = std::move(name); }

  // Writes the output of the next operations into the open `descriptor`
  // (above 0; standard output, say: a pipe, a socket, a device or a file), in
  // order from where it stands, instead of into a file at the output path,
  // which then only names it in messages. Nothing is refused, replaced or
  // removed there: what was written before a failure stays. The descriptor
  // stays open. -1, the default, goes back to paths.
  void SetOutputDescriptor(int descriptor) { FOutputDescriptor = descriptor; }

  // The threads that the next operations on large files run on, at most
  // (up to 64); 0, the default, leaves the count to ZEP_THREADS, else to
  // the cores the process may run on.
  void SetThreads(unsigned count) { FThreads = count; }

 private:
  friend struct HuffmanTestPeer;

  // The steps of both pipelines, in order. Each is a thin call into the
  // function of its folder that does the work over explicit inputs; a
  // failing step sets FStatus and FMessage through Fail.
  bool OpenFiles(const std::string& input_path, const std::string& output_path,
                 bool pipe_input = false);
  bool MeasureInput();  // format/split.h, compress/held_input.h
  bool Analyze();       // compress/passes*.h
  bool BuildCodes();    // compress/code_tree.h
  bool WriteHeader();   // format/header.h
  bool SecondPass();    // compress/passes*.h, format/trailer.h
  bool NextPart(bool& more);
  bool ReadHeader();       // decompress/stream.h, format/header.h
  void BuildDecodeTree();  // decompress/decode_tree.h
  bool DecodeStream();     // decompress/stream.h
  void ReleaseResources();

  // Holds the stream's next part (compress/held_input.h).
  bool HoldPart();
  // Writes `count` bytes to the output, after those before (FPackedSize,
  // which grows).
  bool WriteOut(const std::uint8_t* bytes, std::size_t count);

  bool Fail(hfm::Status status, int error = 0);
  // Fails with the outcome's status and errno unless it is kOk.
  bool Check(hfm::Outcome outcome);
  // Tells the observer; false when it asks to stop.
  bool TellObserver(std::uint64_t done, std::uint64_t total);
  // The observer as the folders' functions take it.
  hfm::Observer ObserverFeed();

  std::string FInputName;
  std::string FOutputName;
  std::int32_t FInputHandle = 0;
  std::int32_t FOutputHandle = 0;  // FOutput's, while it is open
  std::unique_ptr<hfm::OutputFile> FOutput;
  bool FCompleted = false;  // the operation succeeded whole
  bool FAborted = false;    // an exception is leaving the operation
  std::unique_ptr<std::uint8_t[]> FInputBuffer;
  std::unique_ptr<std::uint8_t[]> FOutputBuffer;
  THuffNode* FRoot = nullptr;
  std::uint16_t FSymbolCount = 0;
  std::uint32_t FOriginalSize = 0;
  // 64-bit: the compressed form of an input just under 4 GiB can exceed it.
  // While a pipe is decompressed, what was read so far.
  std::uint64_t FPackedSize = 0;
  bool FPipeInput = false;
  bool FReplaceExisting = true;
  bool FSparse = true;
  bool FSynchronous = false;
  bool FPassTrailing = false;
  hfm::Refusal FRefusal = hfm::Refusal::kNone;
  bool FTrailer = false;
  unsigned FThreads = 0;
  int FOutputDescriptor = -1;
  std::uint64_t FHeaderHash = 0;  // of the header written, for its trailer
  std::uint16_t FHeaderSize = 0;
  std::int32_t FStatus = 0;
  int FSystemError = 0;
  Observer FObserver;
  std::optional<std::string> FStoredName;
  std::string FMessage;
  std::unique_ptr<TCodeEntry[]> FCodeTable;
  std::unique_ptr<hfm::PiecePlan> FLarge;  // for inputs not held whole
  // Compression in parts (format/split.h): the most original bytes a
  // member takes (tests lower it); the input's size (a stream's: what was
  // held so far); the part being compressed: where it starts in the input,
  // where the passes read it (the input, or the stream held); the chain of
  // the parts' hashes.
  std::uint32_t FPartSize = UINT32_MAX;
  std::uint64_t FInputSize = 0;
  bool FSplitting = false;
  bool FLastPart = true;
  std::uint32_t FPartIndex = 0;
  std::uint64_t FPartBase = 0;
  std::int32_t FReadHandle = 0;
  std::uint64_t FReadBase = 0;
  std::uint64_t FChain = 0;
  std::unique_ptr<hfm::HeldInput> FHeld;
  // Decompression: the compressed input, where the member being restored
  // starts in it (0 after the last), and what the members before restored.
  std::unique_ptr<hfm::CompressedInput> FInput;
  std::uint64_t FMemberStart = 0;
  std::uint64_t FRestoredSize = 0;
  // Within a split file: where it starts, and the place of the next part.
  std::unique_ptr<hfm::SplitPosition> FSplit;
  std::uint64_t FSplitStart = 0;
  std::uint16_t FHeaderVersion = 0;
  std::vector<Member> FMembers;
  std::vector<std::uint8_t> FHeaderBytes;  // the member's, for GetMembers
};

#endif  // ZEP_CODEC_HUFFMAN_H_
