/*
 * Starts the RPC server on loopback, sends it requests and compares the replies, often byte for
 * byte. Two fixtures share the protocol handler and a recording endpoint: one has a core that can
 * take mined blocks, the other a fake core whose submissions and log can be inspected. Client code
 * runs as a context on the server's own dispatcher, so a request can be served while the test
 * waits for its answer. Small helpers build requests and expected replies as raw JSON text. The
 * last test replaces the recording endpoint with a node server and follows a submitted block over
 * TCP to a peer.
 */
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chain/BinaryConversions.h"
#include "chain/CachedBlock.h"
#include "chain/ChainSerialization.h"
#include "chain/TransactionExtra.h"
#include "common/StringTools.h"
#include "core/CoreHarness.h"
#include "crypto/Keys.h"
#include "http/HttpClientSession.h"
#include "p2p/IP2pEndpoint.h"
#include "p2p/LevinChannel.h"
#include "p2p/NodeServer.h"
#include "p2p/P2pCommands.h"
#include "p2p/P2pNodeSettings.h"
#include "p2p/QuorvaneProtocolHandler.h"
#include "p2p/QuorvaneProtocolMessages.h"
#include "rpc/FakeCore.h"
#include "rpc/FakePeerStatus.h"
#include "rpc/RpcServer.h"
#include "support/NetTestSupport.h"
#include "support/TemporaryFolder.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"
#include "system/SpawnGroup.h"
#include "system/TcpConnection.h"
#include "system/TcpConnector.h"

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace {

// Records what the protocol handler relays to the peers.
class RecordingEndpoint : public IP2pEndpoint {
public:
  // Only the command is kept here, while relayToAllAsync keeps the body too. The two vectors
  // therefore line up by index only as long as nothing is relayed through this method.
  void relayToAll(int32_t command, const BinaryArray&, const boost::uuids::uuid*) override {
    relayed.push_back(command);
  }
  bool notifyPeer(int32_t, const BinaryArray&, const QuorvaneConnectionContext&) override { return true; }
  size_t connectionCount() const override { return 0; }
  void forEachConnection(const std::function<void(QuorvaneConnectionContext&, uint64_t)>&) override {}
  void relayToAllAsync(int32_t command, const BinaryArray& body) override {
    relayed.push_back(command);
    bodies.push_back(body);
  }

  std::vector<int32_t> relayed;
  std::vector<BinaryArray> bodies;
};

// Each limit is far below the 60 seconds that the fixtures give a client, so a stalled exchange
// can end on a server timeout before the watchdog steps in.
HttpServerSettings quickSettings() {
  HttpServerSettings settings;
  settings.headerTimeout = std::chrono::milliseconds(2000);
  settings.bodyTimeout = std::chrono::milliseconds(2000);
  settings.responseTimeout = std::chrono::milliseconds(2000);
  settings.idleTimeout = std::chrono::milliseconds(5000);
  return settings;
}

// Returns a factory instead of finished parameters because the builder needs a logger, which
// belongs to the fixture. The flag is captured by value, so the factory stays valid after this
// call returns.
ParametersMaker network(bool testnet) {
  return [testnet](Logging::ILogger& logger) { return testCoinParametersBuilder(logger).testnet(testnet).build(); };
}

// A core over the core tests' doubles, the real protocol handler relaying into a recording
// endpoint, a peer-to-peer node of set answers, and the RPC server on 127.0.0.1, port 0.
class RpcNode {
public:
  // Port 0 lets the system pick a free port, so clients have to ask server.getPort() after start
  // and cannot assume a number.
  explicit RpcNode(bool testnet)
      : harness(network(testnet)),
        protocol(harness.parameters, harness.dispatcher, *harness.core, &endpoint, harness.logger),
        server(harness.dispatcher, harness.logger, *harness.core, *harness.core, peers, protocol, quickSettings()) {
    server.start("127.0.0.1", 0);
  }

  // The server is stopped while the dispatcher, core and protocol handler it was given still
  // exist; members are destroyed only after this body.
  ~RpcNode() { server.stop(); }

  // Runs the client on the node's dispatcher with a watchdog.
  void withClient(const std::function<void(HttpClientSession&)>& client) {
    // The lambda captures the client and the node by reference, which holds because both outlive
    // the runContexts call. One session serves the whole client function, so its requests follow
    // each other in order.
    NetTest::runContexts(harness.dispatcher, {[&] {
                           HttpClientSession session(harness.dispatcher, "127.0.0.1", server.getPort());
                           client(session);
                         }},
                         std::chrono::seconds(60));
  }

  // Declaration order is construction order: the protocol handler takes the address of the
  // endpoint and parts of the harness, and the server takes references to nearly everything above
  // it. Moving a member up past one it uses would hand out an object not yet constructed.
  CoreHarness harness;
  RecordingEndpoint endpoint;
  QuorvaneProtocolHandler protocol;
  FakePeerStatus peers;
  RpcServer server;
};

// The RPC server over a core and a peer-to-peer node of set answers, with the real protocol
// handler, on 127.0.0.1, port 0; in testnet mode, so that every method is served.
class FakeRpcNode {
public:
  FakeRpcNode()
      : parameters(network(true)(logger)), core(parameters), protocol(parameters, dispatcher, core, &endpoint, logger),
        server(dispatcher, logger, core, core, peers, protocol, quickSettings()) {
    server.start("127.0.0.1", 0);
  }

  ~FakeRpcNode() { server.stop(); }

  void withClient(const std::function<void(HttpClientSession&)>& client) {
    NetTest::runContexts(dispatcher, {[&] {
                           HttpClientSession session(dispatcher, "127.0.0.1", server.getPort());
                           client(session);
                         }},
                         std::chrono::seconds(60));
  }

  // The logger comes first because the parameters are built with it, and the core and protocol
  // handler are built from the parameters. The server is last, so it is destroyed before whatever
  // it refers to.
  Tests::RecordingLogger logger;
  System::Dispatcher dispatcher;
  CoinParameters parameters;
  FakeCore core;
  RecordingEndpoint endpoint;
  QuorvaneProtocolHandler protocol;
  FakePeerStatus peers;
  RpcServer server;
};

HttpResponse post(HttpClientSession& session, const std::string& url, const std::string& body,
                  const std::string& origin = "") {
  HttpRequest request;
  request.setUrl(url);
  request.setBody(body);
  // An empty origin means that no Origin header is sent, not that an empty one is.
  if (!origin.empty()) {
    request.addHeader("Origin", origin);
  }
  HttpResponse response;
  session.request(request, response);
  return response;
}

// The params and id are spliced in as raw JSON, so a string id must bring its own quotes. Empty
// params leave the member out altogether, which differs from "[]": call(session, "getblockcount",
// "[]") sends {"jsonrpc":"2.0","id":1,"method":"getblockcount","params":[]}.
std::string call(HttpClientSession& session, const std::string& method, const std::string& params = "",
                 const std::string& id = "1") {
  std::string body = "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"method\":\"" + method + "\"";
  if (!params.empty()) {
    body += ",\"params\":" + params;
  }
  return post(session, "/json_rpc", body + "}").getBody();
}

// Replies are compared as text, so the member order error, id, jsonrpc matters, as does the lack
// of spaces. The message is not escaped and must hold no quotes or backslashes. The id is raw
// JSON: pass "\"a\"" for a string and "null" for null.
std::string errorReply(int code, const std::string& message, const std::string& id = "1") {
  return "{\"error\":{\"code\":" + std::to_string(code) + ",\"message\":\"" + message + "\"},\"id\":" + id +
         ",\"jsonrpc\":\"2.0\"}";
}

std::string hexOfHash(const Crypto::Hash& hash) {
  return Common::toHex(hash.data, sizeof(hash.data));
}

// The second generateKeys overwrites the first secret and the last one is dropped on return.
// Nothing here spends from the address; it only has to parse as a valid one. Each call gives a new
// address.
std::string minerAddress(const CoinParameters& parameters) {
  AccountAddress address;
  Crypto::SecretKey secret;
  Crypto::generateKeys(address.spendPublicKey, secret);
  Crypto::generateKeys(address.viewPublicKey, secret);
  return parameters.formatAccountAddress(address);
}

TEST(RpcServerRouting, jsonRpcEnvelopeErrors) {
  RpcNode node(true);
  node.withClient([&](HttpClientSession& session) {
    struct Case {
      std::string body;
      std::string reply;
    };
    // The id comes back only if the envelope could be read. {"id":1} without a method and
    // {"id":2,"method":5} both lose their id, while failures in looking up the method or reading
    // its params keep it. "[1]" is valid JSON but not an object, so it gets -32603 and not the
    // parse error -32700. With "params":[] getblockcount answers a count of 1, the genesis block;
    // without params it is refused.
    const Case cases[] = {
        {"not json", R"({"error":{"code":-32700,"message":"Parse error"},"jsonrpc":"2.0"})"},
        {R"({"id":1})", R"({"error":{"code":-32600,"message":"Invalid request"},"jsonrpc":"2.0"})"},
        {R"({"id":"a","method":"nope"})", errorReply(-32601, "Method not found", "\"a\"")},
        {"[1]", R"({"error":{"code":-32603,"message":"JsonValue type is not OBJECT"},"jsonrpc":"2.0"})"},
        {R"({"id":2,"method":5})",
         R"({"error":{"code":-32603,"message":"JsonValue type is not STRING"},"jsonrpc":"2.0"})"},
        {R"({"id":null,"method":"on_getblockhash"})",
         errorReply(-32603, "JsonValue type is not ARRAY or OBJECT", "null")},
        {R"({"id":3,"method":"getblockheaderbyheight","params":[1]})",
         errorReply(-32603, "Serializer doesn't support this type of serialization: Object expected.", "3")},
        {R"({"id":4,"method":"getblockcount","params":[]})",
         R"({"id":4,"jsonrpc":"2.0","result":{"count":1,"status":"OK"}})"},
        {R"({"id":5,"method":"getblockcount"})", errorReply(-32603, "JsonValue type is not ARRAY or OBJECT", "5")},
        {R"({"id":6,"method":"getblocktemplate","params":{"reserve_size":"8"}})",
         errorReply(-32603, "JsonValue type is not INTEGER", "6")},
        {R"({"id":7,"method":"getblocktemplate"})",
         errorReply(-32603, "Serializer doesn't support this type of serialization: Object expected.", "7")},
        {R"({"id":8,"method":"getlastblockheader","params":"ignored"})", ""},
    };
    for (const Case& c : cases) {
      HttpResponse response = post(session, "/json_rpc", c.body);
      // Errors of the JSON-RPC layer travel in the body, so the HTTP status is 200 even for text
      // that is not JSON.
      EXPECT_EQ(HttpStatus::Ok, response.getStatus()) << c.body;
      // An empty expected reply asks only for a result of some kind, which spares the table a
      // whole block header.
      if (c.reply.empty()) {
        EXPECT_NE(std::string::npos, response.getBody().find("\"result\"")) << c.body;
      } else {
        EXPECT_EQ(c.reply, response.getBody()) << c.body;
      }
      EXPECT_EQ("application/json", response.getHeaders().at("content-type")) << c.body;
    }
  });
}

// A request of the shape whose envelope is read straight from the text gets the answer it
// gets when a member nobody reads sends it through the value tree.
TEST(RpcServerRouting, envelopesReadStraightAreAnsweredAsThroughTheTree) {
  RpcNode node(true);
  node.withClient([&](HttpClientSession& session) {
    // The list mixes successes with failures, an id at the lowest 64-bit integer, a missing id, an
    // empty method name, and blanks and trailing text around the object. No expected reply is
    // written down: the two routes only have to agree.
    const std::string cases[] = {
        R"({"jsonrpc":"2.0","id":1,"method":"getblockcount","params":{}})",
        R"({"jsonrpc":"2.0","id":"x","method":"getblockcount","params":[]})",
        R"({"id":null,"method":"getblockcount"})",
        R"({"id":true,"method":"getcurrencyid","params":{}})",
        R"({"id":-9223372036854775808,"method":"getlastblockheader","params":{}})",
        R"({"method":"getblockheaderbyheight","params":{}})",
        R"({"id":2,"method":"getblockheaderbyheight","params":[]})",
        R"({"id":3,"method":"on_getblockhash","params":[]})",
        R"({"id":4,"method":"getblocktemplate","params":{}})",
        R"({"id":5,"method":"submitblock","params":[]})",
        R"({"id":6,"method":"nope","params":{}})",
        R"({"id":7,"method":"","params":{}})",
        R"( { "id" : 8 , "method" : "getblockcount" } trailing)",
    };
    for (const std::string& body : cases) {
      std::string throughTree = body;
      // Inserts the member right after the first brace, so {"id":null,...} becomes
      // {"unread":0,"id":null,...}. The trailing comma needs at least one member to follow, so an
      // empty object cannot be added to the cases. Searching for the brace also copes with the
      // leading blank of the last case.
      throughTree.insert(throughTree.find('{') + 1, "\"unread\":0,");
      HttpResponse straight = post(session, "/json_rpc", body);
      HttpResponse tree = post(session, "/json_rpc", throughTree);
      EXPECT_EQ(tree.getBody(), straight.getBody()) << body;
      EXPECT_EQ(tree.getHeaders(), straight.getHeaders()) << body;
    }
  });
}

TEST(RpcServerRouting, urlsAndTheBusyRuleBeforeSynchronization) {
  // Outside testnet mode the server holds back methods until the node has synchronized, which this
  // node never does.
  RpcNode node(false);
  node.withClient([&](HttpClientSession& session) {
    // The path must match exactly: a query string, other letter case or a trailing slash each lead
    // to a 404.
    for (const char* url : {"/json_rpc?x=1", "/JSON_RPC", "/nothing", "/json_rpc/"}) {
      HttpResponse response = post(session, url, "{}");
      EXPECT_EQ(HttpStatus::NotFound, response.getStatus()) << url;
      EXPECT_EQ("Requested url is not found\n", response.getBody()) << url;
    }

    // The flag tells whether the method is served before synchronization.
    const std::pair<const char*, bool> methods[] = {
        {"getblockcount", true},         {"getcurrencyid", true},
        {"on_getblockhash", false},      {"getblocktemplate", false},
        {"submitblock", false},          {"getlastblockheader", false},
        {"getblockheaderbyhash", false}, {"getblockheaderbyheight", false},
        {"getalternatechains", false},
    };
    for (const auto& method : methods) {
      // The served methods get "[]" because getblockcount refuses a request without params. The
      // others get an empty object, which lacks for instance the hash that getblockheaderbyhash
      // needs, yet the busy error is what must come back.
      std::string reply = call(session, method.first, method.second ? "[]" : "{}");
      if (method.second) {
        EXPECT_NE(std::string::npos, reply.find("\"result\"")) << method.first << ": " << reply;
      } else {
        EXPECT_EQ(errorReply(-9, "Core is busy"), reply) << method.first;
      }
    }
  });
}

TEST(RpcServerMining, failuresOfTheMethods) {
  RpcNode node(true);
  const std::string address = minerAddress(node.harness.parameters);
  const std::string genesis = hexOfHash(node.harness.parameters.genesisBlockHash());
  node.withClient([&](HttpClientSession& session) {
    struct Case {
      const char* method;
      std::string params;
      std::string reply;
    };
    // on_getblockhash counts from 1, so [1] names the genesis block and [0] is out of range, while
    // getblockheaderbyheight counts from 0 and reports a current height of 0 for the same chain.
    // 4294967297 is 2^32 + 1: cut to 32 bits it would be 1 and return the genesis hash, so its
    // error shows that the full value is compared. The reserve size is checked before the address,
    // since 256 gives -3 with no address present and 255 goes on to -4. "abc" and "zz" fail as hex
    // with -6, but "0000" decodes and is refused later with -7.
    const Case cases[] = {
        {"on_getblockhash", "[]", errorReply(-1, "Wrong parameters, expected height")},
        {"on_getblockhash", "[1,2]", errorReply(-1, "Wrong parameters, expected height")},
        {"on_getblockhash", "[0]", errorReply(-2, "Too big height: 0, current blockchain height = 1")},
        {"on_getblockhash", "[2]", errorReply(-2, "Too big height: 2, current blockchain height = 1")},
        {"on_getblockhash", "[4294967297]",
         errorReply(-2, "Too big height: 4294967297, current blockchain height = 1")},
        {"on_getblockhash", "[1]", R"({"id":1,"jsonrpc":"2.0","result":")" + genesis + "\"}"},
        {"getblocktemplate", R"({"reserve_size":256})", errorReply(-3, "To big reserved size, maximum 255")},
        {"getblocktemplate", R"({"reserve_size":255})", errorReply(-4, "Failed to parse wallet address")},
        {"getblocktemplate", R"({"reserve_size":1,"wallet_address":"nonsense"})",
         errorReply(-4, "Failed to parse wallet address")},
        {"submitblock", R"(["00","00"])", errorReply(-1, "Wrong param")},
        {"submitblock", R"(["abc"])", errorReply(-6, "Wrong block blob")},
        {"submitblock", R"(["zz"])", errorReply(-6, "Wrong block blob")},
        {"submitblock", R"(["0000"])", errorReply(-7, "Block not accepted")},
        {"getblockheaderbyhash", R"({"hash":"xyz"})",
         errorReply(-1, "Failed to parse hex representation of block hash. Hex = xyz.")},
        {"getblockheaderbyhash", R"({"hash":")" + std::string(64, '1') + "\"}",
         errorReply(-5, "Internal error: can't get block by hash. Hash = " + std::string(64, '1') + ".")},
        {"getblockheaderbyheight", R"({"height":1})",
         errorReply(-2, "Too big height: 1, current blockchain height = 0")},
        {"getcurrencyid", "", R"({"id":1,"jsonrpc":"2.0","result":{"currency_id_blob":")" + genesis + "\"}}"},
        {"getalternatechains", "", R"({"id":1,"jsonrpc":"2.0","result":{"chains":[],"status":"OK"}})"},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(c.reply, call(session, c.method, c.params)) << c.method << " " << c.params;
    }

    // The largest reserve size succeeds once the address is valid, so the -4 replies above come
    // from the address alone.
    std::string template255 =
        call(session, "getblocktemplate", R"({"reserve_size":255,"wallet_address":")" + address + "\"}");
    EXPECT_NE(std::string::npos, template255.find("\"status\":\"OK\"")) << template255;
  });
}

