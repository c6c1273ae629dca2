#pragma once

#include <cstdint>
#include <functional>
#include <variant>
#include <vector>

#include "crypto/CryptoTypes.h"

namespace Quorvane {

namespace Messages {

// A block joined the main chain.
struct NewBlock {
  uint32_t blockIndex;
  Crypto::Hash blockHash;
};

// A block joined an alternative chain.
struct NewAlternativeBlock {
  uint32_t blockIndex;
  Crypto::Hash blockHash;
};

// The main chain changed branch. blockHashes holds the hash of the block at
// commonRootIndex, then those of the new main chain above it, ascending.
struct ChainSwitch {
  uint32_t commonRootIndex;
  std::vector<Crypto::Hash> blockHashes;
};

// Transactions that entered the pool.
struct AddTransaction {
  std::vector<Crypto::Hash> hashes;
};

// Transactions that left the pool.
struct DeleteTransaction {
  enum class Reason : uint32_t {
    // A main-chain block took them.
    IN_BLOCK = 0,
    // The periodic cleaning dropped them as too old.
    POOL_CLEANING = 1,
    // They failed revalidation against a changed main chain, or conflict with a new block.
    NO_LONGER_VALID = 2
  };

  std::vector<Crypto::Hash> hashes;
  Reason reason;
};

} // namespace Messages

// What the core tells its observers: one of the five records above. Copies are deep, so a
// copy can go to another thread while the original stays; a message itself is used by one
// thread at a time.
class BlockchainMessage {
public:
  enum class Type : uint32_t {
    NewBlock = 0,
    NewAlternativeBlock = 1,
    ChainSwitch = 2,
    AddTransaction = 3,
    DeleteTransaction = 4
  };

  explicit BlockchainMessage(Messages::NewBlock message);
  explicit BlockchainMessage(Messages::NewAlternativeBlock message);
  explicit BlockchainMessage(Messages::ChainSwitch message);
  explicit BlockchainMessage(Messages::AddTransaction message);
  explicit BlockchainMessage(Messages::DeleteTransaction message);

  Type getType() const;

  // Calls the handler that matches the message's type with its record; an empty handler
  // for that type throws std::bad_function_call.
  void dispatch(std::function<void(const Messages::NewBlock&)> newBlockHandler,
                std::function<void(const Messages::NewAlternativeBlock&)> newAlternativeBlockHandler,
                std::function<void(const Messages::ChainSwitch&)> chainSwitchHandler,
                std::function<void(const Messages::AddTransaction&)> addTransactionHandler,
                std::function<void(const Messages::DeleteTransaction&)> deleteTransactionHandler) const;

private:
  // Alternatives in the order of Type.
  std::variant<Messages::NewBlock, Messages::NewAlternativeBlock, Messages::ChainSwitch, Messages::AddTransaction,
               Messages::DeleteTransaction>
      payload;
};

} // namespace Quorvane
