/*
 * Checks how block and transaction details are written and read back as JSON, key-value storage
 * and binary. Builders make one ordinary and one coinbase transaction, and the tests convert them,
 * inspect the JSON layout, and compare what is read back with the original. The refusal tests
 * start from valid JSON, spoil one value and expect an exact error message. Much of the attention
 * goes to signatures, which are nested lists in memory but a count plus flat pairs when
 * serialized.
 */
#include <functional>

#include <gtest/gtest.h>

#include "ChainTestRecords.h"
#include "SerializationRoundTrips.h"
#include "chain/BinaryConversions.h"
#include "chain/ChainSerialization.h"
#include "chain/ExplorerRecords.h"
#include "chain/JsonOutputStreamSerializer.h"
#include "common/JsonValue.h"

namespace Quorvane {
namespace {

using namespace Testing;

// The seed sets the amount, the key input contents and the referenced hash, so inputs built from
// different seeds can be told apart after a round trip.
KeyInputDetails keyInputDetails(size_t ringSize, uint8_t seed) {
  KeyInputDetails details;
  details.input = keyInput(50 + seed, std::vector<uint32_t>(ringSize, 1), seed);
  details.mixin = ringSize;
  details.output = {filled<Crypto::Hash>(seed), 3};
  return details;
}

// Two key inputs with rings of 2 and 3.
TransactionDetails ordinaryDetails() {
  TransactionDetails details;
  details.hash = filled<Crypto::Hash>(0x01);
  details.size = 500;
  details.fee = 10;
  details.paymentId = filled<Crypto::Hash>(0x02);
  details.hasPaymentId = true;
  details.inBlockchain = true;
  details.blockIndex = 77;
  details.extra = {filled<Crypto::PublicKey>(0x03), {1, 2, 3}, {0xAB, 0x01}};
  details.inputs = {keyInputDetails(2, 0x10), keyInputDetails(3, 0x20)};
  details.outputs = {{keyOutput(40, 0x30), 9}};
  // One list per input, each as long as that input's ring. The reader and writer refuse more lists
  // than inputs, so change inputs and signatures together.
  details.signatures = {
      {filled<Crypto::Signature>(0xA0), filled<Crypto::Signature>(0xA1)},
      {filled<Crypto::Signature>(0xB0), filled<Crypto::Signature>(0xB1), filled<Crypto::Signature>(0xB2)}};
  return details;
}

TransactionDetails coinbaseDetails() {
  TransactionDetails details;
  details.inputs = {BaseInputDetails{BaseInput{77}, 1000}};
  details.outputs = {{keyOutput(1000, 0x30), 0}};
  return details;
}

// Compared through the binary form, which holds every serialized member.
template <typename Record> void expectSameSerializedMembers(const Record& expected, const Record& actual) {
  EXPECT_EQ(makeBinaryArray(expected), makeBinaryArray(actual));
}

// Each pair holds the index of its list as "first" and the signature as "second". Lists of 2 and 3
// give a count of 2 and five pairs, and the reader rebuilds the nesting from those indexes.
TEST(ExplorerRecords, signaturesTravelAsCountAndFlatPairs) {
  TransactionDetails details = ordinaryDetails();
  Common::JsonValue json = toJson(details);
  EXPECT_EQ(2, json("signaturesSize").getInteger());
  const Common::JsonValue& pairs = json("signatures");
  // Stops the test on a wrong size, because the loop below indexes all five pairs.
  ASSERT_EQ(5u, pairs.size());
  const int64_t firsts[] = {0, 0, 1, 1, 1};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(firsts[i], pairs[i]("first").getInteger());
  }
  EXPECT_EQ(repeatedHex("b2", 64), pairs[4]("second").getString());

