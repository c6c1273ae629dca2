// The synchronization, status, transaction, node fee and explorer endpoints on a core whose
// chain and pool hold key-input transactions.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chain/BinaryConversions.h"
#include "chain/CachedTransaction.h"
#include "chain/TransactionExtra.h"
#include "common/StringTools.h"
#include "core/CoreHarness.h"
#include "crypto/Keys.h"
#include "http/HttpClientSession.h"
#include "support/TemporaryFolder.h"
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "p2p/IP2pEndpoint.h"
#include "p2p/LevinChannel.h"
#include "p2p/NodeServer.h"
#include "p2p/P2pCommands.h"
#include "p2p/P2pNodeSettings.h"
#include "p2p/QuorvaneProtocolHandler.h"
#include "p2p/QuorvaneProtocolMessages.h"
#include "rpc/FakePeerStatus.h"
#include "rpc/RpcCarriers.h"
#include "rpc/RpcServer.h"
#include "support/NetTestSupport.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"
#include "system/SpawnGroup.h"
#include "system/TcpConnection.h"
#include "system/TcpConnector.h"

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace {

// In the coin's smallest unit. The helpers below leave this much between inputs and outputs, and
// the explorer test expects it back as the reported fee.
constexpr uint64_t FEE = 10;
// No earlier output of the chain has this amount, so the ring outputs take the global indexes from
// 0 upwards, which the index test relies on.
constexpr uint64_t RING_AMOUNT = 100;
// Tests pick ring outputs by position, 0 to 13. The fusion test needs twelve of them besides the
// two it spends otherwise, so a smaller count breaks it.
constexpr size_t RING_OUTPUTS = 14;
// The exact payment at which the server treats a collateral as locked; one unit either side must
// fail.
constexpr uint64_t COLLATERAL = 7500000;
// Also gives the chain more than 31 blocks, so that the explorer's block list can be seen stopping
// at its page size.
constexpr uint32_t TRUSTED_BLOCKS = 40;

// Stands in for the peer-to-peer side of the protocol handler and keeps the command numbers of
// broadcasts, not their payloads. A test reads the list to learn how many transactions were passed
// on.
class RelayRecorder : public IP2pEndpoint {
public:
  // Both broadcast forms feed the same list, so a test does not depend on which of them the
  // handler chooses.
  void relayToAll(int32_t command, const BinaryArray&, const boost::uuids::uuid*) override {
    relayed.push_back(command);
  }
  // Reports success without recording: messages to a single peer do not count as relays in these
  // tests.
  bool notifyPeer(int32_t, const BinaryArray&, const QuorvaneConnectionContext&) override { return true; }
  size_t connectionCount() const override { return 0; }
  void forEachConnection(const std::function<void(QuorvaneConnectionContext&, uint64_t)>&) override {}
  void relayToAllAsync(int32_t command, const BinaryArray&) override { relayed.push_back(command); }

  std::vector<int32_t> relayed;
};

// A wallet with fresh random keys for each instance, so two accounts do not share outputs and a
// test must not expect fixed addresses or hashes.
struct Account {
  AccountAddress address;
  Crypto::SecretKey spendSecret;
  Crypto::SecretKey viewSecret;

  // The spend and view pairs are drawn independently; the view secret alone is enough to recognize
  // incoming payments, which is what the server is given.
  Account() {
    Crypto::generateKeys(address.spendPublicKey, spendSecret);
    Crypto::generateKeys(address.viewPublicKey, viewSecret);
  }

  // Two hex digits per byte, the form that the server's view key setters take. Tests shorten or
  // lengthen this text to get keys that must be refused.
  std::string viewKeyText() const { return Common::toHex(viewSecret.data, sizeof(viewSecret.data)); }
};

// The inner copy gives CachedTransaction a temporary of its own, so the caller's transaction stays
// usable.
Crypto::Hash hashOf(const Transaction& transaction) {
  return CachedTransaction(Transaction(transaction)).getTransactionHash();
}

// Returns a maker instead of finished parameters because the harness supplies the logger. The two
// flags are captured by value, since the lambda outlives this call.
ParametersMaker parametersOf(bool testnet, bool explorer) {
  return [=](Logging::ILogger& logger) {
    // Rewards large enough that one miner output funds a collateral.
    return testCoinParametersBuilder(logger).testnet(testnet).blockExplorer(explorer).emissionSpeedFactor(10).build();
  };
}

// Generous limits for requests of up to ten thousand hashes, yet finite, so that a stuck exchange
// ends with a timeout instead of hanging the run.
HttpServerSettings quickSettings() {
  HttpServerSettings settings;
  settings.headerTimeout = std::chrono::milliseconds(5000);
  settings.bodyTimeout = std::chrono::milliseconds(5000);
  settings.responseTimeout = std::chrono::milliseconds(5000);
  settings.idleTimeout = std::chrono::milliseconds(10000);
  return settings;
}

// Trusted blocks, then a block that spends one miner output into fourteen outputs
// of 100 and transactions paying the collateral address 7500000, one unit more and one less.
class EndpointNode {
public:
  // The order matters: the chain is complete before the protocol handler, the node server and the
  // RPC server are built on its core. Tests therefore start with a fixed top index, an empty pool
  // and a listening server.
  explicit EndpointNode(bool testnet = true, bool explorer = true)
      : harness(parametersOf(testnet, explorer), std::nullopt) {
    harness.startAboveTrustedBlocks(TRUSTED_BLOCKS);
    std::vector<ChainOutput> funding = harness.chain.spendableOutputs();
    std::vector<uint64_t> amounts(RING_OUTPUTS, RING_AMOUNT);
    // The fifteenth output takes the change: the first miner output less 14 * 100 and the fee, so
    // less 1410. The subtraction is unsigned, so that miner output must be larger than 1410.
    amounts.push_back(funding.at(0).amount - RING_OUTPUTS * RING_AMOUNT - FEE);
    ringFunding = harness.chain.spend({funding.at(0)}, 1, amounts);
    // Output 0 has just been spent by ringFunding.
    size_t next = 1;
    // Collects whole miner outputs until they cover the amount and the fee, for instance 7500010
    // for the exact collateral. The shared counter moves on with each one taken, so no two
    // transactions spend the same output.
    auto inputsFor = [&](uint64_t amount) {
      std::vector<ChainOutput> inputs;
      uint64_t sum = 0;
      while (sum < amount + FEE) {
        // Throws out_of_range when the miner outputs run out, which points to too few trusted
        // blocks or too small a reward.
        inputs.push_back(funding.at(next++));
        sum += inputs.back().amount;
      }
      return inputs;
    };
    collateral = payTo(inputsFor(COLLATERAL), COLLATERAL, collateralAccount);
    collateralMore = payTo(inputsFor(COLLATERAL + 1), COLLATERAL + 1, collateralAccount);
    collateralLess = payTo(inputsFor(COLLATERAL - 1), COLLATERAL - 1, collateralAccount);
    // Pays exactly the same as collateral but is left out of the block below; a test puts it in
    // the pool to show that the right amount outside the chain does not lock.
    poolCollateral = payTo(inputsFor(COLLATERAL), COLLATERAL, collateralAccount);
    // Four transactions plus the miner's own: tests count 4 or 5 depending on whether the reply
    // includes the latter.
    spendBlock = harness.grow({ringFunding, collateral, collateralMore, collateralLess});
    // Ring members come from outputs older than the unlock window.
    harness.growBy(static_cast<uint32_t>(harness.parameters.minedMoneyUnlockWindow()) + 1);
    harness.takeMessages();

    // Gets the address of the recorder, so relays land in endpoint.relayed until a test points the
    // handler elsewhere.
    protocol = std::make_unique<QuorvaneProtocolHandler>(harness.parameters, harness.dispatcher, *harness.core,
                                                         &endpoint, harness.logger);
    // Built but neither initialized nor run here, so in most tests it answers status requests with
    // no connections.
    p2p = std::make_unique<NodeServer>(harness.dispatcher, *protocol, harness.logger);
    // The same core is passed twice, once for each of the two core roles the server takes.
    server = std::make_unique<RpcServer>(harness.dispatcher, harness.logger, *harness.core, *harness.core, *p2p,
                                         *protocol, quickSettings());
    // Port 0 lets the system pick a free port, so parallel runs do not collide; clients ask
    // getPort for the result.
    server->start("127.0.0.1", 0);
  }

  // Stops serving while the core, the protocol handler and the node server still exist. The
  // members are destroyed after this, in reverse order of declaration.
  ~EndpointNode() { server->stop(); }

  // The position is also the output's global index for amount 100, as the random outputs test
  // confirms by comparing keys. An index of 14 or more throws.
  ChainOutput ringOutput(size_t globalIndex) const { return harness.chain.outputsOf(RING_AMOUNT).at(globalIndex); }

  // Spends a ring output with ring size 1: the amount less the fee to a fresh key.
  Transaction spend(size_t globalIndex, uint64_t fee = FEE) const {
    // With the default fee one output of 90 remains. A fee above 100 would wrap around, as the
    // amounts are unsigned.
    return harness.chain.spend({ringOutput(globalIndex)}, 1, {RING_AMOUNT - fee});
  }

  // Spends the outputs: amount to the account, the rest less the fee to a fresh key.
  Transaction payTo(const std::vector<ChainOutput>& inputs, uint64_t amount, const Account& account) const {
    // Added up from the inputs because the change depends on what they hold, not on what was asked
    // for.
    uint64_t sum = 0;
    for (const ChainOutput& input : inputs) {
      sum += input.amount;
    }
    // The payment goes first, because the output rewritten below for the account is number 0.
    std::vector<uint64_t> amounts{amount};
    // Adds change only when some is left. A ring output of 100 that pays 1 gives the outputs 1 and
    // 89; inputs that match amount plus fee exactly give a single output instead of a second one
    // of zero.
    if (sum > amount + FEE) {
      amounts.push_back(sum - amount - FEE);
    }
    // Supplies inputs and outputs with the right amounts; its keys and signatures are replaced
    // below, as output 0 does not belong to the account yet.
    Transaction transaction = harness.chain.spend(inputs, 1, amounts);
    Crypto::PublicKey transactionKey;
    Crypto::SecretKey transactionSecret;
    // A new transaction key pair is needed because deriving the recipient's output key takes the
    // secret half, which spend does not hand back.
    Crypto::generateKeys(transactionKey, transactionSecret);
    // The old public key must go before the new one is added. A recipient who derived with the old
    // key would not recognize the output.
    transaction.extra.clear();
    addPublicKeyToExtra(transaction.extra, transactionKey);
    Crypto::KeyDerivation derivation;
    // The sender combines the recipient's public view key with the transaction secret; the holder
    // of the view secret reaches the same derivation from the public key in extra. That is how the
    // server can find the payment.
    Crypto::generateKeyDerivation(account.address.viewPublicKey, transactionSecret, derivation);
    // The 0 must equal the output's position in the transaction, since the position enters the
    // derived key and the recipient repeats the calculation with it.
    Crypto::derivePublicKey(derivation, 0, account.address.spendPublicKey,
                            std::get<KeyOutput>(transaction.outputs[0].target).key);
    // One ring per input, in the same order, each holding just the output really spent.
    std::vector<std::vector<ChainOutput>> rings;
    for (const ChainOutput& input : inputs) {
      rings.push_back({input});
    }
    // Must come last: the signatures cover extra and the output keys, so those made by spend no
    // longer fit after the changes above.
    TestChain::sign(transaction, inputs, rings);
    return transaction;
  }

  std::string address(const Account& account) const { return harness.parameters.formatAccountAddress(account.address); }

  // Runs the client as a context on the dispatcher that also drives the server, so the two take
  // turns and the test may read the core from inside the client. The whole exchange has 120
  // seconds; one session carries all of a client's requests.
  void withClient(const std::function<void(HttpClientSession&)>& client) {
    NetTest::runContexts(harness.dispatcher, {[&] {
                           HttpClientSession session(harness.dispatcher, "127.0.0.1", server->getPort());
                           client(session);
                         }},
                         std::chrono::seconds(120));
  }

  // Declared first so that it is destroyed last: the objects further down hold references to its
  // core, parameters, dispatcher and logger.
  CoreHarness harness;
  Account collateralAccount;
  Transaction ringFunding;
  Transaction collateral;
  Transaction collateralMore;
  Transaction collateralLess;
  Transaction poolCollateral;
  TestBlock spendBlock;
  // Has to stay above protocol, which keeps a pointer to it.
  RelayRecorder endpoint;
  std::unique_ptr<QuorvaneProtocolHandler> protocol;
  std::unique_ptr<NodeServer> p2p;
  std::unique_ptr<RpcServer> server;
};

// Returns the reply whatever its status is, so that tests of refusals can look at the code and the
// body themselves.
HttpResponse post(HttpClientSession& session, const std::string& url, const std::string& body) {
  HttpRequest request;
  request.setUrl(url);
  request.setBody(body);
  HttpResponse response;
  session.request(request, response);
  return response;
}

// Uses EXPECT because the fatal ASSERT forms return without a value and do not compile here. After
// a failed parse the caller still gets a response object, and its own checks then fail as well.
template <typename Response, typename Request>
Response binaryCall(HttpClientSession& session, const std::string& url, const Request& request) {
  HttpResponse reply = post(session, url, storeToBinaryKeyValue(request));
  EXPECT_EQ(HttpStatus::Ok, reply.getStatus()) << url;
  // Value initialization makes plain number fields zero, so a field absent from the reply is not
  // read as garbage.
  Response response{};
  EXPECT_TRUE(loadFromBinaryKeyValue(response, reply.getBody())) << url;
  return response;
}

// The body is ready-made JSON text, which lets a test send an empty body or one that lacks fields.
// The reply's text is printed when it does not parse.
template <typename Response>
Response jsonCall(HttpClientSession& session, const std::string& url, const std::string& body) {
  HttpResponse reply = post(session, url, body);
  EXPECT_EQ(HttpStatus::Ok, reply.getStatus()) << url;
  Response response{};
  EXPECT_TRUE(loadFromJson(response, reply.getBody())) << url << ": " << reply.getBody();
  return response;
}

// Inserts params as raw JSON and leaves the reply unparsed, so that errors can be compared as
// whole texts. The id is fixed at 1 and must match the one in rpcError.
std::string rpc(HttpClientSession& session, const std::string& method, const std::string& params) {
  return post(session, "/json_rpc",
              "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"" + method + "\",\"params\":" + params + "}")
      .getBody();
}

// The order of the fields is part of the comparison: error, id, jsonrpc. The message goes in
// unescaped, so it must hold no quotes or backslashes.
std::string rpcError(int code, const std::string& message) {
  return "{\"error\":{\"code\":" + std::to_string(code) + ",\"message\":\"" + message +
         "\"},\"id\":1,\"jsonrpc\":\"2.0\"}";
}

std::string hex(const Crypto::Hash& hash) {
  return Common::toHex(hash.data, sizeof(hash.data));
}

// Goes through the requests a wallet sends to follow the chain: blocks, their queried forms,
// output indexes and pool changes, with the limits of each.
TEST(RpcSynchronization, blocksQueriesIndexesAndPoolChanges) {
  EndpointNode node;
  const Crypto::Hash genesis = node.harness.parameters.genesisBlockHash();
  // Read once, as no block is added during the test; heights in the replies are counts and
  // therefore one more.
  const uint32_t top = node.harness.core->getTopBlockIndex();
  const Transaction pooled = node.spend(0);
  ASSERT_TRUE(node.harness.core->addTransactionToPool(makeBinaryArray(pooled)));
  node.withClient([&](HttpClientSession& session) {
    using Blocks = COMMAND_RPC_GETBLOCKS;
    struct Case {
      std::vector<Crypto::Hash> ids;
      const char* status;
      size_t blocks;
    };
    // The list of known hashes has to be non-empty and reach back to the genesis block. The first
    // hash sets the start: from block 5 to the top are top - 4 blocks, so 46 for a top of 50.
    // Repeated hashes are accepted, and 10000 is the longest list served.
    const Case cases[] = {
        {{}, "Failed", 0},
        {{node.harness.chain.hashAt(1)}, "Failed", 0},
        {{genesis}, "OK", top + 1u},
        {{node.harness.chain.hashAt(5), genesis}, "OK", top - 4u},
        {std::vector<Crypto::Hash>(10000, genesis), "OK", top + 1u},
        {std::vector<Crypto::Hash>(10001, genesis), "Failed", 0},
    };
    for (const Case& c : cases) {
      auto reply = binaryCall<Blocks::response>(session, "/getblocks.bin", Blocks::request{c.ids});
      EXPECT_EQ(c.status, reply.status) << c.ids.size();
      EXPECT_EQ(c.blocks, reply.blocks.size()) << c.ids.size();
      // A failed reply has no blocks to look into.
      if (reply.status == "OK") {
        EXPECT_EQ(top + 1u, reply.current_height);
        // Start and count must add up to the chain's length: with a top of 50 and 46 blocks, 51 -
        // 46 = 5.
        EXPECT_EQ(top + 1u - c.blocks, reply.start_height);
        // The reply is a slice of the chain, so the block's position in it is its index less the
        // start height.
        const RawBlock& spent = reply.blocks.at(node.spendBlock.index - reply.start_height);
        EXPECT_EQ(node.spendBlock.raw().block, spent.block);
        // The four transactions mined with the block. The miner's transaction is part of the block
        // blob and is not listed again.
        EXPECT_EQ(4u, spent.transactions.size());
      }
    }

    // The same request serves both forms, so differences between the replies come from the
    // endpoints alone.
    COMMAND_RPC_QUERYBLOCKS::request query{{genesis}, 0};
    auto full = binaryCall<COMMAND_RPC_QUERYBLOCKS::response>(session, "/queryblocks.bin", query);
    auto lite = binaryCall<COMMAND_RPC_QUERYBLOCKSLITE::response>(session, "/queryblockslite.bin", query);
    EXPECT_EQ("OK", full.status);
    EXPECT_EQ("OK", lite.status);
    // The two forms count differently: the full one gives heights one above the lite one, whose
    // currentHeight is thus the top index itself. Clients depend on both, so neither may be
    // aligned to the other.
    EXPECT_EQ(full.start_height, lite.startHeight + 1);
    EXPECT_EQ(full.current_height, lite.currentHeight + 1);
    EXPECT_EQ(top + 1u, full.current_height);
    EXPECT_EQ(full.full_offset, lite.fullOffset);

    // Two timestamps far beyond the chain, one of which fits a signed 64-bit number and one of
    // which does not; both must fail instead of wrapping to an early time.
    for (uint64_t timestamp : {std::numeric_limits<uint64_t>::max(), uint64_t(1) << 62}) {
      auto late = binaryCall<COMMAND_RPC_QUERYBLOCKS::response>(session, "/queryblocks.bin",
                                                                COMMAND_RPC_QUERYBLOCKS::request{{genesis}, timestamp});
      EXPECT_EQ("Failed to perform query", late.status);
      EXPECT_TRUE(late.items.empty());
    }
    // The same limit of 10000 hashes as above, but with this endpoint's own failure text.
    for (size_t count : {size_t(10000), size_t(10001)}) {
      auto many = binaryCall<COMMAND_RPC_QUERYBLOCKSLITE::response>(
          session, "/queryblockslite.bin",
          COMMAND_RPC_QUERYBLOCKS::request{std::vector<Crypto::Hash>(count, genesis), 0});
      EXPECT_EQ(count == 10000 ? "OK" : "Failed to perform query", many.status) << count;
    }

    using Indexes = COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES;
    // ringFunding made the first outputs of amount 100, so their indexes are 0 to 13 in order. The
    // fifteenth output is the change, whose index belongs to another amount and is not checked.
    auto known =
        binaryCall<Indexes::response>(session, "/get_o_indexes.bin", Indexes::request{hashOf(node.ringFunding)});
    EXPECT_EQ("OK", known.status);
    ASSERT_EQ(RING_OUTPUTS + 1, known.o_indexes.size());
    for (size_t i = 0; i < RING_OUTPUTS; ++i) {
      EXPECT_EQ(i, known.o_indexes[i]);
    }
    // The hash of a block is well-formed but names no transaction.
    auto unknown = binaryCall<Indexes::response>(session, "/get_o_indexes.bin", Indexes::request{genesis});
    EXPECT_EQ("Failed", unknown.status);
    EXPECT_TRUE(unknown.o_indexes.empty());

    using Changes = COMMAND_RPC_GET_POOL_CHANGES;
    // The client claims the current top and one known pool transaction that is not in the pool.
    // The answer is the difference both ways: the pooled one is added, the unknown one is to be
    // deleted.
    auto actual = binaryCall<Changes::response>(session, "/get_pool_changes.bin",
                                                Changes::request{node.harness.core->getTopBlockHash(), {genesis}});
    EXPECT_EQ("OK", actual.status);
    EXPECT_TRUE(actual.isTailBlockActual);
    EXPECT_EQ(std::vector<BinaryArray>{makeBinaryArray(pooled)}, actual.addedTxs);
    EXPECT_EQ(std::vector<Crypto::Hash>{genesis}, actual.deletedTxsIds);
    // Here the claimed top is the genesis block, so the reply flags it as outdated yet still has
    // status OK. The pool's one transaction is already known to the client, hence nothing is
    // added.
    auto stale = binaryCall<COMMAND_RPC_GET_POOL_CHANGES_LITE::response>(session, "/get_pool_changes_lite.bin",
                                                                         Changes::request{genesis, {hashOf(pooled)}});
    EXPECT_EQ("OK", stale.status);
    EXPECT_FALSE(stale.isTailBlockActual);
    EXPECT_TRUE(stale.addedTxs.empty());

    // A body that is not a key-value document: status 200 and nothing else.
    HttpResponse junk = post(session, "/getrandom_outs.bin", "junk");
    EXPECT_EQ(HttpStatus::Ok, junk.getStatus());
    EXPECT_EQ("", junk.getBody());
  });
}

// Checks the outputs offered as ring members against the real chain, then the limit on how many
// may be asked for.
TEST(RpcSynchronization, randomOutputsAndTheirCap) {
  EndpointNode node;
  node.withClient([&](HttpClientSession& session) {
    using Random = COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS;
    // No amounts is a valid request with an empty answer, whatever the count.
    auto empty = binaryCall<Random::response>(session, "/getrandom_outs.bin", Random::request{{}, 3});
    EXPECT_EQ("OK", empty.status);
    EXPECT_TRUE(empty.outs.empty());

    auto three = binaryCall<Random::response>(session, "/getrandom_outs.bin", Random::request{{RING_AMOUNT}, 3});
    EXPECT_EQ("OK", three.status);
    ASSERT_EQ(1u, three.outs.size());
    ASSERT_EQ(3u, three.outs[0].outs.size());
    for (const auto& out : three.outs[0].outs) {
      // Fatal because ringOutput in the next check throws for an index outside the fourteen
      // outputs.
      ASSERT_LT(out.global_amount_index, RING_OUTPUTS);
      EXPECT_EQ(node.ringOutput(out.global_amount_index).key, out.out_key);
    }

    // The second amount has no outputs, which fails the request as a whole, yet the entry already
    // gathered for the first stays in the reply.
    auto second =
        binaryCall<Random::response>(session, "/getrandom_outs.bin", Random::request{{RING_AMOUNT, 123456}, 3});
    EXPECT_EQ("Failed", second.status);
    EXPECT_EQ(1u, second.outs.size());
  });

  // The cap is on amounts times outputs: at the cap the core is asked for each.
  using Random = COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS;
  // Entries counts the amounts answered, not the outputs inside them.
  struct Case {
    size_t amounts;
    uint16_t count;
    const char* status;
    size_t entries;
  };
  // 100000 * 1 sits exactly at the limit and 100001 just above it. 10 * 10001 = 100010 shows that
  // the product counts, as neither factor is large alone. 7 * 14 asks for all fourteen ring
  // outputs, once per repeated amount.
  const Case cases[] = {
      {100000, 1, "OK", 100000}, {100001, 1, "Failed", 0}, {10, 10001, "Failed", 0}, {7, 14, "OK", 7}};
  for (const Case& c : cases) {
    Random::response response;
    // Called directly, without HTTP, so that the largest list need not pass through a request. The
    // handler returns true even where the status is "Failed".
    EXPECT_TRUE(node.server->on_getrandom_outs(Random::request{std::vector<uint64_t>(c.amounts, RING_AMOUNT), c.count},
                                               response));
    EXPECT_EQ(c.status, response.status) << c.amounts << " x " << c.count;
    EXPECT_EQ(c.entries, response.outs.size()) << c.amounts << " x " << c.count;
  }
}

// Covers the binary explorer requests, whose errors arrive as a status text inside a reply with
// HTTP status 200.
TEST(RpcSynchronization, explorerQueriesStatusesAndCaps) {
  EndpointNode node;
  const Crypto::Hash genesis = node.harness.parameters.genesisBlockHash();
  const Crypto::Hash known = hashOf(node.ringFunding);
  node.withClient([&](HttpClientSession& session) {
    using ByHeight = COMMAND_RPC_GET_BLOCK_DETAILS_BY_HEIGHT;
    auto atOne = binaryCall<ByHeight::response>(session, "/get_block_details_by_height.bin", ByHeight::request{1});
    EXPECT_EQ("OK", atOne.status);
    EXPECT_EQ(node.harness.chain.hashAt(1), atOne.block.hash);
    // One above the top index is the lowest height that does not exist.
    auto above = binaryCall<ByHeight::response>(session, "/get_block_details_by_height.bin",
                                                ByHeight::request{node.harness.core->getTopBlockIndex() + 1});
    EXPECT_EQ("Error: Requested block height wasn't found in blockchain.", above.status);

    using Details = COMMAND_RPC_GET_TRANSACTION_DETAILS_BY_HASHES;
    // One unknown hash spoils the whole request: the known transaction is not returned either.
    auto oneUnknown = binaryCall<Details::response>(session, "/get_transaction_details_by_hashes.bin",
                                                    Details::request{{known, genesis}});
    EXPECT_EQ("Error: Requested transaction wasn't found.", oneUnknown.status);
    EXPECT_TRUE(oneUnknown.transactions.empty());
    auto found =
        binaryCall<Details::response>(session, "/get_transaction_details_by_hashes.bin", Details::request{{known}});
    EXPECT_EQ("OK", found.status);
    ASSERT_EQ(1u, found.transactions.size());
    EXPECT_EQ(known, found.transactions[0].hash);

    using Stamps = COMMAND_RPC_GET_BLOCKS_HASHES_BY_TIMESTAMPS;
    // The widest range possible returns the whole chain, the genesis block included.
    auto all = binaryCall<Stamps::response>(session, "/get_blocks_hashes_by_timestamps.bin",
                                            Stamps::request{0, std::numeric_limits<uint64_t>::max()});
    EXPECT_EQ("OK", all.status);
    EXPECT_EQ(node.harness.core->getTopBlockIndex() + 1u, all.blockHashes.size());

    using ByPaymentId = COMMAND_RPC_GET_TRANSACTION_HASHES_BY_PAYMENT_ID;
    // A payment id that no transaction carries is an empty result and not an error.
    auto none = binaryCall<ByPaymentId::response>(session, "/get_transaction_hashes_by_payment_id.bin",
                                                  ByPaymentId::request{genesis});
    EXPECT_EQ("OK", none.status);
    EXPECT_TRUE(none.transactionHashes.empty());
  });

  // The limit is 1000 entries, and repeated hashes count one by one. Calling the handlers directly
  // shows their return value, which is false past the limit, unlike the soft failures above.
  for (size_t count : {size_t(1000), size_t(1001)}) {
    COMMAND_RPC_GET_BLOCKS_DETAILS_BY_HASHES::response blocks;
    bool blocksResult =
        node.server->on_get_blocks_details_by_hashes({std::vector<Crypto::Hash>(count, genesis)}, blocks);
    COMMAND_RPC_GET_TRANSACTION_DETAILS_BY_HASHES::response transactions;
    bool transactionsResult =
        node.server->on_get_transaction_details_by_hashes({std::vector<Crypto::Hash>(count, known)}, transactions);
    if (count == 1000) {
      EXPECT_TRUE(blocksResult);
      EXPECT_EQ("OK", blocks.status);
      EXPECT_EQ(count, blocks.blocks.size());
      EXPECT_TRUE(transactionsResult);
      EXPECT_EQ(count, transactions.transactions.size());
    } else {
      EXPECT_FALSE(blocksResult);
      EXPECT_EQ("Error: Too many entries in blockHashes, at most 1000", blocks.status);
      EXPECT_TRUE(blocks.blocks.empty());
      EXPECT_FALSE(transactionsResult);
      EXPECT_EQ("Error: Too many entries in transactionHashes, at most 1000", transactions.status);
    }
  }
}

// Compares the public status requests with the node's real state. The node has no peers while the
// client runs.
TEST(RpcStatus, infoHeightTransactionsPeersAndCoins) {
  EndpointNode node;
  const uint32_t top = node.harness.core->getTopBlockIndex();
  node.withClient([&](HttpClientSession& session) {
    auto info = jsonCall<COMMAND_RPC_GETINFO::response>(session, "/getinfo", "");
    EXPECT_EQ("OK", info.status);
    // The height is the number of blocks, so one more than the top index.
    EXPECT_EQ(top + 1u, info.height);
    // Counts the four transactions of spendBlock and leaves the miners' own out.
    EXPECT_EQ(4u, info.tx_count);
    EXPECT_EQ(0u, info.tx_pool_size);
    // With no peer connected nothing raises the network height above 1, and the node does not call
    // itself synced although its own chain is longer.
    EXPECT_EQ(1u, info.network_height);
    EXPECT_FALSE(info.synced);
    // In testnet mode every method is served.
    EXPECT_FALSE(info.core_busy);
    // Whole-number division: a difficulty of 500 gives 2, and one below 240 gives 0.
    EXPECT_EQ(info.difficulty / 240, info.hashrate);
    // Compared with a literal, so a change of the server's version has to be made here as well.
    EXPECT_EQ("0.4.5", info.version);
    // Looks at the text because a parsed response cannot tell an empty fee_address from an absent
    // one.
    HttpResponse raw = post(session, "/getinfo", "{}");
    EXPECT_NE(std::string::npos, raw.getBody().find("\"fee_address\":\"\"")) << raw.getBody();
    // The header is looked up by its lower-case name; at throws if it is absent.
    EXPECT_EQ("application/json", raw.getHeaders().at("content-type"));

    auto height = jsonCall<COMMAND_RPC_GETHEIGHT::response>(session, "/getheight", "{}");
    EXPECT_EQ(top + 1u, height.height);
    EXPECT_EQ(1u, height.network_height);

    const std::string known = hex(hashOf(node.ringFunding));
    // Valid hex of the right length that matches no transaction, so it passes the form checks and
    // counts as missed.
    const std::string unknown(64, '1');
    struct Case {
      std::vector<std::string> hashes;
      const char* status;
      size_t found;
      size_t missed;
    };
    // Sixty-two digits are 31 bytes, a wrong size, whereas "xyz" is not hex at all; each has its
    // own text. In both cases the valid hash in front gets no answer either. A repeated hash is
    // answered each time, up to 1000 entries.
    const Case cases[] = {
        {{known, std::string(62, 'a')}, "Failed, size of data mismatch", 0, 0},
        {{known, "xyz"}, "Failed to parse hex representation of transaction hash", 0, 0},
        {{known, unknown}, "OK", 1, 1},
        {std::vector<std::string>(1000, known), "OK", 1000, 0},
        {std::vector<std::string>(1001, known), "Failed", 0, 0},
    };
    for (const Case& c : cases) {
      std::string body = "{\"txs_hashes\":[";
      for (size_t i = 0; i < c.hashes.size(); ++i) {
        // Each element brings its own leading comma except the first.
        body += (i == 0 ? "\"" : ",\"") + c.hashes[i] + "\"";
      }
      auto reply = jsonCall<COMMAND_RPC_GETTRANSACTIONS::response>(session, "/gettransactions", body + "]}");
      EXPECT_EQ(c.status, reply.status) << c.hashes.size();
      EXPECT_EQ(c.found, reply.txs_as_hex.size()) << c.hashes.size();
      EXPECT_EQ(c.missed, reply.missed_tx.size()) << c.hashes.size();
    }
    // The counts above do not show which hash went where: the known one comes back as the full
    // transaction in hex, the other as the hash that was sent.
    auto one = jsonCall<COMMAND_RPC_GETTRANSACTIONS::response>(
        session, "/gettransactions", "{\"txs_hashes\":[\"" + known + "\",\"" + unknown + "\"]}");
    EXPECT_EQ(std::vector<std::string>{Common::toHex(makeBinaryArray(node.ringFunding))}, one.txs_as_hex);
    EXPECT_EQ(std::vector<std::string>{unknown}, one.missed_tx);

    auto peers = jsonCall<COMMAND_RPC_GETPEERS::response>(session, "/getpeers", "");
    EXPECT_EQ("OK", peers.status);
    EXPECT_TRUE(peers.peers.empty());
    auto coins = jsonCall<COMMAND_RPC_GET_GENERATED_COINS::response>(session, "/get_generated_coins", "");
    EXPECT_EQ("OK", coins.status);
    // Compared as text because the reply carries this total as a decimal string, not as a JSON
    // number.
    EXPECT_EQ(
        std::to_string(node.harness.core->getBlockDetails(node.harness.core->getTopBlockHash()).alreadyGeneratedCoins),
        coins.alreadyGeneratedCoins);
  });

  PeerEntry entry;
  entry.adr = {0x04030201, 8080};
  entry.last_seen = 1;
  node.p2p->getPeerlistManager().setAllowLocalIp(true);
  node.p2p->getPeerlistManager().appendGray(entry);
  COMMAND_RPC_GETPEERS::response gray;
  EXPECT_TRUE(node.server->on_getpeersgray({}, gray));
  EXPECT_EQ(std::vector<std::string>{"1.2.3.4:8080"}, gray.peers);
}

// Feeds the server peer numbers that a real node could hardly be brought to show. The server is
// not started: the handlers are called directly, so no port or client is involved.
TEST(RpcStatus, connectionsAndPeerListsAreThePeerStatusAnswers) {
  CoreHarness harness(parametersOf(true, false));
  RelayRecorder endpoint;
  QuorvaneProtocolHandler protocol(harness.parameters, harness.dispatcher, *harness.core, &endpoint, harness.logger);
  FakePeerStatus peers;
  // Incoming connections are not set but derived: 7 in total less 5 outgoing leaves the 2 expected
  // below.
  peers.connections = 7;
  peers.outgoing = 5;
  auto entry = [](uint32_t ip, uint32_t port) {
    PeerEntry peer;
    peer.adr = {ip, port};
    return peer;
  };
  // 0x0100007f has 0x7f in its lowest byte and so stands for 127.0.0.1. The ports cover both ends,
  // 1 and 65535.
  peers.white = {entry(0x04030201, 8080), entry(0x0100007f, 1)};
  peers.gray = {entry(0x08080808, 65535)};
  // Declared last, so it is destroyed before the fake, the protocol handler and the harness it
  // refers to.
  RpcServer server(harness.dispatcher, harness.logger, *harness.core, *harness.core, peers, protocol, quickSettings());

  COMMAND_RPC_GETINFO::response info;
  ASSERT_TRUE(server.on_getinfo({}, info));
  EXPECT_EQ(5u, info.outgoing_connections_count);
  EXPECT_EQ(2u, info.incoming_connections_count);
  EXPECT_EQ(2u, info.white_peerlist_size);
  EXPECT_EQ(1u, info.grey_peerlist_size);

  COMMAND_RPC_GETPEERS::response white;
  ASSERT_TRUE(server.on_getpeers({}, white));
  // The order of the list is kept. The extra parentheses are needed because the macro would
  // otherwise split its arguments at the comma between the braces.
  EXPECT_EQ((std::vector<std::string>{"1.2.3.4:8080", "127.0.0.1:1"}), white.peers);
  COMMAND_RPC_GETPEERSGRAY::response gray;
  ASSERT_TRUE(server.on_getpeersgray({}, gray));
  EXPECT_EQ(std::vector<std::string>{"8.8.8.8:65535"}, gray.peers);

  COMMAND_RPC_STOP_DAEMON::response stopped;
  ASSERT_TRUE(server.on_stop_daemon({}, stopped));
  // Exactly one stop signal for one request; the parameters are those of testnet, where stopping
  // is allowed.
  EXPECT_EQ(1, peers.stops);
}

// Follows a raw transaction from the request into the pool and out to the relay, after several
// texts that must stop before either.
TEST(RpcStatus, sendRawTransactionRelaysAndStopDaemonOnTestnet) {
  EndpointNode node;
  const Transaction transaction = node.spend(1);
  node.withClient([&](HttpClientSession& session) {
    using Send = COMMAND_RPC_SENDRAWTRANSACTION;
    struct Case {
      std::string hex;
      const char* status;
    };
    // 262144 characters, the number expected in the log message further down.
    const std::string hugeJunk(1 << 18, 'z');
    // An odd number of digits, text that is not hex, hex that is no transaction, and a valid
    // transaction. The valid one is last, so it also shows that the refusals left the server
    // working.
    const Case cases[] = {
        {"abc", "Failed"},
        {hugeJunk, "Failed"},
        {"0000", "Failed"},
        {Common::toHex(makeBinaryArray(transaction)), "OK"},
    };
    for (const Case& c : cases) {
      auto reply = jsonCall<Send::response>(session, "/sendrawtransaction", "{\"tx_as_hex\":\"" + c.hex + "\"}");
      // Only the first ten characters are printed, or a failure would put the huge text into the
      // test output.
      EXPECT_EQ(c.status, reply.status) << c.hex.substr(0, 10);
    }
    EXPECT_TRUE(node.harness.core->hasTransaction(hashOf(transaction)));
    // A single entry, so the three refused texts were not relayed.
    EXPECT_EQ(std::vector<int32_t>{NOTIFY_NEW_TRANSACTIONS::ID}, node.endpoint.relayed);

    auto stop = jsonCall<COMMAND_RPC_STOP_DAEMON::response>(session, "/stop_daemon", "");
    EXPECT_EQ("OK", stop.status);
  });

  // The refused text is logged by its length only.
  EXPECT_TRUE(node.harness.logged(Logging::INFO, "Failed to parse tx from hexbuff: text of 262144 characters"));
  // Goes through all messages of the harness, those of its setup included; four letters in a row
  // are enough to show that part of the text was written.
  for (const auto& message : node.harness.logger.messages) {
    EXPECT_EQ(std::string::npos, message.body.find("zzzz"));
  }
}

// Without testnet mode a node that has not caught up with the network refuses to serve chain data
// and will not stop on request.
TEST(RpcStatus, mainnetRefusesStopAndBusyUrls) {
  EndpointNode node(false, false);
  node.withClient([&](HttpClientSession& session) {
    // The refusal is an ordinary JSON reply with a status, not an HTTP error.
    HttpResponse stop = post(session, "/stop_daemon", "{}");
    EXPECT_EQ(R"({"status":"Not allowed outside testnet"})", stop.getBody());
    // These depend on a synchronized chain. They are refused with status 500 before the body
    // matters, as "{}" is not even a valid binary request.
    for (const char* url : {"/gettransactions", "/sendrawtransaction", "/getblocks.bin", "/queryblocks.bin"}) {
      HttpResponse busy = post(session, url, "{}");
      EXPECT_EQ(HttpStatus::InternalServerError, busy.getStatus()) << url;
      EXPECT_EQ("Core is busy", busy.getBody()) << url;
    }
    // These are answered even while the core is busy, so an operator can still watch the node.
    for (const char* url : {"/getinfo", "/getheight", "/feeaddress", "/collateralhash", "/getpeers", "/getpeersgray",
                            "/get_generated_coins", "/get_amounts_for_account"}) {
      EXPECT_EQ(HttpStatus::Ok, post(session, url, "{}").getStatus()) << url;
    }
    // The explorer is switched off on this node too, yet the busy error is what comes back: that
    // check is made first.
    EXPECT_EQ(rpcError(-9, "Core is busy"), rpc(session, "f_block_json", "{\"hash\":\"0\"}"));
    // "/getinfo" says so beside its height comparison.
    EXPECT_TRUE(jsonCall<COMMAND_RPC_GETINFO::response>(session, "/getinfo", "").core_busy);
    // Still serving after the refused stop.
    EXPECT_EQ(HttpStatus::Ok, post(session, "/getheight", "").getStatus());
  });
}

// Runs in testnet mode so that the busy check cannot answer in place of the explorer setting.
TEST(RpcExplorer, offWithTheSettingOff) {
  EndpointNode node(true, false);
  node.withClient([&](HttpClientSession& session) {
    // Neither result nor error.
    for (const char* method : {"f_blocks_list_json", "f_block_json", "f_transaction_json", "f_pool_transaction_json",
                               "f_on_transactions_pool_json"}) {
      // The parameters hold both a hash and a height, so one text suits each of the methods and a
      // missing field cannot be the reason for the empty reply.
      EXPECT_EQ(R"({"id":1,"jsonrpc":"2.0"})", rpc(session, method, "{\"hash\":\"0\",\"height\":0}")) << method;
    }
  });
}

// Once the fee address and the view key are both set, a transaction must pay that address or be a
// fusion transaction to be accepted for relay.
TEST(RpcNodeFee, theGateOpensForFusionOrAnyPaymentToTheFeeAddress) {
  EndpointNode node;
  Account fee;
  // Given as text and in parsed form; the account's view key is held back until the open gate has
  // been tried.
  node.server->setFeeAddress(node.address(fee), fee.address);

  // Outputs 2 to 13, since 0 and 1 go to the two transactions below; sharing one would make the
  // pool refuse a double spend.
  std::vector<ChainOutput> twelve;
  for (size_t index = 2; index < 14; ++index) {
    twelve.push_back(node.ringOutput(index));
  }
  // Twelve inputs of 100 into 200 + 1000 = 1200, so nothing is left as a fee. It pays the node
  // nothing and must pass all the same.
  const Transaction fusion = node.harness.chain.spend(twelve, 1, {200, 1000});
  // A single unit is enough: there is no minimum. The remaining 99 go to 89 of change and the
  // network fee of 10.
  const Transaction paying = node.payTo({node.ringOutput(0)}, 1, fee);
  // Valid in every other respect, so the gate is the only reason for its refusal.
  const Transaction notPaying = node.spend(1);
  auto send = [&](HttpClientSession& session, const BinaryArray& blob) {
    return jsonCall<COMMAND_RPC_SENDRAWTRANSACTION::response>(session, "/sendrawtransaction",
                                                              "{\"tx_as_hex\":\"" + Common::toHex(blob) + "\"}")
        .status;
  };
  node.withClient([&](HttpClientSession& session) {
    // No view key: the gate stays open, and junk reaches the pool's refusal.
    EXPECT_EQ("Failed", send(session, {0, 0}));
    ASSERT_TRUE(node.server->setViewKey(fee.viewKeyText()));
    // The same junk now gets the fee text: the gate comes before the pool, and what it cannot
    // parse counts as not paying.
    EXPECT_EQ("Not relayed due to lack of node fee", send(session, {0, 0}));
    EXPECT_EQ("Not relayed due to lack of node fee", send(session, makeBinaryArray(notPaying)));
    // The refusal happens before the pool is touched, so the transaction does not linger there
    // unrelayed.
    EXPECT_FALSE(node.harness.core->hasTransaction(hashOf(notPaying)));
    EXPECT_EQ("OK", send(session, makeBinaryArray(paying)));
    EXPECT_EQ("OK", send(session, makeBinaryArray(fusion)));
  });
  // The payment of 1 unit is printed with two decimals.
  EXPECT_TRUE(node.harness.logged(Logging::INFO, "Masternode received relayed transaction fee: 0.01 VSTR"));
  EXPECT_TRUE(
      node.harness.logged(Logging::INFO, "Masternode received fusion transaction, relaying with no fee check."));
  EXPECT_TRUE(node.harness.logged(Logging::INFO, "Transaction not relayed due to lack of masternode fee"));
  EXPECT_TRUE(node.harness.logged(Logging::INFO, "Could not parse tx from blob"));
  // The paying and the fusion transaction; the junk and the non-paying one add nothing.
  EXPECT_EQ(2u, node.endpoint.relayed.size());
}

// The server gives out its fee address once a collateral is proven: hash, address and view key
// set, the transaction in the chain, and the amount exact.
TEST(RpcNodeFee, collateralLocksOnlyAtTheExactAmountInTheChain) {
  EndpointNode node;
  ASSERT_TRUE(node.harness.core->addTransactionToPool(makeBinaryArray(node.poolCollateral)));
  Account fee;
  const std::string feeText = node.address(fee);
  const std::string collateralAddress = node.address(node.collateralAccount);
  node.withClient([&](HttpClientSession& session) {
    // Sends a new request on each call, so a change of settings shows in the next reply.
    auto feeAddress = [&] { return jsonCall<COMMAND_RPC_FEEADDRESS::response>(session, "/feeaddress", ""); };
    auto hashReply = jsonCall<COMMAND_RPC_COLLATERALHASH::response>(session, "/collateralhash", "");
    EXPECT_EQ("Collateral hash not set or invalid.", hashReply.status);
    EXPECT_EQ("", hashReply.collateralHash);
    auto unset = feeAddress();
    EXPECT_EQ("OK", unset.status);
    EXPECT_EQ("", unset.fee_address);

    node.server->setFeeAddress(feeText, fee.address);
    // Points into the node, which outlives the loop, to spare copies of the transactions.
    struct Case {
      const Transaction* collateral;
      bool addressAndKey;
      bool locked;
    };
    // The first two differ only in the address and key, which shows that the hash alone proves
    // nothing. Then come 7500001 and 7500000 - 1, and last the exact amount that is merely in the
    // pool.
    const Case cases[] = {
        {&node.collateral, false, false},    {&node.collateral, true, true},      {&node.collateralMore, true, false},
        {&node.collateralLess, true, false}, {&node.poolCollateral, true, false},
    };
    for (const Case& c : cases) {
      const std::string hash = hex(hashOf(*c.collateral));
      // All three settings are written on each pass, so a case does not inherit the lock of the
      // one before it.
      ASSERT_TRUE(node.server->setCollateralHash(hash));
      EXPECT_TRUE(node.server->setCollateralAddress(c.addressAndKey ? collateralAddress : ""));
      EXPECT_TRUE(node.server->setCollateralViewKey(c.addressAndKey ? node.collateralAccount.viewKeyText() : ""));
      auto reply = feeAddress();
      EXPECT_EQ(c.locked ? "OK" : "Collateral not locked!", reply.status) << hash;
      EXPECT_EQ(c.locked ? feeText : "", reply.fee_address) << hash;
      // The hash is published whether or not the lock holds, so others can check the collateral
      // for themselves.
      auto published = jsonCall<COMMAND_RPC_COLLATERALHASH::response>(session, "/collateralhash", "");
      EXPECT_EQ("OK", published.status);
      EXPECT_EQ(hash, published.collateralHash);
    }

    // Settings of another form are refused and leave the lock as it was.
    ASSERT_TRUE(node.server->setCollateralHash(hex(hashOf(node.collateral))));
    // Address and key are still those of the loop's last case, and with the exact hash restored
    // the collateral is locked again. The fee address read after the three refusals shows that
    // none of them overwrote a setting.
    EXPECT_FALSE(node.server->setCollateralAddress("nonsense"));
    // One digit short, so an odd length; the next key is one byte too long instead of being cut to
    // size.
    EXPECT_FALSE(node.server->setCollateralViewKey(node.collateralAccount.viewKeyText().substr(1)));
    EXPECT_FALSE(node.server->setCollateralViewKey(node.collateralAccount.viewKeyText() + "00"));
    EXPECT_EQ(feeText, feeAddress().fee_address);

    using Amounts = COMMAND_RPC_GET_AMOUNTS_FOR_ACCOUNT;
    const std::string chainHash = hex(hashOf(node.collateral));
    const std::string viewKey = node.collateralAccount.viewKeyText();
    struct AmountCase {
      std::string transaction;
      std::string account;
      std::string key;
      const char* status;
      uint64_t amount;
    };
    // Each refused case has a single fault, so its text can be tied to that field. A pool
    // transaction counts as not found, as only the chain is searched. An empty account is accepted
    // and gives 0, and the amount is reported as it is, even when it would not lock.
    const AmountCase amountCases[] = {
        {chainHash.substr(1), collateralAddress, viewKey, "Invalid transaction hash!", 0},
        {chainHash, "nonsense", viewKey, "Bad wallet address!", 0},
        {chainHash, collateralAddress, viewKey.substr(2), "Invalid view key!", 0},
        {std::string(64, '1'), collateralAddress, viewKey, "Transaction not found!", 0},
        {hex(hashOf(node.poolCollateral)), collateralAddress, viewKey, "Transaction not found!", 0},
        {chainHash, "", viewKey, "OK", 0},
        {chainHash, collateralAddress, viewKey, "OK", COLLATERAL},
        {hex(hashOf(node.collateralMore)), collateralAddress, viewKey, "OK", COLLATERAL + 1},
    };
    for (const AmountCase& c : amountCases) {
      auto reply = jsonCall<Amounts::response>(session, "/get_amounts_for_account",
                                               "{\"transaction\":\"" + c.transaction + "\",\"account\":\"" + c.account +
                                                   "\",\"viewKey\":\"" + c.key + "\"}");
      EXPECT_EQ(c.status, reply.status) << c.transaction << " " << c.account;
      EXPECT_EQ(c.amount, reply.amount) << c.transaction << " " << c.account;
    }
  });
  // The key went in through the setters and through requests. The refused one with "00" appended
  // contains the full key as well, so logging a rejected setting would also be caught.
  for (const auto& message : node.harness.logger.messages) {
    EXPECT_EQ(std::string::npos, message.body.find(node.collateralAccount.viewKeyText()));
  }
}

// Reads the same chain and pool through the JSON explorer methods and pins their error codes and
// texts, which differ by cause.
TEST(RpcExplorer, blocksTransactionsAndPool) {
  EndpointNode node;
  const Transaction pooled = node.spend(3);
  ASSERT_TRUE(node.harness.core->addTransactionToPool(makeBinaryArray(pooled)));
  const uint32_t top = node.harness.core->getTopBlockIndex();
  const std::string topHash = hex(node.harness.core->getTopBlockHash());
  const std::string spentHash = hex(node.spendBlock.hash);
  const std::string genesis = hex(node.harness.parameters.genesisBlockHash());
  node.withClient([&](HttpClientSession& session) {
    struct ListCase {
      uint64_t height;
      size_t count;
    };
    // A list runs from the given height downwards and holds at most 31 blocks. Height 30 just
    // reaches the genesis block, 30 + 1 - 31 = 0, while the list from the top ends 30 blocks below
    // it.
    for (const ListCase& c : {ListCase{0, 1}, ListCase{30, 31}, ListCase{top, 31}}) {
      JsonRpc::JsonRpcResponse reply;
      reply.parse(rpc(session, "f_blocks_list_json", "{\"height\":" + std::to_string(c.height) + "}"));
      COMMAND_RPC_F_BLOCKS_LIST_JSON::response list;
      ASSERT_TRUE(JsonRpc::readResult(reply, list));
      ASSERT_EQ(c.count, list.blocks.size());
      EXPECT_EQ(c.height, list.blocks.front().height);
      EXPECT_EQ(c.height + 1 - c.count, list.blocks.back().height);
      // True for heights 0 and 30, where the list is the whole chain up to that height.
      if (c.count == c.height + 1) {
        EXPECT_EQ(genesis, list.blocks.back().hash);
      }
    }
    EXPECT_EQ(rpcError(-2, "To big height: " + std::to_string(top + 1) +
                               ", current blockchain height = " + std::to_string(top)),
              rpc(session, "f_blocks_list_json", "{\"height\":" + std::to_string(top + 1) + "}"));

    struct BlockCase {
      std::string text;
      std::string hash;
    };
    // The hash field also takes a height: plain digits, even with a plus sign, are read as a
    // number, and 64 hex digits as a hash.
    const BlockCase blocks[] = {
        {"0", genesis},
        {"+5", hex(node.harness.chain.hashAt(5))},
        {std::to_string(top), topHash},
        {spentHash, spentHash},
    };
    for (const BlockCase& c : blocks) {
      JsonRpc::JsonRpcResponse reply;
      reply.parse(rpc(session, "f_block_json", "{\"hash\":\"" + c.text + "\"}"));
      COMMAND_RPC_F_BLOCK_JSON::response block;
      ASSERT_TRUE(JsonRpc::readResult(reply, block)) << c.text;
      EXPECT_EQ(c.hash, block.block.hash) << c.text;
      // Fatal because the next check reads the first element. That is the miner's transaction,
      // which has no fee.
      ASSERT_FALSE(block.block.transactions.empty());
      EXPECT_EQ(0u, block.block.transactions[0].fee);
      // The total must agree with the listed fees for each block, not just for the one whose sum
      // is known.
      uint64_t fees = 0;
      for (const auto& transaction : block.block.transactions) {
        fees += transaction.fee;
      }
      EXPECT_EQ(fees, block.block.totalFeeAmount);
      // Five transactions with the miner's one, and 4 * 10 = 40 in fees. The depth counts the
      // blocks above, so it is 0 for the top.
      if (c.hash == spentHash) {
        EXPECT_EQ(5u, block.block.transactions.size());
        EXPECT_EQ(4 * FEE, block.block.totalFeeAmount);
        EXPECT_EQ(node.spendBlock.index, block.block.height);
        EXPECT_EQ(top - node.spendBlock.index, block.block.depth);
      }
      if (c.hash == topHash) {
        EXPECT_EQ(0u, block.block.depth);
      }
    }
    // The code tells the kind of fault: -1 for text that is neither a number nor a hash, -5 for a
    // well-formed request that finds nothing. "12ab" is not cut down to height 12, while "-1" and
    // 4294967295, the largest 32-bit value, are taken as numbers that match no block.
    const std::pair<std::string, std::string> blockErrors[] = {
        {"xyz", rpcError(-1, "Failed to parse hex representation of block hash. Hex = xyz.")},
        {"12ab", rpcError(-1, "Failed to parse hex representation of block hash. Hex = 12ab.")},
        {"", rpcError(-1, "Failed to parse hex representation of block hash. Hex = .")},
        {std::to_string(top + 1),
         rpcError(-5, "Internal error: can't get block by hash. Hash = " + std::to_string(top + 1) + ".")},
        {"4294967295", rpcError(-5, "Internal error: can't get block by hash. Hash = 4294967295.")},
        {"-1", rpcError(-5, "Internal error: can't get block by hash. Hash = -1.")},
        {std::string(64, '1'),
         rpcError(-5, "Internal error: can't get block by hash. Hash = " + std::string(64, '1') + ".")},
    };
    for (const auto& c : blockErrors) {
      EXPECT_EQ(c.second, rpc(session, "f_block_json", "{\"hash\":\"" + c.first + "\"}")) << c.first;
    }

    const std::string chained = hex(hashOf(node.ringFunding));
    const std::string pool = hex(hashOf(pooled));
    JsonRpc::JsonRpcResponse reply;
    reply.parse(rpc(session, "f_transaction_json", "{\"hash\":\"" + chained + "\"}"));
    COMMAND_RPC_F_TRANSACTION_JSON::response inChain;
    ASSERT_TRUE(JsonRpc::readResult(reply, inChain));
    EXPECT_EQ(chained, inChain.txDetails.hash);
    // A ring of one is reported as mixin 1, so the figure counts all ring members, the real output
    // included.
    EXPECT_EQ(1u, inChain.txDetails.mixin);
    EXPECT_EQ(FEE, inChain.txDetails.fee);
    EXPECT_EQ(spentHash, inChain.block.hash);
    EXPECT_EQ(node.spendBlock.index, inChain.block.height);
    // Counts the miner's transaction, unlike tx_count in "/getinfo".
    EXPECT_EQ(5u, inChain.block.tx_count);

    // The chain method does not fall back to the pool, and the pool method further down does not
    // look in the chain.
    EXPECT_EQ(rpcError(-1, "transaction wasn't found. Hash = " + pool + "."),
              rpc(session, "f_transaction_json", "{\"hash\":\"" + pool + "\"}"));
    // The coinbase of the genesis block has an error of its own, with code -5 where an unknown
    // transaction has -1.
    const std::string genesisCoinbase = hex(hashOf(node.harness.parameters.genesisBlock().baseTransaction));
    EXPECT_EQ(rpcError(-5, "Internal error: can't get transaction by hash. Hash = " + genesisCoinbase + "."),
              rpc(session, "f_transaction_json", "{\"hash\":\"" + genesisCoinbase + "\"}"));
    EXPECT_EQ(rpcError(-1, "Failed to parse hex representation of transaction hash. Hex = 12."),
              rpc(session, "f_transaction_json", "{\"hash\":\"12\"}"));
    EXPECT_EQ(rpcError(-5, "Internal error: can't get transaction by hash. Hash = " + chained + "."),
              rpc(session, "f_pool_transaction_json", "{\"hash\":\"" + chained + "\"}"));
    reply.parse(rpc(session, "f_pool_transaction_json", "{\"hash\":\"" + pool + "\"}"));
    COMMAND_RPC_F_TRANSACTION_JSON::response inPool;
    ASSERT_TRUE(JsonRpc::readResult(reply, inPool));
    EXPECT_EQ(pool, inPool.txDetails.hash);
    // A pool transaction uses the same response type but belongs to no block, so the block part
    // stays empty.
    EXPECT_EQ("", inPool.block.hash);
    EXPECT_EQ(0u, inPool.block.height);

    reply.parse(rpc(session, "f_on_transactions_pool_json", "{}"));
    COMMAND_RPC_F_ON_TRANSACTIONS_POOL_JSON::response all;
    ASSERT_TRUE(JsonRpc::readResult(reply, all));
    ASSERT_EQ(1u, all.transactions.size());
    EXPECT_EQ(pool, all.transactions[0].hash);
    EXPECT_EQ(FEE, all.transactions[0].fee);
  });

  // Starts at 7 so that the 0 below can only come from the call. A miner's transaction has no key
  // inputs and thus no rings, which counts as success with size 0.
  size_t ring = 7;
  EXPECT_TRUE(maxRingSize(node.harness.parameters.genesisBlock().baseTransaction, ring));
  EXPECT_EQ(0u, ring);
}

// The real node server on 127.0.0.1 (UPnP off, no peers of its own): a hand-written peer
// receives the transaction sent over HTTP, and "/stop_daemon" then ends the server's run.
TEST(RpcStatusNetwork, aSentTransactionReachesALoopbackPeerAndStopEndsTheRun) {
  EndpointNode node;
  // Replaces the recorder, so that relays go out over real connections. Without this the peer
  // below would wait in vain.
  node.protocol->setP2pEndpoint(node.p2p.get());
  Tests::TemporaryFolder folder{"rpc-endpoints"};
  P2pNodeSettings settings;
  settings.bindIp = "127.0.0.1";
  // The system chooses the port; the server reports it after init.
  settings.bindPort = 0;
  settings.noUpnp = true;
  settings.testnet = true;
  settings.configFolder = folder.path;
  settings.p2pStateFilename = "p2pstate.bin";
  // Has to succeed before getListeningPort gives the port that the peer connects to.
  ASSERT_TRUE(node.p2p->init(settings));
  const Transaction transaction = node.spend(2);

  // Both flags are set by reference inside the contexts and must outlive them; the waits at the
  // end see to that.
  bool received = false;
  bool runEnded = false;
  // Two groups, because waiting for the first must not include the watchdog, which would otherwise
  // hold each good run for its full 30 seconds.
  System::SpawnGroup contexts(node.harness.dispatcher);
  System::SpawnGroup watchdog(node.harness.dispatcher);
  // Ends a run that hangs: it reports the failure, asks the node server to stop and interrupts the
  // other contexts so that the wait below returns. In a good run it is interrupted in its sleep,
  // and the exception caught here is its normal end.
  watchdog.spawn([&] {
    try {
      System::SleepTimer(node.harness.dispatcher).sleep(std::chrono::seconds(30));
      ADD_FAILURE() << "no transaction or no stop in time";
      node.p2p->signalStop();
      contexts.interrupt();
    } catch (const System::InterruptedException&) {
    }
  });
  // run does not return until the server is stopped, so the flag proves that "/stop_daemon"
  // reached it.
  contexts.spawn([&] {
    node.p2p->run();
    runEnded = true;
  });
  // Plays the peer and the HTTP client in turn. A fatal check leaves this context alone, not the
  // test; the server then runs on until the watchdog stops it.
  contexts.spawn([&] {
    try {
      System::TcpConnection connection =
          System::TcpConnector(node.harness.dispatcher)
              .connect(System::Ipv4Address("127.0.0.1"), static_cast<uint16_t>(node.p2p->getListeningPort()));
      LevinChannel channel(connection);
      COMMAND_HANDSHAKE::request handshake;
      // Taken from the node itself so that both sides belong to the same network.
      handshake.node_data.network_id = node.p2p->getNetworkId();
      handshake.node_data.version = 1;
      handshake.node_data.peer_id = 4343;
      handshake.node_data.local_time = static_cast<uint64_t>(std::time(nullptr));
      // Claims the same chain as the node's, with the height again one above the top index, so
      // that neither side has blocks to fetch from the other.
      handshake.payload_data.current_height = node.harness.core->getTopBlockIndex() + 1;
      handshake.payload_data.top_id = node.harness.core->getTopBlockHash();
      channel.sendPacket(COMMAND_HANDSHAKE::ID, encodeBody(handshake), true);
      LevinCommand packet;
      // The handshake must be answered before the transaction is sent, or the node might relay it
      // while this peer is not yet counted as connected.
      ASSERT_TRUE(channel.readPacket(packet));
      ASSERT_TRUE(packet.isResponse);

      HttpClientSession session(node.harness.dispatcher, "127.0.0.1", node.server->getPort());
      auto sent = jsonCall<COMMAND_RPC_SENDRAWTRANSACTION::response>(
          session, "/sendrawtransaction", "{\"tx_as_hex\":\"" + Common::toHex(makeBinaryArray(transaction)) + "\"}");
      EXPECT_EQ("OK", sent.status);
      // Other packets may come first, so it reads on until the transaction arrives or the
      // connection closes; in the latter case received stays false and fails the test at the end.
      while (!received && channel.readPacket(packet)) {
        if (packet.command == NOTIFY_NEW_TRANSACTIONS::ID) {
          NOTIFY_NEW_TRANSACTIONS::request notification;
          ASSERT_TRUE(decodeBody(packet.body, notification));
          // Compares the full bytes: the node passes on exactly the transaction it was sent, and
          // no other with it.
          EXPECT_EQ(std::vector<BinaryArray>{makeBinaryArray(transaction)}, notification.txs);
          received = true;
        } else if (packet.needReply() && packet.command == COMMAND_TIMED_SYNC::ID) {
          COMMAND_TIMED_SYNC::response answer;
          answer.local_time = static_cast<uint64_t>(std::time(nullptr));
          channel.sendResponse(COMMAND_TIMED_SYNC::ID, encodeBody(answer), 1);
        }
      }

      // Sent after the relay has been seen, as stopping earlier would cut the connection the
      // transaction travels on.
      auto stop = jsonCall<COMMAND_RPC_STOP_DAEMON::response>(session, "/stop_daemon", "");
      EXPECT_EQ("OK", stop.status);
    } catch (const std::exception& error) {
      // Turned into a test failure here, so that the waits and the cleanup below still take place.
      ADD_FAILURE() << "the peer ended with " << error.what();
    }
  });
  // Returns when both the server's run and the peer have ended.
  contexts.wait();
  // The interrupt merely wakes the watchdog; the wait lets it finish before the objects it refers
  // to go out of scope.
  watchdog.interrupt();
  watchdog.wait();
  // Comes after the run has ended and before the temporary folder with the node's configuration is
  // removed.
  node.p2p->deinit();
  EXPECT_TRUE(received);
  EXPECT_TRUE(runEnded);
}

} // namespace
