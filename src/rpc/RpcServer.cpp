/*
 * Takes each HTTP request to a typed handler and turns the handler's answer back into a body.
 * processRequest looks the URL up in a fixed table, turns the request away when the route needs a
 * ready core and there is none, and otherwise runs a wrapper that parses the body, calls the
 * member function and serializes its response. Requests to "/json_rpc" go through a second table
 * keyed by method name, with the same readiness check made per method. The setters store the fee,
 * collateral and CORS settings that handlers read later, so they have to run before requests are
 * served.
 */
#include "rpc/RpcServer.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <ostream>
#include <type_traits>

#include "chain/CoinParameters.h"
#include "common/StringTools.h"
#include "core/ICore.h"
#include "core/ICoreInformation.h"
#include "p2p/IPeerStatus.h"
#include "p2p/IQuorvaneProtocolHandler.h"
#include "rpc/RpcCarriers.h"

namespace Quorvane {

namespace {

template <typename Value> bool isAllZero(const Value& value) {
  static const Value zero = {};
  return std::memcmp(&value, &zero, sizeof(Value)) == 0;
}

// Exactly 64 hexadecimal digits into 32 bytes.
template <typename Value> bool parseKey(const std::string& text, Value& value) {
  static_assert(sizeof(Value) == 32, "a 32-byte value");
  Value parsed;
  size_t size = 0;
  // The length is tested first, so 63 or 66 digits fail without any decoding. The bytes go into a
  // local, so a bad digit leaves the caller's value as it was.
  if (text.size() != 64 || !Common::fromHex(text, &parsed, sizeof(parsed), size) || size != sizeof(parsed)) {
    return false;
  }

  value = parsed;
  return true;
}

// A request id in a log line, turned into text only when the line is written.
struct RequestIdText {
  // Held by reference, so the object must be written out in the same expression that creates it
  // and never stored.
  const std::optional<Common::JsonValue>& id;
};

std::ostream& operator<<(std::ostream& out, const RequestIdText& text) {
  return out << (text.id ? text.id->toString() : std::string("none"));
}

} // namespace

// Request and Response are deduced from the member function's signature, so a table row names only
// the function. A body that does not parse ends the call before the handler runs and leaves the
// response untouched.
template <typename Request, typename Response>
RpcServer::UrlHandler RpcServer::binaryHandler(bool (RpcServer::*handler)(const Request&, Response&)) {
  return [handler](RpcServer* server, const HttpRequest& request, HttpResponse& response) {
    // The braces value-initialize both structures, so plain fields start at zero and not at
    // whatever was in memory.
    Request typedRequest{};
    Response typedResponse{};
    if (!loadFromBinaryKeyValue(typedRequest, request.getBody())) {
      return false;
    }

    bool result = (server->*handler)(typedRequest, typedResponse);
    // Stored whatever the handler returned, because a refusal puts its reason in the response's
    // status field and the client has to receive it.
    response.setBody(storeToBinaryKeyValue(typedResponse));
    return result;
  };
}

// The JSON twin of binaryHandler. The server pointer is used once more here, as the headers depend
// on the configured origins.
template <typename Request, typename Response>
RpcServer::UrlHandler RpcServer::jsonHandler(bool (RpcServer::*handler)(const Request&, Response&)) {
  return [handler](RpcServer* server, const HttpRequest& request, HttpResponse& response) {
    Request typedRequest{};
    Response typedResponse{};
    if (!loadFromJson(typedRequest, request.getBody())) {
      return false;
    }

    bool result = (server->*handler)(typedRequest, typedResponse);
    server->addJsonHeaders(request, response);
    response.setBody(storeToJson(typedResponse));
    return result;
  };
}

template <typename Request, typename Response>
RpcServer::JsonRpcHandler RpcServer::jsonRpcHandler(bool (RpcServer::*handler)(const Request&, Response&)) {
  // The server arrives as void* and is cast back below. That is valid only because
  // processJsonRpcRequest passes its own RpcServer pointer.
  return [handler](void* server, const JsonRpc::JsonRpcRequest& request, JsonRpc::JsonRpcResponse& response) {
    Request typedRequest{};
    Response typedResponse{};
    // Methods without fields do not look at "params" at all.
    if (!std::is_same<Request, EMPTY_STRUCT>::value) {
      request.loadParams(typedRequest);
    }

    bool result = (static_cast<RpcServer*>(server)->*handler)(typedRequest, typedResponse);
    // A result is set only on success. Handlers report errors by throwing, and
    // processJsonRpcRequest turns the exception into the error part of the answer.
    if (result) {
      response.setResult(typedResponse);
    }

    return result;
  };
}

const std::unordered_map<std::string, RpcServer::RpcRoute<RpcServer::UrlHandler>>& RpcServer::urlRoutes() {
  // Built on the first call and shared by all servers; the handlers take the server as an
  // argument, so no instance is stored in the table. The flag is false where an answer needs a
  // synchronized chain. "/json_rpc" is marked true because its methods carry flags of their own:
  // with false here, getblockcount could not be answered during synchronization.
  static const std::unordered_map<std::string, RpcRoute<UrlHandler>> routes = {
      {"/getblocks.bin", {binaryHandler(&RpcServer::on_getblocks), false}},
      {"/queryblocks.bin", {binaryHandler(&RpcServer::on_queryblocks), false}},
      {"/queryblockslite.bin", {binaryHandler(&RpcServer::on_queryblockslite), false}},
      {"/get_o_indexes.bin", {binaryHandler(&RpcServer::on_get_o_indexes), false}},
      {"/getrandom_outs.bin", {binaryHandler(&RpcServer::on_getrandom_outs), false}},
      {"/get_pool_changes.bin", {binaryHandler(&RpcServer::on_get_pool_changes), false}},
      {"/get_pool_changes_lite.bin", {binaryHandler(&RpcServer::on_get_pool_changes_lite), false}},
      {"/get_block_details_by_height.bin", {binaryHandler(&RpcServer::on_get_block_details_by_height), false}},
      {"/get_blocks_details_by_hashes.bin", {binaryHandler(&RpcServer::on_get_blocks_details_by_hashes), false}},
      {"/get_blocks_hashes_by_timestamps.bin", {binaryHandler(&RpcServer::on_get_blocks_hashes_by_timestamps), false}},
      {"/get_transaction_details_by_hashes.bin",
       {binaryHandler(&RpcServer::on_get_transaction_details_by_hashes), false}},
      {"/get_transaction_hashes_by_payment_id.bin",
       {binaryHandler(&RpcServer::on_get_transaction_hashes_by_payment_id), false}},
      {"/getinfo", {jsonHandler(&RpcServer::on_getinfo), true}},
      {"/getheight", {jsonHandler(&RpcServer::on_getheight), true}},
      {"/gettransactions", {jsonHandler(&RpcServer::on_gettransactions), false}},
      {"/sendrawtransaction", {jsonHandler(&RpcServer::on_send_raw_tx), false}},
      {"/feeaddress", {jsonHandler(&RpcServer::on_feeaddress), true}},
      {"/collateralhash", {jsonHandler(&RpcServer::on_collateralhash), true}},
      {"/stop_daemon", {jsonHandler(&RpcServer::on_stop_daemon), true}},
      {"/getpeers", {jsonHandler(&RpcServer::on_getpeers), true}},
      {"/getpeersgray", {jsonHandler(&RpcServer::on_getpeersgray), true}},
      {"/get_generated_coins", {jsonHandler(&RpcServer::on_get_generated_coins), true}},
      {"/get_amounts_for_account", {jsonHandler(&RpcServer::on_get_amounts_for_account), true}},
      {"/json_rpc", {&RpcServer::processJsonRpcRequest, true}},
  };
  return routes;
}

const std::unordered_map<std::string, RpcServer::RpcRoute<RpcServer::JsonRpcHandler>>& RpcServer::jsonRpcRoutes() {
  // Works like urlRoutes, one level down. A new method needs a row here and the right flag, since
  // a method without a row is answered with "method not found".
  static const std::unordered_map<std::string, RpcRoute<JsonRpcHandler>> routes = {
      {"f_blocks_list_json", {jsonRpcHandler(&RpcServer::f_blocks_list_json), false}},
      {"f_block_json", {jsonRpcHandler(&RpcServer::f_block_json), false}},
      {"f_transaction_json", {jsonRpcHandler(&RpcServer::f_transaction_json), false}},
      {"f_pool_transaction_json", {jsonRpcHandler(&RpcServer::f_pool_transaction_json), false}},
      {"f_on_transactions_pool_json", {jsonRpcHandler(&RpcServer::f_on_transactions_pool_json), false}},
      {"getblockcount", {jsonRpcHandler(&RpcServer::on_getblockcount), true}},
      {"on_getblockhash", {jsonRpcHandler(&RpcServer::on_getblockhash), false}},
      {"getblocktemplate", {jsonRpcHandler(&RpcServer::on_getblocktemplate), false}},
      {"getcurrencyid", {jsonRpcHandler(&RpcServer::on_getcurrencyid), true}},
      {"submitblock", {jsonRpcHandler(&RpcServer::on_submitblock), false}},
      {"getlastblockheader", {jsonRpcHandler(&RpcServer::on_getlastblockheader), false}},
      {"getblockheaderbyhash", {jsonRpcHandler(&RpcServer::on_getblockheaderbyhash), false}},
      {"getblockheaderbyheight", {jsonRpcHandler(&RpcServer::on_getblockheaderbyheight), false}},
      {"getalternatechains", {jsonRpcHandler(&RpcServer::on_getalternatechains), false}},
  };
  return routes;
}

RpcServer::RpcServer(System::Dispatcher& dispatcher, Logging::ILogger& log, ICore& core,
                     ICoreInformation& coreInformation, IPeerStatus& peers, IQuorvaneProtocolHandler& protocol,
                     const HttpServerSettings& settings)
    : HttpServer(dispatcher, log, settings), logger(log, "RpcServer"), core(core), coreInformation(coreInformation),
      peers(peers), protocol(protocol), viewKey(), collateralHash(), feeKeys() {
}

RpcServer::~RpcServer() = default;

void RpcServer::processRequest(const HttpRequest& request, HttpResponse& response) {
  const std::string& url = request.getUrl();
  // The url and the size only: bodies carry view keys and the like.
  logger(Logging::TRACE) << "RPC request came: " << url << ", body of " << request.getBody().size() << " bytes";

  // The match is exact, so a URL that differs by a trailing slash is not found.
  auto route = urlRoutes().find(url);
  if (route == urlRoutes().end()) {
    response.setStatus(HttpStatus::NotFound);
    return;
  }

  // The flag is tested first, so status routes such as "/getinfo" stay available while the node is
  // catching up.
  if (!route->second.servedWhileBusy && !coreReady()) {
    response.setStatus(HttpStatus::InternalServerError);
    response.setBody("Core is busy");
    return;
  }

  route->second.handler(this, request, response);
}

std::uint64_t RpcServer::maxBodyBytes(const HttpRequest& head) const {
  const std::uint64_t limit = HttpServer::maxBodyBytes(head);
  const std::string& url = head.getUrl();
  // The length test has to come first: for a URL under four characters the subtraction would wrap
  // around and compare would throw.
  if (url.size() >= 4 && url.compare(url.size() - 4, 4, ".bin") == 0) {
    return limit;
  }

  // A block blob names a hash per transaction besides its miner transaction, and each of
  // those transactions takes more bytes than its hash, so twice the largest cumulative size
  // and the header's allowance hold any block; a transaction is smaller still.
  constexpr std::uint64_t HEADER_ALLOWANCE = 64 * 1024;
  constexpr std::uint64_t JSON_ALLOWANCE = 64 * 1024;
  // The size is asked for the block after the top one, the next the chain can take. The index is
  // widened to 64 bits before the addition so that it cannot wrap.
  const std::uint64_t largestBlob =
      2 * core.getCoinParameters().maxBlockCumulativeSize(std::uint64_t{core.getTopBlockIndex()} + 1) +
      HEADER_ALLOWANCE;
  // Hex doubles the blob, and the allowance covers the JSON around it. With a cumulative size of
  // 100000 the blob bound is 200000 + 65536 = 265536, and the body bound 531072 + 65536 = 596608.
  // The server's own limit still wins when it is lower.
  return std::min(limit, 2 * largestBlob + JSON_ALLOWANCE);
}

bool RpcServer::processJsonRpcRequest(const HttpRequest& request, HttpResponse& response) {
  // Added before anything can throw, so that error answers carry the headers too.
  addJsonHeaders(request, response);

  JsonRpc::JsonRpcRequest jsonRequest;
  JsonRpc::JsonRpcResponse jsonResponse;
  try {
    jsonRequest.parse(request.getBody());
    // Copied straight after parsing, so that every later error still names the request it belongs
    // to. When parsing itself fails there is no id to copy.
    jsonResponse.setId(jsonRequest.getId());
    logger(Logging::TRACE) << "JSON-RPC request: method " << jsonRequest.getMethod() << ", id "
                           << RequestIdText{jsonRequest.getId()};

    auto route = jsonRpcRoutes().find(jsonRequest.getMethod());
    if (route == jsonRpcRoutes().end()) {
      throw JsonRpc::JsonRpcError(JsonRpc::errMethodNotFound);
    }

    if (!route->second.servedWhileBusy && !coreReady()) {
      throw JsonRpc::makeError(JsonRpc::RpcErrorCode::CoreBusy, "Core is busy");
    }

    route->second.handler(this, jsonRequest, jsonResponse);
  } catch (const JsonRpc::JsonRpcError& error) {
    // This handler stands before the general one so that the error keeps its own code and is not
    // reported as an internal error.
    jsonResponse.setError(error);
  } catch (const std::exception& error) {
    jsonResponse.setError(JsonRpc::JsonRpcError(JsonRpc::errInternalError, error.what()));
  }

  response.setBody(jsonResponse.toString());
  logger(Logging::TRACE) << "JSON-RPC response: " << response.getBody().size() << " bytes";
  // True for errors as well, because they travel inside the JSON body.
  return true;
}

void RpcServer::addJsonHeaders(const HttpRequest& request, HttpResponse& response) const {
  if (!corsDomainList.empty()) {
    // With several origins, the one the browser asked for, when it is allowed.
    std::string origin = corsDomainList.back();
    // With one configured origin it is sent whatever the browser asked for. With several, an
    // absent or unlisted origin gets the last one in the list.
    auto asked = request.getHeaders().find("origin");
    if (corsDomainList.size() > 1 && asked != request.getHeaders().end()) {
      for (const std::string& domain : corsDomainList) {
        if (domain == asked->second) {
          origin = domain;
        }
      }
    }

    response.addHeader("Access-Control-Allow-Origin", origin);
  }

  response.addHeader("Content-Type", "application/json");
}

bool RpcServer::coreReady() const {
  return core.getCoinParameters().testnet() || protocol.isSynchronized();
}

bool RpcServer::enableCors(std::vector<std::string> domains) {
  // Replaces the whole list; an empty one turns the CORS header off.
  corsDomainList = std::move(domains);
  return true;
}

std::vector<std::string> RpcServer::corsDomains() const {
  return corsDomainList;
}

bool RpcServer::setFeeAddress(const std::string& address, const AccountAddress& keys) {
  logger(Logging::INFO) << "Masternode fee address: " << address;
  // The text and the keys must describe the same address: on_feeaddress publishes the text, while
  // checkNodeFee looks for outputs that belong to the keys.
  feeAddress = address;
  feeKeys = keys;
  return true;
}

bool RpcServer::setViewKey(const std::string& text) {
  // A refused text leaves the key from an earlier call in place. The log line does not contain the
  // text, since it may be a private key.
  if (!parseKey(text, viewKey)) {
    logger(Logging::INFO) << "Could not parse private view key";
    return false;
  }

  return true;
}

bool RpcServer::setCollateralHash(const std::string& text) {
  if (!parseKey(text, collateralHash)) {
    logger(Logging::INFO) << "Could not parse transaction hash";
    return false;
  }

  return true;
}

bool RpcServer::setCollateralAddress(const std::string& address) {
  AccountAddress keys;
  // Empty text skips the parsing and clears the setting. The parsed keys are only a check, as the
  // address is kept as text.
  if (!address.empty() && !core.getCoinParameters().parseAccountAddress(address, keys)) {
    logger(Logging::INFO) << "Could not parse collateral address";
    return false;
  }

  collateralAddress = address;
  return true;
}

bool RpcServer::setCollateralViewKey(const std::string& key) {
  Crypto::SecretKey parsed;
  if (!key.empty() && !parseKey(key, parsed)) {
    logger(Logging::INFO) << "Could not parse collateral view key";
    return false;
  }

  // Kept as text because isCollateralLocked puts it into a request, where it is decoded again.
  collateralViewKey = key;
  return true;
}

bool RpcServer::getBlockHeadersInRange(const BlockHeadersRangeRequest& request, BlockHeadersRangeResponse& response,
                                       JsonRpc::JsonRpcError& error) {
  uint32_t count = coreInformation.getMainChainStorageBlockCount();
  // Both ends are included, so the end has to be below the count: with 10 stored blocks, 9 is the
  // highest end accepted. An empty store refuses every range.
  if (request.startHeight > request.endHeight || request.endHeight >= count) {
    error = JsonRpc::makeError(JsonRpc::RpcErrorCode::TooBigHeight, "Invalid start/end heights.");
    return false;
  }

  // The end is tested after the body, so equal heights give one header and 5 to 7 gives three, in
  // rising order.
  for (uint32_t index = request.startHeight;; ++index) {
    Crypto::Hash hash = core.getBlockHashByIndex(index);
    BlockTemplate block = core.getBlockByHash(hash);
    response.headers.emplace_back();
    makeBlockHeaderResponse(block, false, index, hash, response.headers.back());
    if (index == request.endHeight) {
      break;
    }
  }

  response.status = CORE_RPC_STATUS_OK;
  return true;
}

}
