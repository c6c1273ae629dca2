/*
 * Compares the text that HexText writes to a stream with what Common::toHex returns for the same
 * bytes, over several lengths including none, and does the same for a Crypto::Hash passed through
 * hexText. Brackets around the value make stray or missing characters at either end show up.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/StringTools.h"
#include "crypto/CryptoTypes.h"
#include "transfers/HexText.h"

namespace {

using namespace Quorvane;

std::string streamed(const HexText& text) {
  std::ostringstream out;
  out << "[" << text << "]";
  return out.str();
}

// The log lines carry the same text as the strings they were built from before.
TEST(HexText, WritesWhatToHexGives) {
  std::vector<std::vector<uint8_t>> cases = {{},
                                             {0x00},
                                             {0xff, 0x0f, 0xf0},
                                             std::vector<uint8_t>(31, 0xa5),
                                             std::vector<uint8_t>(32, 0x5a),
                                             std::vector<uint8_t>(33, 0x01),
                                             std::vector<uint8_t>(100, 0xc3)};
  // Extends the 100-byte case to 356 bytes, so that every possible byte value is printed at least
  // once.
  for (size_t i = 0; i < 256; ++i) {
    cases.back().push_back(static_cast<uint8_t>(i));
  }
  for (const std::vector<uint8_t>& bytes : cases) {
    EXPECT_EQ("[" + Common::toHex(bytes.data(), bytes.size()) + "]", streamed(HexText(bytes.data(), bytes.size())))
        << bytes.size() << " bytes";
  }
  Crypto::Hash hash = {};
  for (size_t i = 0; i < sizeof(hash.data); ++i) {
    // The cast keeps the low eight bits: i = 7 gives 259, stored as 3.
    hash.data[i] = static_cast<uint8_t>(i * 37);
  }
  EXPECT_EQ("[" + Common::toHex(hash.data, sizeof(hash.data)) + "]", streamed(hexText(hash)));
}

} // namespace
