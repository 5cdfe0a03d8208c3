// SPDX-License-Identifier: MIT
// Lays out ".hfm" files field by field, sound or damaged, for tests.
#ifndef ZEP_TESTS_CODEC_HFM_BUILDER_H_
#define ZEP_TESTS_CODEC_HFM_BUILDER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"

namespace hfm::testing {

// Assembles an archive in memory from plain fields, header first and stream last, without checking
// that they agree, so a test can give it a wrong size, count or code. The two optional fields
// replace values otherwise worked out from the content.
struct HfmRecord {
  std::uint8_t symbol;
  std::uint8_t length;
  std::uint16_t code;  // left-aligned
};

struct HfmBuilder {
  std::optional<std::uint16_t> header_size;  // default: the real size
  std::uint16_t version = 16;
  std::uint32_t original_size = 0;
  std::string name = "f";
  std::optional<std::uint16_t> symbol_count;  // default: records.size()
  std::vector<HfmRecord> records;
  Bytes stream;

  Bytes Build() const {
    // Holds the place of the header size, known only once the records are written.
    Bytes out(2);
    out.push_back(static_cast<std::uint8_t>(version));
    out.push_back(static_cast<std::uint8_t>(version >> 8));
    for (int i = 0; i < 4; ++i) {
      out.push_back(static_cast<std::uint8_t>(original_size >> (8 * i)));
    }
    out.push_back(static_cast<std::uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    const std::uint16_t count = symbol_count.value_or(static_cast<std::uint16_t>(records.size()));
    out.push_back(static_cast<std::uint8_t>(count));
    out.push_back(static_cast<std::uint8_t>(count >> 8));
    for (const HfmRecord& r : records) {
      out.push_back(r.symbol);
      out.push_back(r.length);
      out.push_back(static_cast<std::uint8_t>(r.code >> 8));
      // A left-aligned code of up to 8 bits lies wholly in its high byte: length 3 with 0xE000
      // writes 0xE0 alone.
      if (r.length >= 9) out.push_back(static_cast<std::uint8_t>(r.code));
    }
    // Measured before the stream is appended: the default name and no records give 12.
    const std::uint16_t size = header_size.value_or(static_cast<std::uint16_t>(out.size()));
    out[0] = static_cast<std::uint8_t>(size);
    out[1] = static_cast<std::uint8_t>(size >> 8);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
  }
};

}  // namespace hfm::testing

#endif  // ZEP_TESTS_CODEC_HFM_BUILDER_H_
