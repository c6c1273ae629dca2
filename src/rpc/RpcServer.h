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
#include "rpc/IRpcQueries.h"
#include "rpc/RpcCommands.h"

namespace System {
class Dispatcher;
}

namespace Quorvane {

class CoinParameters;
class ICore;
class ICoreInformation;
class IPeerStatus;
class IQuorvaneProtocolHandler;

// The node's RPC server: an HTTP server whose requests are routed by exact URL to typed
// handlers over the core and the peer-to-peer node, with "/json_rpc" routed on by method
// name. Runs on the node's dispatcher, one request at a time with the rest of the node; the
// CORS list and fee settings are written before the dispatcher serves requests and only read
// afterwards. The owner stops the server before destroying it.
// The ring size of the transaction's widest key input, 0 without key inputs; always true.
bool maxRingSize(const Transaction& transaction, size_t& count);

class RpcServer : public HttpServer, public IRpcQueries {
public:
  using UrlHandler = std::function<bool(RpcServer*, const HttpRequest&, HttpResponse&)>;
  using JsonRpcHandler = std::function<bool(void*, const JsonRpc::JsonRpcRequest&, JsonRpc::JsonRpcResponse&)>;

  template <typename Handler> struct RpcRoute {
    Handler handler;
    // Served while the node is neither in testnet mode nor synchronized.
    bool servedWhileBusy;
  };

  // The core's two faces are one object in the node; they are taken apart so that a consumer
  // of either sees only what it uses.
  RpcServer(System::Dispatcher& dispatcher, Logging::ILogger& log, ICore& core, ICoreInformation& coreInformation,
            IPeerStatus& peers, IQuorvaneProtocolHandler& protocol,
            const HttpServerSettings& settings = HttpServerSettings());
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
                              JsonRpc::JsonRpcError& error) override;

  // Testnet, or synchronized with the network.
  bool coreReady() const;

  // Mining and block header methods; errors are thrown as JsonRpc::JsonRpcError.
  bool on_getblockcount(const COMMAND_RPC_GETBLOCKCOUNT::request& request,
                        COMMAND_RPC_GETBLOCKCOUNT::response& response);
  bool on_getblockhash(const COMMAND_RPC_GETBLOCKHASH::request& request, COMMAND_RPC_GETBLOCKHASH::response& response);
  bool on_getblocktemplate(const COMMAND_RPC_GETBLOCKTEMPLATE::request& request,
                           COMMAND_RPC_GETBLOCKTEMPLATE::response& response);
  bool on_getcurrencyid(const COMMAND_RPC_GETCURRENCYID::request& request,
                        COMMAND_RPC_GETCURRENCYID::response& response);
  bool on_submitblock(const COMMAND_RPC_SUBMITBLOCK::request& request, COMMAND_RPC_SUBMITBLOCK::response& response);
  bool on_getlastblockheader(const COMMAND_RPC_GETLASTBLOCKHEADER::request& request,
                             COMMAND_RPC_GETLASTBLOCKHEADER::response& response);
  bool on_getblockheaderbyhash(const COMMAND_RPC_GETBLOCKHEADERBYHASH::request& request,
                               COMMAND_RPC_GETBLOCKHEADERBYHASH::response& response);
  bool on_getblockheaderbyheight(const COMMAND_RPC_GETBLOCKHEADERBYHEIGHT::request& request,
                                 COMMAND_RPC_GETBLOCKHEADERBYHEIGHT::response& response);
  bool on_getalternatechains(const COMMAND_RPC_GETALTERNATECHAINS::request& request,
                             COMMAND_RPC_GETALTERNATECHAINS::response& response) override;

  // Chain synchronization (key-value binary).
  bool on_getblocks(const COMMAND_RPC_GETBLOCKS::request& request, COMMAND_RPC_GETBLOCKS::response& response);
  bool on_queryblocks(const COMMAND_RPC_QUERYBLOCKS::request& request, COMMAND_RPC_QUERYBLOCKS::response& response);
  bool on_queryblockslite(const COMMAND_RPC_QUERYBLOCKSLITE::request& request,
                          COMMAND_RPC_QUERYBLOCKSLITE::response& response);
  bool on_get_o_indexes(const COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request& request,
                        COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response& response);
  bool on_getrandom_outs(const COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request& request,
                         COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response& response);
  bool on_get_pool_changes(const COMMAND_RPC_GET_POOL_CHANGES::request& request,
                           COMMAND_RPC_GET_POOL_CHANGES::response& response);
  bool on_get_pool_changes_lite(const COMMAND_RPC_GET_POOL_CHANGES_LITE::request& request,
                                COMMAND_RPC_GET_POOL_CHANGES_LITE::response& response);
  bool on_get_block_details_by_height(const COMMAND_RPC_GET_BLOCK_DETAILS_BY_HEIGHT::request& request,
                                      COMMAND_RPC_GET_BLOCK_DETAILS_BY_HEIGHT::response& response);
  bool on_get_blocks_details_by_hashes(const COMMAND_RPC_GET_BLOCKS_DETAILS_BY_HASHES::request& request,
                                       COMMAND_RPC_GET_BLOCKS_DETAILS_BY_HASHES::response& response);
  bool on_get_blocks_hashes_by_timestamps(const COMMAND_RPC_GET_BLOCKS_HASHES_BY_TIMESTAMPS::request& request,
                                          COMMAND_RPC_GET_BLOCKS_HASHES_BY_TIMESTAMPS::response& response);
  bool on_get_transaction_details_by_hashes(const COMMAND_RPC_GET_TRANSACTION_DETAILS_BY_HASHES::request& request,
                                            COMMAND_RPC_GET_TRANSACTION_DETAILS_BY_HASHES::response& response);
  bool on_get_transaction_hashes_by_payment_id(const COMMAND_RPC_GET_TRANSACTION_HASHES_BY_PAYMENT_ID::request& request,
                                               COMMAND_RPC_GET_TRANSACTION_HASHES_BY_PAYMENT_ID::response& response);

