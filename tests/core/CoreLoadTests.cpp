// Construction, load with the reconciliation of raw storage and root segment, and save.

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>

#include <unistd.h>

#include "core/AddBlockErrorCategory.h"
#include "core/BlockchainCache.h"
#include "core/CoreErrorCategory.h"
#include "core/CoreHarness.h"
#include "core/ReconciliationCases.h"
#include "core/TestBlocks.h"

namespace {

using namespace Quorvane;
using namespace Quorvane::Testing;
using error::AddBlockErrorCode;

// Trims a root segment to its lowest `count` blocks. Indexes start at 0, so a top index of `count`
// or more means there are too many: with ten blocks (top 9) and a count of 5, the split moves
// blocks 5 to 9 out and leaves 0 to 4. A root already that short comes back unchanged.
std::unique_ptr<IBlockchainCache> cutAt(std::unique_ptr<TestRootBlockchainCache> root, uint32_t count) {
  if (root->getTopBlockIndex() >= count) {
    std::unique_ptr<IBlockchainCache> upper = root->split(count);
    // The root has to let go of the upper segment while it still exists, since `upper` is
    // destroyed at the closing brace.
    root->deleteChild(upper.get());
  }
  return root;
}

// What load threw, if anything.
std::optional<std::system_error> loadFailure(Core& core) {
  try {
    core.load();
  } catch (const std::system_error& failure) {
    // Returned by value, so the code and the text outlive the handler. Exceptions of other types
    // are not caught here and fail the calling test.
    return failure;
  }
  return std::nullopt;
}

class ReconciliationTest : public testing::TestWithParam<ReconciliationCase> {};

// Raw storage and database are built as separate chains from the same parameters, with lengths and
// fork point taken from the case. Whatever the storage held, both must end up with the same blocks
// after the load.
TEST_P(ReconciliationTest, keepsTheDatabaseChainAndLeavesTheStorageHoldingIt) {
  const ReconciliationCase& test = GetParam();
  Tests::RecordingLogger builderLogger;
  CoinParameters builderParameters = makeTestCoinParameters(builderLogger);
  CoreOptions options;
  options.storedBlocks =
      rawBlocksOf(*storedChain(builderParameters, builderLogger, test.storageCount, test.storageForkIndex));
  options.root = cutAt(storedChain(builderParameters, builderLogger, test.databaseCount), test.databaseCount);
  // `options.load` is left at its default, so the load has already run when the constructor
  // returns and its log lines can be checked at once.
  CoreHarness harness(upgradesOff, std::move(options));

  // These are the counts found before anything was reconciled, so they come from the case's input
  // and not from `loadedCount`.
  EXPECT_TRUE(harness.logged(Logging::DEBUG, "Blockchain storage blocks count: " + std::to_string(test.storageCount) +
                                                 ", DB blocks count: " + std::to_string(test.databaseCount)));
  for (const char* line : test.expectedLines) {
    EXPECT_TRUE(harness.logged(test.level, line)) << line;
  }
  for (const char* line : test.absentLines) {
    EXPECT_EQ(0u, harness.countLogged(line)) << line;
  }

  // The counts include the genesis block at index 0, so a chain of `loadedCount` blocks has its
  // top at `loadedCount - 1`.
  EXPECT_EQ(test.loadedCount - 1, harness.core->getTopBlockIndex());
  std::vector<Crypto::Hash> expected;
  // The expected chain is built anew without a fork index. For a case with forked storage this
  // makes the database's blocks the expected ones, not those that the storage held.
  for (const RawBlock& block : rawBlocksOf(*storedChain(builderParameters, builderLogger, test.loadedCount))) {
    expected.push_back(CachedBlock(parseBinaryArray<BlockTemplate>(block.block)).getBlockHash());
  }
  EXPECT_EQ(expected, harness.mainChainHashes());
  EXPECT_EQ(expected, harness.storedHashes());
}

// The case name becomes part of the test name, so names must be unique within the table and use
// only characters that GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Core, ReconciliationTest, testing::ValuesIn(reconciliationCases),
                         [](const testing::TestParamInfo<ReconciliationCase>& info) { return info.param.name; });

