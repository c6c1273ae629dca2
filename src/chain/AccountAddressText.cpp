/*
 * Turns an address into checksummed Base58 text and back. Encoding puts the varint tag before the
 * data, hashes both and appends the start of the hash; decoding undoes this in reverse, testing
 * the checksum before it reads the tag. The account functions lay the spend key before the view
 * key as the data, and parsing also checks their length and validity.
 */
#include "chain/AccountAddressText.h"

#include <cstdint>
#include <cstring>

#include "common/Base58.h"
#include "common/StreamTools.h"
#include "crypto/Hash.h"
#include "crypto/Keys.h"

namespace Quorvane {

namespace {

constexpr size_t CHECKSUM_SIZE = 4;

// The varint tag at the start of the data: the count of bytes taken, -1 when too large,
// -2 when it ends in a redundant zero byte. A tag cut off by the end of the data keeps
// the bits read so far.
int readTag(const uint8_t* data, size_t size, uint64_t& tag) {
  tag = 0;
  unsigned shift = 0;
  for (size_t i = 0; i < size; ++i, shift += 7) {
    uint8_t byte = data[i];
    // Shifts go up in sevens, so only the tenth byte, at shift 63, is tested here: one bit of the
    // tag is left, and a byte of 2 or more would not fit it.
    if (shift >= 57 && byte >= 2) {
      return -1;
    }
    // A zero after the first byte adds nothing, so 80 00 is refused as a longer spelling of 00,
    // while AC 02 gives 44 + 2 × 128 = 300.
    if (byte == 0 && i != 0) {
      return -2;
    }
    tag |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) {
      return static_cast<int>(i + 1);
    }
  }
  return static_cast<int>(size);
}

std::string checksumOf(const std::string& data) {
  Crypto::Hash hash = Crypto::fastHash(data.data(), data.size());
  return std::string(reinterpret_cast<const char*>(hash.data), CHECKSUM_SIZE);
}

} // namespace

std::string encodeAddress(uint64_t tag, const std::string& data) {
  std::string buffer = Common::encodeVarintToString(tag);
  buffer += data;
  buffer += checksumOf(buffer);
  return Common::Base58::encode(buffer);
}

bool decodeAddress(const std::string& text, uint64_t& tag, std::string& data) {
  std::string decoded;
  if (!Common::Base58::decode(text, decoded) || decoded.size() <= CHECKSUM_SIZE) {
    return false;
  }
  std::string body = decoded.substr(0, decoded.size() - CHECKSUM_SIZE);
  if (checksumOf(body) != decoded.substr(body.size())) {
    return false;
  }
  int tagSize = readTag(reinterpret_cast<const uint8_t*>(body.data()), body.size(), tag);
  if (tagSize <= 0) {
    return false;
  }
  data = body.substr(static_cast<size_t>(tagSize));
  return true;
}

std::string getAccountAddressAsString(uint64_t prefix, const AccountAddress& address) {
  std::string keys(reinterpret_cast<const char*>(address.spendPublicKey.data), sizeof(address.spendPublicKey.data));
  keys.append(reinterpret_cast<const char*>(address.viewPublicKey.data), sizeof(address.viewPublicKey.data));
  return encodeAddress(prefix, keys);
}

bool parseAccountAddressString(uint64_t& prefix, AccountAddress& address, const std::string& text) {
  uint64_t decodedPrefix;
  std::string keys;
  if (!decodeAddress(text, decodedPrefix, keys)) {
    return false;
  }

  // The keys are built in a local, so a failure leaves the caller's prefix and address untouched;
  // the exact length check keeps both copies inside the string.
  AccountAddress parsed;
  if (keys.size() != sizeof(parsed.spendPublicKey.data) + sizeof(parsed.viewPublicKey.data)) {
    return false;
  }
  std::memcpy(parsed.spendPublicKey.data, keys.data(), sizeof(parsed.spendPublicKey.data));
  std::memcpy(parsed.viewPublicKey.data, keys.data() + sizeof(parsed.spendPublicKey.data),
              sizeof(parsed.viewPublicKey.data));
  if (!Crypto::checkKey(parsed.spendPublicKey) || !Crypto::checkKey(parsed.viewPublicKey)) {
    return false;
  }

  prefix = decodedPrefix;
  address = parsed;
  return true;
}

} // namespace Quorvane
