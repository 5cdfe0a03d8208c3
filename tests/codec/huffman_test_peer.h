// SPDX-License-Identifier: MIT
// Reaches the steps of THuffman that only its two operations call, so that
// tests can check each step's contract.
#ifndef ZEP_TESTS_CODEC_HUFFMAN_TEST_PEER_H_
#define ZEP_TESTS_CODEC_HUFFMAN_TEST_PEER_H_

#include <array>
#include <string>

#include "codec/huffman.h"

struct HuffmanTestPeer {
  static bool OpenFiles(THuffman& h, const std::string& in, const std::string& out) {
    return h.OpenFiles(in, out);
  }
  static bool Analyze(THuffman& h) { return h.MeasureInput() && h.Analyze(); }
  static bool BuildCodes(THuffman& h) { return h.BuildCodes(); }
  static bool ReadHeader(THuffman& h) { return h.ReadHeader(); }
  static void BuildDecodeTree(THuffman& h) { h.BuildDecodeTree(); }
  static void ReleaseResources(THuffman& h) { h.ReleaseResources(); }
  // Parts of `size` original bytes instead of just under 4 GiB: split files
  // of a few KiB.
  static void SetPartSize(THuffman& h, std::uint32_t size) { h.FPartSize = size; }
  static int Status(const THuffman& h) { return h.FStatus; }
  static std::int32_t InputHandle(const THuffman& h) { return h.FInputHandle; }
  static std::int32_t OutputHandle(const THuffman& h) { return h.FOutputHandle; }
  static const THuffNode* Root(const THuffman& h) { return h.FRoot; }
  static std::uint16_t SymbolCount(const THuffman& h) { return h.FSymbolCount; }
  static std::uint32_t OriginalSize(const THuffman& h) { return h.FOriginalSize; }
  static std::uint64_t PackedSize(const THuffman& h) { return h.FPackedSize; }
  static std::uint16_t HeaderSize(const THuffman& h) { return h.FHeaderSize; }
  static const std::string& InputName(const THuffman& h) { return h.FInputName; }
  static const std::string& OutputName(const THuffman& h) { return h.FOutputName; }
  static std::array<TCodeEntry, 256> CodeTable(const THuffman& h) {
    std::array<TCodeEntry, 256> copy{};
    for (int v = 0; v < 256; ++v) copy[v] = h.FCodeTable[v];
    return copy;
  }
};

#endif  // ZEP_TESTS_CODEC_HUFFMAN_TEST_PEER_H_