TEST(RpcServerMining, aMinedBlockIsSubmittedRelayedOnceAndNamedByTheLastHeader) {
  RpcNode node(true);
  const std::string address = minerAddress(node.harness.parameters);
  node.withClient([&](HttpClientSession& session) {
    JsonRpc::JsonRpcRequest request;
    request.setMethod("getblocktemplate");
    // With nothing reserved the offset is reported as 0. The height is the index of the block to
    // be mined, 1 on top of the genesis block.
    request.setParams(COMMAND_RPC_GETBLOCKTEMPLATE::request{0, address});
    JsonRpc::JsonRpcResponse reply;
    reply.parse(post(session, "/json_rpc", request.toString()).getBody());
    COMMAND_RPC_GETBLOCKTEMPLATE::response plain;
    ASSERT_TRUE(JsonRpc::readResult(reply, plain));
    EXPECT_EQ(0u, plain.reserved_offset);
    EXPECT_EQ(1u, plain.height);

    request.setParams(COMMAND_RPC_GETBLOCKTEMPLATE::request{8, address});
    reply.parse(post(session, "/json_rpc", request.toString()).getBody());
    COMMAND_RPC_GETBLOCKTEMPLATE::response reserved;
    ASSERT_TRUE(JsonRpc::readResult(reply, reserved));
    BinaryArray blob = Common::fromHex(reserved.blocktemplate_blob);
    // Guards the writes of the eight reserved bytes into the blob below.
    ASSERT_LE(reserved.reserved_offset + 8, blob.size());

    // Parsed before the blob is changed. The key is needed for the layout check, and the outputs
    // are needed later for the reward.
    BlockTemplate block = parseBinaryArray<BlockTemplate>(blob);
    Crypto::PublicKey key = getTransactionPublicKeyFromExtra(block.baseTransaction.extra);
    // The reserved bytes are the extra nonce: after the key, the nonce tag and its size.
    ASSERT_GE(reserved.reserved_offset, 34u);
    // Counting back from the offset: one size byte, one tag byte and 32 key bytes make 34. With an
    // offset of 100 the key fills bytes 66 to 97, the tag is byte 98, the size is byte 99 and the
    // reserved bytes are 100 to 107.
    EXPECT_TRUE(std::equal(key.data, key.data + 32, blob.begin() + static_cast<long>(reserved.reserved_offset) - 34));
    EXPECT_EQ(0x02, blob[reserved.reserved_offset - 2]);
    EXPECT_EQ(8, blob[reserved.reserved_offset - 1]);
    // Writes A0 to A7 in place, as a miner does with its own nonce. The length does not change, so
    // the blob still parses, but the block has to be parsed again to pick the bytes up.
    for (uint64_t i = 0; i < 8; ++i) {
      blob[reserved.reserved_offset + i] = static_cast<uint8_t>(0xA0 + i);
    }
    // Finished as a miner does: from major version 2 on, the parent block commits to the
    // block; at difficulty 1 any nonce will do.
    BlockTemplate mined = parseBinaryArray<BlockTemplate>(blob);
    EXPECT_EQ(1u, reserved.difficulty);
    if (mined.majorVersion >= 2) {
      // The extra is emptied first so that the merge mining tag is all it holds.
      mined.parentBlock.baseTransaction.extra.clear();
      ASSERT_TRUE(appendMergeMiningTagToExtra(mined.parentBlock.baseTransaction.extra,
                                              TransactionExtraMergeMiningTag{0, CachedBlock(mined).getAuxBlockHash()}));
    }
    // The tag was added to the parsed block only, so the blob is serialized again. The hash is
    // taken from that same final state, because the last header is compared with it.
    blob = makeBinaryArray(mined);
    Crypto::Hash minedHash = CachedBlock(mined).getBlockHash();

    const std::string submit = "[\"" + Common::toHex(blob) + "\"]";
    EXPECT_EQ(R"({"id":1,"jsonrpc":"2.0","result":{"status":"OK"}})", call(session, "submitblock", submit));
    // Stops the client function on a mismatch because bodies[0] is read next. As bodies are
    // recorded only by relayToAllAsync, the block also has to come that way.
    ASSERT_EQ((std::vector<int32_t>{NOTIFY_NEW_BLOCK::ID}), node.endpoint.relayed);
    NOTIFY_NEW_BLOCK::request notification;
    ASSERT_TRUE(decodeBody(node.endpoint.bodies[0], notification));
    EXPECT_EQ(blob, notification.b.block);
    EXPECT_TRUE(notification.b.transactions.empty());
    // The notification carries the number of blocks, 2 with the genesis block, not the index 1 of
    // the new one.
    EXPECT_EQ(2u, notification.current_blockchain_height);
    EXPECT_EQ(0u, notification.hop);
    EXPECT_EQ(R"({"id":1,"jsonrpc":"2.0","result":{"count":2,"status":"OK"}})", call(session, "getblockcount", "[]"));

    JsonRpc::JsonRpcResponse last;
    last.parse(call(session, "getlastblockheader"));
    COMMAND_RPC_GETLASTBLOCKHEADER::response header;
    ASSERT_TRUE(JsonRpc::readResult(last, header));
    EXPECT_EQ(hexOfHash(minedHash), header.block_header.hash);
    EXPECT_EQ(1u, header.block_header.height);
    EXPECT_EQ(0u, header.block_header.depth);
    EXPECT_FALSE(header.block_header.orphan_status);
    // The block holds no other transactions, so the outputs of its base transaction add up to the
    // full reward. Summing them from the first parse is fine, since filling the nonce and tagging
    // the parent block leave the outputs alone.
    uint64_t reward = 0;
    for (const TransactionOutput& output : block.baseTransaction.outputs) {
      reward += output.amount;
    }
    EXPECT_EQ(reward, header.block_header.reward);

    // Known already: answered "OK" and not relayed again.
    EXPECT_EQ(R"({"id":1,"jsonrpc":"2.0","result":{"status":"OK"}})", call(session, "submitblock", submit));
    EXPECT_EQ(1u, node.endpoint.relayed.size());

    // The same block is now fetched by height, by hash and through on_getblockhash. The last one
    // needs 2 where the header methods say 1, because it counts from 1.
    JsonRpc::JsonRpcResponse byHeight;
    byHeight.parse(call(session, "getblockheaderbyheight", R"({"height":1})"));
    COMMAND_RPC_GETBLOCKHEADERBYHEIGHT::response atHeight;
    ASSERT_TRUE(JsonRpc::readResult(byHeight, atHeight));
    EXPECT_EQ(header.block_header.hash, atHeight.block_header.hash);
    JsonRpc::JsonRpcResponse byHash;
    byHash.parse(call(session, "getblockheaderbyhash", "{\"hash\":\"" + header.block_header.hash + "\"}"));
    COMMAND_RPC_GETBLOCKHEADERBYHASH::response withHash;
    ASSERT_TRUE(JsonRpc::readResult(byHash, withHash));
    EXPECT_EQ(1u, withHash.block_header.height);
    EXPECT_EQ(R"({"id":1,"jsonrpc":"2.0","result":")" + header.block_header.hash + "\"}",
              call(session, "on_getblockhash", "[2]"));
  });

  // Called on the server directly, without HTTP. Both ends of the range are included, so {1, 1}
  // gives one header, and an end of 2 lies past the top block at 1. A failed ASSERT in the client
  // function leaves only that function, so these lines run even then.
  BlockHeadersRangeResponse range;
  JsonRpc::JsonRpcError error;
  ASSERT_TRUE(node.server.getBlockHeadersInRange({1, 1}, range, error));
  ASSERT_EQ(1u, range.headers.size());
  EXPECT_EQ(1u, range.headers[0].height);
  EXPECT_FALSE(node.server.getBlockHeadersInRange({1, 2}, range, error));
  EXPECT_EQ(-2, error.code);
  EXPECT_EQ("Invalid start/end heights.", error.message);
}

