#pragma once

// The records that the payment gate's JSON-RPC methods exchange. Each serialize function
// fixes its record's JSON form: the member names, their order and, for requests, which
// members are required and which may not stand together.

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "chain/ISerializer.h"

namespace PaymentService {

// A request lacks a required member or holds a forbidden combination. The server answers
// it as an invalid request; the text never reaches a client.
class RequestSerializationError : public std::exception {
public:
  const char* what() const noexcept override { return "Request error"; }
};

// No members: the request of methods without parameters and the response of methods that
// answer nothing but success (written as the empty object).
struct EmptyRecord {};

struct ExportRequest {
  std::string fileName;
};

struct ResetRequest {
  std::string viewSecretKey;
};

struct ChangePasswordRequest {
  std::string oldPassword;
  std::string newPassword;
};

struct ChangePasswordResponse {
  std::string status;
};

struct CreateAddressRequest {
  std::string spendSecretKey;
  std::string spendPublicKey;
};

struct AddressResponse {
  std::string address;
};

struct CreateAddressListRequest {
  std::vector<std::string> spendSecretKeys;
};

struct AddressListResponse {
  std::vector<std::string> addresses;
};

// deleteAddress, getSpendKeys and getMnemonicSeed.
struct AddressRequest {
  std::string address;
};

struct SpendKeysResponse {
  std::string spendSecretKey;
  std::string spendPublicKey;
};

struct GetBalanceRequest {
  std::string address;
};

struct BalanceResponse {
  uint64_t availableBalance = 0;
  uint64_t lockedAmount = 0;
};

struct GetBlockHashesRequest {
  uint32_t firstBlockIndex = 0;
  uint32_t blockCount = 0;
};

struct BlockHashesResponse {
  std::vector<std::string> blockHashes;
};

// getTransactionHashes and getTransactions: a range given by its first block's hash or by
// its index, never both.
struct BlockRangeFilterRequest {
  std::vector<std::string> addresses;
  std::string blockHash;
  uint32_t firstBlockIndex = UINT32_MAX;
  uint32_t blockCount = 0;
  std::string paymentId;
};

struct AddressesRequest {
  std::vector<std::string> addresses;
};

// getTransaction, deleteDelayedTransaction and sendDelayedTransaction.
struct TransactionHashRequest {
  std::string transactionHash;
};

struct RpcTransferOrder {
  std::string address;
  uint64_t amount = 0;
};

// sendTransaction and createDelayedTransaction; the wallet service takes it whole.
struct SendTransactionRequest {
  std::vector<std::string> addresses;
  std::vector<RpcTransferOrder> transfers;
  std::string changeAddress;
  uint64_t fee = 0;
  uint32_t anonymity = 6;
  std::string extra;
  std::string paymentId;
  uint64_t unlockTime = 0;
};

struct SendFusionTransactionRequest {
  uint64_t threshold = 0;
  uint32_t anonymity = 6;
  std::vector<std::string> addresses;
  std::string destinationAddress;
};

struct EstimateFusionRequest {
  uint64_t threshold = 0;
  std::vector<std::string> addresses;
};

struct EstimateFusionResponse {
  uint32_t fusionReadyCount = 0;
  uint32_t totalOutputCount = 0;
};

struct RpcTransferRecord {
  uint8_t type = 0;
  std::string address;
  int64_t amount = 0;
};

// One wallet transaction as clients see it.
struct RpcTransactionRecord {
  uint8_t state = 0;
  std::string transactionHash;
  uint32_t blockIndex = 0;
  uint64_t timestamp = 0;
  bool isBase = false;
  uint64_t unlockTime = 0;
  int64_t amount = 0;
  uint64_t fee = 0;
  std::vector<RpcTransferRecord> transfers;
  std::string extra;
  std::string paymentId;
};

struct RpcBlockTransactionHashes {
  std::string blockHash;
  std::vector<std::string> transactionHashes;
};

struct RpcBlockTransactions {
  std::string blockHash;
  std::vector<RpcTransactionRecord> transactions;
};

struct TransactionHashesResponse {
  std::vector<RpcBlockTransactionHashes> items;
};

struct TransactionsResponse {
  std::vector<RpcBlockTransactions> items;
};

// getUnconfirmedTransactionHashes and getDelayedTransactionHashes.
struct TransactionHashListResponse {
  std::vector<std::string> transactionHashes;
};

struct TransactionResponse {
  RpcTransactionRecord transaction;
};

// sendTransaction, createDelayedTransaction and sendFusionTransaction.
struct TransactionHashResponse {
  std::string transactionHash;
};

struct ViewKeyResponse {
  std::string viewSecretKey;
};

struct MnemonicSeedResponse {
  std::string mnemonicSeed;
};

struct GetStatusResponse {
  uint32_t blockCount = 0;
  uint32_t knownBlockCount = 0;
  std::string lastBlockHash;
  uint32_t peerCount = 0;
};

void serialize(EmptyRecord& record, Quorvane::ISerializer& serializer);
void serialize(ExportRequest& record, Quorvane::ISerializer& serializer);
void serialize(ResetRequest& record, Quorvane::ISerializer& serializer);
void serialize(ChangePasswordRequest& record, Quorvane::ISerializer& serializer);
void serialize(ChangePasswordResponse& record, Quorvane::ISerializer& serializer);
void serialize(CreateAddressRequest& record, Quorvane::ISerializer& serializer);
void serialize(AddressResponse& record, Quorvane::ISerializer& serializer);
void serialize(CreateAddressListRequest& record, Quorvane::ISerializer& serializer);
void serialize(AddressListResponse& record, Quorvane::ISerializer& serializer);
void serialize(AddressRequest& record, Quorvane::ISerializer& serializer);
void serialize(SpendKeysResponse& record, Quorvane::ISerializer& serializer);
void serialize(GetBalanceRequest& record, Quorvane::ISerializer& serializer);
void serialize(BalanceResponse& record, Quorvane::ISerializer& serializer);
void serialize(GetBlockHashesRequest& record, Quorvane::ISerializer& serializer);
void serialize(BlockHashesResponse& record, Quorvane::ISerializer& serializer);
void serialize(BlockRangeFilterRequest& record, Quorvane::ISerializer& serializer);
void serialize(AddressesRequest& record, Quorvane::ISerializer& serializer);
void serialize(TransactionHashRequest& record, Quorvane::ISerializer& serializer);
void serialize(RpcTransferOrder& record, Quorvane::ISerializer& serializer);
void serialize(SendTransactionRequest& record, Quorvane::ISerializer& serializer);
void serialize(SendFusionTransactionRequest& record, Quorvane::ISerializer& serializer);
void serialize(EstimateFusionRequest& record, Quorvane::ISerializer& serializer);
void serialize(EstimateFusionResponse& record, Quorvane::ISerializer& serializer);
void serialize(RpcTransferRecord& record, Quorvane::ISerializer& serializer);
void serialize(RpcTransactionRecord& record, Quorvane::ISerializer& serializer);
void serialize(RpcBlockTransactionHashes& record, Quorvane::ISerializer& serializer);
void serialize(RpcBlockTransactions& record, Quorvane::ISerializer& serializer);
void serialize(TransactionHashesResponse& record, Quorvane::ISerializer& serializer);
void serialize(TransactionsResponse& record, Quorvane::ISerializer& serializer);
void serialize(TransactionHashListResponse& record, Quorvane::ISerializer& serializer);
void serialize(TransactionResponse& record, Quorvane::ISerializer& serializer);
void serialize(TransactionHashResponse& record, Quorvane::ISerializer& serializer);
void serialize(ViewKeyResponse& record, Quorvane::ISerializer& serializer);
void serialize(MnemonicSeedResponse& record, Quorvane::ISerializer& serializer);
void serialize(GetStatusResponse& record, Quorvane::ISerializer& serializer);

} // namespace PaymentService
