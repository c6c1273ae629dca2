// Real nodes on distinct loopback addresses, each a core, a chain protocol handler and a
// node server on a dispatcher thread of its own: blocks and transactions reach every node,
// and a late node catches up on the chain.

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "NodeThread.h"
#include "chain/BinaryConversions.h"

using namespace Quorvane;
using namespace Quorvane::Testing;
using namespace std::chrono_literals;

namespace {

using P2pTest::NodeThread;

constexpr uint64_t FEE = 10;

// Polls until the condition holds on every node; false after the limit.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(MultiNodeTest, blocksAndTransactionsReachEveryNodeAndALateNodeCatchesUp) {
  constexpr uint32_t TRUSTED = 300;
  NodeThread::Options leadOptions;
  leadOptions.lastOctet = 2;
  leadOptions.trustedBlocks = TRUSTED;
  NodeThread lead(leadOptions);
  std::pair<uint32_t, Crypto::Hash> checkpoint{lead.topIndex(), lead.topHash()};
  ASSERT_EQ(TRUSTED, checkpoint.first);

  // A line of nodes, each joined to the one before it, so relays pass through every hop.
  std::vector<std::unique_ptr<NodeThread>> nodes;
  PeerAddress previous = lead.address();
  for (uint8_t octet = 3; octet <= 6; ++octet) {
    NodeThread::Options options;
    options.lastOctet = octet;
    options.checkpoint = checkpoint;
    options.exclusiveNodes = {previous};
    nodes.emplace_back(new NodeThread(options));
    previous = nodes.back()->address();
  }
  auto everyNode = [&](const std::function<bool(NodeThread&)>& check) {
    for (auto& node : nodes) {
      if (!check(*node)) {
        return false;
      }
    }
    return true;
  };
  ASSERT_TRUE(eventually([&] {
    return everyNode([&](NodeThread& node) { return node.topHash() == checkpoint.second; });
  })) << "lead:\n"
      << lead.lastLog() << "first:\n"
      << nodes.front()->lastLog();

  // A block found at the lead goes to all.
  Crypto::Hash blockHash = lead.call<Crypto::Hash>([&] {
    TestBlock block = lead.harness->grow();
    NOTIFY_NEW_BLOCK::request notify;
    notify.b = block.raw();
    notify.current_blockchain_height = lead.harness->core->getTopBlockIndex() + 1;
    notify.hop = 0;
    lead.handler->broadcastBlock(notify);
    return lead.harness->core->getTopBlockHash();
  });
  ASSERT_TRUE(eventually([&] { return everyNode([&](NodeThread& node) { return node.topHash() == blockHash; }); }));

  // So does a transaction.
  Crypto::Hash transactionHash = lead.call<Crypto::Hash>([&] {
    const ChainOutput output = lead.harness->chain.spendableOutputs().at(0);
    Transaction transaction = lead.harness->chain.spend({output}, 1, {output.amount - FEE});
    BinaryArray blob = makeBinaryArray(transaction);
    if (!lead.harness->core->addTransactionToPool(blob)) {
      throw std::runtime_error("the pool refused the transaction");
    }
    lead.handler->broadcastTransactions({blob});
    return lead.harness->core->getPoolTransactionHashes().at(0);
  });
  ASSERT_TRUE(eventually([&] {
    return everyNode([&](NodeThread& node) {
      std::vector<Crypto::Hash> pool = node.poolHashes();
      return pool.size() == 1 && pool[0] == transactionHash;
    });
  }));

  // A node that joins late, at the end of the line, downloads the whole chain.
  NodeThread::Options lateOptions;
  lateOptions.lastOctet = 7;
  lateOptions.checkpoint = checkpoint;
  lateOptions.exclusiveNodes = {nodes.back()->address()};
  NodeThread late(lateOptions);
  ASSERT_TRUE(eventually([&] { return late.topHash() == blockHash; }));
  EXPECT_EQ(TRUSTED + 1, late.topIndex());

  late.stop();
  for (auto& node : nodes) {
    node->stop();
  }
  lead.stop();
}

} // namespace
