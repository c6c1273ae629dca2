#pragma once

// Records for the chain record tests, built from their fields so that each test states the
// facts it relies on. Filled values use one repeated byte so that expected layouts read
// plainly.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "chain/BinaryArray.h"
#include "chain/ChainRecords.h"
#include "chain/TransactionExtra.h"
#include "crypto/CryptoTypes.h"

namespace Quorvane {
namespace Testing {

template <typename Value> Value filled(uint8_t byte) {
  Value value;
  for (uint8_t& b : value.data) {
    b = byte;
  }
  return value;
}

inline BinaryArray repeated(uint8_t byte, size_t count) {
  return BinaryArray(count, byte);
}

// The hex text of count repeated bytes: repeatedHex("b1", 32).
inline std::string repeatedHex(const std::string& byteHex, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += byteHex;
  }
  return text;
}

// Concatenates byte runs: join({{0x01, 0x02}, repeated(0x11, 32)}).
inline BinaryArray join(std::initializer_list<BinaryArray> parts) {
  BinaryArray bytes;
  for (const BinaryArray& part : parts) {
    bytes.insert(bytes.end(), part.begin(), part.end());
  }
  return bytes;
}

inline TransactionOutput keyOutput(uint64_t amount, uint8_t keyByte) {
  TransactionOutput output;
  output.amount = amount;
  output.target = KeyOutput{filled<Crypto::PublicKey>(keyByte)};
  return output;
}

inline KeyInput keyInput(uint64_t amount, std::vector<uint32_t> offsets, uint8_t imageByte) {
  KeyInput input;
  input.amount = amount;
  input.keyOffsets = std::move(offsets);
  input.keyImage = filled<Crypto::KeyImage>(imageByte);
  return input;
}

inline Transaction coinbaseTransaction(uint32_t blockIndex, uint64_t amount) {
  Transaction transaction;
  transaction.version = 1;
  transaction.unlockTime = blockIndex + 10;
  transaction.inputs.push_back(BaseInput{blockIndex});
  transaction.outputs.push_back(keyOutput(amount, 0x22));
  addPublicKeyToExtra(transaction.extra, filled<Crypto::PublicKey>(0x33));
  return transaction;
}

// One key input per ring size, each signed by ring-size filler signatures, and one output
// per input.
inline Transaction keyTransaction(const std::vector<size_t>& ringSizes, uint8_t seed = 0x40) {
  Transaction transaction;
  transaction.version = 1;
  for (size_t i = 0; i < ringSizes.size(); ++i) {
    std::vector<uint32_t> offsets;
    for (size_t k = 0; k < ringSizes[i]; ++k) {
      offsets.push_back(static_cast<uint32_t>(k == 0 ? 1000 + i : 7 * k));
    }
    transaction.inputs.push_back(keyInput(100 + i, offsets, static_cast<uint8_t>(seed + i)));
    transaction.outputs.push_back(keyOutput(90 + i, static_cast<uint8_t>(seed + 0x10 + i)));
    transaction.signatures.emplace_back(ringSizes[i], filled<Crypto::Signature>(static_cast<uint8_t>(seed + 0x20 + i)));
  }
  addPublicKeyToExtra(transaction.extra, filled<Crypto::PublicKey>(static_cast<uint8_t>(seed + 0x30)));
  return transaction;
}

inline BlockTemplate blockVersion1() {
  BlockTemplate block;
  block.majorVersion = 1;
  block.minorVersion = 0;
  block.timestamp = 1000;
  block.previousBlockHash = filled<Crypto::Hash>(0x11);
  block.nonce = 0x04030201;
  block.baseTransaction = coinbaseTransaction(7, 5);
  return block;
}

// A merge-mined block whose parent has one transaction (no branch) and a merge-mining tag
// of the given depth.
inline BlockTemplate mergeMinedBlock(uint8_t majorVersion, uint64_t tagDepth = 0) {
  BlockTemplate block = blockVersion1();
  block.majorVersion = majorVersion;
  MergeMiningParentBlock& parent = block.parentBlock;
  parent.majorVersion = 1;
  parent.minorVersion = 0;
  parent.previousBlockHash = filled<Crypto::Hash>(0x55);
  parent.transactionCount = 1;
  parent.baseTransaction.version = 1;
  parent.baseTransaction.inputs.push_back(BaseInput{42});
  parent.baseTransaction.outputs.push_back(keyOutput(3, 0x66));
  appendMergeMiningTagToExtra(parent.baseTransaction.extra,
                              TransactionExtraMergeMiningTag{tagDepth, filled<Crypto::Hash>(0x77)});
  parent.blockchainBranch.assign(static_cast<size_t>(tagDepth), filled<Crypto::Hash>(0x88));
  return block;
}

} // namespace Testing
} // namespace Quorvane
