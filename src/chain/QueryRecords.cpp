/*
 * Describes query records field by field, with one function for both reading and writing; the
 * serializer's type decides the direction. Blocks and transaction lists travel as byte strings,
 * and serializeAsBinaryList does this for a whole list.
 */
#include "chain/QueryRecords.h"

#include "chain/ChainSerialization.h"
#include "chain/SerializationOverloads.h"

namespace Quorvane {

bool serializeAsBinaryList(std::vector<BinaryArray>& blobs, Common::StringSpan name, ISerializer& serializer) {
  // On input, beginArray replaces this count through its reference with the number of elements to
  // read.
  size_t count = blobs.size();
  bool input = serializer.type() == SerializerType::INPUT;
  if (!serializer.beginArray(count, name)) {
    if (input) {
      // An absent list empties the vector, so no earlier contents pass for data that was read.
      blobs.clear();
    }
    return false;
  }

  if (input) {
    // The list grows only as elements are actually read.
    blobs.clear();
    for (size_t i = 0; i < count; ++i) {
      std::string blob;
      serializer.binary(blob, Common::StringSpan());
      blobs.emplace_back(blob.begin(), blob.end());
    }
  } else {
    for (BinaryArray& bytes : blobs) {
      // The bytes are copied because binary takes a modifiable std::string.
      std::string blob(bytes.begin(), bytes.end());
      serializer.binary(blob, Common::StringSpan());
    }
  }

  serializer.endArray();
  return true;
}

void serialize(BlockFullInfo& info, ISerializer& serializer) {
  serialize(info.block_id, "blockFullInfo.block_id", serializer);
  serializeAsBinary(info.block, "blockFullInfo.block", serializer);
  serializeAsBinaryList(info.txs, "txs", serializer);
}

bool serialize(TransactionPrefixInfo& info, ISerializer& serializer) {
  serialize(info.txHash, "transactionPrefixInfo.txHash", serializer);
  // The result reports on txPrefix alone; what became of txHash is not passed on.
  return serialize(info.txPrefix, "transactionPrefixInfo.txPrefix", serializer);
}

void serialize(BlockShortInfo& info, ISerializer& serializer) {
  serialize(info.blockId, "blockShortInfo.blockId", serializer);
  serializeAsBinary(info.block, "blockShortInfo.block", serializer);
  serialize(info.txPrefixes, "blockShortInfo.txPrefixes", serializer);
}

void serialize(COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount& record, ISerializer& serializer) {
  serializer(record.amount, "amount");
  serializeAsBinary(record.outs, "outs", serializer);
}

} // namespace Quorvane
