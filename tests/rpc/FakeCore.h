/*
 * Answers the two core interfaces from plain members that a test assigns directly, with no setup
 * call. Reads of the parameters and the top index go straight to those members, while a submitted
 * block is first stored and then answered with a preset result, so a test can check both what
 * arrived and how the caller handled the reply. The remaining overrides end in one shared helper
 * that throws with the method's name. The members have no lock, so the test and the code it drives
 * must not touch them from different threads at once.
 */
#pragma once

// The core as the RPC server sees it, for tests that need only its answers: the coin
// parameters, the top block index and the answer to a submitted block are set by the test;
// every other call throws, naming itself, so that a request reaching for an answer the test
// never gave fails loudly instead of reading a default.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "chain/ChainRecords.h"
#include "chain/ExplorerRecords.h"
#include "chain/QueryRecords.h"
#include "core/CoreQueryRecords.h"
#include "core/ICore.h"
#include "core/ICoreInformation.h"

namespace Quorvane {
namespace Testing {

// One object serves as both interfaces, so a test can pass it wherever either is asked for and
// both views share the same state. A pure method added to either interface needs an override here
// before the class can be instantiated again.
class FakeCore : public ICore, public ICoreInformation {
public:
  // Keeps a reference, not a copy: the parameters passed in must outlive this object, and a
  // temporary would leave the reference dangling.
  explicit FakeCore(const CoinParameters& coinParameters) : coinParameters(coinParameters) {}