  TransactionDetails read = fromJson<TransactionDetails>(json);
  ASSERT_EQ(2u, read.signatures.size());
  EXPECT_EQ(details.signatures[0], read.signatures[0]);
  EXPECT_EQ(details.signatures[1], read.signatures[1]);
}

TEST(ExplorerRecords, coinbaseWritesNoPairs) {
  TransactionDetails details = coinbaseDetails();
  Common::JsonValue json = toJson(details);
  EXPECT_EQ(0, json("signaturesSize").getInteger());
  EXPECT_EQ(0u, json("signatures").size());
  EXPECT_TRUE(fromJson<TransactionDetails>(json).signatures.empty());
}

TEST(ExplorerRecords, extraNonceIsArrayAndRawIsHex) {
  TransactionDetails details = ordinaryDetails();
  Common::JsonValue extra = toJson(details)("extra");
  ASSERT_TRUE(extra("nonce").isArray());
  EXPECT_EQ(3, extra("nonce")[2].getInteger());
  // Bytes 0xAB, 0x01 become lower-case hex with the leading zero kept.
  EXPECT_EQ("ab01", extra("raw").getString());
  EXPECT_EQ(repeatedHex("03", 32), extra("publicKey").getString());
}

// The hidden members are set to values other than their defaults, so finding the defaults after
// reading shows that they did not travel.
TEST(ExplorerRecords, unserializedMembersKeepDefaults) {
  BlockDetails block;
  block.isAlternative = true;
  block.penalty = 0.5;
  block.index = 77;
  block.nonce = 0xDEADBEEF;
  block.transactions = {coinbaseDetails(), ordinaryDetails()};
  Common::JsonValue json = toJson(block);
  for (const char* hidden : {"isAlternative", "penalty"}) {
    EXPECT_FALSE(json.contains(hidden)) << hidden;
  }
  EXPECT_FALSE(json("transactions")[1].contains("hasPaymentId"));
  // This nonce is above the signed 32-bit range, so it must appear in JSON as the positive
  // 3735928559.
  EXPECT_EQ(0xDEADBEEF, json("nonce").getInteger());

  BlockDetails read = fromJson<BlockDetails>(json);
  EXPECT_FALSE(read.isAlternative);
  EXPECT_EQ(0.0, read.penalty);
  EXPECT_FALSE(read.transactions[1].hasPaymentId);
  expectSameSerializedMembers(block, read);
}

TEST(ExplorerRecords, everyFormReadsBackWhatItWrote) {
  BlockDetails block;
  block.majorVersion = 4;
  block.hash = filled<Crypto::Hash>(0x44);
  block.reward = 1000;
  block.transactions = {coinbaseDetails(), ordinaryDetails()};

  expectSameSerializedMembers(block, fromJson<BlockDetails>(toJson(block)));
  expectSameSerializedMembers(block, throughKeyValueStorage(block));
  expectSameSerializedMembers(block, parseBinaryArray<BlockDetails>(makeBinaryArray(block)));

  const BlockDetails read = throughKeyValueStorage(block);
  // std::get throws if the variant came back as the other input type, so this also checks that the
  // type tag survived. Looking at members directly confirms they were really stored, which
  // comparing two binary forms alone would not show.
  const KeyInputDetails& input = std::get<KeyInputDetails>(read.transactions[1].inputs[1]);
  EXPECT_EQ(3u, input.mixin);
  EXPECT_EQ(filled<Crypto::Hash>(0x20), input.output.transactionHash);
  EXPECT_EQ(1000u, std::get<BaseInputDetails>(read.transactions[0].inputs[0]).amount);
}

struct DetailsRefusal {
  const char* name;
  // Edits the valid JSON of ordinaryDetails in place, ideally breaking one thing so that the
  // message can have only one cause.
  std::function<void(Common::JsonValue&)> change;
  const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DetailsRefusal. Without it, failures would print the raw bytes of the struct.
void PrintTo(const DetailsRefusal& refusal, std::ostream* out) {
  *out << refusal.name;
}

class ExplorerRecordRefusal : public testing::TestWithParam<DetailsRefusal> {};

TEST_P(ExplorerRecordRefusal, refusesOnInput) {
  TransactionDetails details = ordinaryDetails();
  Common::JsonValue json = toJson(details);
  GetParam().change(json);
  try {
    fromJson<TransactionDetails>(json);
    // Reached only if the bad JSON was accepted. FAIL records the failure and returns, so the
    // catch below does not swallow it.
    FAIL() << "read";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(GetParam().message, error.what());
  }
}

// With two lists the valid indexes are 0 and 1, so 2 is the first one refused. With a count of 0
// even index 0 is out of range. A pair with no "first" is refused too, not assigned to list 0. A
// count of 2^40 against two inputs has its own message, so it must be compared with the inputs and
// not just used as a size.
const DetailsRefusal DETAILS_REFUSALS[] = {
    {"inputTag03", [](Common::JsonValue& json) { json("inputs")[0].set("type", Common::JsonValue("03")); },
     "Unknown variant tag"},
    {"pairIndexAtCount",
     [](Common::JsonValue& json) { json("signatures")[4].set("first", Common::JsonValue(int64_t{2})); },
     "Serialization error: signature index out of range"},
    {"pairIndexWithoutLists",
     [](Common::JsonValue& json) { json.set("signaturesSize", Common::JsonValue(int64_t{0})); },
     "Serialization error: signature index out of range"},
    {"pairWithoutIndex", [](Common::JsonValue& json) { json("signatures")[0].getObject().erase("first"); },
     "Serialization error: signature index out of range"},
    {"moreListsThanInputs",
     [](Common::JsonValue& json) { json.set("signaturesSize", Common::JsonValue(int64_t{1} << 40)); },
     "Serialization error: unexpected signatures size"},
};

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ExplorerRecordRefusal, testing::ValuesIn(DETAILS_REFUSALS),
                         [](const testing::TestParamInfo<DetailsRefusal>& info) { return info.param.name; });

TEST(ExplorerRecords, moreSignatureListsThanInputsAreNotWritten) {
  TransactionDetails details = ordinaryDetails();
  // The added third list is empty and would write no pairs, so only comparing the list count with
  // the two inputs can catch it.
  details.signatures.emplace_back();
  JsonOutputStreamSerializer serializer;
  EXPECT_THROW(serialize(details, serializer), std::runtime_error);
}

} // namespace
} // namespace Quorvane
