#include "chain/ChainSerialization.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "chain/BinaryConversions.h"
#include "chain/BinaryInputStreamSerializer.h"
#include "chain/BinaryOutputStreamSerializer.h"
#include "chain/KVBinaryInputStreamSerializer.h"
#include "chain/TransactionExtra.h"
#include "chain/TransactionUtils.h"
#include "common/MemoryInputStream.h"
#include "common/StringOutputStream.h"
#include "common/VectorOutputStream.h"
#include "crypto/Hash.h"
#include "crypto/TreeHash.h"

namespace Quorvane {

namespace {

bool isOutput(const ISerializer& serializer) {
  return serializer.type() == SerializerType::OUTPUT;
}

// The nonce of a block travels as its four bytes, least significant first, whatever the
// byte order of the machine.
void serializeNonce(uint32_t& nonce, Common::StringSpan name, ISerializer& serializer) {
  uint8_t bytes[4];
  if (isOutput(serializer)) {
    for (int i = 0; i < 4; ++i) {
      bytes[i] = static_cast<uint8_t>(nonce >> (8 * i));
    }
    serializer.binary(bytes, sizeof(bytes), name);
    return;
  }

  if (serializer.binary(bytes, sizeof(bytes), name)) {
    nonce = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
            static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  }
}

// A list of hashes whose length follows from another field, so no count is written. On
// input the caller has already sized the list.
void serializeHashesWithoutCount(std::vector<Crypto::Hash>& hashes, ISerializer& serializer) {
  for (Crypto::Hash& hash : hashes) {
    serialize(hash, "", serializer);
  }
}

// The outputs of an ordinary transaction. Their count is refused before any element is
// read when an output index could not be stored.
void serializeOutputs(std::vector<TransactionOutput>& outputs, ISerializer& serializer) {
  size_t count = outputs.size();
  if (!serializer.beginArray(count, "vout")) {
    if (!isOutput(serializer)) {
      outputs.clear();
    }
    return;
  }

  if (count > MAX_TRANSACTION_OUTPUTS) {
    throw std::runtime_error("Too many transaction outputs");
  }

  if (!isOutput(serializer)) {
    outputs.resize(count);
  }

  for (TransactionOutput& output : outputs) {
    serialize(output, "", serializer);
  }

  serializer.endArray();
}

enum class PrefixKind { ORDINARY, PARENT_MINER_TRANSACTION };

// The prefix fields. The miner transaction of a parent block comes from another chain,
// which has its own rules: neither its version nor its output count is checked.
void serializePrefixFields(TransactionPrefix& prefix, PrefixKind kind, ISerializer& serializer) {
  serializer(prefix.version, "version");
  if (kind == PrefixKind::ORDINARY && prefix.version > TRANSACTION_VERSION_1) {
    throw std::runtime_error("Wrong transaction version");
  }

  serializer(prefix.unlockTime, "unlock_time");
  serialize(prefix.inputs, "vin", serializer);
  if (kind == PrefixKind::ORDINARY) {
    serializeOutputs(prefix.outputs, serializer);
  } else {
    serialize(prefix.outputs, "vout", serializer);
  }

  serializeAsBinary(prefix.extra, "extra", serializer);
}

// Reads or writes a byte blob whose length travels in its own field before it. On input
// the blob grows with the bytes actually read, so an announced length allocates nothing
// by itself.
void serializeSizedBlob(BinaryArray& blob, Common::StringSpan sizeName, Common::StringSpan name,
                        ISerializer& serializer) {
  uint64_t size = blob.size();
  serializer(size, sizeName);
  if (isOutput(serializer)) {
    serializer.binary(blob.data(), blob.size(), name);
    return;
  }

  constexpr uint64_t chunkSize = 64 * 1024;
  if (size <= chunkSize) {
    blob.resize(static_cast<size_t>(size));
    serializer.binary(blob.data(), blob.size(), name);
    return;
  }

  if (dynamic_cast<BinaryInputStreamSerializer*>(&serializer) == nullptr) {
    // The key-value and JSON readers hold the field as one value, which cannot be taken in
    // pieces; its length is checked before anything is allocated for it.
    std::string bytes;
    serializer.binary(bytes, name);
    if (bytes.size() != size) {
      throw std::runtime_error("Binary block size mismatch");
    }

    blob.assign(bytes.begin(), bytes.end());
    return;
  }

  blob.clear();
  while (blob.size() < size) {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(chunkSize, size - blob.size()));
    size_t offset = blob.size();
    blob.resize(offset + chunk);
    serializer.binary(blob.data() + offset, chunk, name);
  }
}

const Crypto::Hash& hashOfZeroByte() {
  static const Crypto::Hash hash = [] {
    const uint8_t zero = 0;
    return Crypto::fastHash(&zero, 1);
  }();
  return hash;
}

// In the key-value form every pass of the transaction loop reads the same "tx_size" and
// "transaction" entries again (a repeated name keeps its first value), so the count uses up
// nothing. The writer stores a "tx_size" entry per transaction, so a count above the entries
// the storage can hold is refused, and the copies the loop makes are charged to the storage's
// memory rule before any is allocated.
void checkStoredTransactionCount(uint64_t count, KVBinaryInputStreamSerializer& storage) {
  // Name length, "tx_size", type tag and the uint64 value.
  constexpr uint64_t sizeEntryBytes = 1 + 7 + 1 + 8;
  if (count > storage.storageSize() / sizeEntryBytes) {
    throw std::runtime_error("Raw block transaction count exceeds its storage");
  }

  if (count == 0) {
    return;
  }

  uint64_t size = 0;
  storage(size, "tx_size");

  constexpr uint64_t elementBytes = sizeof(BinaryArray);
  const uint64_t limit = UINT64_MAX / count;
  if (size > limit || elementBytes > limit - size) {
    throw std::runtime_error("Raw block transaction count exceeds its storage");
  }
  storage.chargeWalkMemory(count * (elementBytes + size));
}

} // namespace

