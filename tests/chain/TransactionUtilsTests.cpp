/*
 * Checks the helpers that read a transaction: amount sums and their overflow checks, key images,
 * output offsets, typed access to inputs and outputs, and parsing with its hashes. Most of it is
 * driven by tables whose rows hold the input and the expected answers, while small builders such
 * as withInputs put together transactions holding just the part under test. The failure cases fix
 * how each helper refuses: by a false result that leaves the hashes alone, or by a runtime_error.
 */
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "ChainTestRecords.h"
#include "chain/BinaryConversions.h"
#include "chain/ChainSerialization.h"
#include "chain/TransactionUtils.h"
#include "crypto/Hash.h"

namespace Quorvane {
namespace {

using namespace Testing;

constexpr uint64_t MAX_AMOUNT = std::numeric_limits<uint64_t>::max();

TransactionPrefix withInputs(std::vector<TransactionInput> inputs) {
  TransactionPrefix prefix;
  prefix.inputs = std::move(inputs);
  return prefix;
}

TransactionPrefix withOutputAmounts(const std::vector<uint64_t>& amounts) {
  TransactionPrefix prefix;
  for (uint64_t amount : amounts) {
    // The key byte is the same for all outputs, since the sums read only the amounts.
    prefix.outputs.push_back(keyOutput(amount, 0x01));
  }
  return prefix;
}

// The fit flags and the sums are separate expectations, because the sum functions give no sign of
// overflow themselves. A sum means something only where its flag is true.
struct SumCase {
  const char* name;
  TransactionPrefix prefix;
  bool onlyKeyInputs;
  bool inputsFit;
  bool outputsFit;
  uint64_t inputSum;
  uint64_t outputSum;
};

void PrintTo(const SumCase& sum, std::ostream* out) {
  *out << sum.name;
}

class TransactionSums : public testing::TestWithParam<SumCase> {};

// One row runs through all five helpers, so a case made for the inputs also pins what the outputs
// give, and the other way round.
TEST_P(TransactionSums, checksAndSumsAgree) {
  const SumCase& sum = GetParam();
  EXPECT_EQ(sum.onlyKeyInputs, hasOnlyKeyInputs(sum.prefix));
  EXPECT_EQ(sum.inputsFit, inputSumFits(sum.prefix));
  EXPECT_EQ(sum.outputsFit, outputSumFits(sum.prefix));
  EXPECT_EQ(sum.inputSum, sumInputAmounts(sum.prefix));
  EXPECT_EQ(sum.outputSum, sumOutputAmounts(sum.prefix));
}

// 2^63 + 2^63 is 2^64, which is 0 in 64 bits, and MAX_AMOUNT + 1 is 0 as well; hence the sums of 0
// in the two overflow rows. The rows that end at exactly MAX_AMOUNT show that the limit itself
// still fits. A base input adds nothing to the sum but makes hasOnlyKeyInputs false, whereas an
// empty input list leaves it true.
const SumCase SUMS[] = {
    {"empty", {}, true, true, true, 0, 0},
    {"twoHalvesOverflow", withInputs({keyInput(1ull << 63, {1}, 1), keyInput(1ull << 63, {1}, 2)}), true, false, true,
     0, 0},
    {"maxFits", withInputs({keyInput(MAX_AMOUNT - 1, {1}, 1), keyInput(1, {1}, 2)}), true, true, true, MAX_AMOUNT, 0},
    {"baseInputCountsZero", withInputs({BaseInput{5}, keyInput(MAX_AMOUNT, {1}, 2)}), false, true, true, MAX_AMOUNT, 0},
    {"outputsOverflow", withOutputAmounts({MAX_AMOUNT, 1}), true, true, false, 0, 0},
    {"outputsFit", withOutputAmounts({MAX_AMOUNT - 5, 5}), true, true, true, 0, MAX_AMOUNT},
};

INSTANTIATE_TEST_SUITE_P(Cases, TransactionSums, testing::ValuesIn(SUMS),
                         [](const testing::TestParamInfo<SumCase>& info) { return info.param.name; });

// The base input stands between the key inputs, so the result {4, 6} shows that it is passed over
// without leaving a gap or a zero.
TEST(TransactionChecks, keyInputAmountsSkipOtherInputs) {
  TransactionPrefix prefix = withInputs({keyInput(4, {1}, 1), BaseInput{5}, keyInput(6, {1}, 2)});
  EXPECT_EQ((std::vector<uint64_t>{4, 6}), keyInputAmounts(prefix));
}

TEST(TransactionChecks, repeatedKeyImageIsFound) {
  // Equal amounts and equal offsets are no repetition; only the image, the last argument, counts.
  // The base input has none and is skipped.
  EXPECT_TRUE(hasDistinctKeyImages(withInputs({keyInput(1, {1}, 1), BaseInput{}, keyInput(1, {1}, 2)})));
  // The repeated image 1 is in the first and third inputs, so comparing neighbours alone would
  // miss it.
  EXPECT_FALSE(hasDistinctKeyImages(withInputs({keyInput(1, {1}, 1), keyInput(2, {2}, 2), keyInput(3, {3}, 1)})));
}

// The first relative offset is the index itself, and each later one is the distance from the index
// before it: {5, 3, 2} stands for 5, 5 + 3 = 8 and 8 + 2 = 10.
struct OffsetCase {
  std::vector<uint32_t> relative;
  std::vector<uint32_t> absolute;
};

class OutputOffsets : public testing::TestWithParam<OffsetCase> {};

// Each row is converted in both directions, which shows that the two functions undo each other.
TEST_P(OutputOffsets, convertBothWays) {
  EXPECT_EQ(GetParam().absolute, relativeOutputOffsetsToAbsolute(GetParam().relative));
  EXPECT_EQ(GetParam().relative, absoluteOutputOffsetsToRelative(GetParam().absolute));
}

constexpr uint32_t MAX_INDEX = std::numeric_limits<uint32_t>::max();

// {0, 0, 4} holds the same index twice, which the conversion allows as a distance of 0. The last
// row ends exactly at MAX_INDEX, the largest sum accepted. Without a name function GoogleTest
// numbers these cases.
INSTANTIATE_TEST_SUITE_P(Cases, OutputOffsets,
                         testing::Values(OffsetCase{{}, {}}, OffsetCase{{9}, {9}}, OffsetCase{{5, 3, 2}, {5, 8, 10}},
                                         OffsetCase{{0, 0, 4}, {0, 0, 4}},
                                         OffsetCase{{MAX_INDEX - 1, 1}, {MAX_INDEX - 1, MAX_INDEX}}));

// The first list overflows at once. The second reaches 1 + 2 = 3 and goes over only at its last
// step, as 3 + MAX_INDEX - 2 is MAX_INDEX + 1, so every step has to be checked.
TEST(OutputOffsets, sumBeyond32BitsIsRefused) {
  EXPECT_THROW(relativeOutputOffsetsToAbsolute({MAX_INDEX, 1}), std::runtime_error);
  EXPECT_THROW(relativeOutputOffsetsToAbsolute({1, 2, MAX_INDEX - 2}), std::runtime_error);
}

TEST(OutputOffsets, descendingAbsoluteIndexesAreRefused) {
  // From 8 to 7 the distance would be -1, which an unsigned offset can't hold.
  EXPECT_THROW(absoluteOutputOffsetsToRelative({5, 8, 7}), std::runtime_error);
}

// An empty message means that the access must succeed.
struct AccessCase {
  const char* name;
  std::function<void(const TransactionPrefix&)> access;
  const char* message;
};

void PrintTo(const AccessCase& access, std::ostream* out) {
  *out << access.name;
}

class TypedAccess : public testing::TestWithParam<AccessCase> {};

TEST_P(TypedAccess, refusesWithItsMessage) {
  // Input 0 is a key input, input 1 a base input and output 0 a key output; the indexes in the
  // table below refer to this layout.
  TransactionPrefix prefix = withInputs({keyInput(1, {1, 2, 3}, 1), BaseInput{4}});
  prefix.outputs.push_back(keyOutput(1, 1));
  try {
    GetParam().access(prefix);
    // Reached only when nothing was thrown, so it fails for a row that expects a message. A row
    // that expects success fails in the handler instead, with the unexpected text shown.
    EXPECT_STREQ(GetParam().message, "");
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(GetParam().message, error.what());
  }
}

// Index 2 equals the input count and is the first one out of range. The rangeBeforeType row is
// wrong in both index and type and must report the index, so the range has to be checked before
// the input is touched.
const AccessCase ACCESSES[] = {
    {"keyInput", [](const TransactionPrefix& p) { inputAt(p, 0, InputType::Key); }, ""},
    {"baseInput", [](const TransactionPrefix& p) { inputAt(p, 1, InputType::Base); }, ""},
    {"inputAtCount", [](const TransactionPrefix& p) { inputAt(p, 2); }, "Transaction input index out of range"},
    {"rangeBeforeType", [](const TransactionPrefix& p) { inputAt(p, 2, InputType::Invalid); },
     "Transaction input index out of range"},
    {"wrongInputType", [](const TransactionPrefix& p) { inputAt(p, 1, InputType::Key); },
     "Unexpected transaction input type"},
    {"keyOutput", [](const TransactionPrefix& p) { outputAt(p, 0, OutputType::Key); }, ""},
    {"outputAtCount", [](const TransactionPrefix& p) { outputAt(p, 1); }, "Transaction output index out of range"},
    {"wrongOutputType", [](const TransactionPrefix& p) { outputAt(p, 0, OutputType::Invalid); },
     "Unexpected transaction output target type"},
};

INSTANTIATE_TEST_SUITE_P(Cases, TypedAccess, testing::ValuesIn(ACCESSES),
                         [](const testing::TestParamInfo<AccessCase>& info) { return info.param.name; });

TEST(TypedAccess, requiredSignaturesAreTheRingSize) {
  // Three ring members need three signatures, one for each possible signer; a base input has no
  // ring and needs none.
  EXPECT_EQ(3u, requiredSignatureCount(keyInput(1, {1, 2, 3}, 1)));
  EXPECT_EQ(0u, requiredSignatureCount(BaseInput{4}));
  EXPECT_EQ(InputType::Base, inputTypeOf(BaseInput{4}));
}

TEST(TransactionParsing, givesHashOfBytesAndObjectHashOfPrefix) {
  Transaction source = keyTransaction({2, 3});
  BinaryArray bytes = makeBinaryArray(source);
  Transaction transaction;
  Crypto::Hash hash;
  Crypto::Hash prefixHash;
  ASSERT_TRUE(parseTransactionBinaryArray(bytes, transaction, hash, prefixHash));
  EXPECT_EQ(Crypto::fastHash(bytes.data(), bytes.size()), hash);
  // The cast picks the serialization of the base part alone, so the signatures stay out of the
  // prefix hash.
  BinaryArray prefix = makeBinaryArray(static_cast<const TransactionPrefix&>(source));
  EXPECT_EQ(Crypto::fastHash(prefix.data(), prefix.size()), prefixHash);
  // Serializing the parsed object again must give the same bytes, which shows that no field was
  // lost.
  EXPECT_EQ(bytes, makeBinaryArray(transaction));

  // One byte left over after a complete transaction is enough to refuse the whole array.
  bytes.push_back(0);
  Crypto::Hash untouched = filled<Crypto::Hash>(0x01);
  // The same variable serves for both hashes, so a write to either one on failure is caught.
  EXPECT_FALSE(parseTransactionBinaryArray(bytes, transaction, untouched, untouched));
  EXPECT_EQ(filled<Crypto::Hash>(0x01), untouched);
}

TEST(TransactionParsing, hexToHashTakesExactly64Digits) {
  Crypto::Hash hash = Crypto::NULL_HASH;
  // 62 + 2 = 64 digits make 32 bytes. The differing last pair shows that digits fill the hash from
  // the front and that capital digits are read too.
  ASSERT_TRUE(hexToHash(std::string(62, 'a') + "0F", hash));
  EXPECT_EQ(0xAA, hash.data[0]);
  EXPECT_EQ(0x0F, hash.data[31]);

  // The lengths 62 and 66 are whole bytes but one too few and one too many, 63 leaves half a byte,
  // and the last text has the right length but a character that is no hex digit.
  for (const std::string& bad :
       {std::string(62, 'a'), std::string(66, 'a'), std::string(63, 'a'), std::string(63, 'a') + "x"}) {
    Crypto::Hash untouched = filled<Crypto::Hash>(0x01);
    EXPECT_FALSE(hexToHash(bad, untouched)) << bad;
    EXPECT_EQ(filled<Crypto::Hash>(0x01), untouched);
  }
}

} // namespace
} // namespace Quorvane
