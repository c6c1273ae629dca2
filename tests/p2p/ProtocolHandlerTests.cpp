/*
 * Drives the protocol handler by hand: a test encodes a notification, passes it to
 * handleNotification with a connection context it owns, and then checks the context's fields, the
 * core's top block and the messages queued on the endpoint. No socket is opened, as
 * RecordingEndpoint keeps outgoing messages in order until take() empties the list, and
 * LinkedEndpoint queues them for the last test to pump into a second handler. The chain exists
 * twice, as the model harness.chain and inside harness.core. A block delivered through the handler
 * moves the core alone, so a test that goes on building must append it to the model itself.
 * Messages pile up between steps, so take() has to run before a step whose messages are counted.
 */
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chain/BinaryConversions.h"
#include "chain/ChainSerialization.h"
#include "chain/ObjectHashes.h"
#include "core/AddBlockErrorCategory.h"
#include "core/CoreHarness.h"
#include "core/DiskSpaceFloor.h"
#include "core/TestCoinParameters.h"
#include "logging/ColorTags.h"
#include "p2p/IQuorvaneProtocolObserver.h"
#include "p2p/LevinChannel.h"
#include "p2p/QuorvaneProtocolHandler.h"
#include "system/SpawnGroup.h"

namespace {

using namespace Quorvane;
using namespace Quorvane::Testing;
using State = QuorvaneConnectionContext::State;

// The part of an output that spendOutput does not pay back out. An output of 1000 makes a
// transaction paying 990, and the missing 10 are the fee.
constexpr uint64_t FEE = 10;

// What the handler queued, on which connection, in order.
struct Sent {
  uint32_t command;
  BinaryArray body;
  bool relay;
  // For a notification this is the connection it was sent on. For a relay it is the connection
  // left out, or the nil id when nobody is left out, so read it together with the relay flag.
  boost::uuids::uuid peer;
};

// Turns a recorded body back into its record. A function that returns a value cannot use
// ASSERT_TRUE, so a body that does not decode marks the test as failed but still hands back
// whatever the record holds.
template <typename Record> Record decoded(const Sent& sent) {
  Record record;
  EXPECT_TRUE(decodeBody(sent.body, record));
  return record;
}

class RecordingEndpoint : public IP2pEndpoint {
public:
  // The excepted id is copied out of the pointer at once, so the record stays valid after the
  // caller's id is gone.
  void relayToAll(int32_t command, const BinaryArray& body, const boost::uuids::uuid* except) override {
    sent.push_back({static_cast<uint32_t>(command), body, true, except != nullptr ? *except : boost::uuids::uuid{}});
  }
  // Reports success for every send, so the tests here see the handler's behaviour on a working
  // connection and not on a failed write.
  bool notifyPeer(int32_t command, const BinaryArray& body, const QuorvaneConnectionContext& context) override {
    sent.push_back({static_cast<uint32_t>(command), body, false, context.connectionId});
    return true;
  }
  size_t connectionCount() const override { return connections.size(); }
  // Walks the contexts a test has listed in connections. The list starts empty, so a handler that
  // recounts its peers finds none unless the test fills it in.
  void forEachConnection(const std::function<void(QuorvaneConnectionContext&, uint64_t)>& visit) override {
    for (QuorvaneConnectionContext* connection : connections) {
      visit(*connection, 0);
    }
  }
  // Recorded immediately and in the same list as the other sends. Their relative order is kept and
  // a test need not run the dispatcher first.
  void relayToAllAsync(int32_t command, const BinaryArray& body) override {
    sent.push_back({static_cast<uint32_t>(command), body, true, boost::uuids::uuid{}});
  }

  // Hands over what was queued since the last call. The swap leaves sent empty, so one step's
  // messages cannot be counted again in the next.
  std::vector<Sent> take() {
    std::vector<Sent> result;
    result.swap(sent);
    return result;
  }

  std::vector<Sent> sent;
  // Borrowed pointers to contexts that live in the test body. A context must stay alive for as
  // long as it is listed here.
  std::vector<QuorvaneConnectionContext*> connections;
};

// Builds a context as it would look at a chosen point of a connection's life. The number goes into
// both the id and the port, so peer 2 has an id ending in 2 and port 34904; peers within one test
// need different numbers to be told apart. Version 0 makes a peer that is not asked for its pool.
QuorvaneConnectionContext peer(uint8_t number, State state, uint8_t version = 1) {
  QuorvaneConnectionContext context;
  context.connectionId.data[15] = number;
  context.remoteIp = 0x0100007F;
  context.remotePort = 34902 + number;
  context.state = state;
  context.version = version;
  return context;
}

constexpr uint64_t SECOND_NS = 1000000000;
// The window constant is in milliseconds while the times in a context are in nanoseconds, hence
// the factor: a window of 1000 ms would become 1000000000, the same as SECOND_NS.
constexpr uint64_t WINDOW_NS = CLAIM_BACKING_WINDOW_MS * 1000000;

// Keeps each reported value in order of arrival, so a test can check how often a callback ran as
// well as what it said last.
struct CountingObserver : IQuorvaneProtocolObserver {
  void onPeerCountChanged(size_t count) override { peerCounts.push_back(count); }
  void onObservedHeightChanged(uint32_t height) override { heights.push_back(height); }
  void onBlockchainSynchronized(uint32_t topIndex) override { synchronizedAt.push_back(topIndex); }
  std::vector<size_t> peerCounts;
  std::vector<uint32_t> heights;
  std::vector<uint32_t> synchronizedAt;
};

class ProtocolHandlerTest : public testing::Test {
protected:
  ProtocolHandlerTest() : harness(upgradesOff, std::nullopt) {
    harness.startAboveTrustedBlocks(20);
    // Created after the harness has its chain, so the handler starts out on a core that already
    // holds blocks.
    handler = std::make_unique<QuorvaneProtocolHandler>(harness.parameters, harness.dispatcher, *harness.core,
                                                        &endpoint, harness.logger);
  }

  // Sends one notification through the handler and insists that it was recognised. The out buffer
  // is dropped because the answers are read from the endpoint; what the handler thought of the
  // peer shows in the context.
  template <typename Record> int deliver(const Record& record, uint32_t command, QuorvaneConnectionContext& context) {
    BinaryArray out;
    bool handled = false;
    int result = handler->handleNotification(true, command, encodeBody(record), out, context, handled);
    EXPECT_TRUE(handled);
    return result;
  }

  // Announces a block as a peer would. The hop is fixed at 2 so that a relayed copy can be told
  // from the received one, and the height is the claim the peer makes about its own chain, left at
  // 0 where a test does not look at it.
  int deliverBlock(const TestBlock& block, QuorvaneConnectionContext& context, uint32_t height = 0) {
    NOTIFY_NEW_BLOCK::request request;
    request.b = block.raw();
    request.current_blockchain_height = height;
    request.hop = 2;
    return deliver(request, NOTIFY_NEW_BLOCK::ID, context);
  }

  // Makes a transaction with one output worth the input less FEE. Transactions meant to sit in the
  // pool together need different values of which, or they would spend the same output; at() throws
  // if the chain has too few outputs.
  Transaction spendOutput(size_t which) {
    const ChainOutput output = harness.chain.spendableOutputs().at(which);
    return harness.chain.spend({output}, 1, {output.amount - FEE});
  }