void serialize(BlockHeader& header, ISerializer& serializer) {
  serializer(header.majorVersion, "major_version");
  if (header.majorVersion > BLOCK_MAJOR_VERSION_5) {
    throw std::runtime_error("Wrong major version");
  }

  serializer(header.minorVersion, "minor_version");
  if (header.majorVersion == BLOCK_MAJOR_VERSION_1) {
    serializer(header.timestamp, "timestamp");
    serialize(header.previousBlockHash, "prev_id", serializer);
    serializeNonce(header.nonce, "nonce", serializer);
  } else if (header.majorVersion >= BLOCK_MAJOR_VERSION_2) {
    // The timestamp and the nonce travel inside the parent block.
    serialize(header.previousBlockHash, "prev_id", serializer);
  } else {
    throw std::runtime_error("Wrong major version");
  }
}

void serialize(BlockTemplate& block, ISerializer& serializer) {
  serialize(static_cast<BlockHeader&>(block), serializer);
  if (block.majorVersion >= BLOCK_MAJOR_VERSION_2) {
    MergeMiningParentBlockView view{block.parentBlock, block.timestamp, block.nonce, false, false};
    serialize(view, "parent_block", serializer);
  }

  serialize(block.baseTransaction, "miner_tx", serializer);
  serialize(block.transactionHashes, "tx_hashes", serializer);
}

