#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "chain/BinaryArray.h"
#include "crypto/CryptoTypes.h"
#include "transfers/IStreamSerializable.h"

namespace Quorvane {

// Block index, height and global output index of anything not yet in a block.
constexpr uint32_t UNCONFIRMED_TRANSACTION_HEIGHT = std::numeric_limits<uint32_t>::max();
constexpr uint32_t UNCONFIRMED_TRANSACTION_GLOBAL_OUTPUT_INDEX = std::numeric_limits<uint32_t>::max();

// Output and input kind of key outputs and key inputs, the only kind this chain has.
constexpr uint8_t KEY_OUTPUT_TYPE = 1;

// Where a transaction sits in the chain; an unconfirmed one has the unconfirmed height, a zero
// timestamp and index 0.
struct TransactionPosition {
  uint32_t height = UNCONFIRMED_TRANSACTION_HEIGHT;
  uint64_t timestamp = 0;
  // Position in the block; 0 is the miner transaction.
  uint32_t transactionIndex = 0;
};

// One transaction that touched the address.
struct TransactionInfo {
  Crypto::Hash transactionHash = {};
  Crypto::PublicKey publicKey = {};
  uint32_t blockHeight = UNCONFIRMED_TRANSACTION_HEIGHT;
  uint64_t timestamp = 0;
  uint64_t unlockTime = 0;
  // Sums over the whole transaction, not only this address's share.
  uint64_t totalAmountIn = 0;
  uint64_t totalAmountOut = 0;
  BinaryArray extra;
  // All zero when the extra carries none.
  Crypto::Hash paymentId = {};
};

// The public view of one owned output.
struct OutputRecord {
  uint8_t type = 0;
  uint64_t amount = 0;
  uint32_t globalOutputIndex = UNCONFIRMED_TRANSACTION_GLOBAL_OUTPUT_INDEX;
  uint32_t outputInTransaction = 0;
  Crypto::Hash transactionHash = {};
  Crypto::PublicKey transactionPublicKey = {};
  Crypto::PublicKey outputKey = {};
};

// An owned output as the consumer finds it; its transactionHash is replaced by the hash of the
// transaction it arrives with.
struct IncomingOutput : OutputRecord {
  Crypto::KeyImage keyImage = {};
};

struct SpentOutputInfo : OutputRecord {
  uint32_t spendingBlockHeight = UNCONFIRMED_TRANSACTION_HEIGHT;
  uint64_t timestamp = 0;
  Crypto::Hash spendingTransactionHash = {};
  Crypto::KeyImage keyImage = {};
  uint32_t inputInTransaction = 0;
};

// Bit flags selecting outputs by lock state and by kind; a selection needs at least one bit of each.
namespace TransferFlags {
constexpr uint32_t StateUnlocked = 0x01;
// Also every unconfirmed output.
constexpr uint32_t StateLocked = 0x02;
constexpr uint32_t StateSoftLocked = 0x04;
// Looked at only by getTransactionOutputs.
constexpr uint32_t StateSpent = 0x08;
constexpr uint32_t AllStates = 0xff;
constexpr uint32_t TypeKey = 0x100;
constexpr uint32_t AllTypes = 0xff00;
} // namespace TransferFlags

// What the wallet reads of one address's transfers. Every operation may be called from any thread.
class ITransfersContainer : public IStreamSerializable {
public:
  virtual uint64_t transfersCount() const = 0;
  virtual uint64_t transactionsCount() const = 0;
  virtual uint64_t balance(uint32_t flags) const = 0;
  // Appends; the vector is not cleared.
  virtual void getOutputs(std::vector<OutputRecord>& outputs, uint32_t flags) const = 0;
  // Either pointer may be null.
  virtual bool getTransactionInformation(const Crypto::Hash& transactionHash, TransactionInfo& info,
                                         uint64_t* amountIn = nullptr, uint64_t* amountOut = nullptr) const = 0;
  virtual std::vector<OutputRecord> getTransactionOutputs(const Crypto::Hash& transactionHash,
                                                          uint32_t flags) const = 0;
  // The owned outputs the transaction spends.
  virtual std::vector<OutputRecord> getTransactionInputs(const Crypto::Hash& transactionHash, uint32_t flags) const = 0;
  // Clears, then fills.
  virtual void getUnconfirmedTransactions(std::vector<Crypto::Hash>& transactions) const = 0;
  virtual std::vector<SpentOutputInfo> getSpentOutputs() const = 0;

protected:
  ~ITransfersContainer() = default;
};

} // namespace Quorvane