  // Declared before the handler, so it is built first and destroyed last. The handler is given its
  // parameters, dispatcher, core and logger, and the address of the endpoint, which likewise
  // outlives it.
  CoreHarness harness;
  RecordingEndpoint endpoint;
  std::unique_ptr<QuorvaneProtocolHandler> handler;
};

// One peer goes through the outcomes in sequence and each step rests on the one before. The known
// block is the one just added, and the orphan leaves the context synchronizing, which the step
// after it depends on.
TEST_F(ProtocolHandlerTest, NewBlockInEachOutcome) {
  QuorvaneConnectionContext source = peer(1, State::state_normal);

  // Onto the main chain: relayed once with one hop more, past the source.
  TestBlock next = harness.chain.nextBlock();
  deliverBlock(next, source, 22);
  std::vector<Sent> sent = endpoint.take();
  ASSERT_EQ(1u, sent.size());
  EXPECT_TRUE(sent[0].relay);
  EXPECT_EQ(source.connectionId, sent[0].peer);
  EXPECT_EQ(NOTIFY_NEW_BLOCK::ID, sent[0].command);
  // deliverBlock sends hop 2, so the relayed copy has to carry 3.
  EXPECT_EQ(3u, decoded<NOTIFY_NEW_BLOCK::request>(sent[0]).hop);
  EXPECT_EQ(22u, source.remoteBlockchainHeight);
  // A block that adds to our chain backs the peer's claim; the ones below do not.
  EXPECT_EQ(1u, source.deliveries);
  EXPECT_EQ(1u, source.mainChainBlocks);
  // Kept to show further down that blocks which do not extend the main chain leave the stamp
  // untouched.
  uint64_t mainChainBlockTime = source.lastMainChainBlockTime;
  EXPECT_NE(0u, mainChainBlockTime);
  // The core took this block through the handler; the model must follow, or the fork and the copy
  // made below would start one block too low.
  harness.chain.append(next);

  // Known: nothing relayed, the connection stays.
  deliverBlock(next, source, 22);
  EXPECT_TRUE(endpoint.take().empty());
  EXPECT_TRUE(harness.logged(Logging::TRACE, "Block already exists"));
  EXPECT_EQ(State::state_normal, source.state);

  // On a branch: kept as an alternative, not relayed.
  TestChain branch = harness.chain.forkAt(harness.chain.topIndex() - 1);
  deliverBlock(branch.nextBlock(), source, 22);
  EXPECT_TRUE(endpoint.take().empty());
  EXPECT_TRUE(harness.logged(Logging::TRACE, "Block added as alternative"));

  // An orphan: the peer's chain is asked for.
  TestChain ahead = harness.chain;
  // This block goes into the copied model but not to the core, so the block built on top of it has
  // a parent the core does not know.
  ahead.append(ahead.nextBlock());
  deliverBlock(ahead.nextBlock(), source, 24);
  sent = endpoint.take();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(NOTIFY_REQUEST_CHAIN::ID, sent[0].command);
  EXPECT_FALSE(sent[0].relay);
  // An orphan does not change the core's chain, so the sparse chain built now is the same one the
  // handler put in its request.
  EXPECT_EQ(harness.core->buildSparseChain(), decoded<NOTIFY_REQUEST_CHAIN::request>(sent[0]).block_ids);
  EXPECT_EQ(State::state_synchronizing, source.state);

  // While synchronizing only the heights move; a claim the peer has not backed with blocks
  // counts as our own height.
  uint32_t top = harness.core->getTopBlockIndex();
  deliverBlock(ahead.nextBlock(), source, 30);
  EXPECT_EQ(top, harness.core->getTopBlockIndex());
  EXPECT_EQ(30u, source.remoteBlockchainHeight);
  // A height is a count of blocks, one more than the index of the top block: a top at index 21
  // means height 22.
  EXPECT_EQ(top + 1, handler->localHeight());
  EXPECT_EQ(1u, source.deliveries);
  // Known, alternative and orphan blocks are not blocks of our main chain.
  EXPECT_EQ(1u, source.mainChainBlocks);
  EXPECT_EQ(mainChainBlockTime, source.lastMainChainBlockTime);

  // A block that does not parse ends the connection.
  QuorvaneConnectionContext liar = peer(2, State::state_normal);
  NOTIFY_NEW_BLOCK::request broken;
  // Three bytes are too few to make a block, so parsing fails before the core can judge the block.
  broken.b.block = {1, 2, 3};
  deliver(broken, NOTIFY_NEW_BLOCK::ID, liar);
  // The handler ends a connection by putting this state in the context. The endpoint interface has
  // no call for closing, so this field is the place to look.
  EXPECT_EQ(State::state_shutdown, liar.state);
  EXPECT_TRUE(harness.logged(Logging::DEBUG, "Block verification failed, dropping connection: "));
}

// The node server replaces outgoing peers that give nothing new; only what the node did not
// have counts.
TEST_F(ProtocolHandlerTest, OnlyWhatTheNodeLackedIsNewsOfAPeer) {
  QuorvaneConnectionContext source = peer(1, State::state_normal);
  EXPECT_EQ(0u, source.lastNewsTime);

  TestBlock next = harness.chain.nextBlock();
  deliverBlock(next, source);
  uint64_t afterBlock = source.lastNewsTime;
  EXPECT_NE(0u, afterBlock);
  harness.chain.append(next);

  struct Case {
    const char* what;
    // A callable, so that the delivery happens inside the loop and lastNewsTime can be read
    // directly before and after it.
    std::function<void()> deliverIt;
    bool news;
  };
  // A rival of our top at the same height. It does not move our chain, yet the node lacked it, so
  // it has to count as news.
  TestChain branch = harness.chain.forkAt(harness.chain.topIndex() - 1);
  NOTIFY_NEW_TRANSACTIONS::request refused;
  refused.txs = {BinaryArray{9, 9, 9}};
  NOTIFY_NEW_TRANSACTIONS::request accepted;
  accepted.txs = {makeBinaryArray(spendOutput(0))};
  const Case cases[] = {
      {"a known block", [&] { deliverBlock(next, source); }, false},
      {"a refused transaction", [&] { deliver(refused, NOTIFY_NEW_TRANSACTIONS::ID, source); }, false},
      {"an alternative block", [&] { deliverBlock(branch.nextBlock(), source); }, true},
      {"an accepted transaction", [&] { deliver(accepted, NOTIFY_NEW_TRANSACTIONS::ID, source); }, true},
  };
  for (const Case& test : cases) {
    uint64_t before = source.lastNewsTime;
    test.deliverIt();
    if (test.news) {
      // Strictly greater, so a delivery that leaves the old stamp in place fails the check. It
      // also means that time must have advanced since the previous piece of news.
      EXPECT_GT(source.lastNewsTime, before) << test.what;
    } else {
      EXPECT_EQ(before, source.lastNewsTime) << test.what;
    }
  }
}

TEST_F(ProtocolHandlerTest, ChainSwitchIsRelayedAndThePoolAsked) {
  QuorvaneConnectionContext source = peer(1, State::state_normal);
  // Above the trusted blocks, so the branch does not contradict their checkpoint.
  harness.growBy(2);
  // With our top at 30 the branch leaves at 29. Its first block, at 30, only draws level and backs
  // nothing; its second, at 31, makes it the longer chain and the core switches.
  TestChain branch = harness.chain.forkAt(harness.chain.topIndex() - 1);
  TestBlock first = branch.nextBlock();
  deliverBlock(first, source);
  branch.append(first);
  // Drops whatever the first branch block caused, so the count of two below covers the switch
  // alone.
  endpoint.take();
  EXPECT_EQ(0u, source.deliveries);
  EXPECT_EQ(0u, source.mainChainBlocks);
  deliverBlock(branch.nextBlock(), source);
  EXPECT_EQ(1u, source.deliveries);
  EXPECT_EQ(1u, source.mainChainBlocks);
  std::vector<Sent> sent = endpoint.take();
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(NOTIFY_NEW_BLOCK::ID, sent[0].command);
  EXPECT_TRUE(sent[0].relay);
  // The test fixes the order too: the new top is relayed first, and the pool request that names
  // the source comes second.
  EXPECT_EQ(NOTIFY_REQUEST_TX_POOL::ID, sent[1].command);
  EXPECT_EQ(source.connectionId, sent[1].peer);
}

TEST_F(ProtocolHandlerTest, RefusedTransactionsAreLeftOutOfTheRelay) {
  QuorvaneConnectionContext source = peer(1, State::state_normal);
  Transaction first = spendOutput(0);
  Transaction third = spendOutput(1);
  NOTIFY_NEW_TRANSACTIONS::request request;
  // The unreadable entry sits between two good ones. This shows that a refusal does not stop the
  // loop over the list and that the survivors keep their order.
  request.txs = {makeBinaryArray(first), BinaryArray{9, 9, 9}, makeBinaryArray(third)};
  deliver(request, NOTIFY_NEW_TRANSACTIONS::ID, source);
  std::vector<Sent> sent = endpoint.take();
  ASSERT_EQ(1u, sent.size());
  EXPECT_TRUE(sent[0].relay);
  auto relayed = decoded<NOTIFY_NEW_TRANSACTIONS::request>(sent[0]);
  EXPECT_EQ((std::vector<BinaryArray>{makeBinaryArray(first), makeBinaryArray(third)}), relayed.txs);
  // One refused transaction is tolerated; the connection ends when too many follow each other,
  // which the next test covers.
  EXPECT_EQ(State::state_normal, source.state);

  // Outside the normal state transactions are not taken.
  QuorvaneConnectionContext idle = peer(2, State::state_idle);
  request.txs = {makeBinaryArray(spendOutput(2))};
  deliver(request, NOTIFY_NEW_TRANSACTIONS::ID, idle);
  EXPECT_TRUE(endpoint.take().empty());
}

TEST_F(ProtocolHandlerTest, APeerSendingRefusedTransactionsWithoutEndIsDropped) {
  QuorvaneConnectionContext source = peer(1, State::state_normal);
  // Transactions the node already holds cost the sender nothing.
  Transaction held = spendOutput(0);
  ASSERT_TRUE(harness.core->addTransactionToPool(makeBinaryArray(held)));
  NOTIFY_NEW_TRANSACTIONS::request request;
  // More copies than the limit allows. If a transaction already in the pool were counted as
  // refused, this one message would be enough to drop the peer.
  request.txs.assign(MAX_REFUSED_TRANSACTIONS_IN_ROW + 5, makeBinaryArray(held));
  deliver(request, NOTIFY_NEW_TRANSACTIONS::ID, source);
  EXPECT_EQ(State::state_normal, source.state);

  request.txs.clear();
  // The bound is inclusive, so the loop makes one entry more than the limit: a limit of 100 gives
  // 101. They all travel in a single notification, so the count has to be checked while the list
  // is worked through and not just once per message.
  for (uint32_t i = 0; i <= MAX_REFUSED_TRANSACTIONS_IN_ROW; ++i) {
    request.txs.push_back(BinaryArray{static_cast<uint8_t>(i), 1});
  }
  deliver(request, NOTIFY_NEW_TRANSACTIONS::ID, source);
  EXPECT_EQ(State::state_shutdown, source.state);
}

TEST_F(ProtocolHandlerTest, ObjectRequestsAnswerKnownBlocksAndNameTheMissing) {
  QuorvaneConnectionContext source = peer(1, State::state_normal);
  NOTIFY_REQUEST_GET_OBJECTS::request request;
  for (uint32_t index : {3u, 5u, 7u}) {
    request.blocks.push_back(harness.chain.hashAt(index));
  }
  Crypto::Hash unknownA{};
  unknownA.data[0] = 1;
  Crypto::Hash unknownB{};
  unknownB.data[0] = 2;
  // The request now reads 3, A, 5, 7, B. Known blocks are answered in the order asked, so
  // answer.blocks[1] is block 5 although it was third in the request, and A and B end up in
  // missed_ids.
  request.blocks.insert(request.blocks.begin() + 1, unknownA);
  request.blocks.push_back(unknownB);
  deliver(request, NOTIFY_REQUEST_GET_OBJECTS::ID, source);
  std::vector<Sent> sent = endpoint.take();
  ASSERT_EQ(1u, sent.size());
  auto answer = decoded<NOTIFY_RESPONSE_GET_OBJECTS::request>(sent[0]);
  ASSERT_EQ(3u, answer.blocks.size());
  EXPECT_EQ(harness.chain.hashAt(5),
            CachedBlock(parseBinaryArray<BlockTemplate>(answer.blocks[1].block)).getBlockHash());
  EXPECT_EQ((std::vector<Crypto::Hash>{unknownA, unknownB}), answer.missed_ids);
  // The answer also carries our height, the top index plus one, which lets the asking side update
  // what it knows of us.
  EXPECT_EQ(harness.core->getTopBlockIndex() + 1, answer.current_blockchain_height);

  // More ids than one request may carry end the connection before the core is asked.
  request.blocks.assign(MAX_BLOCKS_PER_OBJECT_REQUEST + 1, harness.chain.hashAt(1));
  deliver(request, NOTIFY_REQUEST_GET_OBJECTS::ID, source);
  EXPECT_TRUE(endpoint.take().empty());
  EXPECT_EQ(State::state_shutdown, source.state);
}

TEST_F(ProtocolHandlerTest, NothingOfTheChainBeforeTheHandshake) {
  QuorvaneConnectionContext stranger = peer(1, State::state_befor_handshake);
  NOTIFY_REQUEST_CHAIN::request request;
  // A request that would be answered after the handshake, so the state of the connection is the
  // one reason to turn it down.
  request.block_ids = harness.core->buildSparseChain();
  deliver(request, NOTIFY_REQUEST_CHAIN::ID, stranger);
  EXPECT_TRUE(endpoint.take().empty());
  EXPECT_EQ(State::state_shutdown, stranger.state);

  // An id outside the chain notifications is left to others.
  QuorvaneConnectionContext other = peer(2, State::state_normal);
  BinaryArray out;
  // Starts out true so that the false expected below must have been written by the handler.
  bool handled = true;
  EXPECT_EQ(0, handler->handleNotification(true, 2005, BinaryArray{}, out, other, handled));
  EXPECT_FALSE(handled);
  // A body that does not decode ends the connection by the exception.
  EXPECT_THROW(handler->handleNotification(true, NOTIFY_REQUEST_CHAIN::ID, BinaryArray{1, 2, 3}, out, other, handled),
               std::runtime_error);
}

TEST_F(ProtocolHandlerTest, ThePoolIsAskedOnlyOfPeersWithAVersion) {
  // Version 0 is the case under test: the call returns without queuing anything and leaves nothing
  // for take().
  QuorvaneConnectionContext old = peer(1, State::state_normal, 0);
  handler->requestTxPool(old);
  EXPECT_TRUE(endpoint.take().empty());

  // Puts one transaction in the pool, so that the request below has a hash to list and the
  // comparison is not between two empty lists.
  ASSERT_TRUE(harness.core->addTransactionToPool(makeBinaryArray(spendOutput(0))));
  QuorvaneConnectionContext current = peer(2, State::state_normal, 1);
  handler->requestTxPool(current);
  std::vector<Sent> sent = endpoint.take();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(harness.core->getPoolTransactionHashes(), decoded<NOTIFY_REQUEST_TX_POOL::request>(sent[0]).txs);

  // A peer that knows nothing of our pool gets it.
  NOTIFY_REQUEST_TX_POOL::request empty;
  deliver(empty, NOTIFY_REQUEST_TX_POOL::ID, current);
  sent = endpoint.take();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(NOTIFY_NEW_TRANSACTIONS::ID, sent[0].command);
  EXPECT_EQ(1u, decoded<NOTIFY_NEW_TRANSACTIONS::request>(sent[0]).txs.size());
}

TEST_F(ProtocolHandlerTest, APoolAnswerComesInPartsOfOneBlocksWorth) {
  uint64_t largest = 0;
  for (size_t which = 0; which < 3; ++which) {
    BinaryArray transaction = makeBinaryArray(spendOutput(which));
    // The largest of the three sizes sets the block limit below. Were it smaller than one of them,
    // that transaction would not fit a part by itself.
    largest = std::max<uint64_t>(largest, transaction.size());
    ASSERT_TRUE(harness.core->addTransactionToPool(transaction));
  }

  // A chain whose blocks hold one of these transactions but not two.
  CoinParameters small =
      testCoinParametersBuilder(harness.logger).maxBlockSizeInitial(largest + 1).maxBlockSizeGrowthNumerator(0).build();
  // A second handler on the same core and endpoint with its own parameters. The pool is the same
  // for both, so a difference in how the answer is split comes from the block size alone.
  QuorvaneProtocolHandler smallBlocks(small, harness.dispatcher, *harness.core, &endpoint, harness.logger);
  EXPECT_EQ(largest + 1, smallBlocks.largestAcceptedBlockSize(0));
  QuorvaneConnectionContext current = peer(2, State::state_normal, 1);
  NOTIFY_REQUEST_TX_POOL::request empty;
  BinaryArray out;
  bool handled = false;
  smallBlocks.handleNotification(true, NOTIFY_REQUEST_TX_POOL::ID, encodeBody(empty), out, current, handled);
  std::vector<Sent> sent = endpoint.take();
  // Three transactions, one to a part, so three notifications for a single request.
  ASSERT_EQ(3u, sent.size());
  for (const Sent& part : sent) {
    EXPECT_EQ(NOTIFY_NEW_TRANSACTIONS::ID, part.command);
    EXPECT_EQ(1u, decoded<NOTIFY_NEW_TRANSACTIONS::request>(part).txs.size());
  }

  // With the test chain's blocks, one notification holds them all.
  deliver(empty, NOTIFY_REQUEST_TX_POOL::ID, current);
  sent = endpoint.take();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(3u, decoded<NOTIFY_NEW_TRANSACTIONS::request>(sent[0]).txs.size());
}

TEST_F(ProtocolHandlerTest, HandshakeStatesAndTheSyncingLine) {
  SyncPayload same;
  // Fills the payload with our own height and top. Handing it back to the handler imitates a peer
  // that is exactly in step with us.
  handler->getSyncPayload(same);
  QuorvaneConnectionContext inStep = peer(1, State::state_befor_handshake);
  handler->process_payload_sync_data(same, inStep, true);
  // The peer's top is ours, so there are no blocks to fetch and the pool is what remains to be
  // compared.
  EXPECT_EQ(State::state_pool_sync_required, inStep.state);
  EXPECT_TRUE(handler->isSynchronized());
  EXPECT_EQ(1u, handler->peerCount());

  // Same height, another top: 0 blocks, 0 days, behind.
  SyncPayload other = same;
  // Flipping one bit gives a top our chain does not hold while the height stays equal. The handler
  // therefore has to decide by the id, as the heights would call the two nodes even.
  other.top_id.data[0] ^= 1;
  QuorvaneConnectionContext sameHeight = peer(2, State::state_befor_handshake);
  handler->process_payload_sync_data(other, sameHeight, true);
  EXPECT_EQ(State::state_sync_required, sameHeight.state);
  EXPECT_TRUE(harness.logged(Logging::INFO, "You are 0 blocks (0 days) behind the remote node."));

  // 720 blocks are reported as 2 days, which fits 360 blocks a day or one every 240 seconds.
  other.current_height = same.current_height + 720;
  QuorvaneConnectionContext ahead = peer(3, State::state_befor_handshake);
  handler->process_payload_sync_data(other, ahead, true);
  EXPECT_TRUE(harness.logged(Logging::INFO, "You are 720 blocks (2 days) behind the remote node."));
  // Each of the three handshakes so far added one peer, whether or not it needed a download.
  EXPECT_EQ(3u, handler->peerCount());

  // A timed sync before the handshake is ignored; later ones move to normal.
  QuorvaneConnectionContext early = peer(4, State::state_befor_handshake);
  handler->process_payload_sync_data(same, early, false);
  EXPECT_EQ(State::state_befor_handshake, early.state);
  // The last argument tells a handshake from a timed sync. With false, the peer that was waiting
  // for its pool comparison moves on to normal and is not counted a second time as a new one.
  handler->process_payload_sync_data(same, inStep, false);
  EXPECT_EQ(State::state_normal, inStep.state);

  // The synchronize banner is shown once per process run, between empty lines.
  EXPECT_EQ(1u, harness.countLogged("===[ Vastrelon Tip! ]"));
  const auto& messages = harness.logger.messages;
  auto rule = std::find_if(messages.begin(), messages.end(), [](const Tests::LoggedMessage& message) {
    return message.body.find("===[ Vastrelon Tip! ]") != std::string::npos;
  });
  ASSERT_NE(messages.end(), rule);
  ASSERT_GE(messages.end() - rule, 6);
  EXPECT_NE(std::string::npos, rule[5].body.find("==================================================="));
  EXPECT_EQ("\n", Logging::stripColorTags(rule[6].body));
  EXPECT_EQ("\n", Logging::stripColorTags(rule[-1].body));
  QuorvaneConnectionContext another = peer(5, State::state_befor_handshake);
  handler->process_payload_sync_data(same, another, true);
  EXPECT_EQ(1u, harness.countLogged("===[ Vastrelon Tip! ]"));
}

// A peer that lost every race to bring the blocks we asked of it owes none once our chain
// holds its top; its next claim is judged from its own chain request.
TEST_F(ProtocolHandlerTest, ATopOurChainHoldsEndsTheChainRequestOwed) {
  SyncPayload same;
  handler->getSyncPayload(same);
  SyncPayload unknown = same;
  // One block above us with a top we lack, so this peer still has something to bring and its
  // pending request must stay open.
  unknown.top_id.data[0] ^= 1;
  unknown.current_height = same.current_height + 1;
  struct Case {
    const char* name;
    // References to the payloads above, which therefore have to outlive the table.
    const SyncPayload& payload;
    bool owed;
  };
  const Case cases[] = {{"a top we hold", same, false}, {"a top we lack", unknown, true}};
  for (const Case& test : cases) {
    QuorvaneConnectionContext slow = peer(1, State::state_normal);
    // Any value other than 0 marks a chain request as pending. A small one puts it near the start
    // of the clock, long before the time used in the check below.
    slow.chainRequestTime = 5;
    handler->process_payload_sync_data(test.payload, slow, false);
    EXPECT_EQ(test.owed, slow.chainRequestTime == 5) << test.name;
    // At ten windows after zero, a request made at 5 is far overdue. The unknown top leaves it
    // pending, so the claim is unbacked; the known top has cleared it, so nothing is owed.
    EXPECT_EQ(test.owed, claimUnbacked(slow, same.current_height, 10 * WINDOW_NS, WINDOW_NS)) << test.name;
  }
}

TEST_F(ProtocolHandlerTest, ChainRequestsAreAnsweredFromTheSupplement) {
  QuorvaneConnectionContext source = peer(1, State::state_normal);
  NOTIFY_REQUEST_CHAIN::request request;
  // The ids run from the newest back to genesis. The answer starts from the first one we share,
  // block 10, and does not go back to 0.
  request.block_ids = {harness.chain.hashAt(10), harness.chain.hashAt(0)};
  deliver(request, NOTIFY_REQUEST_CHAIN::ID, source);
  std::vector<Sent> sent = endpoint.take();
  ASSERT_EQ(1u, sent.size());
  auto answer = decoded<NOTIFY_RESPONSE_CHAIN_ENTRY::request>(sent[0]);
  EXPECT_EQ(10u, answer.start_height);
  EXPECT_EQ(harness.core->getTopBlockIndex() + 1, answer.total_height);
  EXPECT_EQ(harness.chain.hashAt(10), answer.m_block_ids.front());

  // Block 10 is known to us, so the request fails for its missing last entry and not for an
  // unknown id.
  request.block_ids = {harness.chain.hashAt(10)};
  deliver(request, NOTIFY_REQUEST_CHAIN::ID, source);
  EXPECT_EQ(State::state_shutdown, source.state);
  EXPECT_TRUE(harness.logged(Logging::ERROR, "block_ids doesn't end with genesis block ID"));
}

TEST_F(ProtocolHandlerTest, NeededBlocksAreRequestedInHundreds) {
  QuorvaneConnectionContext source = peer(1, State::state_synchronizing);
  NOTIFY_RESPONSE_CHAIN_ENTRY::request entry;
  entry.start_height = harness.core->getTopBlockIndex();
  // The entry begins with a block we hold, the point where both chains meet. It is the 250 ids
  // after it that have to be downloaded.
  entry.m_block_ids.push_back(harness.core->getTopBlockHash());
  for (uint32_t i = 0; i < 250; ++i) {
    Crypto::Hash id{};
    // The low byte is enough to keep the 250 ids apart, as the second one would change only from
    // 256 on. The third byte keeps the id for i = 0 from being all zeros.
    id.data[0] = static_cast<uint8_t>(i);
    id.data[1] = static_cast<uint8_t>(i >> 8);
    id.data[2] = 0xAA;
    entry.m_block_ids.push_back(id);
  }
  // The first id sits at start_height and 250 follow. With a start of 20 the last block has index
  // 270, which makes a height of 271.
  entry.total_height = entry.start_height + 251;
  deliver(entry, NOTIFY_RESPONSE_CHAIN_ENTRY::ID, source);
  std::vector<Sent> sent = endpoint.take();
  ASSERT_EQ(1u, sent.size());
  // Of the 250 unknown ids the first 100 are asked for and 150 wait in neededObjects. Our own top
  // is left out, since 100 and 150 already account for the rest.
  EXPECT_EQ(100u, decoded<NOTIFY_REQUEST_GET_OBJECTS::request>(sent[0]).blocks.size());
  EXPECT_EQ(150u, source.neededObjects.size());
  EXPECT_EQ(100u, source.requestedObjects.size());

  // An answer that misses a requested block ends the connection.
  NOTIFY_RESPONSE_GET_OBJECTS::request answer;
  answer.current_blockchain_height = entry.total_height;
  // The answer holds no blocks at all while 100 are still marked as requested.
  deliver(answer, NOTIFY_RESPONSE_GET_OBJECTS::ID, source);
  EXPECT_EQ(State::state_shutdown, source.state);
  EXPECT_TRUE(harness.logged(Logging::ERROR, "returned not all requested objects"));
}

TEST_F(ProtocolHandlerTest, ObjectAnswersDuringADownload) {
  // Blocks the core has not seen yet, as a peer ahead of us holds them.
  TestChain ahead = harness.chain;
  std::vector<TestBlock> blocks;
  for (int i = 0; i < 6; ++i) {
    blocks.push_back(ahead.grow());
  }
  // Wraps raw blocks in an answer and delivers it on the given context. The claimed height is that
  // of the longer chain in each case, so the cases differ only in their blocks and in what the
  // context had asked for.
  auto answerWith = [&](std::vector<RawBlock> raw, QuorvaneConnectionContext& context) {
    NOTIFY_RESPONSE_GET_OBJECTS::request answer;
    answer.blocks = std::move(raw);
    answer.current_blockchain_height = ahead.topIndex() + 1;
    return deliver(answer, NOTIFY_RESPONSE_GET_OBJECTS::ID, context);
  };

  // A second block that is already known turns the connection idle, nothing added.
  QuorvaneConnectionContext idle = peer(1, State::state_synchronizing);
  // Both blocks count as asked for, so neither is refused as unexpected. The entry in
  // neededObjects is there to show that turning idle clears what was still to be fetched.
  idle.requestedObjects = {blocks[0].hash, harness.chain.hashAt(5)};
  idle.neededObjects = {blocks[1].hash};
  uint32_t top = harness.core->getTopBlockIndex();
  answerWith({blocks[0].raw(), harness.core->getBlocks(5, 1).at(0)}, idle);
  EXPECT_EQ(State::state_idle, idle.state);
  EXPECT_TRUE(idle.neededObjects.empty());
  EXPECT_TRUE(idle.requestedObjects.empty());
  // The first block was new and valid, but it is not applied either: finding the known block stops
  // the answer before anything reaches the core.
  EXPECT_EQ(top, harness.core->getTopBlockIndex());
  // The block we asked of it backs the peer's claim all the same, but our chain took none.
  EXPECT_EQ(1u, idle.deliveries);
  EXPECT_EQ(0u, idle.mainChainBlocks);
  // The known block was among those requested, so the peer did deliver, just later than someone
  // else. This stamp records that.
  EXPECT_NE(0u, idle.lastOutrunBlockTime);

  // A block that does not parse is named by its length and hash, not dumped.
  QuorvaneConnectionContext broken = peer(2, State::state_synchronizing);
  RawBlock garbage;
  garbage.block = {1, 2, 3};
  answerWith({garbage}, broken);
  EXPECT_EQ(State::state_shutdown, broken.state);
  EXPECT_TRUE(harness.logged(Logging::ERROR, "failed to parse and validate block: 3 bytes, hash " +
                                                 hexOf(computeBinaryArrayHash(garbage.block))));
  EXPECT_EQ(0u, broken.deliveries);

  // A block nobody asked for backs nothing.
  QuorvaneConnectionContext unasked = peer(4, State::state_synchronizing);
  answerWith({blocks[0].raw()}, unasked);
  EXPECT_EQ(State::state_shutdown, unasked.state);
  EXPECT_EQ(0u, unasked.deliveries);
  // Nor does a known block nobody asked for, nor one that does not parse.
  QuorvaneConnectionContext known = peer(5, State::state_synchronizing);
  // Only the first block was requested. The second is one we hold but did not ask this peer for,
  // so it must not be noted as outrun.
  known.requestedObjects = {blocks[0].hash};
  answerWith({blocks[0].raw(), harness.core->getBlocks(5, 1).at(0)}, known);
  EXPECT_EQ(0u, known.lastOutrunBlockTime);
  EXPECT_EQ(0u, broken.lastOutrunBlockTime);

  // A stop while the answer is applied leaves the rest unapplied and asks for nothing more.
  QuorvaneConnectionContext syncing = peer(3, State::state_synchronizing);
  std::vector<RawBlock> raw;
  for (const TestBlock& block : blocks) {
    syncing.requestedObjects.insert(block.hash);
    raw.push_back(block.raw());
  }
  // One id still waiting to be requested. If the handler went on after the stop it would have
  // something to ask for, and the empty endpoint below would show it.
  syncing.neededObjects = {Crypto::Hash{}};
  bool answered = false;
  uint64_t deliveriesReceived = 0;
  // Runs a second task on the dispatcher while the answer is being applied. It gets its turn when
  // the handler gives up control between blocks, which the exact count of two applied blocks
  // relies on.
  System::SpawnGroup stopper(harness.dispatcher);
  stopper.spawn([&] {
    // Waits until two blocks are in. The answered flag ends the loop should the answer finish
    // early, since otherwise the task would wait for a height that is not coming.
    while (!answered && harness.core->getTopBlockIndex() < top + 2) {
      // Remembers the first count above zero, the one seen early in the answer, to compare with
      // the count at the end.
      if (deliveriesReceived == 0) {
        deliveriesReceived = syncing.deliveries;
      }
      harness.dispatcher.yield();
    }
    handler->stop();
  });
  answerWith(raw, syncing);
  answered = true;
  // The task uses local variables by reference, so it has to be finished before they are read
  // again or go out of scope.
  stopper.wait();
  EXPECT_EQ(top + 2, harness.core->getTopBlockIndex());
  EXPECT_TRUE(endpoint.take().empty());
  // The waiting id is still there, so the stop left the download's list as it was.
  EXPECT_EQ(1u, syncing.neededObjects.size());
  // Each block applied backs the claim again, so a long answer keeps the peer while it is applied.
  EXPECT_LT(deliveriesReceived, syncing.deliveries);
  EXPECT_EQ(2u, syncing.mainChainBlocks);
}

// Two peers asked for the same block: the first to bring it backs its claim by our main chain,
// the other by having brought it too, and neither is taken for a liar when it leaves.
TEST_F(ProtocolHandlerTest, APeerThatBringsABlockAnotherBroughtFirstIsNotedAsOutrun) {
  TestChain ahead = harness.chain;
  // grow() also appends the block to its chain, where nextBlock() only builds one.
  // ahead.topIndex() below therefore already includes it.
  TestBlock block = ahead.grow();
  NOTIFY_RESPONSE_GET_OBJECTS::request answer;
  answer.blocks = {block.raw()};
  answer.current_blockchain_height = ahead.topIndex() + 1;
  QuorvaneConnectionContext winner = peer(1, State::state_synchronizing);
  QuorvaneConnectionContext loser = peer(2, State::state_synchronizing);
  winner.requestedObjects = {block.hash};
  loser.requestedObjects = {block.hash};
  deliver(answer, NOTIFY_RESPONSE_GET_OBJECTS::ID, winner);
  EXPECT_EQ(1u, winner.mainChainBlocks);
  EXPECT_EQ(0u, winner.lastOutrunBlockTime);
  // The same answer again, now for a block the core holds. The loser turns idle, as it has nothing
  // left that we lack, and gets the outrun stamp in place of a main-chain block.
  deliver(answer, NOTIFY_RESPONSE_GET_OBJECTS::ID, loser);
  EXPECT_EQ(State::state_idle, loser.state);
  EXPECT_EQ(0u, loser.mainChainBlocks);
  EXPECT_NE(0u, loser.lastOutrunBlockTime);
}

// A block our own disk could not take is no fault of the peer that sent it: the connection
// stays as it was, nothing is relayed or asked, whether the block came alone or in a download.
TEST_F(ProtocolHandlerTest, ABlockOurDiskCannotTakeLeavesThePeerAsItWas) {
  // The probe reports 0 free against a floor of 1000, so the core refuses to store blocks from
  // here on. It is set up after the fixture has built its chain, which had to be stored.
  harness.core->watchStorage(DiskSpaceFloor({"/chain"}, 1000, [](const std::string&, std::error_code&) { return 0u; }),
                             [](const std::string&) {});
  const uint32_t top = harness.core->getTopBlockIndex();
  TestChain ahead = harness.chain;
  const TestBlock first = ahead.grow();
  const TestBlock second = ahead.grow();

  QuorvaneConnectionContext announcer = peer(1, State::state_normal);
  // The block is valid and would extend our top, so the storage is the one thing that keeps it
  // out. The peer gets no credit for it, but no penalty either.
  deliverBlock(first, announcer, top + 2);
  EXPECT_EQ(State::state_normal, announcer.state);
  EXPECT_EQ(0u, announcer.deliveries);

  QuorvaneConnectionContext source = peer(2, State::state_synchronizing);
  source.requestedObjects = {first.hash, second.hash};
  // Leaves something to ask for, so a handler that carried on with the download would be caught by
  // the empty endpoint at the end.
  source.neededObjects = {Crypto::Hash{}};
  NOTIFY_RESPONSE_GET_OBJECTS::request answer;
  answer.blocks = {first.raw(), second.raw()};
  // The two blocks would have indexes top + 1 and top + 2, which makes a height of top + 3.
  answer.current_blockchain_height = top + 3;
  deliver(answer, NOTIFY_RESPONSE_GET_OBJECTS::ID, source);
  EXPECT_EQ(State::state_synchronizing, source.state);
  EXPECT_EQ(0u, source.mainChainBlocks);

  EXPECT_EQ(top, harness.core->getTopBlockIndex());
  EXPECT_TRUE(endpoint.take().empty());
}

TEST_F(ProtocolHandlerTest, WrongChainEntriesEndTheConnectionWithoutARequest) {
  NOTIFY_RESPONSE_CHAIN_ENTRY::request wrong;
  // The entry contradicts itself: it starts at index 5 although it claims a chain of just 3
  // blocks. Its first id is correct for index 5, so the heights alone condemn it.
  wrong.start_height = 5;
  wrong.total_height = 3;
  wrong.m_block_ids = {harness.chain.hashAt(5), Crypto::Hash{}};
  QuorvaneConnectionContext first = peer(1, State::state_synchronizing);
  deliver(wrong, NOTIFY_RESPONSE_CHAIN_ENTRY::ID, first);
  EXPECT_EQ(State::state_shutdown, first.state);
  EXPECT_TRUE(endpoint.take().empty());

  NOTIFY_RESPONSE_CHAIN_ENTRY::request tooLong;
  // One id more than an entry may carry. The check on neededObjects below shows that the list is
  // turned away as a whole and not cut down to the limit.
  tooLong.m_block_ids.assign(MAX_BLOCK_IDS_PER_CHAIN_ENTRY + 1, harness.chain.hashAt(1));
  tooLong.total_height = 20000;
  QuorvaneConnectionContext second = peer(2, State::state_synchronizing);
  deliver(tooLong, NOTIFY_RESPONSE_CHAIN_ENTRY::ID, second);
  EXPECT_EQ(State::state_shutdown, second.state);
  EXPECT_TRUE(second.neededObjects.empty());
  EXPECT_TRUE(endpoint.take().empty());
}

TEST_F(ProtocolHandlerTest, AChainEntryStartsAtTheHeightOfItsFirstId) {
  // A block on a side chain: our chain may have switched since the request was sent.
  harness.growBy(2);
  TestChain branch = harness.chain.forkAt(harness.chain.topIndex() - 1);
  TestBlock side = branch.nextBlock();
  // Given to the core directly, past the handler, so nothing is queued on the endpoint before the
  // cases run.
  ASSERT_EQ(error::AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN, harness.core->addBlock(side.raw()));
  // The branch left one block below our top, so this is the same index as our top: two different
  // blocks share a height, and the side block must be accepted by its own.
  uint32_t sideIndex = branch.topIndex() + 1;
  uint32_t top = harness.core->getTopBlockIndex();
  Crypto::Hash unknown{};
  unknown.data[0] = 0xAB;

  struct Case {
    const char* name;
    uint32_t start;
    Crypto::Hash first;
    bool kept;
  };
  // The first four cases name a block at its real height and the rest name a known block at a
  // wrong one. Knowing the id is therefore not enough; the claimed start must match it.
  const Case cases[] = {
      {"the common block at its height", 5, harness.chain.hashAt(5), true},
      {"genesis at 0", 0, harness.chain.hashAt(0), true},
      {"our top at its height", top, harness.core->getTopBlockHash(), true},
      {"a side-chain block at its height", sideIndex, side.hash, true},
      {"genesis claimed far ahead", 3000000, harness.chain.hashAt(0), false},
      {"a block one below its height", 4, harness.chain.hashAt(5), false},
      {"a block one above its height", 6, harness.chain.hashAt(5), false},
      {"our top claimed one above", top + 1, harness.core->getTopBlockHash(), false},
      {"a side-chain block at the main chain's height below", sideIndex - 1, side.hash, false},
  };
  uint8_t number = 1;
  for (const Case& test : cases) {
    NOTIFY_RESPONSE_CHAIN_ENTRY::request entry;
    entry.start_height = test.start;
    // A known block followed by one we lack. A kept entry leads to a request for the second id
    // alone.
    entry.m_block_ids = {test.first, unknown};
    entry.total_height = test.start + 2;
    QuorvaneConnectionContext source = peer(number++, State::state_synchronizing);
    deliver(entry, NOTIFY_RESPONSE_CHAIN_ENTRY::ID, source);
    std::vector<Sent> sent = endpoint.take();
    if (test.kept) {
      EXPECT_EQ(State::state_synchronizing, source.state) << test.name;
      ASSERT_EQ(1u, sent.size()) << test.name;
      EXPECT_EQ(std::vector<Crypto::Hash>{unknown}, decoded<NOTIFY_REQUEST_GET_OBJECTS::request>(sent[0]).blocks)
          << test.name;
      // This is the index of the last id in the entry. With a start of 5 the two ids are blocks 5
      // and 6, the total height is 7 and the field holds 6.
      EXPECT_EQ(test.start + 1, source.lastResponseHeight) << test.name;
    } else {
      EXPECT_EQ(State::state_shutdown, source.state) << test.name;
      EXPECT_TRUE(sent.empty()) << test.name;
      // A rejected entry must leave nothing behind as requested, or later blocks could pass as
      // asked for.
      EXPECT_TRUE(source.requestedObjects.empty()) << test.name;
      EXPECT_TRUE(harness.logged(Logging::ERROR, "sent m_start_height=" + std::to_string(test.start) +
                                                     " that is not the height of its first id " + hexOf(test.first)))
          << test.name;
    }
  }
}

TEST_F(ProtocolHandlerTest, ADownloadThatMovesOurTopIsAnnouncedToTheOtherPeers) {
  // Above the trusted blocks, so that branches do not contradict their checkpoint.
  harness.growBy(2);
  // Follows our main chain from case to case. With the top at 22, the first case takes it to 25;
  // the second forks at 24 and reaches 27; the third forks at 26 and only draws level at 27, so
  // our top stays.
  TestChain ours = harness.chain;
  struct Case {
    const char* name;
    // The branch leaves our chain this many blocks below our top and grows this many.
    uint32_t below;
    uint32_t blocks;
    bool announced;
  };
  const Case cases[] = {
      {"our chain grows", 0, 3, true},
      {"our chain switches", 1, 3, true},
      {"only a side chain grows", 1, 1, false},
  };
  uint8_t number = 1;
  for (const Case& test : cases) {
    uint32_t start = ours.topIndex() - test.below;
    TestChain branch = ours.forkAt(start);
    NOTIFY_RESPONSE_CHAIN_ENTRY::request entry;
    entry.start_height = start;
    // The common block comes first, at start_height, as the handler checks that the first id
    // belongs at that index.
    entry.m_block_ids = {branch.topHash()};
    std::vector<RawBlock> raw;
    for (uint32_t i = 0; i < test.blocks; ++i) {
      TestBlock block = branch.grow();
      entry.m_block_ids.push_back(block.hash);
      raw.push_back(block.raw());
    }
    entry.total_height = branch.topIndex() + 1;
    QuorvaneConnectionContext source = peer(number++, State::state_synchronizing);
    deliver(entry, NOTIFY_RESPONSE_CHAIN_ENTRY::ID, source);
    // The single message is the request for the blocks. Taking it here also clears the list, so
    // the next take() holds only what the answer caused.
    ASSERT_EQ(1u, endpoint.take().size()) << test.name;
    NOTIFY_RESPONSE_GET_OBJECTS::request answer;
    answer.blocks = raw;
    answer.current_blockchain_height = entry.total_height;
    deliver(answer, NOTIFY_RESPONSE_GET_OBJECTS::ID, source);
    // The entry covered the peer's chain up to its top, so after this answer there is nothing left
    // to download, even where our own top did not move.
    ASSERT_EQ(State::state_normal, source.state) << test.name;

    std::vector<Sent> sent = endpoint.take();
    // The download may queue other messages besides the announcement, so the relay is searched for
    // and not expected at a fixed place.
    auto relayed = std::find_if(sent.begin(), sent.end(), [](const Sent& item) { return item.relay; });
    EXPECT_EQ(test.announced, relayed != sent.end()) << test.name;
    if (test.announced && relayed != sent.end()) {
      EXPECT_EQ(branch.topHash(), harness.core->getTopBlockHash()) << test.name;
      EXPECT_EQ(NOTIFY_NEW_BLOCK::ID, relayed->command) << test.name;
      EXPECT_EQ(source.connectionId, relayed->peer) << test.name;
      auto notification = decoded<NOTIFY_NEW_BLOCK::request>(*relayed);
      // The first relay already carries the last block of the download, so the blocks before it
      // were not announced one by one.
      EXPECT_EQ(raw.back().block, notification.b.block) << test.name;
      EXPECT_EQ(branch.topIndex() + 1, notification.current_blockchain_height) << test.name;
      // The model follows the core to the new top, since the next case forks from it.
      ours = branch;
    }
    EXPECT_EQ(ours.topHash(), harness.core->getTopBlockHash()) << test.name;
  }
}

TEST_F(ProtocolHandlerTest, LocalHeightCountsOnlyConnectedPeers) {
  QuorvaneConnectionContext honest = peer(1, State::state_befor_handshake);
  QuorvaneConnectionContext liar = peer(2, State::state_befor_handshake);
  endpoint.connections = {&honest, &liar};
  SyncPayload payload;
  handler->getSyncPayload(payload);
  handler->process_payload_sync_data(payload, honest, true);
  SyncPayload claim = payload;
  claim.current_height = 1000000;
  // The top has to differ from ours along with the height, so that the claim looks like a chain we
  // do not hold.
  claim.top_id.data[0] ^= 1;
  // A peer that has just backed its claim, so that the claim counts while it is connected.
  liar.lastBackingTime = QuorvaneConnectionContext::steadyNow();
  handler->process_payload_sync_data(claim, liar, true);
  EXPECT_EQ(1000000u, handler->localHeight());

  // The closing peer is taken off the list before the handler is told, because the recount walks
  // the connections and would otherwise find its claim again.
  endpoint.connections = {&honest};
  handler->onConnectionClosed(liar);
  EXPECT_EQ(payload.current_height, handler->localHeight());
  EXPECT_EQ(1u, handler->peerCount());

  // A connection that never shook hands leaves the count alone.
  QuorvaneConnectionContext stranger = peer(3, State::state_befor_handshake);
  handler->onConnectionClosed(stranger);
  EXPECT_EQ(1u, handler->peerCount());

  // Nor does one dropped before its handshake, though it left that state.
  QuorvaneConnectionContext early = peer(4, State::state_befor_handshake);
  NOTIFY_REQUEST_TX_POOL::request pool;
  // A pool request before the handshake moves the context to shutdown. On close, the state no
  // longer tells whether the peer was ever counted, so the handler has to know that by other
  // means.
  deliver(pool, NOTIFY_REQUEST_TX_POOL::ID, early);
  ASSERT_EQ(State::state_shutdown, early.state);
  handler->onConnectionClosed(early);
  EXPECT_EQ(1u, handler->peerCount());

  handler->onConnectionClosed(honest);
  EXPECT_EQ(0u, handler->peerCount());
}

TEST_F(ProtocolHandlerTest, ObserversAndBroadcasts) {
  CountingObserver observer;
  EXPECT_TRUE(handler->addObserver(&observer));
  EXPECT_FALSE(handler->addObserver(&observer));
  SyncPayload payload;
  handler->getSyncPayload(payload);
  QuorvaneConnectionContext context = peer(1, State::state_befor_handshake);
  handler->process_payload_sync_data(payload, context, true);
  EXPECT_EQ(std::vector<size_t>{1}, observer.peerCounts);
  EXPECT_EQ(std::vector<uint32_t>{harness.core->getTopBlockIndex()}, observer.synchronizedAt);
  // The observer lives in the test body and the handler in the fixture, so it must be taken off
  // before the test returns.
  EXPECT_TRUE(handler->removeObserver(&observer));
  EXPECT_FALSE(handler->removeObserver(&observer));

  handler->broadcastTransactions({BinaryArray{1, 2}});
  std::vector<Sent> sent = endpoint.take();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(NOTIFY_NEW_TRANSACTIONS::ID, sent[0].command);

  // With no node server attached broadcasts go nowhere.
  handler->setP2pEndpoint(nullptr);
  handler->broadcastBlock(NOTIFY_NEW_BLOCK::request{});
  EXPECT_TRUE(endpoint.take().empty());
}

struct ClaimCase {
  const char* name;
  uint32_t claim;
  // Nanoseconds before now of the last backing block; absent: never backed.
  std::optional<int64_t> backedAgo;
  uint32_t counted;
};

TEST(ClaimCountingTest, aClaimAboveOursCountsOnlyWhileBacked) {
  // Has to be larger than the window, or subtracting backedAgo would go below zero and wrap when
  // stored unsigned.
  const uint64_t now = 1000 * SECOND_NS;
  const int64_t window = static_cast<int64_t>(WINDOW_NS);
  const ClaimCase cases[] = {
      {"below ours", 90, std::nullopt, 90},
      {"our height", 100, std::nullopt, 100},
      {"just above, never backed", 101, std::nullopt, 100},
      {"far above, never backed", 0xFFFFFFFF, std::nullopt, 100},
      {"backed a moment ago", 5000, 1, 5000},
      {"backed at the end of the window", 5000, window, 5000},
      {"backing lapsed", 5000, window + 1, 100},
      {"a backing time after now", 5000, -SECOND_NS, 100},
  };
  for (const ClaimCase& test : cases) {
    QuorvaneConnectionContext context;
    if (test.backedAgo) {
      context.lastBackingTime = static_cast<uint64_t>(static_cast<int64_t>(now) - *test.backedAgo);
    }
    // Our own height is 100 in each case. A claim of 5000 counts in full when its backing is
    // exactly one window old and falls back to 100 one nanosecond later, so the end of the window
    // is included.
    EXPECT_EQ(test.counted, countedClaim(context, test.claim, 100, now)) << test.name;
  }
}

TEST(ClaimCountingTest, aClaimIsUnbackedOnceTheChainAskedForHasNotComeWithinTheWindow) {
  const uint64_t now = 1000 * SECOND_NS;
  struct Case {
    const char* name;
    uint32_t claim;
    // Nanoseconds since the chain request; 0 stands for a peer that was not asked at all.
    uint64_t askedAgo;
    uint64_t deliveredSince;
    bool unbacked;
  };
  const Case cases[] = {
      {"never asked", 500, 0, 0, false},
      {"asked within the window", 500, WINDOW_NS, 0, false},
      {"asked before the window", 500, WINDOW_NS + 1, 0, true},
      {"a claim not above ours", 100, WINDOW_NS + 1, 0, false},
      // Blocks asked of it that another peer brought first: it answered.
      {"delivered blocks we had meanwhile", 500, WINDOW_NS + 1, 2, false},
  };
  for (const Case& test : cases) {
    QuorvaneConnectionContext context;
    context.remoteBlockchainHeight = test.claim;
    context.chainRequestTime = test.askedAgo != 0 ? now - test.askedAgo : 0;
    // The delivery count as it stood when the request was made. What matters is the difference: 7
    // against 7 means nothing has come since, while 9 against 7 means two blocks did. The starting
    // value itself plays no part.
    context.chainRequestDeliveries = 7;
    context.deliveries = 7 + test.deliveredSince;
    EXPECT_EQ(test.unbacked, claimUnbacked(context, 100, now, WINDOW_NS)) << test.name;
  }
}

// A liar's claim never moves the network's height; an honest peer's counts from its first
// block our chain takes, and stops counting once its blocks stop coming.
TEST_F(ProtocolHandlerTest, AClaimCountsFromItsFirstBlockAndStopsWhenTheBlocksDo) {
  CountingObserver observer;
  handler->addObserver(&observer);
  const uint32_t ours = harness.core->getTopBlockIndex() + 1;
  QuorvaneConnectionContext honest = peer(1, State::state_befor_handshake);
  QuorvaneConnectionContext liar = peer(2, State::state_befor_handshake);
  endpoint.connections = {&honest, &liar};

  SyncPayload lie;
  // The largest height the field can hold, so it would stand out at once if it leaked into any of
  // the heights checked below.
  lie.current_height = 0xFFFFFFFF;
  lie.top_id.data[0] = 0x5A;
  handler->process_payload_sync_data(lie, liar, true);
  ASSERT_EQ(State::state_sync_required, liar.state);
  // The handler marks the peer as needing a download, and the test then does the next step itself:
  // it sets the state and calls startSync, which sends the chain request and stamps its time.
  liar.state = State::state_synchronizing;
  handler->startSync(liar);
  EXPECT_NE(0u, liar.chainRequestTime);
  handler->refreshClaims();
  EXPECT_EQ(ours, handler->localHeight());
  EXPECT_GE(ours, handler->observedHeight());

  // The honest peer holds five more blocks and names three of them in its first answer.
  TestChain ahead = harness.chain;
  std::vector<TestBlock> blocks;
  for (int i = 0; i < 5; ++i) {
    blocks.push_back(ahead.grow());
  }
  SyncPayload real;
  real.current_height = ahead.topIndex() + 1;
  real.top_id = ahead.topHash();
  handler->process_payload_sync_data(real, honest, true);
  honest.state = State::state_synchronizing;
  handler->startSync(honest);
  // An honest claim is treated like the lie at this point, because neither peer has brought a
  // block yet.
  EXPECT_EQ(ours, handler->localHeight());
  endpoint.take();

  NOTIFY_RESPONSE_CHAIN_ENTRY::request entry;
  // ours is a height, so ours - 1 is the index of our top, the block the entry starts with.
  entry.start_height = ours - 1;
  entry.m_block_ids = {harness.core->getTopBlockHash(), blocks[0].hash, blocks[1].hash, blocks[2].hash};
  entry.total_height = real.current_height;
  deliver(entry, NOTIFY_RESPONSE_CHAIN_ENTRY::ID, honest);
  endpoint.take();
  NOTIFY_RESPONSE_GET_OBJECTS::request answer;
  answer.blocks = {blocks[0].raw(), blocks[1].raw(), blocks[2].raw()};
  answer.current_blockchain_height = real.current_height;
  deliver(answer, NOTIFY_RESPONSE_GET_OBJECTS::ID, honest);
  // Three blocks on top of index ours - 1. With ours at 21 the top goes from 20 to 23, while the
  // peer's claim is for a height of 26.
  ASSERT_EQ(ours + 2, harness.core->getTopBlockIndex());
  EXPECT_EQ(real.current_height, handler->localHeight());
  EXPECT_EQ(real.current_height, handler->observedHeight());
  ASSERT_FALSE(observer.heights.empty());
  EXPECT_EQ(real.current_height, observer.heights.back());
  // The rest of its chain is asked for, and waited for anew.
  EXPECT_EQ(NOTIFY_REQUEST_CHAIN::ID, endpoint.take().at(0).command);
  // Three of five blocks have come, so two are still owed and the claim goes back under the time
  // limit.
  EXPECT_NE(0u, honest.chainRequestTime);

  // Still delivering: it keeps counting at each recount; its blocks stop: it stops counting,
  // though it stays connected.
  handler->refreshClaims();
  EXPECT_EQ(real.current_height, handler->localHeight());
  // Moves the last backing to one second past the end of the window, which saves the test from
  // waiting for it to lapse.
  honest.lastBackingTime = QuorvaneConnectionContext::steadyNow() - WINDOW_NS - SECOND_NS;
  handler->refreshClaims();
  // Our height after the three blocks; both the local and the observed height have to come back to
  // it.
  const uint32_t now = harness.core->getTopBlockIndex() + 1;
  EXPECT_EQ(now, handler->localHeight());
  EXPECT_EQ(now, handler->observedHeight());
  EXPECT_EQ(now, observer.heights.back());

  // The liar never counted, however long it waits; it has become unbacked.
  liar.chainRequestTime = QuorvaneConnectionContext::steadyNow() - WINDOW_NS - SECOND_NS;
  EXPECT_TRUE(claimUnbacked(liar, now, QuorvaneConnectionContext::steadyNow(), WINDOW_NS));
  // The honest peer's chain request was stamped moments ago, so it is still within its time
  // although its height no longer counts. Not counting and being unbacked are separate judgements.
  EXPECT_FALSE(claimUnbacked(honest, now, QuorvaneConnectionContext::steadyNow(), WINDOW_NS));
  handler->removeObserver(&observer);
}

// Two handlers whose endpoints deliver to each other, as two nodes on one link.
class LinkedEndpoint : public IP2pEndpoint {
public:
  struct Delivery {
    uint32_t command;
    BinaryArray body;
  };

