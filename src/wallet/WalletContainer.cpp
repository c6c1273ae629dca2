/*
 * Turns keys and cache bytes into the encrypted parts of a container file and back. A password
 * becomes a key through deriveContainerKey; that key encrypts the view keys in the prefix, the
 * address records and the cache suffix, each under a number from the prefix's counter. Opening a
 * file first moves the counter past every IV found in it, and takeIvs then hands out numbers and
 * flushes before they are used. Saving a cache takes one IV, encodes the suffix and rebuilds the
 * whole file; loading reverses the encoding and then decrypts.
 */
#include "wallet/WalletContainer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>

#include <string.h>

#include "common/MemoryInputStream.h"
#include "common/StreamTools.h"
#include "crypto/Random.h"
#include "crypto/SlowHash.h"

namespace Quorvane {

namespace {

// Public key (32), secret key (32) and timestamp (8), which exactly fills the data array of an
// EncryptedWalletRecord.
constexpr size_t KEY_RECORD_PLAINTEXT_SIZE = 72;

[[noreturn]] void throwShortSuffix() {
  throw std::runtime_error("Failed to read from IInputStream");
}

}

ChaCha8Key::~ChaCha8Key() {
  secureWipe(key.data, sizeof(key.data));
}

KeyRecord::~KeyRecord() {
  secureWipe(secretKey.data, sizeof(secretKey.data));
}

void secureWipe(void* data, size_t size) {
  if (size != 0) {
    explicit_bzero(data, size);
  }
}

void secureWipe(std::string& bytes) {
  // Growing to the capacity reallocates nothing, but it makes bytes left beyond the old end part
  // of the string, so the wipe below reaches them too.
  bytes.resize(bytes.capacity());
  secureWipe(&bytes[0], bytes.size());
  bytes.clear();
}

ChaCha8Key deriveContainerKey(const std::string& password) {
  Crypto::SlowHashContext context;
  Crypto::Hash hash;
  Crypto::slowHash(context, password.data(), password.size(), hash, 0, 0);
  ChaCha8Key key;
  static_assert(sizeof(hash.data) == sizeof(key.key.data), "the key is one hash");
  std::memcpy(key.key.data, hash.data, sizeof(hash.data));
  secureWipe(hash.data, sizeof(hash.data));
  // The scratchpad holds the hash's working state.
  secureWipe(context.memory(), Crypto::SlowHashContext::MEMORY_SIZE);
  return key;
}

uint64_t ivToNumber(const Crypto::ChachaIv& iv) {
  uint64_t number = 0;
  // Starts at the highest byte because the IV is little-endian: bytes 01 02 followed by zeros give
  // 0x0201, or 513, and numberToIv(513) gives the same bytes back.
  for (int i = 7; i >= 0; --i) {
    number = (number << 8) | iv.data[i];
  }
  return number;
}

Crypto::ChachaIv numberToIv(uint64_t number) {
  Crypto::ChachaIv iv;
  for (int i = 0; i < 8; ++i) {
    iv.data[i] = static_cast<uint8_t>(number >> (8 * i));
  }
  return iv;
}

EncryptedWalletRecord encryptKeyRecord(const Crypto::PublicKey& publicKey, const Crypto::SecretKey& secretKey,
                                       uint64_t creationTimestamp, const ChaCha8Key& key, uint64_t iv) {
  uint8_t plaintext[KEY_RECORD_PLAINTEXT_SIZE];
  std::memcpy(plaintext, publicKey.data, 32);
  std::memcpy(plaintext + 32, secretKey.data, 32);
  for (int i = 0; i < 8; ++i) {
    plaintext[64 + i] = static_cast<uint8_t>(creationTimestamp >> (8 * i));
  }

  EncryptedWalletRecord record;
  record.iv = numberToIv(iv);
  Crypto::chacha8(plaintext, sizeof(plaintext), key.key, record.iv, record.data);
  secureWipe(plaintext, sizeof(plaintext));
  return record;
}

KeyRecord decryptKeyRecord(const EncryptedWalletRecord& record, const ChaCha8Key& key) {
  uint8_t plaintext[KEY_RECORD_PLAINTEXT_SIZE];
  Crypto::chacha8(record.data, sizeof(record.data), key.key, record.iv, plaintext);
  KeyRecord keys;
  std::memcpy(keys.publicKey.data, plaintext, 32);
  std::memcpy(keys.secretKey.data, plaintext + 32, 32);
  // Shifts the bytes in from the most significant one, relying on creationTimestamp starting at 0.
  for (int i = 7; i >= 0; --i) {
    keys.creationTimestamp = (keys.creationTimestamp << 8) | plaintext[64 + i];
  }
  secureWipe(plaintext, sizeof(plaintext));
  return keys;
}

ContainerPrefix& containerPrefix(ContainerFile& file) {
  // The cast below is valid only for a prefix of exactly the packed struct's size: 1 + 8 + 80 = 89
  // bytes.
  if (!file.isOpened() || file.prefixSize() != CONTAINER_PREFIX_SIZE) {
    throw std::logic_error("Wallet container: the file is not an open container");
  }
  return *reinterpret_cast<ContainerPrefix*>(file.prefix());
}

const ContainerPrefix& containerPrefix(const ContainerFile& file) {
  if (!file.isOpened() || file.prefixSize() != CONTAINER_PREFIX_SIZE) {
    throw std::logic_error("Wallet container: the file is not an open container");
  }
  return *reinterpret_cast<const ContainerPrefix*>(file.prefix());
}

uint64_t takeIvs(ContainerFile& file, uint64_t count) {
  ContainerPrefix& prefix = containerPrefix(file);
  uint64_t first = ivToNumber(prefix.nextIv);
  // The sum may wrap past 2^64 to small numbers; advanceIvCounterPastFile compares offsets, so it
  // still orders them correctly.
  prefix.nextIv = numberToIv(first + count);
  file.flushRange(&prefix.nextIv, sizeof(prefix.nextIv));
  return first;
}

void writeContainerPrefix(ContainerFile& file, const ChaCha8Key& key, const Crypto::PublicKey& viewPublicKey,
                          const Crypto::SecretKey& viewSecretKey, uint64_t creationTime) {
  ContainerPrefix& prefix = containerPrefix(file);
  prefix.version = WALLET_CONTAINER_VERSION;
  {
    std::lock_guard<std::mutex> lock(Crypto::randomMutex);
    Crypto::generateRandomBytes(sizeof(prefix.nextIv), prefix.nextIv.data);
  }

  // The view key record uses the random start value itself, which makes its IV the base from which
  // later IVs are measured. The counter therefore continues at start + 1.
  uint64_t start = ivToNumber(prefix.nextIv);
  prefix.encryptedViewKeys = encryptKeyRecord(viewPublicKey, viewSecretKey, creationTime, key, start);
  prefix.nextIv = numberToIv(start + 1);
  file.flush();
}

void openContainerFile(ContainerFile& file, const std::string& path) {
  try {
    file.openOrCreate(path, FileMappedVectorOpenMode::OPEN, CONTAINER_PREFIX_SIZE);
    uint8_t version = containerPrefix(file).version;
    if (version != WALLET_CONTAINER_VERSION) {
      throw std::runtime_error("Wallet container: version " + std::to_string(version) + " is not 6");
    }

    // Must run before any takeIvs on this file, or a counter that lags behind the stored records
    // could hand out a used IV.
    advanceIvCounterPastFile(file);
  } catch (...) {
    // A refused file is not kept open or locked.
    try {
      // A std::exception from close is swallowed here so that the rethrow below reports the
      // original failure.
      file.close();
    } catch (const std::exception&) {
    }
    throw;
  }
}

bool advanceIvCounterPastFile(ContainerFile& file) {
  ContainerPrefix& prefix = containerPrefix(file);
  // Unsigned subtraction gives the distance from the base even across a wrap. With base 2^64 - 2,
  // a counter of 1 is at offset 3 and an IV of 2^64 - 1 is at offset 1, so the counter counts as
  // later. Offset 0 is the view record's own IV, which is why latest starts there.
  const uint64_t base = ivToNumber(prefix.encryptedViewKeys.iv);
  uint64_t latest = 0;
  static const EncryptedWalletRecord emptySlot = {};
  // Slots beyond the size count too: an append that a crash cut short may have written its
  // record without the size.
  for (uint64_t i = 0; i < file.capacity(); ++i) {
    const EncryptedWalletRecord& record = file[i];
    if (i < file.size() || std::memcmp(&record, &emptySlot, sizeof(record)) != 0) {
      latest = std::max(latest, ivToNumber(record.iv) - base);
    }
  }

  // A suffix shorter than 8 bytes holds no complete IV, so it contributes nothing.
  if (file.suffixSize() >= sizeof(Crypto::ChachaIv)) {
    Crypto::ChachaIv suffixIv;
    std::memcpy(suffixIv.data, file.suffix(), sizeof(suffixIv.data));
    latest = std::max(latest, ivToNumber(suffixIv) - base);
  }

  // The comparison is strict because nextIv is the next value to be used: at an equal offset it
  // would repeat the latest one.
  if (ivToNumber(prefix.nextIv) - base > latest) {
    return false;
  }

  // Only a damaged file holds an IV just before the view record's: no counter is past it.
  if (latest == std::numeric_limits<uint64_t>::max()) {
    throw std::runtime_error("Wallet container: its IVs leave no room for another");
  }

  prefix.nextIv = numberToIv(base + latest + 1);
  file.flushRange(&prefix.nextIv, sizeof(prefix.nextIv));
  return true;
}

std::string encodeContainerSuffix(const std::string& cache, const ChaCha8Key& key, uint64_t iv) {
  std::string ciphertext(cache.size(), '\0');
  Crypto::ChachaIv chachaIv = numberToIv(iv);
  if (!cache.empty()) {
    Crypto::chacha8(cache.data(), cache.size(), key.key, chachaIv, &ciphertext[0]);
  }

  std::string suffix(reinterpret_cast<const char*>(chachaIv.data), sizeof(chachaIv.data));
  suffix += Common::encodeVarintToString(ciphertext.size());
  // Reserves for the worst case, in which every ciphertext byte takes two.
  suffix.reserve(suffix.size() + ciphertext.size() * 2);
  for (char c : ciphertext) {
    uint8_t byte = static_cast<uint8_t>(c);
    if (byte < 0x80) {
      suffix.push_back(static_cast<char>(byte));
    } else {
      // A varint carries seven bits per byte, with the high bit meaning that more follows. For
      // 0x85 the low seven bits plus that flag are 0x85 again, and the remaining bit becomes 01.
      // Ciphertext 05 85 is thus stored as 02 05 85 01, count first.
      suffix.push_back(static_cast<char>(byte));
      suffix.push_back('\x01');
    }
  }
  return suffix;
}

std::string decodeContainerSuffix(const uint8_t* suffix, size_t size, const ChaCha8Key& key) {
  if (size < sizeof(Crypto::ChachaIv)) {
    throwShortSuffix();
  }

  Crypto::ChachaIv iv;
  std::memcpy(iv.data, suffix, sizeof(iv.data));
  Common::MemoryInputStream countStream(suffix + sizeof(iv.data), size - sizeof(iv.data));
  uint64_t count = 0;
  Common::readVarint(countStream, count);
  size_t position = sizeof(iv.data) + Common::encodeVarintToString(count).size();
  // Every byte takes at least one byte of the suffix.
  if (count > size - position) {
    throwShortSuffix();
  }

  std::string bytes(static_cast<size_t>(count), '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    uint8_t first = suffix[position++];
    if (first < 0x80) {
      bytes[i] = static_cast<char>(first);
      continue;
    }

    if (position == size) {
      throwShortSuffix();
    }

    uint8_t second = suffix[position++];
    // A zero second byte would be a longer spelling of a value below 0x80, which the encoder
    // writes as one byte.
    if (second == 0) {
      throw std::runtime_error("readVarint, invalid value representation");
    }
    // Anything above 1 exceeds a byte: 85 02 would mean 5 + 256 = 261.
    if (second != 1) {
      throw std::runtime_error("readVarint, value overflow");
    }
    bytes[i] = static_cast<char>(first);
  }

  if (position != size) {
    throw std::runtime_error("Wallet cache: " + std::to_string(size - position) +
                             " bytes follow the end of the container suffix");
  }

  if (!bytes.empty()) {
    // Decrypts in place; the cipher is a stream cipher, so the length stays the same.
    Crypto::chacha8(bytes.data(), bytes.size(), key.key, iv, &bytes[0]);
  }
  return bytes;
}

void saveContainerSuffix(ContainerFile& file, const ChaCha8Key& key, const std::string& cache) {
  // The counter advances before the rebuild copies the prefix, so the new file already carries a
  // counter past its suffix's IV.
  saveContainerSuffix(file, key, cache, takeIvs(file));
}

void saveContainerSuffix(ContainerFile& file, const ChaCha8Key& key, const std::string& cache, uint64_t iv) {
  std::string suffix = encodeContainerSuffix(cache, key, iv);
  // Keeps the old capacity, so free slots for later appends survive the rebuild. Records are
  // copied still encrypted, under their existing IVs; only the suffix is new.
  file.atomicUpdate(file.capacity(), file.prefixSize(), suffix.size(), [&file, &suffix](ContainerFile& fresh) {
    std::memcpy(fresh.prefix(), file.prefix(), file.prefixSize());
    for (const EncryptedWalletRecord& record : file) {
      fresh.push_back(record);
    }
    std::memcpy(fresh.suffix(), suffix.data(), suffix.size());
  });
}

std::string loadContainerSuffix(const ContainerFile& file, const ChaCha8Key& key) {
  // Differs from a stored empty cache, whose suffix is 9 bytes: the IV and a zero count. Sizes
  // from 1 to 7 go to the decoder, which throws.
  if (file.suffixSize() == 0) {
    return std::string();
  }
  return decodeContainerSuffix(file.suffix(), static_cast<size_t>(file.suffixSize()), key);
}

}
