#pragma once

// Pool transactions built from the facts a test relies on: fee, binary size, key images and
// payment id. Key images are named by one repeated byte.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "chain/CachedTransaction.h"
#include "chain/TransactionExtra.h"
#include "core/TransactionValidatorState.h"

namespace Quorvane {
namespace Testing {

inline Crypto::KeyImage keyImage(uint8_t byte) {
  Crypto::KeyImage image;
  for (uint8_t& b : image.data) {
    b = byte;
  }
  return image;
}

inline Crypto::Hash paymentId(uint8_t byte) {
  Crypto::Hash id;
  for (uint8_t& b : id.data) {
    b = byte;
  }
  return id;
}

struct PoolTransactionFacts {
  PoolTransactionFacts(uint64_t fee, size_t size, std::vector<uint8_t> keyImages = {},
                       std::optional<Crypto::Hash> paymentId = std::nullopt, uint8_t tag = 0)
      : fee(fee), size(size), keyImages(std::move(keyImages)), paymentId(paymentId), tag(tag) {}

  uint64_t fee;
  // 0 leaves the size as it comes.
  size_t size;
  std::vector<uint8_t> keyImages;
  std::optional<Crypto::Hash> paymentId;
  // Makes otherwise equal transactions differ in hash.
  uint8_t tag;
};

// One key input per key image, with an empty ring and no outputs, the first input carrying
// the whole fee, so that any fee is exact and small sizes are reachable. The size is
// reached with zero padding at the end of the extra.
inline Transaction poolTransaction(const PoolTransactionFacts& facts) {
  Transaction transaction;
  transaction.version = 1;
  transaction.unlockTime = facts.tag;
  for (size_t i = 0; i < facts.keyImages.size(); ++i) {
    KeyInput input;
    input.amount = i == 0 ? facts.fee : 0;
    input.keyImage = keyImage(facts.keyImages[i]);
    transaction.inputs.push_back(input);
    transaction.signatures.emplace_back();
  }

  BinaryArray head;
  if (facts.paymentId) {
    BinaryArray nonce;
    setPaymentIdToExtraNonce(nonce, *facts.paymentId);
    addNonceToExtra(head, nonce);
  }

  transaction.extra = head;
  if (facts.size == 0) {
    return transaction;
  }

  for (size_t padding = 0; padding < 400; ++padding) {
    transaction.extra = head;
    transaction.extra.resize(head.size() + padding, 0);
    if (CachedTransaction(Transaction(transaction)).getTransactionBinaryArray().size() == facts.size) {
      return transaction;
    }
  }

  throw std::logic_error("no padding gives that transaction size");
}

inline CachedTransaction cachedPoolTransaction(const PoolTransactionFacts& facts) {
  return CachedTransaction(poolTransaction(facts));
}

inline TransactionValidatorState stateOf(const CachedTransaction& transaction) {
  TransactionValidatorState state;
  for (const TransactionInput& input : transaction.getTransaction().inputs) {
    state.spentKeyImages.insert(std::get<KeyInput>(input).keyImage);
  }
  return state;
}

} // namespace Testing
} // namespace Quorvane
