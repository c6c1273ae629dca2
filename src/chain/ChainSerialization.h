#pragma once

// The serialize walks of the chain records. Each walk serves both directions; its call
// order is the binary field order and its names are the keys of the key-value and JSON
// forms. Every check failure is a std::runtime_error, in either direction, so no record
// is written in a form that its own reader would refuse.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <variant>

#include "chain/ChainRecords.h"
#include "chain/ISerializer.h"
#include "chain/SerializationOverloads.h"

namespace Quorvane {

constexpr uint8_t BLOCK_MAJOR_VERSION_1 = 1;
constexpr uint8_t BLOCK_MAJOR_VERSION_2 = 2;
constexpr uint8_t BLOCK_MAJOR_VERSION_3 = 3;
constexpr uint8_t BLOCK_MAJOR_VERSION_4 = 4;
constexpr uint8_t BLOCK_MAJOR_VERSION_5 = 5;
constexpr uint8_t TRANSACTION_VERSION_1 = 1;

// Chain segments number the outputs of a transaction with 16 bits.
constexpr size_t MAX_TRANSACTION_OUTPUTS = 65536;
// The deepest merge-mining tree a parent block may commit to.
constexpr uint64_t MAX_MERGE_MINING_TAG_DEPTH = 256;

constexpr uint8_t BASE_INPUT_TAG = 0xFF;
constexpr uint8_t KEY_INPUT_TAG = 0x02;
constexpr uint8_t KEY_OUTPUT_TAG = 0x02;

// An input union of a coinbase alternative (tag 0xFF) and a key alternative (tag 0x02):
// the tag as "type", then the alternative as an object under objectName.
template <typename Base, typename Key>
void serializeInputUnion(std::variant<Base, Key>& input, Common::StringSpan objectName, ISerializer& serializer) {
  if (serializer.type() == SerializerType::OUTPUT) {
    uint8_t tag = std::holds_alternative<Base>(input) ? BASE_INPUT_TAG : KEY_INPUT_TAG;
    serializer.binary(&tag, 1, "type");
    std::visit([&](auto& alternative) { serialize(alternative, objectName, serializer); }, input);
    return;
  }

  uint8_t tag = 0;
  serializer.binary(&tag, 1, "type");
  if (tag == KEY_INPUT_TAG) {
    Key alternative;
    serialize(alternative, objectName, serializer);
    input = std::move(alternative);
  } else if (tag == BASE_INPUT_TAG) {
    Base alternative;
    serialize(alternative, objectName, serializer);
    input = std::move(alternative);
  } else {
    throw std::runtime_error("Unknown variant tag");
  }
}

void serialize(BlockHeader& header, ISerializer& serializer);
void serialize(BlockTemplate& block, ISerializer& serializer);
void serialize(MergeMiningParentBlockView& view, ISerializer& serializer);

void serialize(TransactionPrefix& prefix, ISerializer& serializer);
void serialize(Transaction& transaction, ISerializer& serializer);
void serialize(BaseTransaction& transaction, ISerializer& serializer);

void serialize(TransactionInput& input, ISerializer& serializer);
void serialize(BaseInput& input, ISerializer& serializer);
void serialize(KeyInput& input, ISerializer& serializer);
void serialize(TransactionOutput& output, ISerializer& serializer);
void serialize(OutputTarget& target, ISerializer& serializer);
void serialize(KeyOutput& output, ISerializer& serializer);

// Only the binary form keeps the transactions of a raw block apart: the key-value and
// JSON forms hold one value per name, so they carry at most one transaction.
void serialize(RawBlock& rawBlock, ISerializer& serializer);
void serialize(AccountAddress& address, ISerializer& serializer);
// Travels as one string holding the tag's own binary form.
void serialize(TransactionExtraMergeMiningTag& tag, ISerializer& serializer);

// The leaf of a merge-mining parent block's transaction tree: false when the transaction
// cannot be serialized.
bool getBaseTransactionHash(const BaseTransaction& transaction, Crypto::Hash& hash);

} // namespace Quorvane
