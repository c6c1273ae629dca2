#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "chain/BinaryArray.h"
#include "chain/ChainRecords.h"
#include "chain/TransactionUtils.h"
#include "crypto/CryptoTypes.h"

namespace Quorvane {

// The keys of the account that spends an input.
using SenderKeys = AccountKeys;

// One member of a ring: its global output index and its one-time key.
struct RingMember {
  uint32_t globalOutputIndex;
  Crypto::PublicKey targetKey;
};

// Where the real output of a ring comes from.
struct RealOutputInfo {
  Crypto::PublicKey transactionPublicKey;
  size_t ringPosition;
  size_t outputIndexInTransaction;
};

struct RingInputInfo {
  uint64_t amount;
  // Ordered by global output index.
  std::vector<RingMember> ring;
  RealOutputInfo realOutput;
};

// Read access to a transaction or to a transaction prefix.
class ITransactionReader {
public:
  virtual ~ITransactionReader() {}

  // Needs the binary form: throws the serializer's error while key inputs lack signatures.
  virtual Crypto::Hash getTransactionHash() const = 0;
  virtual Crypto::Hash getTransactionPrefixHash() const = 0;
  virtual Crypto::PublicKey getTransactionPublicKey() const = 0;
  virtual bool getTransactionSecretKey(Crypto::SecretKey& key) const = 0;
  virtual uint64_t getUnlockTime() const = 0;

  virtual bool getPaymentId(Crypto::Hash& paymentId) const = 0;
  virtual bool getExtraNonce(BinaryArray& nonce) const = 0;
  virtual BinaryArray getExtra() const = 0;

  virtual size_t getInputCount() const = 0;
  virtual uint64_t getInputTotalAmount() const = 0;
  virtual InputType getInputType(size_t index) const = 0;
  virtual void getInput(size_t index, KeyInput& input) const = 0;

  virtual size_t getOutputCount() const = 0;
  virtual uint64_t getOutputTotalAmount() const = 0;
  virtual OutputType getOutputType(size_t index) const = 0;
  virtual void getOutput(size_t index, KeyOutput& output, uint64_t& amount) const = 0;

  virtual size_t getRequiredSignaturesCount(size_t inputIndex) const = 0;
  virtual bool findOutputsToAccount(const AccountAddress& address, const Crypto::SecretKey& viewSecretKey,
                                    std::vector<uint32_t>& outputIndexes, uint64_t& amount) const = 0;

  virtual bool validateInputs() const = 0;
  virtual bool validateOutputs() const = 0;
  virtual bool validateSignatures() const = 0;

  virtual BinaryArray getTransactionData() const = 0;
};

// Building and signing. Once an input is signed, only further signing and setting the secret key
// are allowed: everything else would invalidate the signatures and throws.
class ITransactionWriter {
public:
  virtual ~ITransactionWriter() {}

  virtual void setUnlockTime(uint64_t unlockTime) = 0;
  virtual void setPaymentId(const Crypto::Hash& paymentId) = 0;
  // Rebuilds the extra from its parsed fields, dropping bytes added by appendExtra. A nonce
  // over 255 bytes throws and changes nothing.
  virtual void setExtraNonce(const BinaryArray& nonce) = 0;
  virtual void appendExtra(const BinaryArray& extraData) = 0;

  // Returns the new input's index; the ephemeral keys are those signInputKey needs. Throws when
  // the real output's keys cannot be derived, as such an input could never be signed.
  virtual size_t addInput(const SenderKeys& senderKeys, const RingInputInfo& info, KeyPair& ephemeralKeys) = 0;
  virtual size_t addInput(const KeyInput& input) = 0;

  virtual size_t addOutput(uint64_t amount, const KeyOutput& output) = 0;
  // Needs the transaction secret key. Throws when the address keys do not decode, rather than
  // pay to a key nobody can spend.
  virtual size_t addOutput(uint64_t amount, const AccountAddress& address) = 0;

  virtual void setTransactionSecretKey(const Crypto::SecretKey& key) = 0;
  // Throws, storing nothing, unless the ring is the input's (same global indexes in order) and
  // the ephemeral keys own its real member with the input's key image.
  virtual void signInputKey(size_t input, const RingInputInfo& info, const KeyPair& ephemeralKeys) = 0;
};

class ITransaction : public ITransactionReader, public ITransactionWriter {
public:
  ~ITransaction() override {}
};

// A new transaction with a fresh transaction key.
std::unique_ptr<ITransaction> createTransaction();
// A copy of an existing transaction; it holds no secret key.
std::unique_ptr<ITransaction> createTransaction(const Transaction& transaction);
std::unique_ptr<ITransactionReader> createTransactionPrefix(const TransactionPrefix& prefix, const Crypto::Hash& hash);
std::unique_ptr<ITransactionReader> createTransactionPrefix(const Transaction& transaction);

} // namespace Quorvane
