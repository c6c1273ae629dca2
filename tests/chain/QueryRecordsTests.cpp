/*
 * Fixes the wire forms of the block and output query records: the exact binary bytes, the JSON
 * keys and hex strings, and the round trip through key-value storage. Sample builders fill each
 * field with a distinct byte pattern, so swapped or shifted fields show in the comparison. The
 * expected binary forms are joined by hand from their parts, while the two expectSame helpers
 * compare what was read back. The remaining tests cover empty lists, an absent prefix and a blob
 * that does not divide into whole entries.
 */
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "chain/BinaryConversions.h"
#include "chain/ChainSerialization.h"
#include "chain/ChainTestRecords.h"
#include "chain/JsonInputValueSerializer.h"
#include "chain/KVBinaryInputStreamSerializer.h"
#include "chain/KVBinaryOutputStreamSerializer.h"
#include "chain/QueryRecords.h"
#include "chain/SerializationRoundTrips.h"
#include "chain/TransactionExtra.h"
#include "common/JsonValue.h"
#include "common/MemoryInputStream.h"
#include "common/StringOutputStream.h"

namespace Quorvane {
namespace {

using namespace Testing;
using OutsForAmount = COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount;
using OutEntry = COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_out_entry;

// The seed sets the key image, seed + 1 the output key and seed + 2 the key in the extra field, so
// a mix-up of the three is visible. Seeds 0x10 and 0x20 keep the two sample prefixes apart.
TransactionPrefix samplePrefix(uint8_t seed) {
  TransactionPrefix prefix;
  prefix.version = 1;
  prefix.unlockTime = 300 + seed;
  KeyInput input;
  input.amount = 70;
  input.keyOffsets = {4, 1};
  input.keyImage = filled<Crypto::KeyImage>(seed);
  prefix.inputs.push_back(input);
  prefix.outputs.push_back(TransactionOutput{60, KeyOutput{filled<Crypto::PublicKey>(seed + 1)}});
  addPublicKeyToExtra(prefix.extra, filled<Crypto::PublicKey>(seed + 2));
  return prefix;
}

BlockShortInfo sampleShortInfo() {
  BlockShortInfo info;
  info.blockId = filled<Crypto::Hash>(0xB1);
  // The zero byte in the middle would expose any form that ended the block bytes at a zero.
  info.block = {0x01, 0x00, 0x7F};
  info.txPrefixes = {{filled<Crypto::Hash>(0xC1), samplePrefix(0x10)},
                     {filled<Crypto::Hash>(0xC2), samplePrefix(0x20)}};
  return info;
}

OutsForAmount sampleOuts() {
  OutsForAmount record;
  record.amount = 500;
  // The index 0x04030201 has four different bytes, so its stored byte order can be read off
  // directly.
  record.outs = {{0x04030201, filled<Crypto::PublicKey>(0xE1)}, {7, filled<Crypto::PublicKey>(0xE2)}};
  return record;
}

void expectSameInfo(const BlockShortInfo& expected, const BlockShortInfo& actual) {
  EXPECT_EQ(expected.blockId, actual.blockId);
  EXPECT_EQ(expected.block, actual.block);
  // A size mismatch ends the helper here, before the loop could index past the shorter list.
  ASSERT_EQ(expected.txPrefixes.size(), actual.txPrefixes.size());
  for (size_t i = 0; i < expected.txPrefixes.size(); ++i) {
    EXPECT_EQ(expected.txPrefixes[i].txHash, actual.txPrefixes[i].txHash);
    // The prefixes are compared through their binary forms, which covers their serialized fields
    // at once.
    EXPECT_EQ(makeBinaryArray(expected.txPrefixes[i].txPrefix), makeBinaryArray(actual.txPrefixes[i].txPrefix));
  }
}

void expectSameOuts(const OutsForAmount& expected, const OutsForAmount& actual) {
  EXPECT_EQ(expected.amount, actual.amount);
  ASSERT_EQ(expected.outs.size(), actual.outs.size());
  for (size_t i = 0; i < expected.outs.size(); ++i) {
    EXPECT_EQ(expected.outs[i].global_amount_index, actual.outs[i].global_amount_index);
    EXPECT_EQ(expected.outs[i].out_key, actual.outs[i].out_key);
  }
}

TEST(QueryRecords, shortInfoBinaryFormIsHashBlockBytesAndPrefixes) {
  BlockShortInfo info = sampleShortInfo();
  // The block bytes carry a length, 3, and the prefix list a count, 2. Hashes and prefixes follow
  // without any length of their own, so a reader must know their layout to find the next entry.
  const BinaryArray expected = join({BinaryArray(32, 0xB1),
                                     {0x03, 0x01, 0x00, 0x7F},
                                     {0x02},
                                     BinaryArray(32, 0xC1),
                                     makeBinaryArray(samplePrefix(0x10)),
                                     BinaryArray(32, 0xC2),
                                     makeBinaryArray(samplePrefix(0x20))});
  EXPECT_EQ(expected, makeBinaryArray(info));
  expectSameInfo(info, parseBinaryArray<BlockShortInfo>(expected));
}

TEST(QueryRecords, shortInfoKeysAndJsonForms) {
  BlockShortInfo info = sampleShortInfo();
  // The dot is part of the key: "blockShortInfo.blockId" is a single flat name, not a path into a
  // nested object. Hashes and byte arrays become hex strings, so 32 bytes take 64 characters.
  Common::JsonValue json = toJson(info);
  EXPECT_EQ(repeatedHex("b1", 32), json("blockShortInfo.blockId").getString());
  EXPECT_EQ("01007f", json("blockShortInfo.block").getString());

  const Common::JsonValue& prefixes = json("blockShortInfo.txPrefixes");
  ASSERT_EQ(2u, prefixes.size());
  EXPECT_EQ(repeatedHex("c2", 32), prefixes[1]("transactionPrefixInfo.txHash").getString());
  EXPECT_EQ(300 + 0x20, prefixes[1]("transactionPrefixInfo.txPrefix")("unlock_time").getInteger());

  expectSameInfo(info, fromJson<BlockShortInfo>(json));
  expectSameInfo(info, throughKeyValueStorage(info));
}

TEST(QueryRecords, hashOnlyEntryTravelsWithEmptyLists) {
  BlockShortInfo info;
  info.blockId = filled<Crypto::Hash>(0x05);
  // The two zero bytes are the length of the empty block and the count of the empty prefix list.
  EXPECT_EQ(join({BinaryArray(32, 0x05), {0x00, 0x00}}), makeBinaryArray(info));
  expectSameInfo(info, throughKeyValueStorage(info));
}

TEST(QueryRecords, prefixInfoReportsAbsentPrefix) {
  Common::JsonValue json(Common::JsonValue::OBJECT);
  json.set("transactionPrefixInfo.txHash", Common::JsonValue(std::string(64, 'a')));
  JsonInputValueSerializer serializer(json);
  TransactionPrefixInfo info;
  // The value 9 is a marker: with no prefix in the input, serialize returns false, still fills in
  // the hash and leaves the prefix as it was.
  info.txPrefix.unlockTime = 9;
  EXPECT_FALSE(serialize(info, serializer));
  EXPECT_EQ(filled<Crypto::Hash>(0xAA), info.txHash);
  EXPECT_EQ(9u, info.txPrefix.unlockTime);

  TransactionPrefixInfo written{filled<Crypto::Hash>(0x01), samplePrefix(0x30)};
  JsonInputValueSerializer full(toJson(written));
  EXPECT_TRUE(serialize(info, full));
  EXPECT_EQ(makeBinaryArray(written.txPrefix), makeBinaryArray(info.txPrefix));
}

TEST(QueryRecords, outsTravelAsOneBlobOf36ByteEntries) {
  OutsForAmount record = sampleOuts();
  // The amount 500 is a varint: its low seven bits 0x74 with the continuation bit give 0xF4, and
  // 500 >> 7 gives 0x03. Then comes the blob's length in bytes, 72 for two entries, not the number
  // of entries. Each entry is a 4-byte little-endian index followed by a 32-byte key.
  const BinaryArray expected = join({{0xF4, 0x03},
                                     {72},
                                     {0x01, 0x02, 0x03, 0x04},
                                     BinaryArray(32, 0xE1),
                                     {0x07, 0x00, 0x00, 0x00},
                                     BinaryArray(32, 0xE2)});
  EXPECT_EQ(expected, makeBinaryArray(record));

  Common::JsonValue json = toJson(record);
  EXPECT_EQ(500, json("amount").getInteger());
  // 72 bytes of blob make 144 hex digits.
  EXPECT_EQ(144u, json("outs").getString().size());
  EXPECT_EQ("01020304", json("outs").getString().substr(0, 8));

  expectSameOuts(record, fromJson<OutsForAmount>(json));
  expectSameOuts(record, throughKeyValueStorage(record));

  // A list of records goes through the same storage, with an empty one last to show that a record
  // without outs reads back as such. The writer collects the values first and writeStorage then
  // puts them into the string, so the reader can be set up only afterwards.
  std::vector<OutsForAmount> answer = {record, OutsForAmount{3, {}}};
  KVBinaryOutputStreamSerializer output;
  serialize(answer, "outs", output);
  std::string storage;
  Common::StringOutputStream stream(storage);
  output.writeStorage(stream);
  Common::MemoryInputStream input(storage.data(), storage.size());
  KVBinaryInputStreamSerializer reader(input, storage.size());
  std::vector<OutsForAmount> read;
  ASSERT_TRUE(serialize(read, "outs", reader));
  ASSERT_EQ(2u, read.size());
  expectSameOuts(record, read[0]);
  EXPECT_EQ(3u, read[1].amount);
  EXPECT_TRUE(read[1].outs.empty());
}

TEST(QueryRecords, outsBlobOfPartialEntryIsRefused) {
  Common::JsonValue json(Common::JsonValue::OBJECT);
  json.set("amount", Common::JsonValue(int64_t{1}));
  // 74 hex digits are 37 bytes: one whole entry of 36 and one byte over.
  json.set("outs", Common::JsonValue(std::string(74, '0')));
  EXPECT_THROW(fromJson<OutsForAmount>(json), std::runtime_error);
}

} // namespace
} // namespace Quorvane
