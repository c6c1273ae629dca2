// The stored bytes of keys and values: every expected byte here is written by hand from
// the record layout, never produced by the code under test.

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/StringTools.h"
#include "database/DBUtils.h"
#include "database/DatabaseVersionBatches.h"
#include "support/FilledHash.h"

namespace Quorvane {
namespace Testing {
namespace {

using namespace DB;

// Turns spaced hex text into raw bytes. The spaces are dropped first so that the tables can be
// grouped for reading, and the result is a string built from a range, so zero bytes stay in it.
std::string bytes(const std::string& hex) {
  std::string compact;
  for (char c : hex) {
    if (c != ' ') {
      compact.push_back(c);
    }
  }
  std::vector<uint8_t> data = Common::fromHex(compact);
  return std::string(data.begin(), data.end());
}

// Comparisons are made on hex text, because raw bytes would be unreadable in a failure message.
std::string hexOf(const std::string& blob) {
  return Common::toHex(blob.data(), blob.size());
}

// The nine bytes that open every value and key of the key-value format, kept as hex text so that
// it can be joined to the rest before decoding. Raw block records do not carry it.
const std::string HEADER = "01 11 01 01 01 01 02 01 01";

// Pairs one encoded key or value with the bytes written by hand for it.
struct GoldenCase {
  const char* name;
  std::string encoded;
  // Either the whole expected value or, when empty, only its length and first bytes.
  std::string expected;
  // Checked in both forms, so even a case that gives only its first bytes fails if the tail grows
  // or shrinks.
  size_t expectedLength;
  std::string expectedStart;
};

// The lengths can be added up by hand. The top block index value is 9 header bytes and 8 more, 17
// in all. A list of two hashes is 9 + 5 = 14 bytes before its elements, then 33 for each hash: one
// size byte and 32 of data. The raw block case has no header: a length byte, 01, 80 01 for the
// high byte and a zero transaction count give 5.
std::vector<GoldenCase> goldenCases() {
  // Only the hash is set, because the hand-written start of the cached block record ends within
  // it; the other fields count only towards the length.
  CachedBlockInfo block;
  block.blockHash = filledHash(0xAB);
  KeyOutputInfo output;
  RawBlock rawBlock;
  rawBlock.block = {0x01, 0x80};

  return {
      {"top block index key", serializeKey(LAST_BLOCK_INDEX_PREFIX, LAST_BLOCK_INDEX_KEY),
       bytes(HEADER + "04 01 38 0C 08 05 66 69 72 73 74 0A 04 38 06 73 65 63 6F 6E 64 0A 40"
                      "6C 61 73 74 5F 62 6C 6F 63 6B 5F 69 6E 64 65 78"),
       48, ""},
      {"top block index value 5", serializeValue(uint32_t{5}, LAST_BLOCK_INDEX_PREFIX),
       bytes(HEADER + "04 01 38 06 05 00 00 00"), 17, ""},
      {"packed position key of amount 100, global index 7",
       serializeKey(KEY_OUTPUT_GLOBAL_INDEXES_PREFIX, KeyOutputKey(100, 7)),
       bytes(HEADER + "04 01 62 0C 08 05 66 69 72 73 74 0A 04 62 06 73 65 63 6F 6E 64 0C 08 05 66 69 72 73 74 05 64 00 "
                      "00 00 00 00 00 00"
                      "06 73 65 63 6F 6E 64 06 07 00 00 00"),
       59, ""},
      {"uint32 key part", serializeKey(SPENT_KEY_IMAGES_BY_BLOCK_PREFIX, uint32_t{3}), "", 35,
       bytes(HEADER + "04 01 30 0C 08 05 66 69 72 73 74 0A 04 30 06 73 65 63 6F 6E 64 06 03 00 00 00")},
      {"uint64 key part", serializeKey(CLOSEST_TIMESTAMP_BLOCK_INDEX_PREFIX, uint64_t{86400}), "", 39,
       bytes(HEADER + "04 01 65 0C 08 05 66 69 72 73 74 0A 04 65 06 73 65 63 6F 6E 64 05 80 51 01 00 00 00 00 00")},
      {"transactions count key", serializeKey(TRANSACTION_BY_HASH_PREFIX, TRANSACTIONS_COUNT_KEY), "", 41,
       bytes(HEADER + "04 01 61 0C 08 05 66 69 72 73 74 0A 04 61 06 73 65 63 6F 6E 64 0A 24")},
      {"amounts count key", serializeKey(KEY_OUTPUT_AMOUNTS_PREFIX, KEY_OUTPUT_AMOUNTS_COUNT_KEY), "", 49,
       bytes(HEADER + "04 01 68 0C 08 05 66 69 72 73 74 0A 04 68 06 73 65 63 6F 6E 64 0A 44")},
      {"32-byte key part", serializeKey(TRANSACTION_BY_HASH_PREFIX, filledHash(0x22)), "", 64,
       bytes(HEADER + "04 01 61 0C 08 05 66 69 72 73 74 0A 04 61 06 73 65 63 6F 6E 64 0A 80 22 22")},
      {"payment id and ordinal key",
       serializeKey(PAYMENT_ID_TRANSACTIONS_PREFIX, PaymentIdOrdinalKey(filledHash(0x33), 2)), "", 84,
       bytes(HEADER +
             "04 01 66 0C 08 05 66 69 72 73 74 0A 04 66 06 73 65 63 6F 6E 64 0C 08 05 66 69 72 73 74 0A 80 33")},
      {"empty list", serializeValue(std::vector<Crypto::KeyImage>(), SPENT_KEY_IMAGES_BY_BLOCK_PREFIX),
       bytes(HEADER + "00"), 10, ""},
      {"list of two hashes",
       serializeValue(std::vector<Crypto::Hash>{filledHash(1), filledHash(2)}, TRANSACTION_HASHES_BY_BLOCK_PREFIX), "",
       14 + 2 * 33, bytes(HEADER + "04 01 31 8A 08 80 01 01")},
      {"cached block record", serializeValue(block, CACHED_BLOCK_BY_INDEX_PREFIX), "", 203,
       bytes(HEADER + "04 01 36 0C 18 0A 62 6C 6F 63 6B 5F 68 61 73 68 0A 80 AB")},
      {"key output record", serializeValue(output, KEY_OUTPUT_INFO_PREFIX), "", 147, bytes(HEADER + "04 01 6A 0C 10")},
      {"packed output index value", serializeValue(PackedOutIndex(7, 1, 2), KEY_OUTPUT_GLOBAL_INDEXES_PREFIX),
       bytes(HEADER + "04 01 62 05 07 00 00 00 01 00 02 00"), 21, ""},
      {"raw block 01 80", serializeValue(rawBlock, RAW_BLOCK_BY_INDEX_PREFIX), bytes("02 01 80 01 00"), 5, ""},
  };
}

// Changing any of these bytes would make existing databases unreadable, as keys are looked up by
// their exact bytes.
TEST(DBUtilsTest, StoredBytesMatchTheLayout) {
  for (const GoldenCase& golden : goldenCases()) {
    SCOPED_TRACE(golden.name);
    EXPECT_EQ(golden.expectedLength, golden.encoded.size());
    // An empty expected value selects the prefix comparison; no case expects an empty encoding, so
    // the two meanings cannot clash.
    if (!golden.expected.empty()) {
      EXPECT_EQ(hexOf(golden.expected), hexOf(golden.encoded));
    } else {
      EXPECT_EQ(hexOf(golden.expectedStart), hexOf(golden.encoded.substr(0, golden.expectedStart.size())));
    }
  }
}

// A key as the key-value binary writer makes it, level by level.
template <typename Key> std::string keyByTheWriter(const std::string& prefix, Key key) {
  // A key is written as a pair of the prefix and the key part, stored under an entry that is again
  // named after the prefix, so the prefix appears twice in the bytes.
  std::pair<std::string, Key> keyPair(prefix, key);
  return writtenStorage(keyPair, prefix);
}

// Compares serializeKey with the general writer for every type of key part used here, including
// the extreme values 0, 0xFFFFFFFF and the largest 64-bit amount.
TEST(DBUtilsTest, KeysAreTheWritersBytes) {
  Crypto::KeyImage keyImage;
  std::memset(keyImage.data, 0x9C, sizeof(keyImage.data));
  // Each pair holds the result of serializeKey first and the general writer's bytes second. The
  // texts of 63 and 64 characters straddle the size form: the size is stored times four, so 63
  // gives 252, which fits in one byte, while 64 gives 256, which does not.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {serializeKey(RAW_BLOCK_BY_INDEX_PREFIX, uint32_t{0}), keyByTheWriter(RAW_BLOCK_BY_INDEX_PREFIX, uint32_t{0})},
      {serializeKey(CACHED_BLOCK_BY_INDEX_PREFIX, uint32_t{0xFFFFFFFF}),
       keyByTheWriter(CACHED_BLOCK_BY_INDEX_PREFIX, uint32_t{0xFFFFFFFF})},
      {serializeKey(TIMESTAMP_BLOCK_HASHES_PREFIX, uint64_t{0x0102030405060708}),
       keyByTheWriter(TIMESTAMP_BLOCK_HASHES_PREFIX, uint64_t{0x0102030405060708})},
      {serializeKey(BLOCK_INDEX_BY_HASH_PREFIX, filledHash(0xF0)),
       keyByTheWriter(BLOCK_INDEX_BY_HASH_PREFIX, filledHash(0xF0))},
      {serializeKey(BLOCK_INDEX_BY_KEY_IMAGE_PREFIX, keyImage),
       keyByTheWriter(BLOCK_INDEX_BY_KEY_IMAGE_PREFIX, keyImage)},
      {serializeKey(KEY_OUTPUT_INFO_PREFIX, KeyOutputKey(~uint64_t{0}, 3)),
       keyByTheWriter(KEY_OUTPUT_INFO_PREFIX, KeyOutputKey(~uint64_t{0}, 3))},
      {serializeKey(PAYMENT_ID_TRANSACTIONS_PREFIX, PaymentIdOrdinalKey(filledHash(0x01), 0)),
       keyByTheWriter(PAYMENT_ID_TRANSACTIONS_PREFIX, PaymentIdOrdinalKey(filledHash(0x01), 0))},
      // Texts on both sides of the one-byte size form, and a long prefix.
      {serializeKey(LAST_BLOCK_INDEX_PREFIX, std::string()), keyByTheWriter(LAST_BLOCK_INDEX_PREFIX, std::string())},
      {serializeKey(LAST_BLOCK_INDEX_PREFIX, std::string(63, 'a')),
       keyByTheWriter(LAST_BLOCK_INDEX_PREFIX, std::string(63, 'a'))},
      {serializeKey(LAST_BLOCK_INDEX_PREFIX, std::string(64, 'b')),
       keyByTheWriter(LAST_BLOCK_INDEX_PREFIX, std::string(64, 'b'))},
      {serializeKey(std::string(70, 'p'), std::string(20000, 'c')),
       keyByTheWriter(std::string(70, 'p'), std::string(20000, 'c'))},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // The position is printed on failure, as these cases have no names.
    EXPECT_EQ(hexOf(cases[i].second), hexOf(cases[i].first)) << i;
  }
  // The prefix is also an entry name, whose length takes a single byte; 256 is one more than that
  // byte can hold. The 70-character prefix above is accepted.
  EXPECT_THROW(serializeKey(std::string(256, 'p'), uint32_t{1}), std::runtime_error);
}

// What the general reader makes of a value, or its error.
template <typename Value> std::string outcome(const std::string& blob, const std::string& name, bool generalReader) {
  // Starts from a value-initialised object, so a field that a reader leaves alone is the same on
  // both paths and cannot cause a chance difference.
  Value value{};
  try {
    // Chooses between the general stream reader, used as the reference, and deserializeValue,
    // which is under test.
    if (generalReader) {
      Common::MemoryInputStream stream(blob.data(), blob.size());
      KVBinaryInputStreamSerializer serializer(stream, blob.size());
      serializeItem(value, name, serializer);
    } else {
      deserializeValue(blob, value, name);
    }
  } catch (const std::exception& error) {
    // The message is part of the outcome, so two readers agree on a bad blob only if they fail
    // with the same text.
    return std::string("error: ") + error.what();
  }
  // Written back under one name, so that equal values give equal bytes.
  return hexOf(serializeValue(value, "v"));
}

// A storage of one entry named after the prefix, written by the general writer.
template <typename Write> std::string storageOf(Write write) {
  // The serializer gathers the entries first and puts out bytes only in writeStorage, so the
  // callback has to run before that call.
  KVBinaryOutputStreamSerializer serializer;
  write(serializer);
  std::string blob;
  Common::StringOutputStream stream(blob);
  serializer.writeStorage(stream);
  return blob;
}

// deserializeValue must agree with the general reader on good, unusual and damaged input alike.
// The loops compare outcomes only and do not say which inputs are accepted; the separate checks
// after them pin the actual values.
TEST(DBUtilsTest, BlockIndexesAndBlockRecordsReadAsTheGeneralReaderReadsThem) {
  // The values fill their fields to the edge, with all bits or the top bit set or with eight
  // different bytes, so a truncated, sign-extended or byte-swapped field would show.
  CachedBlockInfo full;
  full.blockHash = filledHash(0xC3);
  full.timestamp = ~uint64_t{0};
  full.blockSize = 0xFFFFFFFF;
  full.cumulativeDifficulty = uint64_t{1} << 63;
  full.alreadyGeneratedCoins = 0x0102030405060708;
  full.alreadyGeneratedTransactions = 7;
  const std::string index = serializeValue(uint32_t{0xA1B2C3D4}, BLOCK_INDEX_BY_HASH_PREFIX);
  const std::string record = serializeValue(full, CACHED_BLOCK_BY_INDEX_PREFIX);

  struct Case {
    const char* name;
    std::string blob;
  };
  // These blobs vary the entry's name, its integer width, its end and its presence, one thing at a
  // time, around the plainly written index.
  const std::vector<Case> indexCases = {
      {"written", index},
      {"zero", serializeValue(uint32_t{0}, BLOCK_INDEX_BY_HASH_PREFIX)},
      {"under another name", serializeValue(uint32_t{5}, LAST_BLOCK_INDEX_PREFIX)},
      {"as a 64-bit entry", storageOf([](ISerializer& s) {
         uint64_t v = 9;
         s(v, BLOCK_INDEX_BY_HASH_PREFIX);
       })},
      {"too large for 32 bits", storageOf([](ISerializer& s) {
         // One more than the largest 32-bit number, so the value cannot be held by the index it is
         // read into.
         uint64_t v = uint64_t{1} << 32;
         s(v, BLOCK_INDEX_BY_HASH_PREFIX);
       })},
      {"a byte after it", index + "x"},
      {"cut short", index.substr(0, index.size() - 1)},
      {"no entry", storageOf([](ISerializer&) {})},
      {"empty", ""},
  };
  for (const Case& c : indexCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome<uint32_t>(c.blob, BLOCK_INDEX_BY_HASH_PREFIX, true),
              outcome<uint32_t>(c.blob, BLOCK_INDEX_BY_HASH_PREFIX, false));
  }
  // The loop would also pass if both readers failed alike on the written blob, so this checks that
  // the true number comes out.
  EXPECT_EQ(0xA1B2C3D4u, [&] {
    uint32_t v = 0;
    deserializeValue(index, v, BLOCK_INDEX_BY_HASH_PREFIX);
    return v;
  }());

