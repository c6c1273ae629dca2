/*
 * Exercises the helpers that turn records into bytes, parse them back and hash them, including
 * what they leave behind on failure. Small records defined here each drive one case: a wide index
 * read into 32 bits, a record that throws when written, and a list of hashes packed into one blob.
 * Sample and Leaf cover ordinary round trips and the exact byte layout. The throwing helpers are
 * checked by their message, the try variants by their result and by the state of the output
 * argument.
 */
#include <cstdint>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SerializerTestRecords.h"
#include "chain/BinaryConversions.h"
#include "common/StreamTools.h"
#include "crypto/Hash.h"

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace Quorvane {
namespace Testing {

// Writes a full 64-bit value under the name that Index32Reader reads, so one record's bytes can be
// parsed as the other.
struct Index32Holder {
  uint64_t wide = 0;
};
inline void serialize(Index32Holder& holder, ISerializer& s) {
  s(holder.wide, "index");
}

struct Index32Reader {
  // The start value 7 differs from every expected index, so a field that was not read cannot pass
  // for a correct 0.
  uint32_t index = 7;
};
inline void serialize(Index32Reader& reader, ISerializer& s) {
  serializeIndex32(reader.index, "index", s);
}

// A record whose walk refuses to be written, like a block header of an unknown version.
struct Unwritable {};
inline void serialize(Unwritable&, ISerializer&) {
  throw std::runtime_error("Wrong major version");
}

struct HashList {
  std::vector<Crypto::Hash> hashes;
};
inline void serialize(HashList& list, ISerializer& s) {
  // Packs the hashes into one byte string instead of writing them as a counted list.
  serializeAsBinary(list.hashes, "hashes", s);
}

} // namespace Testing
} // namespace Quorvane

