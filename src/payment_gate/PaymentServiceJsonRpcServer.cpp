/*
 * Answers the wallet's JSON-RPC requests. The constructor fills a table from method name to
 * adapter; processJsonRpcRequest checks the password, looks the method up and runs its adapter.
 * The adapter reads the params into a request record, calls the matching handle method, which
 * passes the work to the wallet service, and writes either the response record or the error code
 * it got back. Handlers report failure by a non-zero std::error_code, and exceptions derived from
 * std::exception are turned into error answers on the way. To add a method, write its two records,
 * a handler and a table entry.
 */
#include "payment_gate/PaymentServiceJsonRpcServer.h"

#include <exception>

#include "chain/JsonInputValueSerializer.h"
#include "chain/JsonOutputStreamSerializer.h"
#include "payment_gate/GateSettings.h"
#include "payment_gate/WalletService.h"

using namespace Logging;

namespace PaymentService {

namespace {

// Keeps a client from filling the log with one long method name. The cut is made before quoting,
// so the logged text can be a little longer than this.
const size_t MAX_LOGGED_NAME_SIZE = 64;

// The time taken depends on the length of the given text only, never on where it first
// differs from the password, so a client cannot find the password byte by byte.
bool equalInConstantTime(const std::string& given, const std::string& expected) {
  // A length mismatch is noted, not returned at once, so the loop below runs in either case.
  unsigned difference = given.size() == expected.size() ? 0 : 1;
  // An empty password would make the modulo below divide by zero. It matches only an empty given
  // text.
  if (expected.empty()) {
    return given.empty();
  }
  for (size_t i = 0; i < given.size(); ++i) {
    // The index wraps around, so a longer text never reads past the password. For "abcab" against
    // "abc" each byte matches, but difference started at 1 and the result is still false. The or
    // keeps a mismatch once found; there is no early exit.
    difference |= static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(expected[i % expected.size()]);
  }
  return difference == 0;
}

// A free function because its result is needed for the base class, before the members of the
// server exist. The header timeout is taken as milliseconds, and the settings not named here keep
// their defaults.
Quorvane::HttpServerSettings httpSettingsOf(const GateSettings& settings) {
  Quorvane::HttpServerSettings httpSettings;
  httpSettings.headerTimeout = std::chrono::milliseconds(settings.rpcHeaderTimeout);
  httpSettings.limits.maxBodyBytes = settings.rpcMaxBodySize;
  return httpSettings;
}

} // namespace

// The base class is built first, from the parameters and not from the members of similar names.
// The adapters stored in the table capture this, so they are valid only for this very object and
// only while it lives.
PaymentServiceJsonRpcServer::PaymentServiceJsonRpcServer(System::Dispatcher& dispatcher, System::Event& stopEvent,
                                                         WalletService& service, ILogger& loggerGroup,
                                                         GateSettings& settings)
    : JsonRpcServer(dispatcher, stopEvent, loggerGroup, settings, httpSettingsOf(settings)), gateSettings(settings),
      service(service), logger(loggerGroup, "PaymentServiceJsonRpcServer") {
  using Self = PaymentServiceJsonRpcServer;
  // The strings are the names clients send, matched exactly and with regard to case. A second
  // emplace under a name already present would leave the first handler in place, so each name must
  // be new.
  handlers.emplace("save", methodAdapter(&Self::handleSave));
  handlers.emplace("export", methodAdapter(&Self::handleExport));
  handlers.emplace("reset", methodAdapter(&Self::handleReset));
  handlers.emplace("changePassword", methodAdapter(&Self::handleChangePassword));
  handlers.emplace("createAddress", methodAdapter(&Self::handleCreateAddress));
  handlers.emplace("createAddressList", methodAdapter(&Self::handleCreateAddressList));
  handlers.emplace("deleteAddress", methodAdapter(&Self::handleDeleteAddress));
  handlers.emplace("getSpendKeys", methodAdapter(&Self::handleGetSpendKeys));
  handlers.emplace("getBalance", methodAdapter(&Self::handleGetBalance));
  handlers.emplace("getBlockHashes", methodAdapter(&Self::handleGetBlockHashes));
  handlers.emplace("getTransactionHashes", methodAdapter(&Self::handleGetTransactionHashes));
  handlers.emplace("getTransactions", methodAdapter(&Self::handleGetTransactions));
  handlers.emplace("getUnconfirmedTransactionHashes", methodAdapter(&Self::handleGetUnconfirmedTransactionHashes));
  handlers.emplace("getTransaction", methodAdapter(&Self::handleGetTransaction));
  // This method and createDelayedTransaction read the same request record, so a change to its
  // members affects both.
  handlers.emplace("sendTransaction", methodAdapter(&Self::handleSendTransaction));
  handlers.emplace("createDelayedTransaction", methodAdapter(&Self::handleCreateDelayedTransaction));
  handlers.emplace("getDelayedTransactionHashes", methodAdapter(&Self::handleGetDelayedTransactionHashes));
  handlers.emplace("deleteDelayedTransaction", methodAdapter(&Self::handleDeleteDelayedTransaction));
  handlers.emplace("sendDelayedTransaction", methodAdapter(&Self::handleSendDelayedTransaction));
  handlers.emplace("getViewKey", methodAdapter(&Self::handleGetViewKey));
  handlers.emplace("getMnemonicSeed", methodAdapter(&Self::handleGetMnemonicSeed));
  handlers.emplace("getStatus", methodAdapter(&Self::handleGetStatus));
  handlers.emplace("getAddresses", methodAdapter(&Self::handleGetAddresses));
  handlers.emplace("sendFusionTransaction", methodAdapter(&Self::handleSendFusionTransaction));
  handlers.emplace("estimateFusion", methodAdapter(&Self::handleEstimateFusion));
}

PaymentServiceJsonRpcServer::~PaymentServiceJsonRpcServer() = default;

// Wraps a typed handler in the untyped form that the table stores. Request and Response are
// deduced from the handler's signature, so a table entry names only the method. Both records are
// made anew in each call, and nothing is carried from one request to the next.
template <typename Request, typename Response> PaymentServiceJsonRpcServer::HandlerFunction
PaymentServiceJsonRpcServer::methodAdapter(std::error_code (PaymentServiceJsonRpcServer::*handler)(const Request&,
                                                                                                   Response&)) {
  return [this, handler](const Common::JsonValue& params, Common::JsonValue& response) {
    Request request;
    // The try covers the reading alone. What the handler itself throws is not a malformed request
    // and goes on to processJsonRpcRequest, which answers it with -32001.
    try {
      Quorvane::JsonInputValueSerializer input(params);
      serialize(request, input);
    } catch (const std::exception&) {
      // The exception's text is dropped: a missing member, a forbidden pair and a wrong type that
      // makes the serializer throw all give the same answer.
      makeGenericErrorResponse(response, "Invalid Request", -32600);
      return;
    }

    Response result;
    std::error_code error = (this->*handler)(request, result);
    // On an error the result is thrown away, so a handler may leave its response half filled.
    if (error) {
      makeErrorResponse(error, response);
      return;
    }

    // The record is serialized in full before response is touched, so a throw while writing leaves
    // no partial result in the answer.
    Quorvane::JsonOutputStreamSerializer output;
    serialize(result, output);
    writeResult(output.getValue(), response);
  };
}

// With legacySecurity set, a request passes without a look at its password. Otherwise the member
// must be there even if the configured password is empty; in that case the client has to send an
// empty string.
bool PaymentServiceJsonRpcServer::passwordAccepted(const Common::JsonValue& request) const {
  if (gateSettings.legacySecurity) {
    return true;
  }
  if (!request.contains("password")) {
    return false;
  }
  const Common::JsonValue& password = request("password");
  // The type is tested first, so getString is reached only for a string. The number 1234 is
  // refused even if the password is "1234".
  return password.isString() && equalInConstantTime(password.getString(), gateSettings.rpcPassword);
}

// Takes one request through fixed stages, each of which either fills the error answer and returns
// or lets the next one run: password, method name, lookup, params, call.
void PaymentServiceJsonRpcServer::processJsonRpcRequest(const Common::JsonValue& request, Common::JsonValue& response) {
  try {
    // Done before the checks, since each later branch adds its result or error to this response.
    // It stands inside the try, so an exception here is answered as well.
    prepareResponse(request, response);

    // Comes before the method is looked at, so a client without the password gets the same answer
    // for known and unknown names.
    if (!passwordAccepted(request)) {
      makeInvalidPasswordResponse(response);
      return;
    }

    // The request itself is never logged: it carries the password, and often keys.
    if (!request.contains("method")) {
      logger(WARNING) << "Field \"method\" is not found in json request";
      makeGenericErrorResponse(response, "Invalid Request", -32600);
      return;
    }
    const Common::JsonValue& method = request("method");
    if (!method.isString()) {
      logger(WARNING) << "Field \"method\" is not a string type";
      makeGenericErrorResponse(response, "Invalid Request", -32600);
      return;
    }

    // A reference into request, which outlives this call, so no copy is needed.
    const std::string& name = method.getString();
    auto handler = handlers.find(name);
    if (handler == handlers.end()) {
      // Quoted and cut short: the name is the client's text, not the program's.
      logger(WARNING) << "Requested method not found: "
                      << Common::JsonValue(name.substr(0, MAX_LOGGED_NAME_SIZE)).toString();
      makeMethodNotFoundResponse(response);
      return;
    }

    // From here on the name equals a key of the table, so it is logged without quoting or cutting.
    logger(DEBUG) << name << " request came";
    // Missing params count as an empty object. Methods such as getStatus and save thus work
    // without them, while one with a required member, such as export, is refused by its adapter
    // with -32600.
    Common::JsonValue params(Common::JsonValue::OBJECT);
    if (request.contains("params")) {
      params = request("params");
    }
    handler->second(params, response);
  } catch (const std::exception& failure) {
    // Reached by what a handler or the writing of its result throws. Unlike in the adapter, the
    // exception's text goes to the client as well as to the log.
    logger(WARNING) << "Error occurred while processing JsonRpc request: " << failure.what();
    makeGenericErrorResponse(response, failure.what(), -32001);
  }
}

// The returned code decides the whole answer: zero gives the empty result, anything else an error.
// The same holds for the other handlers whose response is an EmptyRecord.
std::error_code PaymentServiceJsonRpcServer::handleSave(const EmptyRecord&, EmptyRecord&) {
  return service.saveWalletNoThrow();
}

std::error_code PaymentServiceJsonRpcServer::handleExport(const ExportRequest& request, EmptyRecord&) {
  return service.exportWallet(request.fileName);
}

std::error_code PaymentServiceJsonRpcServer::handleReset(const ResetRequest& request, EmptyRecord&) {
  // A key selects a different operation: the wallet is replaced by a new one made with it, while
  // without a key the present wallet is reset.
  if (!request.viewSecretKey.empty()) {
    return service.replaceWithNewWallet(request.viewSecretKey);
  }
  return service.resetWallet();
}

std::error_code PaymentServiceJsonRpcServer::handleChangePassword(const ChangePasswordRequest& request,
                                                                  ChangePasswordResponse& response) {
  // The service fills status through the reference, but the client sees it only if the returned
  // code is zero.
  return service.changePassword(request.oldPassword, request.newPassword, response.status);
}

std::error_code PaymentServiceJsonRpcServer::handleCreateAddress(const CreateAddressRequest& request,
                                                                 AddressResponse& response) {
  // The choice goes by content: a secret key gives an address made from it, a public key alone
  // gives a tracking address, and with neither the service is asked for an address without a key.
  // The order of the first two tests decides nothing, because serialize has already refused a
  // request that brings both members.
  if (!request.spendSecretKey.empty()) {
    return service.createAddress(request.spendSecretKey, response.address);
  }
  if (!request.spendPublicKey.empty()) {
    return service.createTrackingAddress(request.spendPublicKey, response.address);
  }
  return service.createAddress(response.address);
}

std::error_code PaymentServiceJsonRpcServer::handleCreateAddressList(const CreateAddressListRequest& request,
                                                                     AddressListResponse& response) {
  return service.createAddressList(request.spendSecretKeys, response.addresses);
}

std::error_code PaymentServiceJsonRpcServer::handleDeleteAddress(const AddressRequest& request, EmptyRecord&) {
  return service.deleteAddress(request.address);
}

std::error_code PaymentServiceJsonRpcServer::handleGetSpendKeys(const AddressRequest& request,
                                                                SpendKeysResponse& response) {
  // The service takes the public key before the secret one, the reverse of the record's order.
  // Both are strings, so swapping them would compile and hand out each key under the other's name.
  return service.getSpendKeys(request.address, response.spendPublicKey, response.spendSecretKey);
}

std::error_code PaymentServiceJsonRpcServer::handleGetBalance(const GetBalanceRequest& request,
                                                              BalanceResponse& response) {
  // An empty address, whether sent or left out, selects the overload without one. Both overloads
  // fill the available amount first and the locked amount second.
  if (!request.address.empty()) {
    return service.getBalance(request.address, response.availableBalance, response.lockedAmount);
  }
  return service.getBalance(response.availableBalance, response.lockedAmount);
}

std::error_code PaymentServiceJsonRpcServer::handleGetBlockHashes(const GetBlockHashesRequest& request,
                                                                  BlockHashesResponse& response) {
  return service.getBlockHashes(request.firstBlockIndex, request.blockCount, response.blockHashes);
}

std::error_code PaymentServiceJsonRpcServer::handleGetTransactionHashes(const BlockRangeFilterRequest& request,
                                                                        TransactionHashesResponse& response) {
  // A non-empty hash marks a range given by hash. firstBlockIndex then still holds UINT32_MAX and
  // must not be used. The type of the second argument, string or integer, picks the overload; the
  // filters are the same in both calls.
  if (!request.blockHash.empty()) {
    return service.getTransactionHashes(request.addresses, request.blockHash, request.blockCount, request.paymentId,
                                        response.items);
  }
  return service.getTransactionHashes(request.addresses, request.firstBlockIndex, request.blockCount, request.paymentId,
                                      response.items);
}

std::error_code PaymentServiceJsonRpcServer::handleGetTransactions(const BlockRangeFilterRequest& request,
                                                                   TransactionsResponse& response) {
  // The same choice as in handleGetTransactionHashes, and the two must stay alike because they
  // share a request record. Here items receives whole transactions instead of hashes.
  if (!request.blockHash.empty()) {
    return service.getTransactions(request.addresses, request.blockHash, request.blockCount, request.paymentId,
                                   response.items);
  }
  return service.getTransactions(request.addresses, request.firstBlockIndex, request.blockCount, request.paymentId,
                                 response.items);
}

std::error_code
PaymentServiceJsonRpcServer::handleGetUnconfirmedTransactionHashes(const AddressesRequest& request,
                                                                   TransactionHashListResponse& response) {
  // The address list is optional in the request and is passed on as it came, empty included.
  return service.getUnconfirmedTransactionHashes(request.addresses, response.transactionHashes);
}

std::error_code PaymentServiceJsonRpcServer::handleGetTransaction(const TransactionHashRequest& request,
                                                                  TransactionResponse& response) {
  return service.getTransaction(request.transactionHash, response.transaction);
}

std::error_code PaymentServiceJsonRpcServer::handleSendTransaction(const SendTransactionRequest& request,
                                                                   TransactionHashResponse& response) {
  // The record goes over whole, so a new member of the request reaches the service without a
  // change here.
  return service.sendTransaction(request, response.transactionHash);
}

std::error_code PaymentServiceJsonRpcServer::handleCreateDelayedTransaction(const SendTransactionRequest& request,
                                                                            TransactionHashResponse& response) {
  // Takes the same input as handleSendTransaction. The hash it returns is how a client can later
  // name the transaction to sendDelayedTransaction or deleteDelayedTransaction.
  return service.createDelayedTransaction(request, response.transactionHash);
}

std::error_code PaymentServiceJsonRpcServer::handleGetDelayedTransactionHashes(const EmptyRecord&,
                                                                               TransactionHashListResponse& response) {
  return service.getDelayedTransactionHashes(response.transactionHashes);
}

std::error_code PaymentServiceJsonRpcServer::handleDeleteDelayedTransaction(const TransactionHashRequest& request,
                                                                            EmptyRecord&) {
  return service.deleteDelayedTransaction(request.transactionHash);
}

std::error_code PaymentServiceJsonRpcServer::handleSendDelayedTransaction(const TransactionHashRequest& request,
                                                                          EmptyRecord&) {
  // Answers with an empty result, since the client already holds the hash it sent.
  return service.sendDelayedTransaction(request.transactionHash);
}

std::error_code PaymentServiceJsonRpcServer::handleGetViewKey(const EmptyRecord&, ViewKeyResponse& response) {
  return service.getViewKey(response.viewSecretKey);
}

std::error_code PaymentServiceJsonRpcServer::handleGetMnemonicSeed(const AddressRequest& request,
                                                                   MnemonicSeedResponse& response) {
  // The address is required here, as the request record is the one shared with deleteAddress and
  // getSpendKeys.
  return service.getMnemonicSeed(request.address, response.mnemonicSeed);
}

std::error_code PaymentServiceJsonRpcServer::handleGetStatus(const EmptyRecord&, GetStatusResponse& response) {
  // The arguments are filled by position. The first two are both 32-bit counts, so an exchange of
  // blockCount and knownBlockCount would pass the compiler unnoticed.
  return service.getStatus(response.blockCount, response.knownBlockCount, response.lastBlockHash, response.peerCount);
}

std::error_code PaymentServiceJsonRpcServer::handleGetAddresses(const EmptyRecord&, AddressListResponse& response) {
  return service.getAddresses(response.addresses);
}

std::error_code PaymentServiceJsonRpcServer::handleSendFusionTransaction(const SendFusionTransactionRequest& request,
                                                                         TransactionHashResponse& response) {
  // Addresses and destination may both be empty here; they are handed on without a test, and the
  // service's error code tells the client whether they were accepted.
  return service.sendFusionTransaction(request.threshold, request.anonymity, request.addresses,
                                       request.destinationAddress, response.transactionHash);
}

std::error_code PaymentServiceJsonRpcServer::handleEstimateFusion(const EstimateFusionRequest& request,
                                                                  EstimateFusionResponse& response) {
  // Two counts of the same type are filled by position, the ready outputs first and the total
  // second.
  return service.estimateFusion(request.threshold, request.addresses, response.fusionReadyCount,
                                response.totalOutputCount);
}

} // namespace PaymentService
