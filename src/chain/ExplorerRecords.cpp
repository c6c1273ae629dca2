/*
 * Converts the explorer's block and transaction records to and from a serializer's named fields.
 * The same functions serve both directions: the serializer either writes the referenced value or
 * fills it, so one sequence of calls defines both the written and the read form. A block passes
 * its transactions on to the transaction overload, which in turn passes on its extra data, inputs
 * and outputs. Signatures alone need separate code for each direction, and they come after the
 * inputs because their count is checked against them.
 */
#include "chain/ExplorerRecords.h"

#include <stdexcept>

#include "chain/ChainSerialization.h"
#include "chain/SerializationOverloads.h"

namespace Quorvane {

namespace {

// Flattens the list of signatures per input into pairs of input index and signature, preceded by
// the number of lists. Lists of 2, 0 and 1 signatures become a count of 3 and pairs with first 0,
// 0 and 2. The count is what preserves empty lists, since they produce no pair.
void serializeSignatures(TransactionDetails& transaction, ISerializer& serializer) {
  if (serializer.type() == SerializerType::OUTPUT) {
    // Fewer lists than inputs are accepted. The reading branch applies the same limit, so a record
    // that passes here does not fail that check when read back.
    if (transaction.signatures.size() > transaction.inputs.size()) {
      throw std::runtime_error("Serialization error: unexpected signatures size");
    }

    uint64_t listCount = transaction.signatures.size();
    serializer(listCount, "signaturesSize");
    // beginArray takes the element count before the first element, so the pairs are counted in a
    // pass of their own.
    size_t pairCount = 0;
    for (const std::vector<Crypto::Signature>& list : transaction.signatures) {
      pairCount += list.size();
    }

    serializer.beginArray(pairCount, "signatures");
    for (size_t input = 0; input < transaction.signatures.size(); ++input) {
      for (Crypto::Signature& signature : transaction.signatures[input]) {
        // A uint64_t copy gives the field the same width on every platform and leaves the loop
        // counter out of the serializer's reach.
        uint64_t first = input;
        serializer.beginObject("");
        serializer(first, "first");
        serialize(signature, "second", serializer);
        serializer.endObject();
      }
    }

    serializer.endArray();
    return;
  }

  // The lists are sized before any pair is read, so both bounds come from data already
  // checked: the inputs read before and the count against them.
  uint64_t listCount = 0;
  serializer(listCount, "signaturesSize");
  if (listCount > transaction.inputs.size()) {
    throw std::runtime_error("Serialization error: unexpected signatures size");
  }

  // Replaces lists left from earlier use of the record and creates an empty one per announced
  // entry, so the pairs below can be added by index.
  transaction.signatures.assign(static_cast<size_t>(listCount), {});
  size_t pairCount = 0;
  // Without an array the lists stay empty, and endArray is skipped because no array was opened.
  if (!serializer.beginArray(pairCount, "signatures")) {
    return;
  }

  for (size_t i = 0; i < pairCount; ++i) {
    // Starts at a value that can never be a valid index. A pair whose index is not filled in is
    // therefore rejected below instead of being credited to input 0.
    uint64_t first = UINT64_MAX;
    Crypto::Signature signature = {};
    if (serializer.beginObject("")) {
      serializer(first, "first");
      serialize(signature, "second", serializer);
      serializer.endObject();
    }

    // With a count of 0 any pair at all is refused.
    if (first >= listCount) {
      throw std::runtime_error("Serialization error: signature index out of range");
    }

    // Appending keeps the order of signatures within one input, while pairs of different inputs
    // may arrive interleaved.
    transaction.signatures[static_cast<size_t>(first)].push_back(signature);
  }

  serializer.endArray();
}

} // namespace

void serialize(TransactionOutputReferenceDetails& reference, ISerializer& serializer) {
  serialize(reference.transactionHash, "transactionHash", serializer);
  serializer(reference.number, "number");
}

// Nested records go through a serialize overload that takes the name, plain numbers straight to
// the serializer; the other records here follow the same pattern.
void serialize(BaseInputDetails& input, ISerializer& serializer) {
  serialize(input.input, "input", serializer);
  serializer(input.amount, "amount");
}

void serialize(KeyInputDetails& input, ISerializer& serializer) {
  serialize(input.input, "input", serializer);
  serializer(input.mixin, "mixin");
  serialize(input.output, "output", serializer);
}

// An input can be one of several kinds, so the choice between them is left to the shared union
// helper.
void serialize(TransactionInputDetails& input, ISerializer& serializer) {
  serializeInputUnion(input, "data", serializer);
}

void serialize(TransactionOutputDetails& output, ISerializer& serializer) {
  serialize(output.output, "output", serializer);
  serializer(output.globalIndex, "globalIndex");
}

void serialize(TransactionExtraDetails& extra, ISerializer& serializer) {
  serialize(extra.publicKey, "publicKey", serializer);
  serialize(extra.nonce, "nonce", serializer);
  // Raw bytes are passed on as one binary value rather than as an array of numbers.
  serializeAsBinary(extra.raw, "raw", serializer);
}

void serialize(TransactionDetails& transaction, ISerializer& serializer) {
  serialize(transaction.hash, "hash", serializer);
  serializer(transaction.size, "size");
  serializer(transaction.fee, "fee");
  serializer(transaction.totalInputsAmount, "totalInputsAmount");
  serializer(transaction.totalOutputsAmount, "totalOutputsAmount");
  serializer(transaction.mixin, "mixin");
  serializer(transaction.unlockTime, "unlockTime");
  serializer(transaction.timestamp, "timestamp");
  serialize(transaction.paymentId, "paymentId", serializer);
  serializer(transaction.inBlockchain, "inBlockchain");
  serialize(transaction.blockHash, "blockHash", serializer);
  serializer(transaction.blockIndex, "blockIndex");
  serialize(transaction.extra, "extra", serializer);
  // Must stay ahead of serializeSignatures: when reading, the size of this list is the upper limit
  // for the signature lists, and an empty one would reject any signatures.
  serialize(transaction.inputs, "inputs", serializer);
  serialize(transaction.outputs, "outputs", serializer);
  serializeSignatures(transaction, serializer);
}

void serialize(BlockDetails& block, ISerializer& serializer) {
  serializer(block.majorVersion, "majorVersion");
  serializer(block.minorVersion, "minorVersion");
  serializer(block.timestamp, "timestamp");
  serialize(block.prevBlockHash, "prevBlockHash", serializer);
  serializer(block.nonce, "nonce");
  serializer(block.index, "index");
  serialize(block.hash, "hash", serializer);
  serializer(block.difficulty, "difficulty");
  serializer(block.reward, "reward");
  serializer(block.baseReward, "baseReward");
  serializer(block.blockSize, "blockSize");
  serializer(block.transactionsCumulativeSize, "transactionsCumulativeSize");
  serializer(block.alreadyGeneratedCoins, "alreadyGeneratedCoins");
  serializer(block.alreadyGeneratedTransactions, "alreadyGeneratedTransactions");
  serializer(block.sizeMedian, "sizeMedian");
  serializer(block.totalFeeAmount, "totalFeeAmount");
  // Each element passes through the TransactionDetails overload above, so an exception from its
  // signature checks also ends the processing of the whole block.
  serialize(block.transactions, "transactions", serializer);
}

} // namespace Quorvane
