/*
 * Checks how the tagged fields of a transaction's extra bytes are parsed and written, and the
 * helpers that fetch or add a single field. Tables of named rows drive the parse, write refusal
 * and payment id tests, while single tests cover round trips and limits. Parsed fields are
 * variants, so they are reduced to pairs of numbers that a row can spell out. The shared byte
 * constants are built from one another and used in the tables, so they must be defined before them
 * in this file.
 */
#include <gtest/gtest.h>

#include "ChainTestRecords.h"
#include "chain/TransactionExtra.h"

namespace Quorvane {
namespace {

using namespace Testing;

// A field list reduced to what a test compares: the tag of each field and its size or
// first byte.
std::vector<std::pair<size_t, size_t>> shapeOf(const std::vector<TransactionExtraField>& fields) {
  // A key starting with 0xA1 followed by ten zero bytes becomes {1, 0xA1}, {0, 10}; the first
  // number is the position of the alternative in the variant.
  std::vector<std::pair<size_t, size_t>> shape;
  for (const TransactionExtraField& field : fields) {
    size_t detail = 0;
    if (auto padding = std::get_if<TransactionExtraPadding>(&field)) {
      detail = padding->size;
    } else if (auto key = std::get_if<TransactionExtraPublicKey>(&field)) {
      detail = key->publicKey.data[0];
    } else if (auto nonce = std::get_if<TransactionExtraNonce>(&field)) {
      detail = nonce->nonce.size();
    } else {
      // std::get throws on a different alternative, so a new field kind without a branch here
      // fails the test instead of passing as a merge mining tag.
      detail = static_cast<size_t>(std::get<TransactionExtraMergeMiningTag>(field).depth);
    }
    shape.emplace_back(field.index(), detail);
  }
  return shape;
}

using Shape = std::vector<std::pair<size_t, size_t>>;

// fields is compared even when parses is false, and then lists what was read before the failure.
struct ParseCase {
  const char* name;
  BinaryArray extra;
  bool parses;
  Shape fields;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase.
void PrintTo(const ParseCase& parse, std::ostream* out) {
  *out << parse.name;
}

class ExtraParse : public testing::TestWithParam<ParseCase> {};

TEST_P(ExtraParse, givesFieldsReadBeforeAnyFailure) {
  // The list starts with a stale entry, which would appear as {0, 9} in front if parsing appended
  // to the list instead of replacing it.
  std::vector<TransactionExtraField> fields{TransactionExtraPadding{9}};
  EXPECT_EQ(GetParam().parses, parseTransactionExtra(GetParam().extra, fields));
  EXPECT_EQ(GetParam().fields, shapeOf(fields));
}

const BinaryArray KEY_A = join({{0x01}, repeated(0xA1, 32)});
const BinaryArray KEY_B = join({{0x01}, repeated(0xB2, 32)});
// The length 0x21 is 33: one byte for the depth and 32 for the root.
const BinaryArray TAG_DEPTH_3 = join({{0x03, 0x21, 0x03}, repeated(0x77, 32)});

// Zero bytes count as padding only if they run to the end and number at most 255. The unknown tag
// 0x04 is skipped as a single byte, and parsing resumes at the next one. For merge mining tags the
// length byte rules: 0x22 leaves one spare byte after depth and root, which is ignored, while 0x20
// leaves only 31 bytes for the root and fails.
const ParseCase PARSES[] = {
    {"empty", {}, true, {}},
    {"onePaddingByte", {0x00}, true, {{0, 1}}},
    {"padding255", repeated(0x00, 255), true, {{0, 255}}},
    {"padding256", repeated(0x00, 256), false, {}},
    {"paddingThenNonzero", {0x00, 0x00, 0x05}, false, {}},
    {"keyThenPadding", join({KEY_A, repeated(0x00, 10)}), true, {{1, 0xA1}, {0, 10}}},
    {"unknownTagSkipped", join({{0x04}, KEY_A}), true, {{1, 0xA1}}},
    {"twoKeys", join({KEY_A, KEY_B}), true, {{1, 0xA1}, {1, 0xB2}}},
    {"truncatedKey", join({KEY_A, {0x01, 0xB2}}), false, {{1, 0xA1}}},
    {"emptyNonce", {0x02, 0x00}, true, {{2, 0}}},
    {"nonce", {0x02, 0x03, 9, 9, 9}, true, {{2, 3}}},
    {"nonceLongerThanRest", {0x02, 0x04, 9, 9, 9}, false, {}},
    {"nonceWithoutLength", {0x02}, false, {}},
    {"mergeMiningTag", join({TAG_DEPTH_3, KEY_A}), true, {{3, 3}, {1, 0xA1}}},
    {"mergeMiningTagLongerInside", join({{0x03, 0x22, 0x03}, repeated(0x77, 32), {0xFF}}), true, {{3, 3}}},
    {"mergeMiningTagShortInside", join({{0x03, 0x20, 0x03}, repeated(0x77, 31)}), false, {}},
    {"mergeMiningTagTruncated", join({{0x03, 0x21, 0x03}, repeated(0x77, 31)}), false, {}},
};

// Row names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, ExtraParse, testing::ValuesIn(PARSES),
                         [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(ExtraWrite, fieldsWrittenParseBackToThemselves) {
  std::vector<TransactionExtraField> fields{
      TransactionExtraPublicKey{filled<Crypto::PublicKey>(0xA1)},
      TransactionExtraNonce{BinaryArray(255, 0x42)},
      TransactionExtraMergeMiningTag{300, filled<Crypto::Hash>(0x07)},
      TransactionExtraPadding{4},
  };
  // The byte already present shows that writing appends; the parser later skips it as an unknown
  // tag.
  BinaryArray extra{0x04};
  ASSERT_TRUE(writeTransactionExtra(extra, fields));
  EXPECT_EQ(0x04, extra[0]);
  // The nonce takes tag, length and 255 bytes, 257 in all. The merge mining tag takes tag, length,
  // two bytes for depth 300 and 32 for the root, which makes 36.
  EXPECT_EQ(1u + 33 + 257 + 36 + 4, extra.size());

  std::vector<TransactionExtraField> read;
  ASSERT_TRUE(parseTransactionExtra(extra, read));
  EXPECT_EQ(shapeOf(fields), shapeOf(read));
}

struct WriteRefusal {
  const char* name;
  std::vector<TransactionExtraField> fields;
  size_t bytesKept;
};

void PrintTo(const WriteRefusal& refusal, std::ostream* out) {
  *out << refusal.name;
}

class ExtraWriteRefusal : public testing::TestWithParam<WriteRefusal> {};

TEST_P(ExtraWriteRefusal, stopsAtTheFieldAndKeepsEarlierBytes) {
  BinaryArray extra;
  EXPECT_FALSE(writeTransactionExtra(extra, GetParam().fields));
  EXPECT_EQ(GetParam().bytesKept, extra.size());
}

// The bytes kept are those of the fields before the refused one: 33 for a key with its tag, 4 for
// a two-byte nonce with tag and length. Padding before another field is refused at the padding
// itself, so nothing is written.
const WriteRefusal WRITE_REFUSALS[] = {
    {"padding256", {TransactionExtraPublicKey{}, TransactionExtraPadding{256}}, 33},
    {"nonce256", {TransactionExtraNonce{BinaryArray(2, 1)}, TransactionExtraNonce{BinaryArray(256, 1)}}, 4},
    {"paddingNotLast", {TransactionExtraPadding{3}, TransactionExtraPublicKey{}}, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, ExtraWriteRefusal, testing::ValuesIn(WRITE_REFUSALS),
                         [](const testing::TestParamInfo<WriteRefusal>& info) { return info.param.name; });

TEST(ExtraWrite, padding255IsTheLongestWritten) {
  BinaryArray extra;
  ASSERT_TRUE(writeTransactionExtra(extra, {TransactionExtraPadding{255}}));
  EXPECT_EQ(repeated(0x00, 255), extra);
}

TEST(ExtraHelpers, nonceLimitIs255Bytes) {
  BinaryArray extra;
  EXPECT_FALSE(addNonceToExtra(extra, BinaryArray(256, 1)));
  EXPECT_TRUE(extra.empty());
  ASSERT_TRUE(addNonceToExtra(extra, BinaryArray(255, 1)));
  EXPECT_EQ(257u, extra.size());
  EXPECT_EQ(0xFF, extra[1]);
}

TEST(ExtraHelpers, publicKeyIsTheFirstKeyFieldEvenBeforeAParseError) {
  EXPECT_EQ(filled<Crypto::PublicKey>(0xA1), getTransactionPublicKeyFromExtra(join({KEY_A, KEY_B})));
  // The nonce claims nine bytes and has none, so parsing fails, but the key read before it still
  // counts. In the next check the failure comes first and the key is never reached.
  EXPECT_EQ(filled<Crypto::PublicKey>(0xA1), getTransactionPublicKeyFromExtra(join({KEY_A, {0x02, 0x09}})));
  EXPECT_EQ(Crypto::NULL_PUBLIC_KEY, getTransactionPublicKeyFromExtra(join({{0x02, 0x09}, KEY_A})));
  EXPECT_EQ(Crypto::NULL_PUBLIC_KEY, getTransactionPublicKeyFromExtra({}));
}

TEST(ExtraHelpers, mergeMiningTagIsFoundBehindOtherFields) {
  TransactionExtraMergeMiningTag tag;
  ASSERT_TRUE(getMergeMiningTagFromExtra(join({KEY_A, TAG_DEPTH_3}), tag));
  EXPECT_EQ(3u, tag.depth);
  EXPECT_EQ(filled<Crypto::Hash>(0x77), tag.merkleRoot);
  EXPECT_FALSE(getMergeMiningTagFromExtra(KEY_A, tag));

  BinaryArray extra;
  ASSERT_TRUE(appendMergeMiningTagToExtra(extra, TransactionExtraMergeMiningTag{3, filled<Crypto::Hash>(0x77)}));
  EXPECT_EQ(TAG_DEPTH_3, extra);
}

// The result of addNonceToExtra is dropped, so a nonce above 255 bytes would give an empty extra.
BinaryArray nonceField(const BinaryArray& nonce) {
  BinaryArray extra;
  addNonceToExtra(extra, nonce);
  return extra;
}

struct PaymentIdCase {
  const char* name;
  BinaryArray extra;
  bool found;
};

void PrintTo(const PaymentIdCase& payment, std::ostream* out) {
  *out << payment.name;
}

class ExtraPaymentId : public testing::TestWithParam<PaymentIdCase> {};

TEST_P(ExtraPaymentId, onlyTheFirstNonceIsExamined) {
  Crypto::Hash paymentId = Crypto::NULL_HASH;
  EXPECT_EQ(GetParam().found, extractPaymentId(GetParam().extra, paymentId));
  EXPECT_EQ(GetParam().found ? filled<Crypto::Hash>(0x5E) : Crypto::NULL_HASH, paymentId);
}

// A payment id nonce is 33 bytes: a zero marker and the 32 bytes of the id.
const BinaryArray PAYMENT_NONCE = join({{0x00}, repeated(0x5E, 32)});

// Unlike the public key lookup, a parse error after the wanted field makes the payment id lookup
// fail, as the unparsable row shows.
const PaymentIdCase PAYMENT_IDS[] = {
    {"paymentIdNonce", join({KEY_A, nonceField(PAYMENT_NONCE)}), true},
    {"nonceOf32Bytes", nonceField(repeated(0x5E, 32)), false},
    {"nonceStartingWith01", nonceField(join({{0x01}, repeated(0x5E, 32)})), false},
    {"secondNonceIgnored", join({nonceField({7}), nonceField(PAYMENT_NONCE)}), false},
    {"unparsableExtra", join({nonceField(PAYMENT_NONCE), {0x01, 0x02}}), false},
    {"noNonce", KEY_A, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, ExtraPaymentId, testing::ValuesIn(PAYMENT_IDS),
                         [](const testing::TestParamInfo<PaymentIdCase>& info) { return info.param.name; });

TEST(ExtraHelpers, paymentIdNonceRoundTrip) {
  // The old content must be replaced, not extended.
  BinaryArray nonce{1, 2, 3};
  setPaymentIdToExtraNonce(nonce, filled<Crypto::Hash>(0x5E));
  EXPECT_EQ(PAYMENT_NONCE, nonce);
  Crypto::Hash paymentId;
  ASSERT_TRUE(getPaymentIdFromExtraNonce(nonce, paymentId));
  EXPECT_EQ(filled<Crypto::Hash>(0x5E), paymentId);
}

TEST(ExtraHelpers, paymentIdExtraFromHex) {
  std::string hex(64, '5');
  hex[0] = 'a';
  hex[1] = 'B';
  BinaryArray extra = KEY_A;
  ASSERT_TRUE(createPaymentIdExtra(hex, extra));
  ASSERT_EQ(KEY_A.size() + 35, extra.size());
  // Skips the 33 bytes of KEY_A; the mixed-case digits "aB" must give 0xAB.
  EXPECT_EQ((BinaryArray{0x02, 0x21, 0x00, 0xAB, 0x55}), BinaryArray(extra.begin() + 33, extra.begin() + 38));

  // Lengths 62 and 66 are whole bytes of valid hex, so only the check for exactly 64 digits
  // rejects them; the string ending in "g" has the right length and tests the digits.
  for (const std::string& bad : {std::string(63, '5'), std::string(65, '5'), std::string(62, '5'), std::string(66, '5'),
                                 std::string(63, '5') + "g", std::string()}) {
    BinaryArray untouched = KEY_A;
    EXPECT_FALSE(createPaymentIdExtra(bad, untouched)) << bad;
    EXPECT_EQ(KEY_A, untouched);
  }
}

} // namespace
} // namespace Quorvane