TEST(RpcServerFrame, noRequestBodyOrParamsReachesTheLog) {
  FakeRpcNode node;
  node.withClient([&](HttpClientSession& session) {
    std::string reply =
        post(session, "/json_rpc",
             R"({"id":1,"method":"getblockheaderbyhash","password":"pw-marker-1","params":{"hash":"param-marker-2"}})")
            .getBody();
    // The reply must contain the hash, which proves that the param was read and that its absence
    // from the log means something.
    EXPECT_NE(std::string::npos, reply.find("param-marker-2"));
    post(session, "/json_rpc", R"({"id":2,"method":"getblockcount","params":["param-marker-3"]})");
  });
  bool sawTrace = false;
  for (const auto& message : node.logger.messages) {
    EXPECT_EQ(std::string::npos, message.body.find("marker")) << message.body;
    // Without this the test would also pass with a log that recorded nothing at trace level. The
    // method name and id may be logged; the contents of the request may not.
    sawTrace |=
        message.level == Logging::TRACE && message.body.find("method getblockheaderbyhash, id 1") != std::string::npos;
  }
  EXPECT_TRUE(sawTrace);
}

// The status line of a request with the body and the declared length, on a connection of
// its own.
std::string statusLineOf(FakeRpcNode& node, const std::string& url, std::uint64_t length, const std::string& body) {
  std::string line;
  NetTest::runContexts(node.dispatcher, {[&] {
                         System::TcpConnection connection =
                             System::TcpConnector(node.dispatcher).connect(NetTest::Loopback, node.server.getPort());
                         NetTest::writeAll(connection, "POST " + url + " HTTP/1.1\r\nContent-Length: " +
                                                           std::to_string(length) + "\r\n\r\n" + body);
                         std::string reply = NetTest::readAll(connection);
                         line = reply.substr(0, reply.find("\r\n"));
                       }},
                       std::chrono::seconds(60));
  return line;
}

