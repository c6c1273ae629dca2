/*
 * Describes query records to a serializer field by field, with nested values going through their
 * own overloads. The name strings are handed over with the values, so they should stay as they are
 * even if a member is renamed.
 */
#include "core/CoreQueryRecords.h"

#include "chain/ChainSerialization.h"
#include "chain/SerializationOverloads.h"

namespace Quorvane {

bool serialize(TransactionPrefixInfo& info, ISerializer& serializer) {
  serialize(info.txHash, "transactionPrefixInfo.txHash", serializer);
  return serialize(info.txPrefix, "transactionPrefixInfo.txPrefix", serializer);
}

void serialize(BlockShortInfo& info, ISerializer& serializer) {
  serialize(info.blockId, "blockShortInfo.blockId", serializer);
  serialize(info.block, "blockShortInfo.block", serializer);
  serialize(info.txPrefixes, "blockShortInfo.txPrefixes", serializer);
}

void serialize(COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount& record, ISerializer& serializer) {
  serializer(record.amount, "amount");
  // The outputs go through the binary helper as one field, unlike the amount, which is passed as a
  // plain value.
  serializeAsBinary(record.outs, "outs", serializer);
}

} // namespace Quorvane