  // Writes the same fields as the usual record, but with the timestamp ahead of the hash. The copy
  // is needed because the serializer takes its fields by non-const reference.
  auto reordered = [&full](ISerializer& s) {
    CachedBlockInfo copy = full;
    s.beginObject(CACHED_BLOCK_BY_INDEX_PREFIX);
    s(copy.timestamp, "timestamp");
    serialize(copy.blockHash, "block_hash", s);
    s(copy.blockSize, "block_size");
    s(copy.cumulativeDifficulty, "cumulative_difficulty");
    s(copy.alreadyGeneratedCoins, "already_generated_coins");
    s(copy.alreadyGeneratedTransactions, "already_generated_transaction_count");
    s.endObject();
  };
  // Leaves out block_size and changes nothing else, so the case shows how the readers treat one
  // absent field.
  auto withoutSize = [&full](ISerializer& s) {
    CachedBlockInfo copy = full;
    s.beginObject(CACHED_BLOCK_BY_INDEX_PREFIX);
    serialize(copy.blockHash, "block_hash", s);
    s(copy.timestamp, "timestamp");
    s(copy.cumulativeDifficulty, "cumulative_difficulty");
    s(copy.alreadyGeneratedCoins, "already_generated_coins");
    s(copy.alreadyGeneratedTransactions, "already_generated_transaction_count");
    s.endObject();
  };
  // The record cut short loses its last 3 bytes, which ends it inside the final field rather than
  // between two fields.
  const std::vector<Case> recordCases = {
      {"written", record},
      {"defaults", serializeValue(CachedBlockInfo(), CACHED_BLOCK_BY_INDEX_PREFIX)},
      {"fields in another order", storageOf(reordered)},
      {"a field missing", storageOf(withoutSize)},
      {"under another name", serializeValue(full, TRANSACTION_BY_HASH_PREFIX)},
      {"a byte after it", record + "x"},
      {"cut short", record.substr(0, record.size() - 3)},
  };
  for (const Case& c : recordCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome<CachedBlockInfo>(c.blob, CACHED_BLOCK_BY_INDEX_PREFIX, true),
              outcome<CachedBlockInfo>(c.blob, CACHED_BLOCK_BY_INDEX_PREFIX, false));
  }
  // As with the index, this rules out that both readers merely agree on an error: the record must
  // give back the full block.
  EXPECT_EQ(hexOf(serializeValue(full, "v")), outcome<CachedBlockInfo>(record, CACHED_BLOCK_BY_INDEX_PREFIX, false));
}