TEST(RpcServerFrame, jsonBodiesAreHeldToWhatTheLargestBlockNeedsAsHex) {
  FakeRpcNode node;
  // The limit is taken for the next block, the one a miner would submit. Widening the index before
  // adding 1 keeps the sum from wrapping at 32 bits.
  const uint64_t largestBlock = node.parameters.maxBlockCumulativeSize(uint64_t{node.core.getTopBlockIndex()} + 1);
  // A block of twice the largest cumulative size, as hex, is read and answered.
  node.withClient([&](HttpClientSession& session) {
    // Two hex digits make a byte, so 4 * largestBlock digits are a block of 2 * largestBlock
    // bytes. With a limit of 100000 bytes that is 400000 digits and a blob of 200000 bytes. The
    // zeros are no valid block, but an error reply is enough to show that the body was read.
    std::string reply = call(session, "submitblock", "[\"" + std::string(4 * largestBlock, '0') + "\"]");
    EXPECT_NE(std::string::npos, reply.find("\"error\"")) << reply.substr(0, 200);
  });
  ASSERT_EQ(1u, node.core.submitted.size());
  EXPECT_EQ(2 * largestBlock, node.core.submitted[0].size());

  // One MiB past the accepted digits leaves room for the JSON around them, so the test does not
  // pin the exact limit. No body is sent: the refusal has to follow from the declared length
  // alone.
  const uint64_t beyond = 4 * largestBlock + 1024 * 1024;
  EXPECT_EQ("HTTP/1.1 413 Payload Too Large", statusLineOf(node, "/json_rpc", beyond, ""));
  EXPECT_EQ("HTTP/1.1 413 Payload Too Large", statusLineOf(node, "/sendrawtransaction", beyond, ""));
  // Binary requests keep the server's own limit.
  EXPECT_EQ("HTTP/1.1 200 OK", statusLineOf(node, "/getblocks.bin", beyond, std::string(beyond, '\0')));
}

