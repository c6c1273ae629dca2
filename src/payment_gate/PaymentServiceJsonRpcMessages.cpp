/*
 * Turns each record into JSON and back with one serialize function per record, which serves both
 * directions: serializer.type() tells reading (INPUT) from writing (OUTPUT). Reading a request
 * runs these functions on its params. A required member goes through require, whose exception ends
 * the reading, while an optional one that is absent leaves the field at the default set in the
 * record. Integers go through number, strings and flags straight to the serializer, and lists and
 * nested records to the three-argument serialize.
 */
#include "payment_gate/PaymentServiceJsonRpcMessages.h"

#include "chain/SerializationOverloads.h"

namespace PaymentService {

using Quorvane::ISerializer;
using Quorvane::SerializerType;

namespace {

// Clients' numbers are taken as 64-bit integers and cut to the field's width without a
// range test (-1 in a 32-bit field reads as 4294967295); written, an unsigned 64-bit field
// gives the signed integer of the same bits.
template <typename T> bool number(T& value, Common::StringSpan name, ISerializer& serializer) {
  if (serializer.type() == SerializerType::OUTPUT) {
    return serializer(value, name);
  }
  // Read into a separate variable, so a missing member leaves value untouched: firstBlockIndex
  // keeps UINT32_MAX when a range is given by its hash, and unlockTime stays 0.
  int64_t raw = 0;
  if (!serializer(raw, name)) {
    return false;
  }
  // The cut keeps the low bits: 4294967297 in a 32-bit field becomes 1.
  value = static_cast<T>(raw);
  return true;
}

// Turns the "was it there" result of a read into a refusal of the whole request. The adapter in
// the server catches the exception and answers with -32600. Only presence is tested, so a member
// that holds 0 or an empty string passes.
void require(bool present) {
  if (!present) {
    throw RequestSerializationError();
  }
}

} // namespace

// Reads nothing, so members sent to a method without parameters are ignored, not refused.
void serialize(EmptyRecord&, ISerializer&) {
}

void serialize(ExportRequest& record, ISerializer& serializer) {
  require(serializer(record.fileName, "fileName"));
}

// The key is optional. An absent key and an empty one both arrive as an empty string, and
// handleReset treats them alike.
void serialize(ResetRequest& record, ISerializer& serializer) {
  serializer(record.viewSecretKey, "viewSecretKey");
}

void serialize(ChangePasswordRequest& record, ISerializer& serializer) {
  require(serializer(record.oldPassword, "oldPassword"));
  require(serializer(record.newPassword, "newPassword"));
}

void serialize(ChangePasswordResponse& record, ISerializer& serializer) {
  serializer(record.status, "status");
}

// Both keys are optional, since a request with neither asks for a new address.
void serialize(CreateAddressRequest& record, ISerializer& serializer) {
  bool hasSecretKey = serializer(record.spendSecretKey, "spendSecretKey");
  bool hasPublicKey = serializer(record.spendPublicKey, "spendPublicKey");
  // Presence counts here, not content: an empty spendSecretKey next to a filled spendPublicKey is
  // refused too. The test is limited to reading because writing goes through both members.
  if (serializer.type() == SerializerType::INPUT && hasSecretKey && hasPublicKey) {
    throw RequestSerializationError();
  }
}

void serialize(AddressResponse& record, ISerializer& serializer) {
  serializer(record.address, "address");
}

// The list itself must be there, unlike the address lists that serve as filters in other requests.
void serialize(CreateAddressListRequest& record, ISerializer& serializer) {
  require(serialize(record.spendSecretKeys, "spendSecretKeys", serializer));
}

void serialize(AddressListResponse& record, ISerializer& serializer) {
  serialize(record.addresses, "addresses", serializer);
}

void serialize(AddressRequest& record, ISerializer& serializer) {
  require(serializer(record.address, "address"));
}

void serialize(SpendKeysResponse& record, ISerializer& serializer) {
  serializer(record.spendSecretKey, "spendSecretKey");
  serializer(record.spendPublicKey, "spendPublicKey");
}

// Optional: without an address the handler asks for the balance with no address given.
void serialize(GetBalanceRequest& record, ISerializer& serializer) {
  serializer(record.address, "address");
}

void serialize(BalanceResponse& record, ISerializer& serializer) {
  number(record.availableBalance, "availableBalance", serializer);
  number(record.lockedAmount, "lockedAmount", serializer);
}

void serialize(GetBlockHashesRequest& record, ISerializer& serializer) {
  bool hasFirstIndex = number(record.firstBlockIndex, "firstBlockIndex", serializer);
  bool hasCount = number(record.blockCount, "blockCount", serializer);
  // Both members are needed, and an index of 0 is accepted because the test looks at presence, not
  // at the value.
  require(hasFirstIndex && hasCount);
}

void serialize(BlockHashesResponse& record, ISerializer& serializer) {
  serialize(record.blockHashes, "blockHashes", serializer);
}

void serialize(BlockRangeFilterRequest& record, ISerializer& serializer) {
  serialize(record.addresses, "addresses", serializer);
  bool hasBlockHash = serializer(record.blockHash, "blockHash");
  bool hasFirstIndex = number(record.firstBlockIndex, "firstBlockIndex", serializer);
  if (serializer.type() == SerializerType::INPUT) {
    // The inequality of two flags works as an exclusive or: a hash alone or an index alone passes,
    // while both or neither throws. The handlers rely on this when they choose the range's start
    // by whether blockHash is empty.
    require(hasBlockHash != hasFirstIndex);
  }
  require(number(record.blockCount, "blockCount", serializer));
  serializer(record.paymentId, "paymentId");
}

void serialize(AddressesRequest& record, ISerializer& serializer) {
  serialize(record.addresses, "addresses", serializer);
}

void serialize(TransactionHashRequest& record, ISerializer& serializer) {
  require(serializer(record.transactionHash, "transactionHash"));
}

// Used for the entries of the transfers list. An order needs both members, but an amount of 0 is
// not refused at this point.
void serialize(RpcTransferOrder& record, ISerializer& serializer) {
  bool hasAddress = serializer(record.address, "address");
  bool hasAmount = number(record.amount, "amount", serializer);
  require(hasAddress && hasAmount);
}

// The transfers, fee and anonymity must be given, so the record's default anonymity of 6 never
// stands in for a missing member. The source addresses, the change address, the payment id and the
// rest may be left out and then reach the wallet service as empty or 0.
void serialize(SendTransactionRequest& record, ISerializer& serializer) {
  serialize(record.addresses, "addresses", serializer);
  require(serialize(record.transfers, "transfers", serializer));
  serializer(record.changeAddress, "changeAddress");
  require(number(record.fee, "fee", serializer));
  require(number(record.anonymity, "anonymity", serializer));
  bool hasExtra = serializer(record.extra, "extra");
  bool hasPaymentId = serializer(record.paymentId, "paymentId");
  // A request may bring raw extra data or a payment id, not both. As with the two keys of
  // createAddress, an empty string still counts as given.
  if (serializer.type() == SerializerType::INPUT && hasExtra && hasPaymentId) {
    throw RequestSerializationError();
  }
  number(record.unlockTime, "unlockTime", serializer);
}

// Threshold and anonymity are required; the addresses and the destination may be absent and are
// then passed on empty.
void serialize(SendFusionTransactionRequest& record, ISerializer& serializer) {
  require(number(record.threshold, "threshold", serializer));
  require(number(record.anonymity, "anonymity", serializer));
  serialize(record.addresses, "addresses", serializer);
  serializer(record.destinationAddress, "destinationAddress");
}

void serialize(EstimateFusionRequest& record, ISerializer& serializer) {
  require(number(record.threshold, "threshold", serializer));
  serialize(record.addresses, "addresses", serializer);
}

void serialize(EstimateFusionResponse& record, ISerializer& serializer) {
  number(record.fusionReadyCount, "fusionReadyCount", serializer);
  number(record.totalOutputCount, "totalOutputCount", serializer);
}

// The amount is a signed field, so a negative transfer is written with its sign.
void serialize(RpcTransferRecord& record, ISerializer& serializer) {
  number(record.type, "type", serializer);
  serializer(record.address, "address");
  number(record.amount, "amount", serializer);
}

// The calls run in the order in which the members are written, and their strings are the names
// clients see, so changing either changes the JSON. Here extra and paymentId may stand together,
// unlike in a send request.
void serialize(RpcTransactionRecord& record, ISerializer& serializer) {
  number(record.state, "state", serializer);
  serializer(record.transactionHash, "transactionHash");
  number(record.blockIndex, "blockIndex", serializer);
  number(record.timestamp, "timestamp", serializer);
  serializer(record.isBase, "isBase");
  number(record.unlockTime, "unlockTime", serializer);
  number(record.amount, "amount", serializer);
  number(record.fee, "fee", serializer);
  serialize(record.transfers, "transfers", serializer);
  serializer(record.extra, "extra");
  serializer(record.paymentId, "paymentId");
}

void serialize(RpcBlockTransactionHashes& record, ISerializer& serializer) {
  serializer(record.blockHash, "blockHash");
  serialize(record.transactionHashes, "transactionHashes", serializer);
}

// The middle level of getTransactions: items holds these blocks, each block its transactions, and
// each transaction its transfers.
void serialize(RpcBlockTransactions& record, ISerializer& serializer) {
  serializer(record.blockHash, "blockHash");
  serialize(record.transactions, "transactions", serializer);
}

void serialize(TransactionHashesResponse& record, ISerializer& serializer) {
  serialize(record.items, "items", serializer);
}

void serialize(TransactionsResponse& record, ISerializer& serializer) {
  serialize(record.items, "items", serializer);
}

void serialize(TransactionHashListResponse& record, ISerializer& serializer) {
  serialize(record.transactionHashes, "transactionHashes", serializer);
}

// The transaction is placed under its own member, so its fields do not mix with those of the
// result object.
void serialize(TransactionResponse& record, ISerializer& serializer) {
  serialize(record.transaction, "transaction", serializer);
}

void serialize(TransactionHashResponse& record, ISerializer& serializer) {
  serializer(record.transactionHash, "transactionHash");
}

void serialize(ViewKeyResponse& record, ISerializer& serializer) {
  serializer(record.viewSecretKey, "viewSecretKey");
}

void serialize(MnemonicSeedResponse& record, ISerializer& serializer) {
  serializer(record.mnemonicSeed, "mnemonicSeed");
}

// The three counts go through number, and the hash goes to the serializer directly as a string.
void serialize(GetStatusResponse& record, ISerializer& serializer) {
  number(record.blockCount, "blockCount", serializer);
  number(record.knownBlockCount, "knownBlockCount", serializer);
  serializer(record.lastBlockHash, "lastBlockHash");
  number(record.peerCount, "peerCount", serializer);
}

} // namespace PaymentService