// Some prefixes are shared by two kinds of key. They must part at a fixed early position, so that
// a count record can never be taken for one of the entries it counts.
TEST(DBUtilsTest, FamiliesOfOnePrefixDifferEarly) {
  std::string hashKey = serializeKey(TRANSACTION_BY_HASH_PREFIX, filledHash(0));
  std::string countKey = serializeKey(TRANSACTION_BY_HASH_PREFIX, TRANSACTIONS_COUNT_KEY);
  EXPECT_EQ(hashKey.substr(0, 31), countKey.substr(0, 31));
  // The first 31 bytes are the 9 of the header and 22 of layout shared by both keys. The next byte
  // is the size of the text times four: 32 * 4 is 0x80 for a hash, 9 * 4 is 0x24 for the count
  // key.
  EXPECT_EQ('\x80', hashKey[31]);
  EXPECT_EQ('\x24', countKey[31]);

  std::string amountKey = serializeKey(KEY_OUTPUT_GLOBAL_INDEXES_PREFIX, uint64_t{100});
  std::string outputKey = serializeKey(KEY_OUTPUT_GLOBAL_INDEXES_PREFIX, KeyOutputKey(100, 0));
  EXPECT_EQ(amountKey.substr(0, 30), outputKey.substr(0, 30));
  // Here the keys part one byte earlier, at the type of the key part: a 64-bit number for the
  // amount alone, an object for amount and index together.
  EXPECT_NE(amountKey[30], outputKey[30]);
}

