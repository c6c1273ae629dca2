#include <string>

#include <gtest/gtest.h>

#include "chain/AccountAddressText.h"
#include "chain/CoinParametersBuilder.h"
#include "common/Base58.h"
#include "crypto/Keys.h"
#include "support/RecordingLogger.h"

using namespace Quorvane;

namespace {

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

  const std::string own = getAccountAddressAsString(206, address);
  EXPECT_EQ(97u, own.size());
  EXPECT_EQ(coin.formatAccountAddress(address), own);

  for (uint64_t prefix : {uint64_t(206), uint64_t(0), uint64_t(18), uint64_t(0x1234567)}) {
    SCOPED_TRACE(prefix);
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
  brokenChecksum.back() = brokenChecksum.back() == '1' ? '2' : '1';

  std::string keys(reinterpret_cast<const char*>(address.spendPublicKey.data), 32);
  std::string oneKey = Common::Base58::encodeAddress(206, keys);
  // A view key that is no point of the group: about half of all byte strings are none.
  Crypto::PublicKey noPoint{};
  for (uint8_t value = 1; Crypto::checkKey(noPoint); ++value) {
    noPoint.data[0] = value;
  }
  std::string badPoint = keys + std::string(reinterpret_cast<const char*>(noPoint.data), 32);
  std::string notAPoint = Common::Base58::encodeAddress(206, badPoint);

  for (const std::string& refused : {brokenChecksum, oneKey, notAPoint, std::string(), std::string("hello")}) {
    SCOPED_TRACE(refused);
    uint64_t prefix = 7;
    AccountAddress decoded{};
    EXPECT_FALSE(parseAccountAddressString(prefix, decoded, refused));
    EXPECT_EQ(7u, prefix);
    EXPECT_EQ(Crypto::PublicKey{}, decoded.spendPublicKey);
  }
}

} // namespace