TEST(CoreLoad, storedBlocksThatDoNotLinkAreACorruptedChain) {
  Tests::RecordingLogger builderLogger;
  CoinParameters builderParameters = makeTestCoinParameters(builderLogger);
  std::vector<RawBlock> stored = rawBlocksOf(*storedChain(builderParameters, builderLogger, 10));
  std::vector<RawBlock> other = rawBlocksOf(*storedChain(builderParameters, builderLogger, 10, 8));
  // The other chain already differs at block 8, so its block 9 names a parent that is not
  // `stored[8]`. Blocks 0 to 8 still link to one another.
  stored[9] = other[9];

  CoreOptions options;
  options.storedBlocks = stored;
  // The database ends at block 4, so blocks 5 to 9 have to be taken from storage and the broken
  // link is met on the last of them.
  options.root = cutAt(storedChain(builderParameters, builderLogger, 10), 5);
  // The harness must not load by itself: the exception would leave its constructor, and there
  // would be no harness left whose log could be read.
  options.load = false;
  CoreHarness harness(upgradesOff, std::move(options));

  BlockTemplate block9 = parseBinaryArray<BlockTemplate>(stored[9].block);
  BlockTemplate block8 = parseBinaryArray<BlockTemplate>(stored[8].block);
  const std::optional<std::system_error> failure = loadFailure(*harness.core);
  ASSERT_TRUE(failure);
  EXPECT_EQ(make_error_code(error::CoreErrorCode::CORRUPTED_BLOCKCHAIN), failure->code());
  EXPECT_STREQ("Blockchain storage is corrupted", failure->what());

  EXPECT_TRUE(harness.logged(Logging::ERROR, "Corrupted blockchain. Block with index 9 of blocks.bin and hash " +
                                                 hexOf(CachedBlock(block9).getBlockHash()) +
                                                 " has previous block hash " + hexOf(block9.previousBlockHash) +
                                                 ", but parent has hash " + hexOf(CachedBlock(block8).getBlockHash()) +
                                                 ". Resynchronize your daemon please."));
  // A failed load leaves the core unusable: queries throw instead of answering from the blocks
  // that were imported before the failure.
  EXPECT_THROW(harness.core->getTopBlockIndex(), std::system_error);
}

TEST(CoreLoad, aStoredBlockNamingAnotherIndexIsACorruptedChain) {
  Tests::RecordingLogger builderLogger;
  CoinParameters builderParameters = makeTestCoinParameters(builderLogger);
  std::vector<RawBlock> stored = rawBlocksOf(*storedChain(builderParameters, builderLogger, 10));
  // The last block still links to its parent but its miner transaction names index 3.
  BlockTemplate block9 = parseBinaryArray<BlockTemplate>(stored[9].block);
  // Only the miner transaction changes. `previousBlockHash` stays as it was, so the link to block
  // 8 holds, and as this is the top block no later block refers to its changed hash.
  std::get<BaseInput>(block9.baseTransaction.inputs.at(0)).blockIndex = 3;
  stored[9].block = makeBinaryArray(block9);

  CoreOptions options;
  options.storedBlocks = stored;
  options.root = cutAt(storedChain(builderParameters, builderLogger, 10), 5);
  options.load = false;
  CoreHarness harness(upgradesOff, std::move(options));
  const std::optional<std::system_error> failure = loadFailure(*harness.core);
  ASSERT_TRUE(failure);
  EXPECT_EQ(make_error_code(error::CoreErrorCode::CORRUPTED_BLOCKCHAIN), failure->code());
  EXPECT_TRUE(harness.logged(Logging::ERROR, "names index 3 in its miner transaction"));
}

TEST(CoreLoad, rawBlocksOfAnotherChainAreReplacedByTheDatabases) {
  Tests::RecordingLogger builderLogger;
  // The testnet setting gives this chain a different genesis block, so the storage disagrees with
  // the database from index 0 on.
  CoinParameters otherNetwork = testCoinParametersBuilder(builderLogger).testnet(true).build();
  CoreOptions options;
  options.storedBlocks = rawBlocksOf(*storedChain(otherNetwork, builderLogger, 5));
  CoreHarness harness(upgradesOff, std::move(options));

  // Storage holds five blocks and the database only its genesis block. Index 0 is rewritten and
  // the 5 - 1 = 4 blocks above it are dropped.
  EXPECT_TRUE(harness.logged(Logging::WARNING,
                             "Block with index 0 of blocks.bin differs from the database's; rewriting blocks.bin and "
                             "blockindexes.bin from block index 0 with the database's blocks and dropping its 4 blocks "
                             "above the database's top"));
  EXPECT_EQ(0u, harness.core->getTopBlockIndex());
  EXPECT_EQ(harness.mainChainHashes(), harness.storedHashes());
  // Comparing the main chain with the storage would also succeed if the core had taken over the
  // foreign chain. This rules that out.
  EXPECT_NE(otherNetwork.genesisBlockHash(), harness.core->getTopBlockHash());
}