// Neither the key nor the value goes through the key-value format, so the version can be read
// before anything is known about the scheme of the other records.
TEST(DBUtilsTest, SchemeVersionRecordIsBareDecimalText) {
  DatabaseVersionWriteBatch batch(2);
  auto puts = batch.extractRawDataToInsert();
  ASSERT_EQ(1u, puts.size());
  EXPECT_EQ("db_scheme_version", puts[0].first);
  EXPECT_EQ("2", puts[0].second);
  EXPECT_TRUE(batch.extractRawKeysToRemove().empty());
}

TEST(DBUtilsTest, RecordsReadBackAsWritten) {
  ExtendedTransactionInfo transaction;
  transaction.blockIndex = 9;
  transaction.transactionIndex = 2;
  transaction.transactionHash = filledHash(0x44);
  transaction.unlockTime = 12345;
  KeyOutput keyOutput;
  keyOutput.key = Crypto::PublicKey();
  keyOutput.key.data[0] = 0x55;
  transaction.outputs.push_back(OutputTarget(keyOutput));
  transaction.globalIndexes = {4};
  // Two amounts with lists of different lengths, so that both the grouping and the order within a
  // list are checked.
  transaction.amountToKeyIndexes = {{100, {4}}, {7, {0, 1}}};

  ExtendedTransactionInfo readBack;
  deserializeValue(serializeValue(transaction, TRANSACTION_BY_HASH_PREFIX), readBack, TRANSACTION_BY_HASH_PREFIX);
  EXPECT_EQ(transaction.blockIndex, readBack.blockIndex);
  EXPECT_EQ(transaction.transactionIndex, readBack.transactionIndex);
  EXPECT_EQ(transaction.transactionHash, readBack.transactionHash);
  EXPECT_EQ(transaction.unlockTime, readBack.unlockTime);
  // Stops the test before the element access below if the list came back with another size.
  ASSERT_EQ(1u, readBack.outputs.size());
  EXPECT_EQ(keyOutput.key, std::get<KeyOutput>(readBack.outputs[0]).key);
  EXPECT_EQ(transaction.globalIndexes, readBack.globalIndexes);
  EXPECT_EQ(transaction.amountToKeyIndexes, readBack.amountToKeyIndexes);

  // Empty lists are left out of the record altogether, so their field names must not appear in the
  // bytes.
  ExtendedTransactionInfo empty;
  empty.transactionHash = filledHash(1);
  std::string emptyValue = serializeValue(empty, TRANSACTION_BY_HASH_PREFIX);
  EXPECT_EQ(std::string::npos, emptyValue.find("outputs"));
  EXPECT_EQ(std::string::npos, emptyValue.find("global_indexes"));
  EXPECT_EQ(std::string::npos, emptyValue.find("key_indexes"));
  // Starts as a copy of the filled transaction: the reader has to clear lists the record does not
  // mention, or the old entries would remain.
  ExtendedTransactionInfo emptyBack = transaction;
  deserializeValue(emptyValue, emptyBack, TRANSACTION_BY_HASH_PREFIX);
  EXPECT_TRUE(emptyBack.outputs.empty());
  EXPECT_TRUE(emptyBack.globalIndexes.empty());
  EXPECT_TRUE(emptyBack.amountToKeyIndexes.empty());

  // Starts with one element for the same reason. An empty list is stored as a header with no
  // entries, and reading it must still empty the vector.
  std::vector<Crypto::KeyImage> keyImages(1);
  deserializeValue(bytes(HEADER + "00"), keyImages, SPENT_KEY_IMAGES_BY_BLOCK_PREFIX);
  EXPECT_TRUE(keyImages.empty());
}

