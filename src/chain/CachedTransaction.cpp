/*
 * Derives a transaction's binary form, its two hashes and its fee. The full hash is taken over the
 * binary form, while the prefix hash cuts that form short when it is already there and serializes
 * the prefix otherwise.
 */
#include "chain/CachedTransaction.h"

#include <stdexcept>

#include "chain/BinaryConversions.h"
#include "chain/ChainSerialization.h"
#include "chain/ObjectHashes.h"
#include "chain/TransactionUtils.h"
#include "crypto/Hash.h"

namespace Quorvane {

CachedTransaction::CachedTransaction(Transaction&& transaction) : transaction(std::move(transaction)) {
}

CachedTransaction::CachedTransaction(BinaryArray&& bytes) {
  // Parsing comes before the move because it still needs the bytes.
  if (!tryParseBinaryArray(bytes, transaction)) {
    throw std::runtime_error("CachedTransaction::CachedTransaction(BinaryArray&&), deserealization error.");
  }

  transactionBinaryArray = std::move(bytes);
}

const Transaction& CachedTransaction::getTransaction() const {
  return transaction;
}

const Crypto::Hash& CachedTransaction::getTransactionHash() const {
  if (!transactionHash) {
    transactionHash = computeBinaryArrayHash(getTransactionBinaryArray());
  }

  return *transactionHash;
}

const Crypto::Hash& CachedTransaction::getTransactionPrefixHash() const {
  if (!transactionPrefixHash) {
    if (transactionBinaryArray) {
      // The binary form is canonical and ends with the signatures, 64 bytes each, so the
      // prefix form is what precedes them.
      size_t signatureCount = 0;
      for (const TransactionInput& input : transaction.inputs) {
        signatureCount += requiredSignatureCount(input);
      }

      const BinaryArray& bytes = *transactionBinaryArray;
      // The transaction walk handles exactly the required number of signatures per input, so the
      // subtraction stays within the form. Inputs needing 3 and 2 signatures drop 5 * 64 = 320
      // bytes; with none required, the whole form is hashed.
      transactionPrefixHash = Crypto::fastHash(bytes.data(), bytes.size() - signatureCount * sizeof(Crypto::Signature));
    } else {
      Crypto::Hash hash;
      // The cast selects the prefix walk, which stops before the signatures.
      if (!computeObjectHash(static_cast<const TransactionPrefix&>(transaction), hash)) {
        throw std::runtime_error("Can't serialize transaction prefix.");
      }

      transactionPrefixHash = hash;
    }
  }

  return *transactionPrefixHash;
}

const BinaryArray& CachedTransaction::getTransactionBinaryArray() const {
  if (!transactionBinaryArray) {
    transactionBinaryArray = makeBinaryArray(transaction);
  }

  return *transactionBinaryArray;
}

uint64_t CachedTransaction::getTransactionFee() const {
  if (!transactionFee) {
    uint64_t outputs = 0;
    for (const TransactionOutput& output : transaction.outputs) {
      outputs += output.amount;
    }

    uint64_t inputs = 0;
    for (const TransactionInput& input : transaction.inputs) {
      // One input of another kind ends the sum at once, whatever was added before, and that 0 is
      // not stored, so the next call walks the lists again.
      if (const KeyInput* keyInput = std::get_if<KeyInput>(&input)) {
        inputs += keyInput->amount;
      } else {
        // A coinbase transaction pays no fee.
        return 0;
      }
    }

    // Inputs of 5 and 7 with outputs of 10 give 2. Inputs of 5 with outputs of 7 give 2^64 - 2 and
    // no error, so a caller cannot take a large fee as proof of valid amounts.
    transactionFee = inputs - outputs;
  }

  return *transactionFee;
}

} // namespace Quorvane