  bool addMessageQueue(MessageQueue<BlockchainMessage>&) override { return unscripted<bool>("addMessageQueue"); }
  bool removeMessageQueue(MessageQueue<BlockchainMessage>&) override { return unscripted<bool>("removeMessageQueue"); }
  // Hands out the caller's own object, so its address is the one given to the constructor.
  const CoinParameters& getCoinParameters() const override { return coinParameters; }
  // Read on each call, so a test can raise topBlockIndex between two requests and the next one
  // sees the new value.
  uint32_t getTopBlockIndex() const override { return topBlockIndex; }
  Crypto::Hash getTopBlockHash() const override { return unscripted<Crypto::Hash>("getTopBlockHash"); }
  Crypto::Hash getBlockHashByIndex(uint32_t) const override { return unscripted<Crypto::Hash>("getBlockHashByIndex"); }
  bool hasBlock(const Crypto::Hash&) const override { return unscripted<bool>("hasBlock"); }
  std::vector<Crypto::Hash> buildSparseChain() const override {
    return unscripted<std::vector<Crypto::Hash>>("buildSparseChain");
  }
  uint64_t getDifficultyForNextBlock() const override { return unscripted<uint64_t>("getDifficultyForNextBlock"); }
  // Both addBlock overloads throw the same text, so the message does not tell which one was
  // reached. The same holds for getBlocks and for getBlockDetails.
  std::error_code addBlock(RawBlock&&) override { return unscripted<std::error_code>("addBlock"); }
  std::error_code addBlock(const CachedBlock&, RawBlock&&) override { return unscripted<std::error_code>("addBlock"); }
  // The result does not depend on the blob: it is recorded even when submitResult holds an error,
  // so a refused block still appears in submitted.
  std::error_code submitBlock(BinaryArray&& rawBlockTemplate) override {
    // Moves the bytes out of the caller's array, whose content must not be relied on afterwards.
    submitted.push_back(std::move(rawBlockTemplate));
    return submitResult;
  }
  bool addTransactionToPool(const BinaryArray&) override { return unscripted<bool>("addTransactionToPool"); }
  std::vector<Crypto::Hash> getPoolTransactionHashes() const override {
    return unscripted<std::vector<Crypto::Hash>>("getPoolTransactionHashes");
  }
  // Void overrides use the helper's default type and need no return statement.
  void save() override { unscripted("save"); }
  void load() override { unscripted("load"); }
  uint64_t getBlockTimestampByIndex(uint32_t) const override {
    return unscripted<uint64_t>("getBlockTimestampByIndex");
  }
  BlockTemplate getBlockByIndex(uint32_t) const override { return unscripted<BlockTemplate>("getBlockByIndex"); }
  BlockTemplate getBlockByHash(const Crypto::Hash&) const override {
    return unscripted<BlockTemplate>("getBlockByHash");
  }
  std::vector<Crypto::Hash> findBlockchainSupplement(const std::vector<Crypto::Hash>&, size_t, uint32_t&,
                                                     uint32_t&) const override {
    return unscripted<std::vector<Crypto::Hash>>("findBlockchainSupplement");
  }
  void getBlocks(const std::vector<Crypto::Hash>&, std::vector<RawBlock>&, std::vector<Crypto::Hash>&) const override {
    unscripted("getBlocks");
  }
  std::vector<RawBlock> getBlocks(uint32_t, uint32_t) const override {
    return unscripted<std::vector<RawBlock>>("getBlocks");
  }
  bool queryBlocks(const std::vector<Crypto::Hash>&, uint64_t, uint32_t&, uint32_t&, uint32_t&,
                   std::vector<BlockFullInfo>&) const override {
    return unscripted<bool>("queryBlocks");
  }
  bool queryBlocksLite(const std::vector<Crypto::Hash>&, uint64_t, uint32_t&, uint32_t&, uint32_t&,
                       std::vector<BlockShortInfo>&) const override {
    return unscripted<bool>("queryBlocksLite");
  }
  bool hasTransaction(const Crypto::Hash&) const override { return unscripted<bool>("hasTransaction"); }
  void getTransactions(const std::vector<Crypto::Hash>&, std::vector<BinaryArray>&,
                       std::vector<Crypto::Hash>&) const override {
    unscripted("getTransactions");
  }
  uint64_t getBlockDifficulty(uint32_t) const override { return unscripted<uint64_t>("getBlockDifficulty"); }
  bool getTransactionGlobalIndexes(const Crypto::Hash&, std::vector<uint32_t>&) const override {
    return unscripted<bool>("getTransactionGlobalIndexes");
  }
  bool getRandomOutputs(uint64_t, uint16_t, std::vector<uint32_t>&, std::vector<Crypto::PublicKey>&) const override {
    return unscripted<bool>("getRandomOutputs");
  }
  bool getPoolChanges(const Crypto::Hash&, const std::vector<Crypto::Hash>&, std::vector<BinaryArray>&,
                      std::vector<Crypto::Hash>&) const override {
    return unscripted<bool>("getPoolChanges");
  }
  bool getPoolChangesLite(const Crypto::Hash&, const std::vector<Crypto::Hash>&, std::vector<TransactionPrefixInfo>&,
                          std::vector<Crypto::Hash>&) const override {
    return unscripted<bool>("getPoolChangesLite");
  }
  bool getBlockTemplate(BlockTemplate&, const AccountAddress&, const BinaryArray&, uint64_t&,
                        uint32_t&) const override {
    return unscripted<bool>("getBlockTemplate");
  }
  CoreStatistics getStatistics() const override { return unscripted<CoreStatistics>("getStatistics"); }
  BlockDetails getBlockDetails(const Crypto::Hash&) const override {
    return unscripted<BlockDetails>("getBlockDetails");
  }
  BlockDetails getBlockDetails(uint32_t) const override { return unscripted<BlockDetails>("getBlockDetails"); }
  TransactionDetails getTransactionDetails(const Crypto::Hash&) const override {
    return unscripted<TransactionDetails>("getTransactionDetails");
  }
  std::vector<Crypto::Hash> getAlternativeBlockHashesAtIndex(uint32_t) const override {
    return unscripted<std::vector<Crypto::Hash>>("getAlternativeBlockHashesAtIndex");
  }
  std::vector<Crypto::Hash> getBlockHashesByTimestamps(uint64_t, uint64_t) const override {
    return unscripted<std::vector<Crypto::Hash>>("getBlockHashesByTimestamps");
  }
  std::vector<Crypto::Hash> getTransactionHashesByPaymentId(const Crypto::Hash&) const override {
    return unscripted<std::vector<Crypto::Hash>>("getTransactionHashesByPaymentId");
  }
  size_t getPoolTransactionCount() const override { return unscripted<size_t>("getPoolTransactionCount"); }
  size_t getAlternativeBlockCount() const override { return unscripted<size_t>("getAlternativeBlockCount"); }
  bool hasPoolTransaction(const Crypto::Hash&) const override { return unscripted<bool>("hasPoolTransaction"); }
  uint64_t getBlockchainTransactionCount() const override {
    return unscripted<uint64_t>("getBlockchainTransactionCount");
  }
  std::vector<std::pair<const IBlockchainCache*, uint32_t>> getAlternativeChains() const override {
    return unscripted<std::vector<std::pair<const IBlockchainCache*, uint32_t>>>("getAlternativeChains");
  }
  uint64_t getTotalGeneratedAmount() const override { return unscripted<uint64_t>("getTotalGeneratedAmount"); }
  std::vector<BlockTemplate> getAlternativeBlocks() const override {
    return unscripted<std::vector<BlockTemplate>>("getAlternativeBlocks");
  }
  bool getPoolTransaction(const Crypto::Hash&, Transaction&) const override {
    return unscripted<bool>("getPoolTransaction");
  }
  std::vector<Transaction> getPoolTransactions() const override {
    return unscripted<std::vector<Transaction>>("getPoolTransactions");
  }
  uint32_t getMainChainStorageBlockCount() const override {
    return unscripted<uint32_t>("getMainChainStorageBlockCount");
  }

  // An index, not a count: 0 means a chain that holds just its first block, and a caller that
  // reports a height as a count would say 1.
  uint32_t topBlockIndex = 0;
  // A default error_code has the value 0, which means success, so submissions are accepted until a
  // test assigns an error.
  std::error_code submitResult;
  // Blobs in order of arrival, duplicates included. Nothing here clears it, so a test with several
  // phases has to compare sizes or clear it itself.
  std::vector<BinaryArray> submitted;

private:
  // T exists to let the call stand in a return statement of the override's type. No T is ever
  // built, so a type without a default constructor works too. Being static, it can be called from
  // const and non-const overrides alike.
  template <typename T = void> static T unscripted(const char* name) {
    // A logic_error is a std::exception, so code under test that catches those turns this into its
    // own error reply. For hasBlock the text is "FakeCore: hasBlock is not scripted".
    throw std::logic_error(std::string("FakeCore: ") + name + " is not scripted");
  }

  // Shares its name with the constructor's parameter; in the initializer the outer name is this
  // member and the inner one the argument.
  const CoinParameters& coinParameters;
};

} // namespace Testing
} // namespace Quorvane
