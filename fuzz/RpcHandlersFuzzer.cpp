// Requests to the node's RPC after their record load: the URL handlers and the JSON-RPC
// methods of the RPC server, over a real core on a small chain. The input is a series of
// requests, each a body of the input's bytes for a URL or a JSON-RPC method the input picks,
// or a well-formed request over the chain (its blocks, spends, pool and heights) damaged in
// one byte. Whatever arrives, every request is answered or refused (a refusal throws, which
// the HTTP server turns into status 500), an answer in the form of its URL, and the chain
// keeps its length and its trusted blocks.

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzNode.h"
#include "chain/CachedTransaction.h"
#include "common/JsonValue.h"
#include "common/StringTools.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "logging/NullLogger.h"
#include "p2p/IPeerStatus.h"
#include "p2p/TestProtocolHandler.h"
#include "rpc/RpcCarriers.h"
#include "rpc/RpcServer.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;

namespace {

class IdlePeers : public IPeerStatus {
public:
  size_t connectionCount() const override { return 0; }
  size_t outgoingConnectionCount() const override { return 0; }
  size_t whitePeerCount() const override { return 0; }
  size_t grayPeerCount() const override { return 0; }
  std::list<PeerEntry> whitePeers() const override { return {}; }
  std::list<PeerEntry> grayPeers() const override { return {}; }
  bool signalStop() override { return true; }
};

// Synchronized, so that every handler serves.
class SynchronizedProtocol : public P2pTest::TestProtocolHandler {
public:
  bool isSynchronized() const override { return true; }
};

const char* const URLS[] = {"/getblocks.bin",
                            "/queryblocks.bin",
                            "/queryblockslite.bin",
                            "/get_o_indexes.bin",
                            "/getrandom_outs.bin",
                            "/get_pool_changes.bin",
                            "/get_pool_changes_lite.bin",
                            "/get_block_details_by_height.bin",
                            "/get_blocks_details_by_hashes.bin",
                            "/get_blocks_hashes_by_timestamps.bin",
                            "/get_transaction_details_by_hashes.bin",
                            "/get_transaction_hashes_by_payment_id.bin",
                            "/getinfo",
                            "/getheight",
                            "/gettransactions",
                            "/sendrawtransaction",
                            "/feeaddress",
                            "/collateralhash",
                            "/stop_daemon",
                            "/getpeers",
                            "/getpeersgray",
                            "/get_generated_coins",
                            "/get_amounts_for_account",
                            "/json_rpc"};
constexpr size_t URL_COUNT = sizeof(URLS) / sizeof(URLS[0]);

const char* const METHODS[] = {"f_blocks_list_json", "f_block_json", "f_transaction_json", "f_pool_transaction_json",
                               "f_on_transactions_pool_json", "getblockcount", "on_getblockhash", "getblocktemplate",
                               "getcurrencyid", "submitblock", "getlastblockheader", "getblockheaderbyhash",
                               "getblockheaderbyheight", "getalternatechains",
                               // No such method.
                               "getfeeaddress"};
constexpr size_t METHOD_COUNT = sizeof(METHODS) / sizeof(METHODS[0]);

std::string hexOf(const Crypto::Hash& hash) {
  return Common::toHex(hash.data, sizeof(hash.data));
}

std::string jsonRpcBody(const std::string& method, const std::string& params) {
  return "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"" + method + "\",\"params\":" + params + "}";
}

struct Request {
  std::string url;
  std::string body;
};

// A well-formed request over the node's chain, chosen by the byte.
Request wellFormed(uint8_t choice, const ChainTemplate& chain) {
  const uint32_t top = chain.topIndex();
  const Crypto::Hash topHash = chain.chain.hashAt(top);
  const Crypto::Hash spendHash = CachedTransaction(makeBinaryArray(chain.spends[0])).getTransactionHash();
  const Crypto::Hash poolHash = CachedTransaction(makeBinaryArray(chain.spends[2])).getTransactionHash();
  switch (choice % 16) {
  case 0: {
    COMMAND_RPC_GETBLOCKS::request request;
    request.block_ids = {chain.chain.hashAt(top - 2), chain.chain.hashAt(0)};
    return {URLS[0], storeToBinaryKeyValue(request)};
  }
  case 1:
  case 2: {
    COMMAND_RPC_QUERYBLOCKS::request request;
    request.block_ids = {chain.chain.hashAt(top - 1), chain.chain.hashAt(0)};
    return {URLS[choice % 16], storeToBinaryKeyValue(request)};
  }
  case 3: {
    COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request request;
    request.txid = spendHash;
    return {URLS[3], storeToBinaryKeyValue(request)};
  }
  case 4: {
    COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request request;
    request.amounts = {chain.spends[0].outputs[0].amount, 1};
    request.outs_count = 3;
    return {URLS[4], storeToBinaryKeyValue(request)};
  }
  case 5:
  case 6: {
    COMMAND_RPC_GET_POOL_CHANGES::request request;
    request.tailBlockId = topHash;
    request.knownTxsIds = {spendHash, poolHash};
    return {URLS[choice % 16], storeToBinaryKeyValue(request)};
  }
  case 7: {
    COMMAND_RPC_GET_BLOCK_DETAILS_BY_HEIGHT::request request;
    request.blockHeight = top;
    return {URLS[7], storeToBinaryKeyValue(request)};
  }
  case 8: {
    COMMAND_RPC_GET_BLOCKS_DETAILS_BY_HASHES::request request;
    request.blockHashes = {topHash, chain.chain.hashAt(1)};
    return {URLS[8], storeToBinaryKeyValue(request)};
  }
  case 9: {
    COMMAND_RPC_GET_BLOCKS_HASHES_BY_TIMESTAMPS::request request;
    request.timestampBegin = chain.chain.timestampAt(1);
    request.secondsCount = 100000;
    return {URLS[9], storeToBinaryKeyValue(request)};
  }
  case 10: {
    COMMAND_RPC_GET_TRANSACTION_DETAILS_BY_HASHES::request request;
    request.transactionHashes = {spendHash, poolHash};
    return {URLS[10], storeToBinaryKeyValue(request)};
  }
  case 11:
    return {"/gettransactions", "{\"txs_hashes\":[\"" + hexOf(spendHash) + "\",\"" + hexOf(poolHash) + "\"]}"};
  case 12: {
    const BinaryArray blob = makeBinaryArray(chain.spends[3]);
    return {"/sendrawtransaction", "{\"tx_as_hex\":\"" + Common::toHex(blob.data(), blob.size()) + "\"}"};
  }
  case 13: {
    const BinaryArray blob = makeBinaryArray(chain.next.block);
    return {"/json_rpc", jsonRpcBody("submitblock", "[\"" + Common::toHex(blob.data(), blob.size()) + "\"]")};
  }
  case 14:
    return {"/json_rpc", jsonRpcBody("f_block_json", "{\"hash\":\"" + hexOf(topHash) + "\"}")};
  default:
    return {"/json_rpc", jsonRpcBody("f_transaction_json", "{\"hash\":\"" + hexOf(spendHash) + "\"}")};
  }
}

std::string textOf(const BinaryArray& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// An answer of status 200 is in the form of its URL.
void checkAnswer(const std::string& url, const HttpResponse& response) {
  if (response.getStatus() != HttpStatus::Ok || response.getBody().empty()) {
    return;
  }
  const std::string& body = response.getBody();
  if (url.size() > 4 && url.compare(url.size() - 4, 4, ".bin") == 0) {
    COMMAND_RPC_GET_POOL_CHANGES::response any;
    check(completes([&] { loadFromBinaryKeyValue(any, body); }), "a binary answer is a storage");
    return;
  }
  Common::JsonValue answer;
  check(completes([&] { answer = Common::JsonValue::fromString(body); }), "a JSON answer parses");
  if (url == "/json_rpc") {
    check(answer.isObject() && answer.contains("jsonrpc") && (answer.contains("result") != answer.contains("error")),
          "a JSON-RPC answer has its envelope and one of result and error");
  }
}

} // namespace

// The core's input checks post to a thread pool whose threads keep a posted job's memory for
// the next one while the node lives; a leak check in the middle of a run takes that memory for
// leaked (the pool made and ended many times leaks nothing).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:boost::asio::detail::thread_info_base::allocate\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ReusedNode reused(Testing::ParametersMaker(
      [](Logging::ILogger& logger) { return Testing::testCoinParametersBuilder(logger).blockExplorer(true).build(); }));
  static Logging::NullLogger quiet;
  static IdlePeers peers;
  static SynchronizedProtocol protocol;
  InputReader input(data, size);
  SmallNode& node = reused.get();
  {
    RpcServer server(node.harness.dispatcher, quiet, *node.harness.core, *node.harness.core, peers, protocol);
    for (int request = 0; request < 8 && !input.empty(); ++request) {
      uint8_t kind = input.byte();
      Request made;
      if (kind % 3 == 0) {
        made = wellFormed(input.byte(), node.chain);
        BinaryArray body(made.body.begin(), made.body.end());
        uint16_t offset = input.word();
        damage(body, offset, input.byte());
        made.body = textOf(body);
      } else if (kind % 3 == 1) {
        made.url = URLS[input.byte() % URL_COUNT];
        made.body = textOf(input.sized());
      } else {
        const char* method = METHODS[input.byte() % METHOD_COUNT];
        made = {"/json_rpc", jsonRpcBody(method, textOf(input.sized()))};
      }

      HttpRequest httpRequest;
      httpRequest.setUrl(made.url);
      httpRequest.setBody(made.body);
      HttpResponse response;
      if (completes([&] { server.processRequest(httpRequest, response); })) {
        checkAnswer(made.url, response);
      }
    }
  }

  node.checkChainKept();
  reused.settle();
  return 0;
}