TEST(RpcServerFrame, corsOriginsAndSettings) {
  FakeRpcNode node;
  struct Case {
    std::vector<std::string> domains;
    std::string origin;
    const char* sent;
  };
  // An origin on the list is sent back as it is. Any other origin, or none, gets the last domain
  // of the list: with a and b allowed, c receives b. An empty list sends no header.
  const Case cases[] = {
      {{}, "", nullptr},
      {{"*"}, "https://a.example", "*"},
      {{"https://a.example"}, "https://b.example", "https://a.example"},
      {{"https://a.example", "https://b.example"}, "https://a.example", "https://a.example"},
      {{"https://a.example", "https://b.example"}, "https://c.example", "https://b.example"},
      {{"https://a.example", "https://b.example"}, "", "https://b.example"},
  };
  for (const Case& c : cases) {
    // One server goes through all the cases, so each call has to replace the earlier list and not
    // add to it.
    node.server.enableCors(c.domains);
    EXPECT_EQ(c.domains, node.server.corsDomains());
    HttpRequest request;
    request.setUrl("/json_rpc");
    request.setBody(R"({"method":"getblockcount","params":[]})");
    if (!c.origin.empty()) {
      request.addHeader("origin", c.origin);
    }
    HttpResponse response;
    // Skips the network and hands the request straight to the server, which is enough to see the
    // response headers.
    node.server.processRequest(request, response);
    auto header = response.getHeaders().find("Access-Control-Allow-Origin");
    if (c.sent == nullptr) {
      EXPECT_EQ(response.getHeaders().end(), header);
    } else {
      ASSERT_NE(response.getHeaders().end(), header) << c.origin;
      EXPECT_EQ(c.sent, header->second) << c.origin;
    }
  }

  // A key is 64 hex digits. The refused ones are one digit short, one too long, and of the right
  // length with a letter outside hex.
  EXPECT_FALSE(node.server.setViewKey(std::string(63, 'a')));
  EXPECT_FALSE(node.server.setViewKey(std::string(65, 'a')));
  EXPECT_FALSE(node.server.setViewKey(std::string(63, 'a') + "g"));
  EXPECT_TRUE(node.server.setViewKey(std::string(64, 'a')));
  EXPECT_FALSE(node.server.setCollateralHash(std::string(20, 'a')));
  EXPECT_TRUE(node.server.setCollateralHash(std::string(64, '0')));
  std::size_t refusals = 0;
  for (const auto& message : node.logger.messages) {
    refusals += message.body.find("Could not parse") != std::string::npos ? 1 : 0;
    // The view key must not be logged. The refused key of 65 digits contains these 64, so a
    // message quoting it would be caught as well.
    EXPECT_EQ(std::string::npos, message.body.find(std::string(64, 'a')));
  }
  // Three view keys and the short collateral hash were refused, each with one message.
  EXPECT_EQ(4u, refusals);
}

}