void serialize(MergeMiningParentBlockView& view, ISerializer& serializer) {
  MergeMiningParentBlock& parent = view.parentBlock;
  serializer(parent.majorVersion, "majorVersion");
  serializer(parent.minorVersion, "minorVersion");
  serializer(view.timestamp, "timestamp");
  serialize(parent.previousBlockHash, "prevId", serializer);
  serializeNonce(view.nonce, "nonce", serializer);

  if (view.hashingSerialization) {
    Crypto::Hash minerTransactionHash;
    if (!getBaseTransactionHash(parent.baseTransaction, minerTransactionHash)) {
      throw std::runtime_error("Get transaction hash error");
    }

    Crypto::Hash merkleRoot;
    Crypto::treeHashFromBranch(parent.baseTransactionBranch.data(), parent.baseTransactionBranch.size(),
                               minerTransactionHash, nullptr, merkleRoot);
    serialize(merkleRoot, "merkleRoot", serializer);
  }

  uint64_t transactionCount = parent.transactionCount;
  serializer(transactionCount, "numberOfTransactions");
  // A count that a 16-bit field cannot hold is refused rather than cut.
  if (transactionCount == 0 || transactionCount > UINT16_MAX) {
    throw std::runtime_error("Wrong transactions number");
  }

  parent.transactionCount = static_cast<uint16_t>(transactionCount);
  if (view.headerOnly) {
    return;
  }

  size_t branchSize = Crypto::treeDepth(parent.transactionCount);
  if (isOutput(serializer)) {
    if (parent.baseTransactionBranch.size() != branchSize) {
      throw std::runtime_error("Wrong miner transaction branch size");
    }
  } else {
    parent.baseTransactionBranch.resize(branchSize);
  }

  serializeHashesWithoutCount(parent.baseTransactionBranch, serializer);
  serialize(parent.baseTransaction, "minerTx", serializer);

  TransactionExtraMergeMiningTag tag;
  if (!getMergeMiningTagFromExtra(parent.baseTransaction.extra, tag)) {
    throw std::runtime_error("Can't get extra merge mining tag");
  }

  if (tag.depth > MAX_MERGE_MINING_TAG_DEPTH) {
    throw std::runtime_error("Wrong merge mining tag depth");
  }

  if (isOutput(serializer)) {
    if (parent.blockchainBranch.size() != tag.depth) {
      throw std::runtime_error("Blockchain branch size must be equal to merge mining tag depth");
    }
  } else {
    parent.blockchainBranch.resize(static_cast<size_t>(tag.depth));
  }

  serializeHashesWithoutCount(parent.blockchainBranch, serializer);
}

void serialize(TransactionPrefix& prefix, ISerializer& serializer) {
  serializePrefixFields(prefix, PrefixKind::ORDINARY, serializer);
}

void serialize(BaseTransaction& transaction, ISerializer& serializer) {
  serializePrefixFields(transaction, PrefixKind::PARENT_MINER_TRANSACTION, serializer);
  if (transaction.version >= 2) {
    uint64_t ignored = 0;
    serializer(ignored, "ignored");
  }
}

void serialize(Transaction& transaction, ISerializer& serializer) {
  serializePrefixFields(transaction, PrefixKind::ORDINARY, serializer);

  const size_t inputCount = transaction.inputs.size();
  if (!isOutput(serializer)) {
    if (inputCount == 1 && std::holds_alternative<BaseInput>(transaction.inputs[0])) {
      // A coinbase transaction carries no signature lists.
      transaction.signatures.clear();
    } else {
      transaction.signatures.resize(inputCount);
    }
  }

  if (!transaction.signatures.empty() && transaction.signatures.size() != inputCount) {
    throw std::runtime_error("Serialization error: unexpected signatures size");
  }

  for (size_t i = 0; i < inputCount; ++i) {
    const size_t required = requiredSignatureCount(transaction.inputs[i]);
    if (transaction.signatures.empty()) {
      if (required == 0) {
        continue;
      }

      throw std::runtime_error("Serialization error: signatures are not expected");
    }

    if (isOutput(serializer)) {
      if (transaction.signatures[i].size() != required) {
        throw std::runtime_error("Serialization error: unexpected signatures size");
      }

      for (Crypto::Signature& signature : transaction.signatures[i]) {
        serialize(signature, "", serializer);
      }
    } else {
      // The count comes from the ring size, which the data announced; grow with the
      // signatures actually read beyond an ordinary ring.
      std::vector<Crypto::Signature> signatures;
      signatures.reserve(std::min<size_t>(required, 1024));
      for (size_t j = 0; j < required; ++j) {
        signatures.emplace_back();
        serialize(signatures.back(), "", serializer);
      }

      transaction.signatures[i] = std::move(signatures);
    }
  }
}

void serialize(TransactionInput& input, ISerializer& serializer) {
  serializeInputUnion(input, "value", serializer);
}