// Raw blocks store each byte as a variable-length number with 7 bits to a byte, so a value from
// 0x80 up takes two.
TEST(DBUtilsTest, RawBlockOfHighBytesTakesTwiceItsLength) {
  RawBlock rawBlock;
  rawBlock.block.assign(200, 0x80);
  rawBlock.transactions.push_back(BinaryArray(3, 0xFF));
  std::string encoded = serializeRawBlock(rawBlock);
  // 2 count bytes for 200, 400 for the bytes, 1 for the transaction count, 1 + 6 for it.
  EXPECT_EQ(2u + 400u + 1u + 7u, encoded.size());
  RawBlock readBack = deserializeRawBlock(encoded);
  EXPECT_EQ(rawBlock.block, readBack.block);
  EXPECT_EQ(rawBlock.transactions, readBack.transactions);
}

TEST(DBUtilsTest, RawBlockOfMixedBytesReadsBackEveryByte) {
  // Runs of bytes below 80 of every length, broken by bytes of 80 and above, at the start
  // and the end of blobs and beside the lengths of the next ones.
  BinaryArray everyByte;
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
  for (int value = 0; value < 256; ++value) {
    everyByte.push_back(static_cast<uint8_t>(value));
  }
  BinaryArray runs;
  for (uint8_t length = 1; length < 12; ++length) {
    // The length serves as both the count and the value: length 3 adds 03 03 03, and the next line
    // closes the run with 83. With lengths 1 to 11 this makes 66 low bytes and 11 high ones.
    runs.insert(runs.end(), length, length);
    runs.push_back(static_cast<uint8_t>(0x80 + length));
  }
  struct Case {
    const char* name;
    RawBlock rawBlock;
  };
  // The 300 low bytes need a length of two bytes before a long stretch of single ones. The
  // reversed copy of every byte value starts with the high bytes, right after its length.
  const Case cases[] = {
      {"every byte value", {everyByte, {}}},
      {"low bytes only", {BinaryArray(300, 0x7F), {BinaryArray(1, 0x00)}}},
      {"runs between high bytes", {runs, {runs, BinaryArray(everyByte.rbegin(), everyByte.rend())}}},
      {"empty blobs among others", {{}, {{}, {0x80}, {0x01, 0x02}, {}, {0xFF, 0x7F}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawBlock readBack = deserializeRawBlock(serializeRawBlock(c.rawBlock));
    EXPECT_EQ(c.rawBlock.block, readBack.block);
    EXPECT_EQ(c.rawBlock.transactions, readBack.transactions);
  }
}

// Each bad value must be refused with its own message, so an input that fails for some other
// reason also fails the test.
TEST(DBUtilsTest, MalformedRawBlockValuesAreRefused) {
  struct Case {
    const char* name;
    std::string value;
    const char* error;
  };
  // The count 03 is followed by two bytes only, and 80 02 decodes to 256, one above the largest
  // byte. The huge lengths are valid numbers, 2^63 - 1 for the block and 2^32 - 1 for the
  // transactions, so they must fail as missing input and not by an attempt to reserve that much
  // memory. The last case is a complete empty block, 00 00, with one byte left over.
  const Case cases[] = {
      {"empty", "", "Failed to read from IInputStream"},
      {"cut inside the block", bytes("03 01 02"), "Failed to read from IInputStream"},
      {"cut inside a two-byte byte", bytes("01 80"), "Failed to read from IInputStream"},
      {"no transaction count", bytes("01 05"), "Failed to read from IInputStream"},
      {"non-minimal byte", bytes("01 80 00 00"), "readVarint, invalid value representation"},
      {"byte above FF", bytes("01 80 02 00"), "readVarint, value overflow"},
      {"non-minimal length", bytes("81 00"), "readVarint, invalid value representation"},
      {"length beyond 64 bits", bytes("FF FF FF FF FF FF FF FF FF 7F"), "readVarint, value overflow"},
      {"huge block length", bytes("FF FF FF FF FF FF FF FF 7F 00"), "Failed to read from IInputStream"},
      {"huge transaction count", bytes("00 FF FF FF FF 0F"), "Failed to read from IInputStream"},
      {"trailing bytes", bytes("00 00 00"), "Raw block record has bytes after its end"},
  };
  for (const Case& bad : cases) {
    SCOPED_TRACE(bad.name);
    try {
      deserializeRawBlock(bad.value);
      // Reached only if the value was read without an exception.
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      // Only std::runtime_error is caught, so a failed allocation or a length error from a
      // container would leave the test as an unexpected exception and fail it.
      EXPECT_STREQ(bad.error, error.what());
    }
  }
}

} // namespace
} // namespace Testing
} // namespace Quorvane
