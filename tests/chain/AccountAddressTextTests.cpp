/*
 * Checks the text form of addresses at two levels: the account functions, which deal in a prefix
 * and two public keys, and encodeAddress with decodeAddress, which deal in a numeric tag and raw
 * bytes. The text is Base58 over a varint tag, the data and a four-byte checksum. Valid input has
 * to survive a round trip, while damaged input has to be refused without an exception. Malformed
 * bodies are given a correct checksum by addressOfBody, so that a refusal has to come from the tag
 * itself.
 */
#include <string>

#include <gtest/gtest.h>

#include "chain/AccountAddressText.h"
#include "chain/CoinParametersBuilder.h"
#include "common/Base58.h"
#include "common/Mutator.h"
#include "common/StreamTools.h"
#include "common/StringTools.h"
#include "crypto/Hash.h"
#include "crypto/Keys.h"
#include "support/RecordingLogger.h"

using namespace Quorvane;

namespace {

std::string bytesOf(const std::string& hex) {
  return Common::bytesToString(Common::fromHex(hex));
}

// The second call overwrites the first secret and both are dropped, since these tests need nothing
// but valid public keys.
AccountAddress freshAddress() {
  AccountAddress address;
  Crypto::SecretKey secret;
  Crypto::generateKeys(address.spendPublicKey, secret);
  Crypto::generateKeys(address.viewPublicKey, secret);
  return address;
}

TEST(AccountAddressTextTest, anyPrefixRoundTripsAndIsHandedBack) {
  Tests::RecordingLogger logger;
  const CoinParameters coin = CoinParametersBuilder(logger).build();
  const AccountAddress address = freshAddress();

  // Prefix 206 takes two varint bytes, so 2 + 64 key bytes + 4 checksum bytes make 70 bytes, which
  // Base58 writes as 97 characters.
  const std::string own = getAccountAddressAsString(206, address);
  EXPECT_EQ(97u, own.size());
  EXPECT_EQ(coin.formatAccountAddress(address), own);

  // The prefixes cover different varint lengths: 0 and 18 take one byte, 206 two and 0x1234567
  // four.
  for (uint64_t prefix : {uint64_t(206), uint64_t(0), uint64_t(18), uint64_t(0x1234567)}) {
    SCOPED_TRACE(prefix);
    // Starts at a value that is not in the list, so a parser that forgot to set the prefix would
    // be noticed.
    uint64_t decodedPrefix = 1;
    AccountAddress decoded;
    ASSERT_TRUE(parseAccountAddressString(decodedPrefix, decoded, getAccountAddressAsString(prefix, address)));
    EXPECT_EQ(prefix, decodedPrefix);
    EXPECT_EQ(address.spendPublicKey, decoded.spendPublicKey);
    EXPECT_EQ(address.viewPublicKey, decoded.viewPublicKey);
  }
}

TEST(AccountAddressTextTest, refusedTextsLeaveTheOutputsAlone) {
  const AccountAddress address = freshAddress();
  std::string text = getAccountAddressAsString(206, address);
  std::string brokenChecksum = text;
  // Both replacements belong to the Base58 alphabet, so the refusal cannot be blamed on an illegal
  // character.
  brokenChecksum.back() = brokenChecksum.back() == '1' ? '2' : '1';

  std::string keys(reinterpret_cast<const char*>(address.spendPublicKey.data), 32);
  // The tag and checksum are correct here; only the data is short, 32 bytes where two keys need
  // 64.
  std::string oneKey = encodeAddress(206, keys);
  // A view key that is no point of the group: about half of all byte strings are none.
  Crypto::PublicKey noPoint{};
  for (uint8_t value = 1; Crypto::checkKey(noPoint); ++value) {
    noPoint.data[0] = value;
  }
  // The spend key stays valid, so this text is refused only if the view key is checked too.
  std::string badPoint = keys + std::string(reinterpret_cast<const char*>(noPoint.data), 32);
  std::string notAPoint = encodeAddress(206, badPoint);

  for (const std::string& refused : {brokenChecksum, oneKey, notAPoint, std::string(), std::string("hello")}) {
    SCOPED_TRACE(refused);
    // The value 7 differs from the encoded 206, which exposes a parser that stores the prefix
    // before it has checked the keys.
    uint64_t prefix = 7;
    AccountAddress decoded{};
    EXPECT_FALSE(parseAccountAddressString(prefix, decoded, refused));
    EXPECT_EQ(7u, prefix);
    EXPECT_EQ(Crypto::PublicKey{}, decoded.spendPublicKey);
  }
}

// The address form with an arbitrary body, for building malformed tags.
std::string addressOfBody(const std::string& body) {
  // The checksum is the first four bytes of the hash over tag and data together.
  Crypto::Hash hash = Crypto::fastHash(body.data(), body.size());
  return Common::Base58::encode(body + std::string(reinterpret_cast<const char*>(hash.data), 4));
}

TEST(Base58AddressTest, roundTripsTagAndKeys) {
  std::string keys;
  for (int i = 0; i < 64; ++i) {
    keys += static_cast<char>(i * 37);
  }
  // These tags sit at the edges of the varint form: 127 is the last to fit one byte, 128 needs two
  // and UINT64_MAX ten.
  for (uint64_t tag : {uint64_t(0), uint64_t(127), uint64_t(128), uint64_t(0x1C6A3F), UINT64_MAX}) {
    std::string text = encodeAddress(tag, keys);
    EXPECT_EQ(addressOfBody(Common::encodeVarintToString(tag) + keys), text);
    uint64_t decodedTag = 0;
    std::string decodedKeys;
    ASSERT_TRUE(decodeAddress(text, decodedTag, decodedKeys));
    EXPECT_EQ(tag, decodedTag);
    EXPECT_EQ(keys, decodedKeys);
  }
}

TEST(Base58AddressTest, emptyDataWithTagZero) {
  std::string text = encodeAddress(0, "");
  // One tag byte and four checksum bytes make five bytes, written as seven characters.
  EXPECT_EQ(7u, text.size());
  EXPECT_EQ(addressOfBody(std::string(1, '\0')), text);
  uint64_t tag = 1;
  // Old content shows that decoding replaces the data, even with nothing.
  std::string data = "stale";
  ASSERT_TRUE(decodeAddress(text, tag, data));
  EXPECT_EQ(0u, tag);
  EXPECT_EQ("", data);
}

TEST(Base58AddressTest, anyChangedCharacterIsRefused) {
  std::string text = encodeAddress(0x1C6A3F, std::string(64, '\x5A'));
  for (size_t i = 0; i < text.size(); ++i) {
    for (char replacement : {'1', 'z', 'A'}) {
      // An equal character would leave the address valid, and the refusal below would not hold.
      if (text[i] == replacement) {
        continue;
      }
      std::string changed = text;
      changed[i] = replacement;
      uint64_t tag;
      std::string data;
      EXPECT_FALSE(decodeAddress(changed, tag, data)) << i << " " << replacement;
    }
  }
}

// The body is the tag and data without a checksum; tag and dataHex are compared only for valid
// cases.
struct AddressBodyCase {
  std::string bodyHex;
  bool valid;
  uint64_t tag;
  std::string dataHex;
};

class Base58AddressBodyTest : public ::testing::TestWithParam<AddressBodyCase> {};

TEST_P(Base58AddressBodyTest, tagIsReadCanonically) {
  const AddressBodyCase& c = GetParam();
  uint64_t tag = 0;
  std::string data;
  EXPECT_EQ(c.valid, decodeAddress(addressOfBody(bytesOf(c.bodyHex)), tag, data)) << c.bodyHex;
  if (c.valid) {
    EXPECT_EQ(c.tag, tag);
    EXPECT_EQ(c.dataHex, Common::toHex(data.data(), data.size()));
  }
}

// In ac02 the low seven bits of ac give 44 and 02 adds 2 * 128, together 300. Nine ff bytes fill
// 63 bits, so the tenth byte may only be 01.
INSTANTIATE_TEST_SUITE_P(Cases, Base58AddressBodyTest,
                         ::testing::Values(AddressBodyCase{"01aabb", true, 1, "aabb"},
                                           AddressBodyCase{"ac02ff", true, 300, "ff"},
                                           AddressBodyCase{"ffffffffffffffffff01", true, UINT64_MAX, ""},
                                           AddressBodyCase{"ffffffffffffffffff02", false, 0, ""}, // beyond 64 bits
                                           AddressBodyCase{"8000aa", false, 0, ""},               // redundant zero byte
                                           AddressBodyCase{"81", true, 1, ""})); // tag cut off by the end

TEST(Base58AddressTest, shortOrBadChecksumIsRefused) {
  uint64_t tag;
  std::string data;
  EXPECT_FALSE(decodeAddress("", tag, data));
  // Four bytes are just the length of a checksum and leave no room for a tag.
  EXPECT_FALSE(decodeAddress(Common::Base58::encode(bytesOf("00112233")), tag, data));
  std::string body = bytesOf("01aabb");
  EXPECT_FALSE(decodeAddress(Common::Base58::encode(body + bytesOf("00000000")), tag, data));
  // The digit 0 is not in the Base58 alphabet.
  EXPECT_FALSE(decodeAddress("0" + encodeAddress(1, "ab"), tag, data));
}

// Mutated copies of an address and random bytes: the decoder refuses them, never throws.
TEST(Base58AddressTest, decoderNeverThrows) {
  const std::string address = encodeAddress(0x1C6A3F, std::string(64, 'k'));
  Common::Testing::Mutator mutator(3);
  for (int round = 0; round < 20000; ++round) {
    // Even rounds start from a valid address and odd ones from random bytes, 10000 tries of each.
    std::string text = round % 2 == 0 ? mutator.mutate(address) : mutator.randomBytes(40);
    uint64_t tag;
    std::string data;
    EXPECT_NO_THROW(decodeAddress(text, tag, data));
  }
}

} // namespace