void serialize(BaseInput& input, ISerializer& serializer) {
  serializer(input.blockIndex, "height");
}

void serialize(KeyInput& input, ISerializer& serializer) {
  serializer(input.amount, "amount");
  serialize(input.keyOffsets, "key_offsets", serializer);
  serialize(input.keyImage, "k_image", serializer);
}

void serialize(TransactionOutput& output, ISerializer& serializer) {
  serializer(output.amount, "amount");
  serialize(output.target, "target", serializer);
}

void serialize(OutputTarget& target, ISerializer& serializer) {
  if (isOutput(serializer)) {
    uint8_t tag = KEY_OUTPUT_TAG;
    serializer.binary(&tag, 1, "type");
    serialize(std::get<KeyOutput>(target), "data", serializer);
    return;
  }

  uint8_t tag = 0;
  serializer.binary(&tag, 1, "type");
  if (tag != KEY_OUTPUT_TAG) {
    throw std::runtime_error("Unknown variant tag");
  }

  KeyOutput keyOutput;
  serialize(keyOutput, "data", serializer);
  target = keyOutput;
}

void serialize(KeyOutput& output, ISerializer& serializer) {
  serialize(output.key, "key", serializer);
}

void serialize(RawBlock& rawBlock, ISerializer& serializer) {
  serializeSizedBlob(rawBlock.block, "block_size", "block", serializer);

  uint64_t transactionCount = rawBlock.transactions.size();
  serializer(transactionCount, "tx_count");
  if (isOutput(serializer)) {
    for (BinaryArray& transaction : rawBlock.transactions) {
      serializeSizedBlob(transaction, "tx_size", "transaction", serializer);
    }

    return;
  }

  rawBlock.transactions.clear();
  if (auto* storage = dynamic_cast<KVBinaryInputStreamSerializer*>(&serializer)) {
    checkStoredTransactionCount(transactionCount, *storage);
  }

  // In the binary form each transaction takes at least its size field, so the list grows
  // only with data.
  for (uint64_t i = 0; i < transactionCount; ++i) {
    rawBlock.transactions.emplace_back();
    serializeSizedBlob(rawBlock.transactions.back(), "tx_size", "transaction", serializer);
  }
}

void serialize(AccountAddress& address, ISerializer& serializer) {
  serialize(address.spendPublicKey, "m_spend_public_key", serializer);
  serialize(address.viewPublicKey, "m_view_public_key", serializer);
}

void serialize(TransactionExtraMergeMiningTag& tag, ISerializer& serializer) {
  std::string form;
  if (isOutput(serializer)) {
    Common::StringOutputStream stream(form);
    BinaryOutputStreamSerializer inner(stream);
    inner(tag.depth, "depth");
    serialize(tag.merkleRoot, "merkle_root", inner);
    serializer(form, "");
    return;
  }

  serializer(form, "");
  Common::MemoryInputStream stream(form.data(), form.size());
  BinaryInputStreamSerializer inner(stream, form.size());
  inner(tag.depth, "depth");
  serialize(tag.merkleRoot, "merkle_root", inner);
}

bool getBaseTransactionHash(const BaseTransaction& transaction, Crypto::Hash& hash) {
  if (transaction.version < 2) {
    return computeObjectHash(transaction, hash);
  }

  // From version 2 on the leaf commits to the prefix and to an empty signature part.
  BinaryArray prefixForm;
  try {
    Common::VectorOutputStream stream(prefixForm);
    BinaryOutputStreamSerializer serializer(stream);
    serializePrefixFields(const_cast<BaseTransaction&>(transaction), PrefixKind::PARENT_MINER_TRANSACTION, serializer);
  } catch (const std::exception&) {
    return false;
  }

  Crypto::Hash parts[3];
  parts[0] = Crypto::fastHash(prefixForm.data(), prefixForm.size());
  parts[1] = hashOfZeroByte();
  parts[2] = Crypto::NULL_HASH;
  hash = Crypto::fastHash(parts, sizeof(parts));
  return true;
}

} // namespace Quorvane
