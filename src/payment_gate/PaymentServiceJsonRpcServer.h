/*
 * Puts one table of callables between JSON and the typed calls of the wallet service. Each handler
 * has the same shape: a const request record in, a response record out, and a std::error_code as
 * the result. methodAdapter turns such a member function into a HandlerFunction that takes plain
 * JSON, so entries with different record types can sit in one map. A new method therefore needs a
 * handler of this shape and an entry in the table made by the constructor.
 */
#pragma once

#include <functional>
#include <string>
#include <system_error>
#include <unordered_map>

#include "common/JsonValue.h"
#include "http/JsonRpcServer.h"
#include "logging/LogChannel.h"
#include "payment_gate/PaymentServiceJsonRpcMessages.h"

namespace PaymentService {

// References are all this header needs, so forward declarations keep the settings and wallet
// headers out of whatever includes it.
struct GateSettings;
class WalletService;

// The payment gate's API: checks the RPC password, finds the method, reads "params" into its
// request record, calls the wallet service and writes "result" or "error". The method table
// is fixed at construction. Runs on the dispatcher's thread only; the wallet service admits
// one operation at a time, so no lock is needed here.
class PaymentServiceJsonRpcServer : public Quorvane::JsonRpcServer {
public:
  PaymentServiceJsonRpcServer(System::Dispatcher& dispatcher, System::Event& stopEvent, WalletService& service,
                              Logging::ILogger& loggerGroup, GateSettings& settings);
  // A HandlerFunction takes no server argument, so an entry has to carry the object it calls. A
  // copied table would still call the handlers of the first server.
  PaymentServiceJsonRpcServer(const PaymentServiceJsonRpcServer&) = delete;
  PaymentServiceJsonRpcServer& operator=(const PaymentServiceJsonRpcServer&) = delete;
  ~PaymentServiceJsonRpcServer();

  // Never throws: every failure becomes an error answer.
  void processJsonRpcRequest(const Common::JsonValue& request, Common::JsonValue& response) override;

private:
  using HandlerFunction = std::function<void(const Common::JsonValue& params, Common::JsonValue& response)>;

  // Request and Response are deduced from the member pointer, so the handler's signature alone
  // decides which records are read and written.
  template <typename Request, typename Response>
  HandlerFunction methodAdapter(std::error_code (PaymentServiceJsonRpcServer::*handler)(const Request&, Response&));

  // Takes the whole request, not "params", which is all that a HandlerFunction gets to see.
  bool passwordAccepted(const Common::JsonValue& request) const;

  // EmptyRecord fills the side that carries no data, so that these methods fit methodAdapter too.
  std::error_code handleSave(const EmptyRecord& request, EmptyRecord& response);
  std::error_code handleExport(const ExportRequest& request, EmptyRecord& response);
  std::error_code handleReset(const ResetRequest& request, EmptyRecord& response);
  std::error_code handleChangePassword(const ChangePasswordRequest& request, ChangePasswordResponse& response);
  std::error_code handleCreateAddress(const CreateAddressRequest& request, AddressResponse& response);
  std::error_code handleCreateAddressList(const CreateAddressListRequest& request, AddressListResponse& response);
  std::error_code handleDeleteAddress(const AddressRequest& request, EmptyRecord& response);
  std::error_code handleGetSpendKeys(const AddressRequest& request, SpendKeysResponse& response);
  std::error_code handleGetBalance(const GetBalanceRequest& request, BalanceResponse& response);
  std::error_code handleGetBlockHashes(const GetBlockHashesRequest& request, BlockHashesResponse& response);
  // Shares its request record with handleGetTransactions; the two differ only in the answer they
  // fill.
  std::error_code handleGetTransactionHashes(const BlockRangeFilterRequest& request,
                                             TransactionHashesResponse& response);
  std::error_code handleGetTransactions(const BlockRangeFilterRequest& request, TransactionsResponse& response);
  std::error_code handleGetUnconfirmedTransactionHashes(const AddressesRequest& request,
                                                        TransactionHashListResponse& response);
  std::error_code handleGetTransaction(const TransactionHashRequest& request, TransactionResponse& response);
  std::error_code handleSendTransaction(const SendTransactionRequest& request, TransactionHashResponse& response);
  // Takes the same record as handleSendTransaction. The hash it answers is what the send and
  // delete calls for delayed transactions expect.
  std::error_code handleCreateDelayedTransaction(const SendTransactionRequest& request,
                                                 TransactionHashResponse& response);
  std::error_code handleGetDelayedTransactionHashes(const EmptyRecord& request, TransactionHashListResponse& response);
  std::error_code handleDeleteDelayedTransaction(const TransactionHashRequest& request, EmptyRecord& response);
  std::error_code handleSendDelayedTransaction(const TransactionHashRequest& request, EmptyRecord& response);
  std::error_code handleGetViewKey(const EmptyRecord& request, ViewKeyResponse& response);
  std::error_code handleGetMnemonicSeed(const AddressRequest& request, MnemonicSeedResponse& response);
  std::error_code handleGetStatus(const EmptyRecord& request, GetStatusResponse& response);
  std::error_code handleGetAddresses(const EmptyRecord& request, AddressListResponse& response);
  std::error_code handleSendFusionTransaction(const SendFusionTransactionRequest& request,
                                              TransactionHashResponse& response);
  std::error_code handleEstimateFusion(const EstimateFusionRequest& request, EstimateFusionResponse& response);

  // The base's reference is for the base; the password and the legacy flag are read here.
  const GateSettings& gateSettings;
  // Held by reference, so the wallet service has to outlive this server.
  WalletService& service;
  Logging::LogChannel logger;
  // Keyed by method name.
  std::unordered_map<std::string, HandlerFunction> handlers;
};

} // namespace PaymentService
