/*
 * Builds accounts, one-time output keys, transactions and blocks for tests of the transfers scan.
 * An account comes from accountKeys; oneTimeKey and oneTimeSecret derive the two halves of an
 * output key from the same scalar, and scanTransaction packs such keys into a reader that
 * fullBlock can carry. The transaction secret goes into the derivation, while its public half goes
 * into the transaction's extra, so both must come from one key pair for the scan to find the
 * outputs.
 */
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include <sodium.h>

#include "chain/TransactionExtra.h"
#include "chain/TransactionUtils.h"
#include "crypto/Hash.h"
#include "transfers/IBlockchainSynchronizer.h"
#include "transfers/ITransfersSynchronizer.h"
#include "transfers/TransfersTestSupport.h"

namespace Quorvane {
namespace Testing {

// Keys and one-time output keys made with libsodium's group arithmetic, so that the scan is checked
// against curve code other than ours. Only the hash to a scalar uses our Keccak.
inline Crypto::SecretKey randomScalar() {
  Crypto::SecretKey key;
  // Gives a nonzero scalar below the group order, which the unclamped multiplications can use as
  // it is.
  crypto_core_ed25519_scalar_random(key.data);
  return key;
}

inline Crypto::PublicKey publicOf(const Crypto::SecretKey& secret) {
  Crypto::PublicKey key;
  // Clamping would change bits of the scalar, and then the sum made in oneTimeSecret would no
  // longer match the point sum in oneTimeKey. A zero scalar makes the call fail.
  if (crypto_scalarmult_ed25519_base_noclamp(key.data, secret.data) != 0) {
    throw std::runtime_error("libsodium: base multiplication failed");
  }
  return key;
}

// Hs(8 r A || varint(index)), the scalar that turns a spend key into output index's one-time key.
inline Crypto::SecretKey derivationScalar(const Crypto::SecretKey& transactionSecret,
                                          const Crypto::PublicKey& viewPublicKey, uint64_t index) {
  unsigned char shared[32];
  unsigned char derivation[32];
  // Scalars are little-endian, so this is the number 8, the cofactor of the curve.
  unsigned char eight[32] = {8};
  if (crypto_scalarmult_ed25519_noclamp(shared, transactionSecret.data, viewPublicKey.data) != 0 ||
      crypto_scalarmult_ed25519_noclamp(derivation, eight, shared) != 0) {
    throw std::runtime_error("libsodium: multiplication failed");
  }
  std::vector<uint8_t> input(derivation, derivation + 32);
  // The body runs at least once, so index 0 still adds one zero byte. Index 300 adds 0xAC and
  // 0x02.
  do {
    uint8_t byte = index & 0x7f;
    index >>= 7;
    input.push_back(static_cast<uint8_t>(byte | (index != 0 ? 0x80 : 0)));
  } while (index != 0);
  Crypto::Hash hash = Crypto::fastHash(input.data(), input.size());
  // The reduction reads 64 bytes. The zero upper half leaves the little-endian value of the hash
  // unchanged, so the result is the hash modulo the group order.
  unsigned char wide[64] = {};
  std::memcpy(wide, hash.data, 32);
  Crypto::SecretKey scalar;
  crypto_core_ed25519_scalar_reduce(scalar.data, wide);
  return scalar;
}

// Hs(8 r A || varint(index)) G + spend.
inline Crypto::PublicKey oneTimeKey(const Crypto::SecretKey& transactionSecret, const Crypto::PublicKey& viewPublicKey,
                                    const Crypto::PublicKey& spendPublicKey, uint64_t index) {
  const Crypto::SecretKey scalar = derivationScalar(transactionSecret, viewPublicKey, index);
  unsigned char scalarPoint[32];
  Crypto::PublicKey key;
  // The scalar point has to exist before the addition, and || keeps that order. The addition fails
  // if the spend key isn't a valid curve point.
  if (crypto_scalarmult_ed25519_base_noclamp(scalarPoint, scalar.data) != 0 ||
      crypto_core_ed25519_add(key.data, scalarPoint, spendPublicKey.data) != 0) {
    throw std::runtime_error("libsodium: derivation failed");
  }
  return key;
}

// Hs(8 r A || varint(index)) + spend secret: the secret of that one-time key.
inline Crypto::SecretKey oneTimeSecret(const Crypto::SecretKey& transactionSecret, const AccountKeys& keys,
                                       uint64_t index) {
  const Crypto::SecretKey scalar = derivationScalar(transactionSecret, keys.address.viewPublicKey, index);
  Crypto::SecretKey secret;
  // Adds modulo the group order. Since (s + b)G = sG + bG, publicOf of this result equals
  // oneTimeKey for the same transaction secret, account and index.
  crypto_core_ed25519_scalar_add(secret.data, scalar.data, keys.spendSecretKey.data);
  return secret;
}

inline AccountKeys accountKeys(const Crypto::SecretKey& viewSecret) {
  AccountKeys keys;
  keys.viewSecretKey = viewSecret;
  // The spend key is new on each call, so two calls with one view secret give accounts that share
  // the view key but not the spend key.
  keys.spendSecretKey = randomScalar();
  keys.address.viewPublicKey = publicOf(viewSecret);
  keys.address.spendPublicKey = publicOf(keys.spendSecretKey);
  return keys;
}

// A transaction with the given public key in its extra (none when zero), the given key inputs
// and one output per (amount, key).
inline TransactionPrefix scanPrefix(const Crypto::PublicKey& transactionKey,
                                    const std::vector<std::pair<uint64_t, Crypto::KeyImage>>& inputs,
                                    const std::vector<std::pair<uint64_t, Crypto::PublicKey>>& outputs) {
  TransactionPrefix prefix;
  prefix.version = 1;
  if (transactionKey != Crypto::PublicKey{}) {
    addPublicKeyToExtra(prefix.extra, transactionKey);
  }
  for (const auto& [amount, keyImage] : inputs) {
    KeyInput input;
    input.amount = amount;
    // All inputs get the same single offset; only the amount and key image tell them apart.
    input.keyOffsets = {1};
    input.keyImage = keyImage;
    prefix.inputs.push_back(input);
  }
  for (const auto& [amount, key] : outputs) {
    TransactionOutput output;
    output.amount = amount;
    output.target = KeyOutput{key};
    prefix.outputs.push_back(output);
  }
  return prefix;
}

inline std::shared_ptr<ITransactionReader>
scanTransaction(uint32_t number, const Crypto::PublicKey& transactionKey,
                const std::vector<std::pair<uint64_t, Crypto::KeyImage>>& inputs,
                const std::vector<std::pair<uint64_t, Crypto::PublicKey>>& outputs) {
  // The hash passed along comes from the number and not from the contents, so different
  // transactions in one test need different numbers.
  return std::shared_ptr<ITransactionReader>(
      createTransactionPrefix(scanPrefix(transactionKey, inputs, outputs), hashOf(number)));
}

inline ConsumerBlock fullBlock(uint32_t number, uint64_t timestamp,
                               std::vector<std::shared_ptr<ITransactionReader>> transactions) {
  ConsumerBlock block;
  // The offset keeps block hashes apart from transaction hashes, which use hashOf(number)
  // directly, as long as transaction numbers stay below 100000.
  block.blockHash = hashOf(100000 + number);
  block.block = BlockTemplate();
  block.block->timestamp = timestamp;
  block.transactions = std::move(transactions);
  return block;
}

// Has the same hash as fullBlock with this number, but its block and transactions are left as
// ConsumerBlock sets them.
inline ConsumerBlock hashOnly(uint32_t number) {
  ConsumerBlock block;
  block.blockHash = hashOf(100000 + number);
  return block;
}

inline Crypto::KeyImage keyImageOf(const AccountKeys& keys, const Crypto::PublicKey& transactionKey, size_t index) {
  KeyPair ephemeral;
  Crypto::KeyImage image;
  // Takes the public transaction key, unlike oneTimeKey, and relies on the project's own
  // derivation, so the image isn't independent of that code. The ephemeral pair is dropped.
  deriveOutputKeysAndKeyImage(keys, transactionKey, index, ephemeral, image);
  return image;
}

} // namespace Testing
} // namespace Quorvane