  void relayToAll(int32_t command, const BinaryArray& body, const boost::uuids::uuid* except) override {
    // There is one connection, so a relay that leaves it out goes nowhere. This keeps a block from
    // being sent back to the node it came from.
    if (except == nullptr || *except != ownContext->connectionId) {
      queue.push_back({static_cast<uint32_t>(command), body});
    }
  }
  bool notifyPeer(int32_t command, const BinaryArray& body, const QuorvaneConnectionContext&) override {
    // The context is not looked at, since the link has just one far end.
    queue.push_back({static_cast<uint32_t>(command), body});
    return true;
  }
  size_t connectionCount() const override { return 1; }
  void forEachConnection(const std::function<void(QuorvaneConnectionContext&, uint64_t)>& visit) override {
    visit(*ownContext, 0);
  }
  void relayToAllAsync(int32_t command, const BinaryArray& body) override { relayToAll(command, body, nullptr); }

  // This side's context of the link; what is queued goes to the other side.
  QuorvaneConnectionContext* ownContext = nullptr;
  std::deque<Delivery> queue;
};

TEST(ProtocolHandlerLink, ALateNodeDownloadsTheChain) {
  // Longer than the 100 blocks asked for at a time, so the download needs several requests and
  // there are rounds in which the late node is partway.
  constexpr uint32_t CHAIN_LENGTH = 260;
  CoreHarness ahead(upgradesOff, std::nullopt);
  ahead.startAboveTrustedBlocks(CHAIN_LENGTH);
  CoreOptions lateOptions;
  lateOptions.checkpoints.emplace_back(ahead.chain.topIndex(), ahead.chain.topHash());
  CoreHarness late(upgradesOff, std::move(lateOptions));

  LinkedEndpoint aheadEndpoint;
  LinkedEndpoint lateEndpoint;
  QuorvaneProtocolHandler aheadHandler(ahead.parameters, ahead.dispatcher, *ahead.core, &aheadEndpoint, ahead.logger);
  QuorvaneProtocolHandler lateHandler(late.parameters, late.dispatcher, *late.core, &lateEndpoint, late.logger);
  QuorvaneConnectionContext aheadSide = peer(1, State::state_befor_handshake);
  QuorvaneConnectionContext lateSide = peer(2, State::state_befor_handshake);
  aheadEndpoint.ownContext = &aheadSide;
  lateEndpoint.ownContext = &lateSide;

  SyncPayload aheadPayload;
  SyncPayload latePayload;
  aheadHandler.getSyncPayload(aheadPayload);
  lateHandler.getSyncPayload(latePayload);
  // Each side is given the other's payload, as in a real handshake. The late one finds itself
  // behind and takes the active part; the other then mostly answers.
  lateHandler.process_payload_sync_data(aheadPayload, lateSide, true);
  aheadHandler.process_payload_sync_data(latePayload, aheadSide, true);
  ASSERT_EQ(State::state_sync_required, lateSide.state);
  lateSide.state = State::state_synchronizing;
  lateHandler.startSync(lateSide);

  // While it downloads, the late node says how far the network is: from the first blocks it
  // took on.
  const uint32_t aheadHeight = ahead.core->getTopBlockIndex() + 1;
  // Counts the rounds in which the late node holds part of the chain. partwayBehind counts those
  // in which it also reported the full height of the other node.
  size_t partway = 0;
  size_t partwayBehind = 0;
  // Ends when both queues are empty. The cap of 1000 rounds keeps two handlers that go on
  // answering each other from hanging the test.
  for (size_t rounds = 0; rounds < 1000 && (!lateEndpoint.queue.empty() || !aheadEndpoint.queue.empty()); ++rounds) {
    uint32_t lateHeight = late.core->getTopBlockIndex() + 1;
    if (lateHeight > 1 && lateHeight < aheadHeight) {
      ++partway;
      partwayBehind += lateHandler.localHeight() == aheadHeight ? 1 : 0;
    }
    // The late node's messages are delivered first and the other node's second, so a request and
    // its answer fit in one round. Each message is handled with the receiver's own context of the
    // link.
    for (auto [from, to, handler, context] :
         {std::make_tuple(&lateEndpoint, &aheadEndpoint, &aheadHandler, &aheadSide),
          std::make_tuple(&aheadEndpoint, &lateEndpoint, &lateHandler, &lateSide)}) {
      (void)to;
      // The receiving handler queues its answers on its own endpoint, which is the queue for the
      // other direction, so this loop does not feed itself.
      while (!from->queue.empty()) {
        LinkedEndpoint::Delivery delivery = std::move(from->queue.front());
        from->queue.pop_front();
        BinaryArray out;
        bool handled = false;
        handler->handleNotification(true, delivery.command, delivery.body, out, *context, handled);
      }
    }
  }

  EXPECT_EQ(ahead.core->getTopBlockHash(), late.core->getTopBlockHash());
  // Without at least one partway round the comparison that follows would be 0 against 0 and prove
  // nothing.
  EXPECT_LT(0u, partway);
  // Equal counts mean that the late node knew the network's height in every one of those rounds,
  // not merely at the end.
  EXPECT_EQ(partway, partwayBehind);
  EXPECT_EQ(State::state_normal, lateSide.state);
  EXPECT_TRUE(lateHandler.isSynchronized());
  EXPECT_TRUE(late.logged(Logging::INFO, "Successfully synchronized with the Vastrelon Network."));
}

} // namespace
