/*
 * Pins down what the node stub answers when there is no node behind it. Queries and relays succeed
 * with empty results, operations that need real node data call back with NotInitialized, and init
 * does not call back. The helper turns a callback into a return value so that the three outcomes
 * can be compared.
 */
#include <optional>

#include <gtest/gtest.h>

#include "node_access/NodeErrors.h"
#include "payment_gate/NodeRpcStub.h"

namespace {

using Quorvane::error::NodeErrorCode;

// The code the operation called back with, or none when it never did.
template <typename Operation> std::optional<std::error_code> outcome(Operation operation) {
  // The callback writes to this local by reference, so it has to run before the operation returns.
  // An empty optional means no call, which differs from a call with a success code.
  std::optional<std::error_code> code;
  operation([&](std::error_code result) { code = result; });
  return code;
}

TEST(NodeRpcStub, AnswersAtOnceAndNeverLeavesACallerWaiting) {
  PaymentService::NodeRpcStub stub;
  EXPECT_TRUE(stub.addObserver(nullptr));
  EXPECT_TRUE(stub.removeObserver(nullptr));
  EXPECT_TRUE(stub.shutdown());
  EXPECT_EQ(0u, stub.getPeerCount());
  EXPECT_EQ(0u, stub.getKnownBlockCount());
  EXPECT_EQ(0u, stub.getLastBlockHeader().index);
  EXPECT_EQ("", stub.getFeeAddress());
  EXPECT_FALSE(outcome([&](auto callback) { stub.init(callback); }).has_value());

  std::vector<Crypto::Hash> hashes;
  // Starts at 7 so that the 0 expected after getNewBlocks proves that the stub wrote it;
  // tailActual starts false for the same reason.
  uint32_t startHeight = 7;
  std::vector<Quorvane::RawBlock> blocks;
  bool tailActual = false;
  std::vector<std::unique_ptr<Quorvane::ITransactionReader>> added;
  const std::error_code success;
  EXPECT_EQ(success, outcome([&](auto callback) { stub.getBlockHashesByTimestamps(0, 10, hashes, callback); }));
  EXPECT_EQ(success, outcome([&](auto callback) { stub.getNewBlocks({}, blocks, startHeight, callback); }));
  EXPECT_EQ(0u, startHeight);
  EXPECT_EQ(success, outcome([&](auto callback) {
              stub.getPoolChanges({}, Crypto::Hash{}, tailActual, added, hashes, callback);
            }));
  EXPECT_TRUE(tailActual);
  EXPECT_EQ(success, outcome([&](auto callback) { stub.relayTransaction(Quorvane::Transaction{}, callback); }));

  const std::error_code unavailable = make_error_code(NodeErrorCode::NotInitialized);
  std::vector<uint32_t> indexes;
  std::string text;
  bool synced = false;
  Quorvane::BlockDetails details;
  EXPECT_EQ(unavailable,
            outcome([&](auto callback) { stub.getTransactionGlobalIndexes(Crypto::Hash{}, indexes, callback); }));
  EXPECT_EQ(unavailable, outcome([&](auto callback) { stub.getBlockDetailsByHeight(1, details, callback); }));
  EXPECT_EQ(unavailable, outcome([&](auto callback) { stub.requestFeeAddress(text, callback); }));
  EXPECT_EQ(unavailable, outcome([&](auto callback) { stub.isSynced(synced, callback); }));
}

} // namespace
