/*
 * Answers the read-only calls of a transaction interface from two sources: the prefix that a
 * derived class supplies through prefix(), and the parsed fields in m_extraFields. Counts,
 * amounts, types and validation pass to the shared helpers over the prefix, while the public key,
 * nonce and payment id come from the parsed fields. Nothing here fills m_extraFields, so the
 * derived class has to do that and keep the fields in step with prefix().extra; otherwise the two
 * groups of answers disagree.
 */
#pragma once

// Internal to the transaction objects: the reads that a full transaction and a bare prefix
// answer alike, over the prefix and its parsed extra. Not for use outside TransactionImpl and
// TransactionPrefixImpl.

#include <variant>
#include <vector>

#include "chain/BinaryConversions.h"
#include "chain/ChainSerialization.h"
#include "chain/ITransaction.h"
#include "chain/TransactionExtra.h"
#include "chain/TransactionUtils.h"

namespace Quorvane {

template <typename Interface> class TransactionReaderBase : public Interface {
public:
  Crypto::Hash getTransactionPrefixHash() const override {
    Crypto::Hash hash;
    computeObjectHash(prefix(), hash);
    return hash;
  }

  // A missing field gives NULL_PUBLIC_KEY, which a caller cannot tell from a field that holds that
  // same value.
  Crypto::PublicKey getTransactionPublicKey() const override {
    const auto* field = findField<TransactionExtraPublicKey>();
    return field != nullptr ? field->publicKey : Crypto::NULL_PUBLIC_KEY;
  }

  uint64_t getUnlockTime() const override { return prefix().unlockTime; }

  // The && matters: the nonce is decoded only after getExtraNonce has filled it.
  bool getPaymentId(Crypto::Hash& paymentId) const override {
    BinaryArray nonce;
    return getExtraNonce(nonce) && getPaymentIdFromExtraNonce(nonce, paymentId);
  }

  bool getExtraNonce(BinaryArray& nonce) const override {
    const auto* field = findField<TransactionExtraNonce>();
    if (field == nullptr) {
      return false;
    }

    nonce = field->nonce;
    return true;
  }

  BinaryArray getExtra() const override { return prefix().extra; }

  size_t getInputCount() const override { return prefix().inputs.size(); }
  uint64_t getInputTotalAmount() const override { return sumInputAmounts(prefix()); }
  InputType getInputType(size_t index) const override { return inputTypeOf(inputAt(prefix(), index)); }

  void getInput(size_t index, KeyInput& input) const override {
    // inputAt has already thrown std::runtime_error for a bad index or another type, so std::get
    // cannot fail here.
    input = std::get<KeyInput>(inputAt(prefix(), index, InputType::Key));
  }

  size_t getOutputCount() const override { return prefix().outputs.size(); }
  uint64_t getOutputTotalAmount() const override { return sumOutputAmounts(prefix()); }
  OutputType getOutputType(size_t index) const override { return outputTypeOf(outputAt(prefix(), index).target); }

  void getOutput(size_t index, KeyOutput& output, uint64_t& amount) const override {
    const TransactionOutput& found = outputAt(prefix(), index, OutputType::Key);
    output = std::get<KeyOutput>(found.target);
    amount = found.amount;
  }

  size_t getRequiredSignaturesCount(size_t inputIndex) const override {
    return requiredSignatureCount(inputAt(prefix(), inputIndex));
  }

  bool findOutputsToAccount(const AccountAddress& address, const Crypto::SecretKey& viewSecretKey,
                            std::vector<uint32_t>& outputIndexes, uint64_t& amount) const override {
    // The qualification is needed because the member of the same name hides the free function.
    // That function reads the transaction key from prefix().extra, not from m_extraFields.
    return Quorvane::findOutputsToAccount(prefix(), address, viewSecretKey, outputIndexes, amount);
  }

  bool validateInputs() const override {
    // The sum and key image checks skip inputs of other types, so hasOnlyKeyInputs is what makes
    // them cover every input. A prefix without inputs passes.
    return hasOnlyKeyInputs(prefix()) && inputSumFits(prefix()) && hasDistinctKeyImages(prefix());
  }

  bool validateOutputs() const override { return validateOutputTargets(prefix(), nullptr) && outputSumFits(prefix()); }

protected:
  virtual const TransactionPrefix& prefix() const = 0;

  // The extra as parsed fields; a broken extra keeps the fields read before the fault.
  std::vector<TransactionExtraField> m_extraFields;

private:
  // Returns the first field of the type, so later duplicates are ignored. The pointer refers into
  // m_extraFields and is valid only until that vector changes.
  template <typename Field> const Field* findField() const {
    for (const TransactionExtraField& field : m_extraFields) {
      if (const Field* found = std::get_if<Field>(&field)) {
        return found;
      }
    }

    return nullptr;
  }
};

} // namespace Quorvane