TEST(CoreLoad, aStoredBlockThatDoesNotParseFailsTheLoad) {
  Tests::RecordingLogger builderLogger;
  CoinParameters builderParameters = makeTestCoinParameters(builderLogger);
  std::vector<RawBlock> stored = rawBlocksOf(*storedChain(builderParameters, builderLogger, 8));
  // Ten bytes cannot even hold the 32-byte previous block hash, so the template cannot be read.
  // The database is cut to blocks 0 to 6, which makes this block the one to import.
  stored[7].block.resize(10);

  CoreOptions options;
  options.storedBlocks = stored;
  options.root = cutAt(storedChain(builderParameters, builderLogger, 8), 7);
  options.load = false;
  CoreHarness harness(upgradesOff, std::move(options));

  const std::optional<std::system_error> failure = loadFailure(*harness.core);
  ASSERT_TRUE(failure);
  // Bytes that cannot be parsed keep the parser's own error code, although the log line calls the
  // chain corrupted as well.
  EXPECT_EQ(make_error_code(AddBlockErrorCode::DESERIALIZATION_ERROR), failure->code());
  EXPECT_TRUE(harness.logged(Logging::ERROR, "Corrupted blockchain. Block with index 7 of blocks.bin does not read: "));
}

// A stored chain of eight blocks whose last two carry transactions: block 6 spends key image
// 101, block 7 key images 102 and 103.
struct StoredChainWithTransactions {
  // Declared before the parameters because members are initialised in declaration order and the
  // parameters are built with this logger.
  Tests::RecordingLogger builderLogger;
  CoinParameters builderParameters = makeTestCoinParameters(builderLogger);
  std::vector<RawBlock> stored;
  Transaction first = testTransaction({102}, {5});
  Transaction second = testTransaction({103}, {6});

  StoredChainWithTransactions() {
    auto root = std::make_unique<TestRootBlockchainCache>(builderParameters, builderLogger);
    // The root starts with its genesis block, so these five pushes fill indexes 1 to 5 and the
    // next block gets index 6.
    pushTestBlocks(*root, 5, 1);
    TestBlockPlan six = blockWith({testTransaction({101}, {4})});
    six.timestamp = 6;
    pushTestBlock(*root, six);
    TestBlockPlan seven = blockWith({first, second});
    seven.timestamp = 7;
    pushTestBlock(*root, seven);
    stored = rawBlocksOf(*root);
  }

  // The last block with the template listing these transactions and the raw block holding
  // those given.
  void replaceLast(const std::vector<Transaction>& listed, const std::vector<Transaction>& held) {
    // The template is decoded, given the new hash list and encoded again, so parent link and miner
    // transaction stay intact. Passing different lists makes template and raw block disagree;
    // passing the same list twice keeps them consistent and leaves only the key images to object
    // to.
    BlockTemplate block = parseBinaryArray<BlockTemplate>(stored[7].block);
    block.transactionHashes.clear();
    for (const Transaction& transaction : listed) {
      block.transactionHashes.push_back(CachedTransaction(Transaction(transaction)).getTransactionHash());
    }
    stored[7].block = makeBinaryArray(block);
    stored[7].transactions.clear();
    for (const Transaction& transaction : held) {
      stored[7].transactions.push_back(makeBinaryArray(transaction));
    }
  }

  // Loads over a database holding blocks 0 to 5, so that blocks 6 and 7 are imported.
  std::optional<std::system_error> load(CoreHarness*& made) {
    CoreOptions options;
    options.storedBlocks = stored;
    options.root = cutAt(storedChainPrefix(), 6);
    options.load = false;
    harness = std::make_unique<CoreHarness>(upgradesOff, std::move(options));
    // Set before the load runs, so the caller can read the log even when the load fails. The
    // harness stays owned by this struct, and another call replaces it.
    made = harness.get();
    return loadFailure(*harness->core);
  }