  // Status, peers and transactions (JSON); failures are reported in "status".
  bool on_getinfo(const COMMAND_RPC_GETINFO::request& request, COMMAND_RPC_GETINFO::response& response);
  bool on_getheight(const COMMAND_RPC_GETHEIGHT::request& request, COMMAND_RPC_GETHEIGHT::response& response);
  bool on_gettransactions(const COMMAND_RPC_GETTRANSACTIONS::request& request,
                          COMMAND_RPC_GETTRANSACTIONS::response& response);
  bool on_send_raw_tx(const COMMAND_RPC_SENDRAWTRANSACTION::request& request,
                      COMMAND_RPC_SENDRAWTRANSACTION::response& response);
  bool on_stop_daemon(const COMMAND_RPC_STOP_DAEMON::request& request, COMMAND_RPC_STOP_DAEMON::response& response);
  bool on_getpeers(const COMMAND_RPC_GETPEERS::request& request, COMMAND_RPC_GETPEERS::response& response);
  bool on_getpeersgray(const COMMAND_RPC_GETPEERSGRAY::request& request, COMMAND_RPC_GETPEERSGRAY::response& response);
  bool on_get_generated_coins(const COMMAND_RPC_GET_GENERATED_COINS::request& request,
                              COMMAND_RPC_GET_GENERATED_COINS::response& response);
  bool on_get_amounts_for_account(const COMMAND_RPC_GET_AMOUNTS_FOR_ACCOUNT::request& request,
                                  COMMAND_RPC_GET_AMOUNTS_FOR_ACCOUNT::response& response);

  // Node fee and collateral.
  // Whether "/sendrawtransaction" may relay the transaction: it pays no fee, or pays
  // something to the fee address.
  bool checkNodeFee(const BinaryArray& transaction);
  // The collateral transaction pays exactly 7500000 to the collateral address.
  bool isCollateralLocked();
  bool on_feeaddress(const COMMAND_RPC_FEEADDRESS::request& request, COMMAND_RPC_FEEADDRESS::response& response);
  bool on_collateralhash(const COMMAND_RPC_COLLATERALHASH::request& request,
                         COMMAND_RPC_COLLATERALHASH::response& response);
  // The address the collateral must pay (address text of this coin) and its private view key
  // (64 hexadecimal digits); both empty by default, and the fee address is then not published.
  // Text of another form is logged (never the key) and refused, leaving the setting as it was.
  bool setCollateralAddress(const std::string& address);
  bool setCollateralViewKey(const std::string& key);

  // Explorer methods: only with the coin's block explorer setting on; errors are thrown as
  // JsonRpc::JsonRpcError.
  bool f_blocks_list_json(const COMMAND_RPC_F_BLOCKS_LIST_JSON::request& request,
                          COMMAND_RPC_F_BLOCKS_LIST_JSON::response& response);
  bool f_block_json(const COMMAND_RPC_F_BLOCK_JSON::request& request, COMMAND_RPC_F_BLOCK_JSON::response& response);
  bool f_transaction_json(const COMMAND_RPC_F_TRANSACTION_JSON::request& request,
                          COMMAND_RPC_F_TRANSACTION_JSON::response& response);
  bool f_pool_transaction_json(const COMMAND_RPC_F_TRANSACTION_JSON::request& request,
                               COMMAND_RPC_F_TRANSACTION_JSON::response& response);
  bool f_on_transactions_pool_json(const COMMAND_RPC_F_ON_TRANSACTIONS_POOL_JSON::request& request,
                                   COMMAND_RPC_F_ON_TRANSACTIONS_POOL_JSON::response& response);
  // Fills "block", "txDetails" and "status" of a result that holds the transaction in "tx".
  bool makeTransactionDetails(const Crypto::Hash& hash, COMMAND_RPC_F_TRANSACTION_JSON::response& response);

  void makeBlockHeaderResponse(const BlockTemplate& block, bool orphan, uint32_t index, const Crypto::Hash& hash,
                               BlockHeaderResponse& response);
  // The block part of a new-block notification for a block the core has just accepted.
  RawBlock makeNewBlockNotification(const BinaryArray& blob);

protected:
  // Key-value binary requests keep the server's limit; JSON ones are held to what the
  // largest block or transaction the chain takes now needs as hex.
  std::uint64_t maxBodyBytes(const HttpRequest& head) const override;

private:
  Logging::LogChannel logger;
  ICore& core;
  ICoreInformation& coreInformation;
  IPeerStatus& peers;
  IQuorvaneProtocolHandler& protocol;
  std::vector<std::string> corsDomainList;
  std::string feeAddress;
  Crypto::SecretKey viewKey;
  Crypto::Hash collateralHash;
  AccountAddress feeKeys;
  std::string collateralAddress;
  std::string collateralViewKey;

  void fillBlockShortResponse(uint32_t index, const Crypto::Hash& hash, BlockShortResponse& entry);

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
