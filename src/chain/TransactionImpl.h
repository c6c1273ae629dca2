#pragma once

#include <optional>
#include <vector>

#include "chain/TransactionReaderBase.h"

namespace Quorvane {

// A full transaction being built, signed or inspected. Keeps the extra both as bytes and as
// parsed fields. Owned by one thread at a time.
class TransactionImpl : public TransactionReaderBase<ITransaction> {
public:
  // A new transaction with a fresh transaction key pair.
  TransactionImpl();
  // A copy of the transaction; no secret key is held.
  explicit TransactionImpl(const Transaction& transaction);

  Crypto::Hash getTransactionHash() const override;
  bool getTransactionSecretKey(Crypto::SecretKey& key) const override;
  bool validateSignatures() const override;
  BinaryArray getTransactionData() const override;

  void setUnlockTime(uint64_t unlockTime) override;
  void setPaymentId(const Crypto::Hash& paymentId) override;
  void setExtraNonce(const BinaryArray& nonce) override;
  void appendExtra(const BinaryArray& extraData) override;
  size_t addInput(const SenderKeys& senderKeys, const RingInputInfo& info, KeyPair& ephemeralKeys) override;
  size_t addInput(const KeyInput& input) override;
  size_t addOutput(uint64_t amount, const KeyOutput& output) override;
  size_t addOutput(uint64_t amount, const AccountAddress& address) override;
  void setTransactionSecretKey(const Crypto::SecretKey& key) override;
  void signInputKey(size_t input, const RingInputInfo& info, const KeyPair& ephemeralKeys) override;

private:
  // Every writer that could invalidate signatures calls this first.
  void checkIfSigning() const;
  void rebuildExtra();

  const TransactionPrefix& prefix() const override { return m_transaction; }

  Transaction m_transaction;
  std::optional<Crypto::SecretKey> m_secretKey;
  // Cleared by every change to the transaction.
  mutable std::optional<Crypto::Hash> m_cachedHash;
};

} // namespace Quorvane
