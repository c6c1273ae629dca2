// Mutated and random input to every reader of this folder: each must either succeed or
// refuse with its own error, never crash or throw anything else (run under the
// sanitizers in CI).
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Base58.h"
#include "common/JsonValue.h"
#include "common/MemoryInputStream.h"
#include "common/Mutator.h"
#include "common/StreamTools.h"
#include "common/StringTools.h"

namespace {

using Common::Testing::Mutator;

TEST(HostileInputTest, jsonReaderOnlyRefusesWithParseErrors) {
  const std::string seeds[] = {
      "{\"a\":[1,2.5e-3,true,false,null,\"x\\u00e9\\ud83d\\ude00\"],\"b\":{\"c\":-7}}",
      "[[[[[[[[[[]]]]]]]]]]",
      "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"",
      "-9223372036854775808",
      "0.000000000001",
  };
  Mutator mutator(1);
  for (int round = 0; round < 20000; ++round) {
    std::string text = mutator.mutate(seeds[round % 5]);
    try {
      Common::JsonValue value = Common::JsonValue::fromString(text);
      // Whatever was accepted writes back to text that reads back the same.
      std::string written = value.toString();
      EXPECT_EQ(written, Common::JsonValue::fromString(written).toString()) << text;
    } catch (const std::runtime_error& error) {
      std::string message = error.what();
      EXPECT_TRUE(message == "Unable to parse" || message == "Unable to parse: unexpected end of stream")
          << message << " for " << text;
    }
  }
}

TEST(HostileInputTest, varintReaderOnlyRefusesWithItsErrors) {
  Mutator mutator(2);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes = mutator.randomBytes(12);
    Common::MemoryInputStream in(bytes.data(), bytes.size());
    try {
      uint64_t wide;
      uint32_t narrow;
      Common::readVarint(in, wide);
      Common::readVarint(in, narrow);
    } catch (const std::runtime_error& error) {
      std::string message = error.what();
      EXPECT_TRUE(message == "readVarint, value overflow" || message == "readVarint, invalid value representation" ||
                  message == "Failed to read from IInputStream")
          << message;
    }
  }
}

TEST(HostileInputTest, base58AndHexDecodersNeverThrow) {
  // The address of tag 0x1C6A3F over 64 'k' bytes; its checksum is the chain's business.
  const std::string address =
      "Z5zR1WfEaQAJy75Q2TbKerJy75Q2TbKerJy75Q2TbKerJy75Q2TbKerJy75Q2TbKerJy75Q2TbKerJy75Q2TbKer556ugG4SCR";
  Mutator mutator(3);
  for (int round = 0; round < 20000; ++round) {
    std::string text = round % 2 == 0 ? mutator.mutate(address) : mutator.randomBytes(40);
    std::string data;
    EXPECT_NO_THROW(Common::Base58::decode(text, data));
    std::vector<uint8_t> bytes;
    EXPECT_NO_THROW(Common::fromHex(text, bytes));
    uint8_t buffer[8];
    size_t size;
    EXPECT_NO_THROW(Common::fromHex(text, buffer, sizeof(buffer), size));
  }
}

} // namespace