  // Must push the same blocks as the constructor's first step. If they differed, the database
  // would no longer match blocks 0 to 5 of the storage, and the load would meet that difference
  // before it reached the altered block 7.
  std::unique_ptr<TestRootBlockchainCache> storedChainPrefix() {
    auto root = std::make_unique<TestRootBlockchainCache>(builderParameters, builderLogger);
    pushTestBlocks(*root, 5, 1);
    return root;
  }

  // Declared last and so destroyed first: the root handed to the harness was built with the
  // parameters and logger above and must not outlive them.
  std::unique_ptr<CoreHarness> harness;
};

TEST(CoreLoad, storedBlocksWhoseTransactionsAreNotTheListedOnesAreNeverImported) {
  const Transaction other = testTransaction({104}, {5});
  struct Case {
    const char* name;
    std::vector<Transaction> listed;
    std::vector<Transaction> held;
    bool sameList;
    const char* fault;
  };
  StoredChainWithTransactions reference;
  const Transaction& first = reference.first;
  const Transaction& second = reference.second;
  // Key image 101 is already spent by block 6. The conflict exists only because the same load
  // imports block 6 before it looks at block 7.
  const Transaction spentBefore = testTransaction({101}, {7});
  // The first four cases make the held transactions differ from the listed ones in number, content
  // or order. "reordered" holds the right two transactions, so comparing counts or sets would not
  // catch it. The last two hold exactly what they list and can only be refused for their key
  // images.
  const Case cases[] = {
      {"missing", {first, second}, {first}, true, "holds 1 transactions, but its template lists 2"},
      {"changed", {first, second}, {first, other}, true, "holds transactions other than those its template lists"},
      {"extra", {first, second}, {first, second, other}, true, "holds 3 transactions, but its template lists 2"},
      {"reordered", {first, second}, {second, first}, true, "holds transactions other than those its template lists"},
      {"repeated", {first, first}, {first, first}, false, "spends a key image twice"},
      {"spentBefore", {first, spentBefore}, {first, spentBefore}, false, "spends a key image spent before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoredChainWithTransactions chain;
    // A changed list changes the block's hash: what follows it is the same.
    chain.replaceLast(c.listed, c.held);
    const Crypto::Hash blockHash = CachedBlock(parseBinaryArray<BlockTemplate>(chain.stored[7].block)).getBlockHash();
    CoreHarness* harness = nullptr;
    const std::optional<std::system_error> failure = chain.load(harness);
    ASSERT_TRUE(failure);
    EXPECT_EQ(make_error_code(error::CoreErrorCode::CORRUPTED_BLOCKCHAIN), failure->code());
    EXPECT_TRUE(harness->logged(Logging::ERROR, "Corrupted blockchain. Block with index 7 of blocks.bin and hash " +
                                                    hexOf(blockHash) + " " + c.fault +
                                                    ". Resynchronize your daemon please."));
    // Block 6 was imported before; block 7 never.
    EXPECT_EQ(1u, harness->countLogged("Corrupted blockchain"));
  }

  // The counterpart without changes: the same chain loads up to block 7, so the failures above
  // come from the replaced transactions and not from the way the chain is built.
  StoredChainWithTransactions intact;
  CoreHarness* harness = nullptr;
  EXPECT_FALSE(intact.load(harness));
  EXPECT_EQ(7u, harness->core->getTopBlockIndex());
}

// Every single-bit flip of a stored transaction is refused at load, as damage or as bytes that
// do not parse.
TEST(CoreLoad, noBitFlipOfAStoredTransactionLoads) {
  StoredChainWithTransactions reference;
  const BinaryArray transaction = reference.stored[7].transactions[1];
  for (size_t bit = 0; bit < transaction.size() * 8; ++bit) {
    // A new chain for each bit keeps the damage to exactly one flip.
    StoredChainWithTransactions chain;
    // Bits are numbered from the lowest bit of the first byte: bit 13 is bit 5 of byte 1.
    chain.stored[7].transactions[1][bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    CoreHarness* harness = nullptr;
    const std::optional<std::system_error> failure = chain.load(harness);
    ASSERT_TRUE(failure) << "bit " << bit;
    // Which code appears depends on the bit hit: some flips break the encoding, others still parse
    // but give a transaction whose hash is not the listed one.
    EXPECT_TRUE(failure->code() == make_error_code(error::CoreErrorCode::CORRUPTED_BLOCKCHAIN) ||
                failure->code() == make_error_code(AddBlockErrorCode::DESERIALIZATION_ERROR))
        << "bit " << bit << ": " << failure->what();
  }
}

// A root segment whose file does not load is damaged storage like any other.
TEST(CoreLoad, aRootSegmentFileThatIsRefusedIsACorruptedChain) {
  Tests::RecordingLogger builderLogger;
  CoinParameters builderParameters = makeTestCoinParameters(builderLogger);
  // Process id and test name keep test processes running at the same time from using the same
  // file.
  const std::filesystem::path path =
      std::filesystem::path(testing::TempDir()) /
      ("segment-" + std::to_string(::getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    // The length is given explicitly because the data contains zero bytes, at which a plain string
    // write would stop. The enclosing block closes the file, so its bytes are written out before
    // the segment opens it.
    file.write("\x01\x00\x00\x00\x00\x00", 6);
  }

  CoreOptions options;
  // Built outside any handler: the refusal has to surface in `load`, as a throw from this
  // constructor would fail the test.
  options.root = std::make_unique<BlockchainCache>(path.string(), builderParameters, builderLogger, nullptr);
  options.load = false;
  CoreHarness harness(upgradesOff, std::move(options));
  const std::optional<std::system_error> failure = loadFailure(*harness.core);
  // Removed before the assertion, because a failed `ASSERT_TRUE` returns from the test and would
  // leave the file behind.
  std::filesystem::remove(path);
  ASSERT_TRUE(failure);
  EXPECT_EQ(make_error_code(error::CoreErrorCode::CORRUPTED_BLOCKCHAIN), failure->code());
  EXPECT_TRUE(harness.logged(Logging::ERROR,
                             "Corrupted blockchain. The root segment did not load: Segment file holds no block. "
                             "Resynchronize your daemon please."));
}

TEST(CoreLoad, beforeLoadOnlyTheQueueRegistryWorks) {
  CoreOptions options;
  options.load = false;
  CoreHarness harness(upgradesOff, std::move(options));
  MessageQueue<BlockchainMessage> second(harness.dispatcher);

  EXPECT_TRUE(harness.core->addMessageQueue(second));
  EXPECT_TRUE(harness.core->removeMessageQueue(second));
  // Written as try and catch instead of `EXPECT_THROW` so that code and message can be checked.
  // `FAIL` is reached only if the call returns normally.
  try {
    harness.core->getTopBlockIndex();
    FAIL() << "answered before load";
  } catch (const std::system_error& failure) {
    EXPECT_EQ(make_error_code(error::CoreErrorCode::NOT_INITIALIZED), failure.code());
    EXPECT_STREQ("Core is not initialized", failure.what());
  }
  EXPECT_THROW(harness.core->addBlock(harness.chain.nextBlock().raw()), std::system_error);
  EXPECT_THROW(harness.core->addTransactionToPool({}), std::system_error);
  EXPECT_THROW(harness.core->save(), std::system_error);
}

TEST(CoreLoad, aSecondLoadIsRefusedAndChangesNothing) {
  CoreHarness harness;
  harness.growBy(3);

  // A second load is a misuse by the caller and throws `std::logic_error`. `std::system_error` is
  // not derived from it, so the two kinds of failure stay distinguishable.
  EXPECT_THROW(harness.core->load(), std::logic_error);
  EXPECT_EQ(3u, harness.core->getTopBlockIndex());
  EXPECT_EQ(AddBlockErrorCode::ADDED_TO_MAIN_CHAIN, harness.add(harness.chain.nextBlock()));
  // A load logs this line with the two counts. Finding it once shows that the second call stopped
  // before comparing storage and database.
  EXPECT_EQ(1u, harness.countLogged("Blockchain storage blocks count: "));
}

TEST(CoreLoad, registeringAQueueTwiceFails) {
  CoreHarness harness;
  // The harness has already registered its own queue, so this is the second registration. After a
  // removal the same queue can be added again.
  EXPECT_FALSE(harness.core->addMessageQueue(harness.queue));
  EXPECT_TRUE(harness.core->removeMessageQueue(harness.queue));
  EXPECT_FALSE(harness.core->removeMessageQueue(harness.queue));
  EXPECT_TRUE(harness.core->addMessageQueue(harness.queue));
}

// A main chain split by a competing block, and two branches hanging from it.
class CoreSaveTest : public testing::Test {
protected:
  // The main chain reaches block 6. Branch A shares blocks up to 3 and adds 4, 5 and 6, which only
  // draws level with the main chain, so no switch happens. Branch B shares blocks up to 5 and adds
  // one. `EXPECT_EQ` is used because the `ASSERT` macros cannot be used in a constructor.
  CoreSaveTest() {
    harness.growBy(6);
    branchA = harness.chain.forkAt(3);
    branchB = harness.chain.forkAt(5);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN, harness.offer(branchA).result);
    }
    EXPECT_EQ(AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN, harness.offer(branchB).result);
  }

  CoreHarness harness;
  // Both branches start as copies of the harness's chain, which is why the harness is declared
  // first. The constructor body then replaces them with the real forks.
  TestChain branchA = harness.chain;
  TestChain branchB = harness.chain;
};

TEST_F(CoreSaveTest, countsTheBlocksOfEveryBranch) {
  // Blocks are counted, not branches: three from branch A and one from branch B. Blocks shared
  // with the main chain do not count.
  EXPECT_EQ(4u, harness.core->getAlternativeBlockCount());
}

TEST_F(CoreSaveTest, dropsTheBranchesAndKeepsTheMainChain) {
  // Taken before the save, which is then held against it for both the chain in the core and the
  // raw storage.
  const std::vector<Crypto::Hash> mainChain = harness.mainChainHashes();
  harness.core->save();

  EXPECT_EQ(0u, harness.core->getAlternativeBlockCount());
  EXPECT_EQ(mainChain, harness.mainChainHashes());
  EXPECT_EQ(mainChain, harness.storedHashes());
  EXPECT_TRUE(harness.core->hasBlock(mainChain.back()));
  EXPECT_FALSE(harness.core->hasBlock(branchA.topHash()));
  EXPECT_FALSE(harness.core->hasBlock(branchB.topHash()));
}

TEST_F(CoreSaveTest, theCoreGoesOnWorkingAfterwards) {
  harness.core->save();
  harness.takeMessages();

  // The next block continues the merged root, which must have no child left.
  EXPECT_EQ(AddBlockErrorCode::ADDED_TO_MAIN_CHAIN, harness.offer(harness.chain).result);

  // A branch from the middle splits the root again, and can win.
  TestChain branch = harness.chain.forkAt(4);
  EXPECT_EQ(AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN, harness.offer(branch).result);
  EXPECT_EQ(1u, harness.core->getAlternativeBlockCount());
  // The main chain now ends at block 7. With its block 5 already accepted, these two bring the
  // branch to 7 as well, and a tie does not switch. Its block 8 then makes it the heavier chain.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN, harness.offer(branch).result);
  }
  EXPECT_EQ(AddBlockErrorCode::CHAIN_SWITCHED, harness.offer(branch).result);

  EXPECT_EQ(branch.topHash(), harness.core->getTopBlockHash());
  EXPECT_EQ(harness.mainChainHashes(), harness.storedHashes());
  // The blocks that lost, 5, 6 and 7 of the former main chain, are now the alternative ones.
  EXPECT_EQ(3u, harness.core->getAlternativeBlockCount());
}

TEST_F(CoreSaveTest, savingTwiceKeepsTheChain) {
  harness.core->save();
  // The second save finds no branches left to drop and must still leave the chain unchanged.
  harness.core->save();
  EXPECT_EQ(harness.chain.topHash(), harness.core->getTopBlockHash());
  EXPECT_EQ(6u, harness.core->getTopBlockIndex());
}

TEST(CoreDestruction, interruptsThePoolCleaningWhileItSleeps) {
  CoreHarness harness;
  // Gives the pool cleaning a turn to start and go to sleep. Without it the core could be
  // destroyed before there was a sleep to interrupt.
  harness.dispatcher.yield();
  EXPECT_EQ(0u, harness.countLogged("transactionPoolCleaningProcedure has been interrupted"));
  // Only the core is destroyed. The harness and its logger live on, so the message written during
  // destruction can still be read.
  harness.core.reset();
  EXPECT_TRUE(harness.logged(Logging::DEBUG, "transactionPoolCleaningProcedure has been interrupted"));
}

} // namespace