namespace {

TEST(SerializationHelpers, emptyVectorIsOneZeroByteAndReadsBackEmpty) {
  Sample sample;
  BinaryArray bytes = makeBinaryArray(sample);
  Sample read = parseBinaryArray<Sample>(bytes);
  EXPECT_TRUE(read.offsets.empty());
  EXPECT_TRUE(read.leaves.empty());

  std::vector<uint32_t> empty;
  BinaryArray form;
  Common::VectorOutputStream stream(form);
  BinaryOutputStreamSerializer serializer(stream);
  serialize(empty, "v", serializer);
  // Only the element count is written, and the name "v" leaves no trace in the binary form.
  EXPECT_EQ(BinaryArray{0x00}, form);
}

TEST(SerializationHelpers, sampleRoundTripsThroughBinaryForm) {
  Sample sample = makeSample();
  BinaryArray bytes = makeBinaryArray(sample);
  EXPECT_EQ(sample, parseBinaryArray<Sample>(bytes));
  EXPECT_EQ(bytes.size(), getObjectBinarySize(sample));
}

TEST(SerializationHelpers, binaryFormOfSampleIsFieldsInWalkOrder) {
  Leaf leaf{300, "ab"};
  // 300 becomes the varint 0xAC 0x02: its low seven bits, 0x2C, with the continuation bit, then
  // 300 >> 7 = 2. The string follows with its length, 2.
  EXPECT_EQ((BinaryArray{0xAC, 0x02, 0x02, 'a', 'b'}), makeBinaryArray(leaf));

  std::vector<Leaf> leaves = {{1, ""}, {2, "z"}};
  BinaryArray form;
  Common::VectorOutputStream stream(form);
  BinaryOutputStreamSerializer serializer(stream);
  serialize(leaves, "leaves", serializer);
  // A count of 2, then the leaves: 0x01 with an empty string, and 0x02 with a string of one
  // character.
  EXPECT_EQ((BinaryArray{0x02, 0x01, 0x00, 0x02, 0x01, 'z'}), form);
}

// When refused is set, expected is not looked at.
struct Index32Case {
  uint64_t stored;
  uint32_t expected;
  bool refused;
};

void PrintTo(const Index32Case& c, std::ostream* out) {
  *out << c.stored;
}

class SerializeIndex32 : public testing::TestWithParam<Index32Case> {};

TEST_P(SerializeIndex32, readsWideFieldIntoIndex) {
  const Index32Case& c = GetParam();
  BinaryArray bytes = makeBinaryArray(Index32Holder{c.stored});
  if (c.refused) {
    try {
      parseBinaryArray<Index32Reader>(bytes);
      // FAIL returns from the test instead of throwing, so the handler below does not catch it.
      FAIL() << c.stored;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ("Deserialization error: wrong value", error.what());
    }
  } else {
    EXPECT_EQ(c.expected, parseBinaryArray<Index32Reader>(bytes).index);
  }
}

// Values that fit in 32 bits pass unchanged. The 64-bit maximum is the one larger value accepted
// and becomes the 32-bit maximum. 0x100000000, the first value too wide, and the 64-bit maximum
// less one mark the two ends of the refused range.
INSTANTIATE_TEST_SUITE_P(Cases, SerializeIndex32,
                         testing::Values(Index32Case{0, 0, false}, Index32Case{123456, 123456, false},
                                         Index32Case{0xFFFFFFFFull, 0xFFFFFFFFu, false},
                                         Index32Case{std::numeric_limits<uint64_t>::max(), 0xFFFFFFFFu, false},
                                         Index32Case{0x100000000ull, 0, true},
                                         Index32Case{std::numeric_limits<uint64_t>::max() - 1, 0, true}));

TEST(SerializationHelpers, index32IsWrittenAsUint32Varint) {
  Index32Reader reader;
  reader.index = 0xFFFFFFFF;
  // Four groups of seven one bits cover 28 bits, and the last byte 0x0F holds the other four. The
  // index is not widened back to the 64-bit maximum, which would take ten bytes.
  EXPECT_EQ((BinaryArray{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), makeBinaryArray(reader));
}

TEST(SerializationHelpers, trailingByteFailsWholeObjectParse) {
  Sample sample = makeSample();
  BinaryArray bytes = makeBinaryArray(sample);
  bytes.push_back(0x00);
  try {
    parseBinaryArray<Sample>(bytes);
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("failed to unpack type", error.what());
  }

  Sample out;
  // The marker shows that a failed parse does not touch the caller's object, even though the
  // record itself was complete and only the extra byte was wrong.
  out.text = "untouched";
  EXPECT_FALSE(tryParseBinaryArray(bytes, out));
  EXPECT_EQ("untouched", out.text);
  bytes.pop_back();
  EXPECT_TRUE(tryParseBinaryArray(bytes, out));
  EXPECT_EQ(sample, out);
}

TEST(SerializationHelpers, everyTruncationOfARecordFailsCleanly) {
  BinaryArray bytes = makeBinaryArray(makeSample());
  // Runs from the empty input up to one byte short of the full record, with a new output object
  // each time.
  for (size_t length = 0; length < bytes.size(); ++length) {
    BinaryArray cut(bytes.begin(), bytes.begin() + length);
    Sample out;
    EXPECT_FALSE(tryParseBinaryArray(cut, out)) << length;
  }
}

TEST(SerializationHelpers, unwritableRecordGivesFailureValues) {
  Unwritable record;
  // The failure values differ: the size is the largest size_t, the byte array keeps its old
  // contents, but the hash is overwritten with NULL_HASH. A caller that ignores the result would
  // therefore see a null hash, not its previous one.
  EXPECT_EQ(std::numeric_limits<size_t>::max(), getObjectBinarySize(record));
  BinaryArray out = {1, 2};
  EXPECT_FALSE(tryMakeBinaryArray(record, out));
  EXPECT_EQ((BinaryArray{1, 2}), out);
  Crypto::Hash hash = patternHash(5);
  EXPECT_FALSE(computeObjectHash(record, hash));
  EXPECT_EQ(Crypto::NULL_HASH, hash);
}

TEST(SerializationHelpers, objectHashOfByteArrayHashesItsStringForm) {
  BinaryArray abc = {'a', 'b', 'c'};
  Crypto::Hash hash;
  ASSERT_TRUE(computeObjectHash(abc, hash));
  const uint8_t form[] = {0x03, 'a', 'b', 'c'};
  EXPECT_EQ(Crypto::fastHash(form, sizeof(form)), hash);
  // Hashing the bare bytes must give something else, which proves that the length prefix is part
  // of the input.
  EXPECT_NE(Crypto::fastHash(abc.data(), abc.size()), hash);
}

TEST(SerializationHelpers, objectHashOfRecordHashesItsBinaryForm) {
  Sample sample = makeSample();
  BinaryArray bytes = makeBinaryArray(sample);
  Crypto::Hash hash;
  ASSERT_TRUE(computeObjectHash(sample, hash));
  // Nothing is added around a record: the hash covers exactly the bytes of makeBinaryArray.
  EXPECT_EQ(Crypto::fastHash(bytes.data(), bytes.size()), hash);
}

TEST(SerializationHelpers, packedHashesMustSplitIntoWholeHashes) {
  HashList list{{patternHash(1), patternHash(2)}};
  BinaryArray bytes = makeBinaryArray(list);
  // One length byte and two hashes of 32 bytes. The length counts bytes, 64, not hashes.
  ASSERT_EQ(65u, bytes.size());
  EXPECT_EQ(64, bytes[0]);
  EXPECT_EQ(list.hashes, parseBinaryArray<HashList>(bytes).hashes);

  // A blob of 33 bytes holds one hash and a stray byte.
  BinaryArray odd = {33};
  // Growing to 34 bytes leaves the length byte 33 in front and adds 33 bytes of content, so the
  // blob is complete and only its division by 32 fails.
  odd.resize(34, 0xAA);
  try {
    parseBinaryArray<HashList>(odd);
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("Binary block size mismatch", error.what());
  }
}

} // namespace
