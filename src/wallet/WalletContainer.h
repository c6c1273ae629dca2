#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/Chacha8.h"
#include "crypto/CryptoTypes.h"
#include "wallet/FileMappedVector.h"

namespace Quorvane {

// The wallet container file, version 6: a FileMappedVector whose prefix is the
// ContainerPrefix, whose elements are the encrypted key records of the addresses and whose
// suffix is the encrypted cache:
//   suffix = "suffixIv" (8 raw bytes) | varint N | N varints, one per ciphertext byte.
// Every encryption under the container key takes a fresh IV from the prefix's counter, and
// the counter reaches the disk before the IV is used, so no IV repeats under one key, also
// across crashes.

constexpr uint8_t WALLET_CONTAINER_VERSION = 6;

// The key of the container's cipher, wiped when it goes.
struct ChaCha8Key {
  Crypto::ChachaKey key = {};

  ChaCha8Key() = default;
  ChaCha8Key(const ChaCha8Key& other) = default;
  ChaCha8Key& operator=(const ChaCha8Key& other) = default;
  ~ChaCha8Key();
};

#pragma pack(push, 1)
struct EncryptedWalletRecord {
  // The counter value the record was encrypted with, little-endian.
  Crypto::ChachaIv iv;
  uint8_t data[72];
};

struct ContainerPrefix {
  uint8_t version;
  // The IV of the next encryption in this file, little-endian.
  Crypto::ChachaIv nextIv;
  EncryptedWalletRecord encryptedViewKeys;
};
#pragma pack(pop)

static_assert(sizeof(EncryptedWalletRecord) == 80, "a key record is 80 bytes");
static_assert(sizeof(ContainerPrefix) == 89, "the container prefix is 89 bytes");

using ContainerFile = FileMappedVector<EncryptedWalletRecord>;

constexpr uint64_t CONTAINER_PREFIX_SIZE = sizeof(ContainerPrefix);

// A decrypted key record; the secret key is wiped when it goes.
struct KeyRecord {
  Crypto::PublicKey publicKey = {};
  Crypto::SecretKey secretKey = {};
  uint64_t creationTimestamp = 0;

  KeyRecord() = default;
  KeyRecord(const KeyRecord& other) = default;
  KeyRecord& operator=(const KeyRecord& other) = default;
  ~KeyRecord();
};

// Overwrites bytes so that the compiler cannot drop the write.
void secureWipe(void* data, size_t size);
// Wipes the whole allocation of the string, then empties it.
void secureWipe(std::string& bytes);

// The container key of a password: the slow hash of its bytes (full form, variant 0). The
// empty password has a key too.
ChaCha8Key deriveContainerKey(const std::string& password);

uint64_t ivToNumber(const Crypto::ChachaIv& iv);
Crypto::ChachaIv numberToIv(uint64_t number);

// Serializes (public key, secret key, creation timestamp as 8 raw bytes) and encrypts it;
// the plaintext is wiped. No counter is touched.
EncryptedWalletRecord encryptKeyRecord(const Crypto::PublicKey& publicKey, const Crypto::SecretKey& secretKey,
                                       uint64_t creationTimestamp, const ChaCha8Key& key, uint64_t iv);
// Decrypts with the record's own IV. A wrong key gives unrelated bytes: the caller checks
// that the keys match.
KeyRecord decryptKeyRecord(const EncryptedWalletRecord& record, const ChaCha8Key& key);

ContainerPrefix& containerPrefix(ContainerFile& file);
const ContainerPrefix& containerPrefix(const ContainerFile& file);

// Hands out `count` consecutive IVs from the file's counter and returns the first. The
// advanced counter is flushed (one 8-byte write) before this returns, so a crash after the
// IVs are used can never hand them out again.
uint64_t takeIvs(ContainerFile& file, uint64_t count = 1);

// Fills the prefix of a new, empty container file: version 6, a random counter, the view
// key record encrypted with the counter's first value, and flushes the whole file.
void writeContainerPrefix(ContainerFile& file, const ChaCha8Key& key, const Crypto::PublicKey& viewPublicKey,
                          const Crypto::SecretKey& viewSecretKey, uint64_t creationTime);

// Opens an existing container file (lock, ".bak" recovery, leftover temporary files
// removed) and advances its counter past every IV the file holds. A refused file is
// closed and its lock released.
void openContainerFile(ContainerFile& file, const std::string& path);

// Counts IVs as offsets from the view key record's IV (so a counter that wrapped from all
// ones to 0 still counts as later) and, when the counter is not past every IV stored in a
// record, a non-empty slot or the suffix, moves it past them and flushes it. Returns true
// when it moved the counter. A file with an IV just before the view record's (which no
// writer makes: it would take 2^64 encryptions) is refused.
bool advanceIvCounterPastFile(ContainerFile& file);

// The suffix bytes that carry `cache` encrypted under key and iv.
std::string encodeContainerSuffix(const std::string& cache, const ChaCha8Key& key, uint64_t iv);
// The cache carried by suffix bytes. Refuses a suffix that is shorter than its counts say,
// holds a malformed varint or bytes after its end.
std::string decodeContainerSuffix(const uint8_t* suffix, size_t size, const ChaCha8Key& key);

// Stores the cache as the file's new suffix under a fresh IV. The live file is never
// written in place: the whole new file is built beside it and renamed over it (the
// vector's atomic update), so a crash leaves the old or the new cache.
void saveContainerSuffix(ContainerFile& file, const ChaCha8Key& key, const std::string& cache);
// The same with an IV the caller took from this file's counter (takeIvs) and uses for
// nothing else.
void saveContainerSuffix(ContainerFile& file, const ChaCha8Key& key, const std::string& cache, uint64_t iv);
// The decrypted cache of the file; empty when the file has no suffix. The caller wipes it.
std::string loadContainerSuffix(const ContainerFile& file, const ChaCha8Key& key);

}
