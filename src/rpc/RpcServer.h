#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "chain/ChainRecords.h"
#include "crypto/CryptoTypes.h"
#include "http/HttpServer.h"
#include "http/JsonRpc.h"
#include "logging/LogChannel.h"
#include "rpc/RpcCommands.h"

namespace System {
class Dispatcher;
}

namespace Quorvane {

class Core;
class NodeServer;
class IQuorvaneProtocolHandler;

// The in-process query behind the console's block chain printing.
struct BlockHeadersRangeRequest {
  uint32_t startHeight = 0;
  uint32_t endHeight = 0;
};

struct BlockHeadersRangeResponse {
  std::string status;
  std::vector<BlockHeaderResponse> headers;
};

// The node's RPC server: an HTTP server whose requests are routed by exact URL to typed
// handlers over the core and the peer-to-peer node, with "/json_rpc" routed on by method
// name. Runs on the node's dispatcher, one request at a time with the rest of the node; the
// CORS list and fee settings are written before the dispatcher serves requests and only read
// afterwards. The owner stops the server before destroying it.
class RpcServer : public HttpServer {
public:
  using UrlHandler = std::function<bool(RpcServer*, const HttpRequest&, HttpResponse&)>;
  using JsonRpcHandler = std::function<bool(void*, const JsonRpc::JsonRpcRequest&, JsonRpc::JsonRpcResponse&)>;

  template <typename Handler> struct RpcRoute {
    Handler handler;
    // Served while the node is neither in testnet mode nor synchronized.
    bool servedWhileBusy;
  };

  RpcServer(System::Dispatcher& dispatcher, Logging::ILogger& log, Core& core, NodeServer& p2p,
    IQuorvaneProtocolHandler& protocol, const HttpServerSettings& settings = HttpServerSettings());
  ~RpcServer();

  void processRequest(const HttpRequest& request, HttpResponse& response) override;

  bool enableCors(std::vector<std::string> domains);
  std::vector<std::string> corsDomains() const;
  // The caller has parsed the address with the coin's prefix.
  bool setFeeAddress(const std::string& address, const AccountAddress& keys);
  // 64 hexadecimal digits; anything else is logged and leaves the key unset.
  bool setViewKey(const std::string& text);
  bool setCollateralHash(const std::string& text);
  // -2 "Invalid start/end heights." unless start <= end < the stored block count.
  bool getBlockHeadersInRange(const BlockHeadersRangeRequest& request, BlockHeadersRangeResponse& response,
    JsonRpc::JsonRpcError& error);

  // Testnet, or synchronized with the network.
  bool coreReady() const;

  // Mining and block header methods; errors are thrown as JsonRpc::JsonRpcError.
  bool on_getblockcount(const COMMAND_RPC_GETBLOCKCOUNT::request& request, COMMAND_RPC_GETBLOCKCOUNT::response& response);
  bool on_getblockhash(const COMMAND_RPC_GETBLOCKHASH::request& request, COMMAND_RPC_GETBLOCKHASH::response& response);
  bool on_getblocktemplate(const COMMAND_RPC_GETBLOCKTEMPLATE::request& request,
    COMMAND_RPC_GETBLOCKTEMPLATE::response& response);
  bool on_getcurrencyid(const COMMAND_RPC_GETCURRENCYID::request& request, COMMAND_RPC_GETCURRENCYID::response& response);
  bool on_submitblock(const COMMAND_RPC_SUBMITBLOCK::request& request, COMMAND_RPC_SUBMITBLOCK::response& response);
  bool on_getlastblockheader(const COMMAND_RPC_GETLASTBLOCKHEADER::request& request,
    COMMAND_RPC_GETLASTBLOCKHEADER::response& response);
  bool on_getblockheaderbyhash(const COMMAND_RPC_GETBLOCKHEADERBYHASH::request& request,
    COMMAND_RPC_GETBLOCKHEADERBYHASH::response& response);
  bool on_getblockheaderbyheight(const COMMAND_RPC_GETBLOCKHEADERBYHEIGHT::request& request,
    COMMAND_RPC_GETBLOCKHEADERBYHEIGHT::response& response);
  bool on_getalternatechains(const COMMAND_RPC_GETALTERNATECHAINS::request& request,
    COMMAND_RPC_GETALTERNATECHAINS::response& response);

  void makeBlockHeaderResponse(const BlockTemplate& block, bool orphan, uint32_t index, const Crypto::Hash& hash,
    BlockHeaderResponse& response);
  // The block part of a new-block notification for a block the core has just accepted.
  RawBlock makeNewBlockNotification(const BinaryArray& blob);

private:
  Logging::LogChannel logger;
  Core& core;
  NodeServer& p2p;
  IQuorvaneProtocolHandler& protocol;
  std::vector<std::string> corsDomainList;
  std::string feeAddress;
  Crypto::SecretKey viewKey;
  Crypto::Hash collateralHash;
  AccountAddress feeKeys;

  static const std::unordered_map<std::string, RpcRoute<UrlHandler>>& urlRoutes();
  static const std::unordered_map<std::string, RpcRoute<JsonRpcHandler>>& jsonRpcRoutes();

  template <typename Request, typename Response>
  static UrlHandler binaryHandler(bool (RpcServer::*handler)(const Request&, Response&));
  template <typename Request, typename Response>
  static UrlHandler jsonHandler(bool (RpcServer::*handler)(const Request&, Response&));
  template <typename Request, typename Response>
  static JsonRpcHandler jsonRpcHandler(bool (RpcServer::*handler)(const Request&, Response&));

  bool processJsonRpcRequest(const HttpRequest& request, HttpResponse& response);
  // "Access-Control-Allow-Origin" (when origins are configured) and "Content-Type".
  void addJsonHeaders(const HttpRequest& request, HttpResponse& response) const;
};

}
