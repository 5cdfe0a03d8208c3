// SPDX-License-Identifier: MIT
#include "codec/conformance.h"

#include <memory>
#include <vector>

#include "codec/compress/histogram.h"
#include "codec/compress/passes.h"
#include "codec/decompress/decode_tree.h"
#include "codec/decompress/table_decoder.h"
#include "codec/format/header.h"

namespace hfm {
namespace {

// How many whole records lie between the records' start and HeaderSize; -1
// when the last one would cross it.
long RecordsBeforeHeaderEnd(const std::uint8_t* file, std::size_t size, const HeaderFacts& facts) {
  long count = 0;
  std::uint64_t at = facts.records_begin;
  while (at < facts.header_size) {
    if (at + 1 >= size) return -1;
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

StrictResult CheckStrictly(const std::uint8_t* file, std::size_t size) {
  const HeaderFacts facts = ReadHeaderFacts(file, size);
  if (facts.status != Status::kOk) return {StrictCheck::kStream, 0, 0};

  if (facts.records_end != facts.header_size) {
    const long records = RecordsBeforeHeaderEnd(file, size, facts);
    if (records >= 0) {
      return {StrictCheck::kSymbolCount, facts.symbol_count, static_cast<std::uint64_t>(records)};
    }
    return {StrictCheck::kHeaderSize, facts.header_size, facts.records_end};
  }
  if (!facts.ascending) return {StrictCheck::kRecordOrder, 0, 0};
  if (facts.symbol_count == 0 ? facts.original_size != 0 : !IsPrefixCode(facts.table)) {
    return {StrictCheck::kCodeTable, 0, 0};
  }

  // B, the bits of the restored bytes: each value's count times its length.
  const std::uint8_t* stream = file + facts.header_size;
  const std::size_t stream_size = size - facts.header_size;
  std::uint64_t bits = 0;
  if (facts.original_size != 0) {
    // The table is a prefix code here, so each code ends on a leaf of its own.
    const Tree tree = BuildDecodeTree(facts.table, facts.symbol_count == 1);
    TableDecoder decoder(tree.get(), facts.symbol_count == 1, stream, stream_size,
                         facts.original_size);
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    const auto out = std::make_unique_for_overwrite<std::uint8_t[]>(kChunk);
    std::array<TCodeEntry, 256> counts{};
    while (!decoder.finished()) {
      const std::size_t n = decoder.Next(out.get(), kChunk);
      if (decoder.left_tree() || (n == 0 && !decoder.finished())) break;
      CountBytesFast(out.get(), n, counts.data());
    }
    if (decoder.left_tree() || decoder.restored() != facts.original_size) {
      return {StrictCheck::kStream, facts.original_size, decoder.restored()};
    }
    // Counts wrap at 2^32 per value; restored bytes are below 2^32 in all.
    bits = CodeBits(counts.data(), facts.table.data());
  }

  const std::uint64_t expected = facts.header_size + bits / 8 + 1;
  if (size != expected) return {StrictCheck::kFileSize, expected, size};
  const unsigned used = static_cast<unsigned>(bits % 8);
  const std::uint8_t last = stream[bits / 8];
  if ((last & (0xFFu >> used)) != 0) return {StrictCheck::kPadding, 0, 0};
  return {};
}

}  // namespace hfm
