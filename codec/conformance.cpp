// SPDX-License-Identifier: MIT
#include "codec/conformance.h"

#include <memory>
#include <vector>

#include "codec/format/header.h"

namespace hfm {
namespace {

// How many whole records lie between the records' start and HeaderSize; -1
// when the last one would cross it.
long RecordsBeforeHeaderEnd(const std::uint8_t* file, std::size_t size, const HeaderFacts& facts) {
  long count = 0;
  // Counting starts at the first record and relies on HeaderSize alone, not SymbolCount, so the
  // result can be held against SymbolCount.
  std::uint64_t at = facts.records_begin;
  while (at < facts.header_size) {
    // The length byte sits at `at + 1`; this bounds its read by the bytes given, whatever
    // HeaderSize claims.
    if (at + 1 >= size) return -1;
    // A record is its value, its length and the code's bits: one byte of bits up to length 8, two
    // from 9 on.
    at += file[at + 1] >= 9 ? 4 : 3;
    ++count;
  }
  return at == facts.header_size ? count : -1;
}

}  // namespace

HeaderFacts ReadHeaderFacts(const std::uint8_t* data, std::size_t size) {
  HeaderFacts facts;
  const ParsedHeader parsed = ParseHeader({data, size});
  facts.status = parsed.status;
  if (parsed.status != Status::kOk) return facts;
  const HeaderInfo& header = parsed.header;
  facts.header_size = header.header_size;
  facts.original_size = header.original_size;
  facts.name.assign(header.name);
  facts.symbol_count = header.symbol_count;
  facts.table = header.code_table;
  // HeaderSize, NameLength, the name, SymbolCount: then the records.
  facts.records_begin = 9 + header.name.size() + 2;
  facts.records_end = parsed.needed;
  // The parser keeps the last record of a value; order is judged here.
  facts.ascending = RecordsAscend({data, size}, facts.records_begin, facts.symbol_count);
  return facts;
}

std::vector<ListedFile> ListFiles(const std::vector<THuffman::Member>& members) {
  std::vector<ListedFile> files;
  for (const THuffman::Member& member : members) {
    // The parts after the first add to their file.
    if (member.part && member.part->index != 0 && !files.empty()) {
      ListedFile& file = files.back();
      file.size += member.size;
      file.original_size += member.original_size;
      file.checked = file.checked && member.checked;
      continue;
    }
    // For a first part, the bytes from the split file's start to its first member count too:
    // file_offset 100, offset 140 and size 60 list as 100 bytes.
    const std::uint64_t block = member.part ? member.offset - member.part->file_offset : 0;
    files.push_back({block + member.size, member.original_size, member.checked,
                     std::string(ParseHeader(member.header).header.name)});
  }
  return files;
}

StrictResult CheckStrictly(const std::vector<THuffman::Member>& members, std::uint64_t file_size) {
  std::uint64_t end = 0;
  for (const THuffman::Member& member : members) {
    const HeaderFacts facts = ReadHeaderFacts(member.header.data(), member.header.size());
    if (facts.status != Status::kOk) return {StrictCheck::kStream, 0, 0};
    // Decides which field to blame. With records from 12, three of 3 bytes end at 21; a HeaderSize
    // of 18 holds exactly two, so SymbolCount is reported (3, found 2). A HeaderSize of 17 cuts a
    // record, so HeaderSize is reported (17, found 21).
    if (facts.records_end != facts.header_size) {
      const long records =
          RecordsBeforeHeaderEnd(member.header.data(), member.header.size(), facts);
      if (records >= 0) {
        return {StrictCheck::kSymbolCount, facts.symbol_count, static_cast<std::uint64_t>(records)};
      }
      return {StrictCheck::kHeaderSize, facts.header_size, facts.records_end};
    }
    if (!facts.ascending) return {StrictCheck::kRecordOrder, 0, 0};
    // An empty table is right only for an empty original; IsPrefixCode is not asked about it.
    if (facts.symbol_count == 0 ? facts.original_size != 0 : !IsPrefixCode(facts.table)) {
      return {StrictCheck::kCodeTable, 0, 0};
    }
    // With 19 stream bits, `used` is 3 and the mask 0x1F covers the five padding bits. With 16,
    // `used` is 0 and the whole last byte must be zero.
    const unsigned used = static_cast<unsigned>(member.stream_bits % 8);
    if ((member.last_byte & (0xFFu >> used)) != 0) return {StrictCheck::kPadding, 0, 0};
    if (member.stray_bits) return {StrictCheck::kStrayBits, 0, 0};
    end = member.offset + member.size;
  }
  // Without members `end` stays 0, so only an empty file passes.
  if (file_size != end) return {StrictCheck::kFileSize, end, file_size};
  return {};
}

}  // namespace hfm