namespace {

// A template for the address, finished as a miner does, in binary form.
BinaryArray minedBlock(HttpClientSession& session, const std::string& address) {
  JsonRpc::JsonRpcRequest request;
  request.setMethod("getblocktemplate");
  request.setParams(COMMAND_RPC_GETBLOCKTEMPLATE::request{0, address});
  JsonRpc::JsonRpcResponse reply;
  reply.parse(post(session, "/json_rpc", request.toString()).getBody());
  COMMAND_RPC_GETBLOCKTEMPLATE::response answer;
  // Throws because the fatal assertions of the test framework work only in functions that return
  // void. The peer's catch block in the test below turns the exception into a failure.
  if (!JsonRpc::readResult(reply, answer)) {
    throw std::runtime_error("no template");
  }

  BlockTemplate block = parseBinaryArray<BlockTemplate>(Common::fromHex(answer.blocktemplate_blob));
  if (block.majorVersion >= 2) {
    block.parentBlock.baseTransaction.extra.clear();
    appendMergeMiningTagToExtra(block.parentBlock.baseTransaction.extra,
                                TransactionExtraMergeMiningTag{0, CachedBlock(block).getAuxBlockHash()});
  }
  return makeBinaryArray(block);
}

// The real node server on 127.0.0.1 (UPnP off, no peers of its own) with a peer written by
// hand that hand-shakes and then waits for the notification of the submitted block.
TEST(RpcServerNetwork, aSubmittedBlockReachesALoopbackPeer) {
  CoreHarness harness(network(true));
  p2p_endpoint_stub none;
  // The handler and the node server need each other: the handler starts with a stub endpoint, the
  // node server is built on the handler, and setP2pEndpoint then closes the circle before anything
  // runs.
  QuorvaneProtocolHandler protocol(harness.parameters, harness.dispatcher, *harness.core, &none, harness.logger);
  NodeServer p2p(harness.dispatcher, protocol, harness.logger);
  protocol.setP2pEndpoint(&p2p);
  Tests::TemporaryFolder folder{"rpc-test"};
  P2pNodeSettings settings;
  settings.bindIp = "127.0.0.1";
  // The system chooses the port; the server reports it after init.
  settings.bindPort = 0;
  settings.noUpnp = true;
  settings.testnet = true;
  settings.configFolder = folder.path;
  settings.p2pStateFilename = "p2pstate.bin";
  ASSERT_TRUE(p2p.init(settings));
  // The node server itself takes the place of the fake peer status used by the fixtures.
  RpcServer server(harness.dispatcher, harness.logger, *harness.core, *harness.core, p2p, protocol, quickSettings());
  server.start("127.0.0.1", 0);
  const std::string address = minerAddress(harness.parameters);

  bool received = false;
  BinaryArray submitted;
  System::SpawnGroup contexts(harness.dispatcher);
  // The watchdog has a group of its own, since contexts.wait() would otherwise last until its
  // sleep is over.
  System::SpawnGroup watchdog(harness.dispatcher);
  // If time runs out, it stops the node and interrupts the other contexts so that the wait below
  // can return. In a good run it is interrupted in its sleep, and the exception that ends it is
  // expected.
  watchdog.spawn([&] {
    try {
      System::SleepTimer(harness.dispatcher).sleep(std::chrono::seconds(30));
      ADD_FAILURE() << "the peer saw no block in time";
      p2p.signalStop();
      contexts.interrupt();
    } catch (const System::InterruptedException&) {
    }
  });
  // Runs until signalStop is called, by the peer when it is done or by the watchdog.
  contexts.spawn([&] { p2p.run(); });
  // A failed ASSERT returns from this lambda without reaching signalStop, and then it is the
  // watchdog that ends the node.
  contexts.spawn([&] {
    try {
      System::TcpConnection connection =
          System::TcpConnector(harness.dispatcher)
              .connect(System::Ipv4Address("127.0.0.1"), static_cast<uint16_t>(p2p.getListeningPort()));
      LevinChannel channel(connection);
      COMMAND_HANDSHAKE::request handshake;
      // The network id is taken from the node itself so that both sides name the same network.
      handshake.node_data.network_id = p2p.getNetworkId();
      handshake.node_data.version = 1;
      handshake.node_data.peer_id = 4242;
      handshake.node_data.local_time = static_cast<uint64_t>(std::time(nullptr));
      // The peer claims the same chain as the node, one block with the genesis block on top, so
      // neither side has blocks to fetch.
      handshake.payload_data.current_height = 1;
      handshake.payload_data.top_id = harness.parameters.genesisBlockHash();
      channel.sendPacket(COMMAND_HANDSHAKE::ID, encodeBody(handshake), true);
      LevinCommand packet;
      // The handshake has to be answered before the block is submitted: the peer must already be a
      // known connection when the block is relayed.
      ASSERT_TRUE(channel.readPacket(packet));
      ASSERT_TRUE(packet.isResponse);

      HttpClientSession session(harness.dispatcher, "127.0.0.1", server.getPort());
      submitted = minedBlock(session, address);
      EXPECT_EQ(R"({"id":1,"jsonrpc":"2.0","result":{"status":"OK"}})",
                call(session, "submitblock", "[\"" + Common::toHex(submitted) + "\"]"));

      // Other packets may arrive before the block, so the loop reads on until the block comes or
      // the connection ends. Timed sync requests are answered because the node waits for a reply
      // to them; the rest is ignored.
      while (!received && channel.readPacket(packet)) {
        if (packet.command == NOTIFY_NEW_BLOCK::ID) {
          NOTIFY_NEW_BLOCK::request notification;
          ASSERT_TRUE(decodeBody(packet.body, notification));
          EXPECT_EQ(submitted, notification.b.block);
          EXPECT_EQ(2u, notification.current_blockchain_height);
          received = true;
        } else if (packet.needReply() && packet.command == COMMAND_TIMED_SYNC::ID) {
          COMMAND_TIMED_SYNC::response answer;
          answer.local_time = static_cast<uint64_t>(std::time(nullptr));
          channel.sendResponse(COMMAND_TIMED_SYNC::ID, encodeBody(answer), 1);
        }
      }
    } catch (const std::exception& error) {
      ADD_FAILURE() << "the peer ended with " << error.what();
    }
    // Placed after the catch so that the node is stopped when the peer fails with an exception
    // too.
    p2p.signalStop();
  });
  contexts.wait();
  // The watchdog refers to locals of this test, so it has to be interrupted and waited for before
  // they go out of scope. The RPC server is stopped before the node server it reads its peer
  // status from.
  watchdog.interrupt();
  watchdog.wait();
  server.stop();
  p2p.deinit();
  EXPECT_TRUE(received);
}

}
