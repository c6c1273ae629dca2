/*
 * Checks the block templates a core builds for a miner: header and versions, timestamp, choice of
 * pool transactions, reward and extra nonce. Each test configures a QueryTestCore, pushes blocks,
 * starts the core, adds pool transactions where it needs them and asks for a template through
 * makeTemplate, which gathers the call's result and its three outputs in one value. Two tests go
 * on to mine the template and submit it, so the core also judges its own product. Timestamps are
 * laid out relative to the wall clock, so clock readings are placed around the calls they bound.
 */
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "chain/ITransaction.h"
#include "common/StringTools.h"
#include "core/AddBlockErrorCategory.h"
#include "core/Median.h"
#include "core/QueryTestCore.h"

namespace Quorvane {
namespace {

using namespace Testing;

// An upgrade height no block index can exceed, so a version given it never comes into force.
constexpr uint32_t NEVER = std::numeric_limits<uint32_t>::max();

uint64_t now() {
  return static_cast<uint64_t>(std::time(nullptr));
}

// Blocks far enough in the past and far enough apart that the next blocks' difficulty is 1
// whatever their own timestamps.
void pushPastBlocks(QueryTestCore& test, uint32_t count) {
  // Ten days back at 240 seconds apart: even the five blocks of the longest caller span only 16
  // minutes, so the whole chain stays far behind the clock.
  test.pushMany(count, now() - 10 * 24 * 3600, 240);
}

uint64_t outputsTotal(const Transaction& transaction) {
  uint64_t total = 0;
  for (const TransactionOutput& output : transaction.outputs) {
    total += output.amount;
  }
  return total;
}

struct Template {
  // The return value of getBlockTemplate. Tests check it before they look at the block, because a
  // refused call may leave the block partly filled.
  bool built = false;
  BlockTemplate block;
  uint64_t difficulty = 0;
  uint32_t height = 0;
};

Template makeTemplate(Core& core, const AccountAddress& address, const BinaryArray& extraNonce = {}) {
  Template result;
  // Difficulty and height are outputs of the call and are kept on failure too, since one test
  // checks what a refused call leaves in them.
  result.built = core.getBlockTemplate(result.block, address, extraNonce, result.difficulty, result.height);
  return result;
}

// The sizes the reward inside the miner transaction was computed for are the block's own.
void expectExactReward(QueryTestCore& test, const Template& made, uint64_t medianSize) {
  // The cumulative size starts with the miner transaction itself, then grows by each chosen
  // transaction. The reward depends on this sum, and the miner transaction's own size depends on
  // the reward it pays, so the two must agree at the end.
  size_t cumulativeSize = getObjectBinarySize(made.block.baseTransaction);
  uint64_t fee = 0;
  for (const Crypto::Hash& hash : made.block.transactionHashes) {
    // Looks the chosen transactions up in the pool, so this check has to run before the block is
    // submitted: an accepted block takes its transactions out of the pool and also changes the
    // total of generated coins used below.
    const CachedTransaction& transaction = test.pool->getTransaction(hash);
    cumulativeSize += transaction.getTransactionBinaryArray().size();
    fee += transaction.getTransactionFee();
  }

  uint64_t reward = 0;
  int64_t emissionChange = 0;
  // A failed assertion here leaves only this helper; the calling test carries on.
  ASSERT_TRUE(test.parameters.getBlockReward(made.block.majorVersion, medianSize, cumulativeSize,
                                             test.core->getTotalGeneratedAmount(), fee, reward, emissionChange));
  EXPECT_EQ(reward, outputsTotal(made.block.baseTransaction));
}

TEST(BlockTemplate, difficultyOverheadLeavesTheHeightSet) {
  QueryTestCore test;
  for (int i = 0; i < 3; ++i) {
    TestBlockPlan plan;
    plan.timestamp = now() - 1000 + i;
    // Three blocks of 2^62 add up to 3 * 2^62, which still fits in 64 bits, while a fourth would
    // reach 2^64 and wrap. Stamped one second apart, they ask for a next difficulty beyond what
    // can be represented.
    plan.difficulty = uint64_t{1} << 62;
    test.push(plan);
  }
  Core& core = test.start();
  const Template made = makeTemplate(core, MinerKeys().keys.address);
  EXPECT_FALSE(made.built);
  EXPECT_EQ(0u, made.difficulty);
  // Blocks 1 to 3 lie on top of genesis at index 0, so the next one is 4. The height is expected
  // even though no template was built.
  EXPECT_EQ(4u, made.height);
  EXPECT_TRUE(test.logged(Logging::ERROR, "difficulty overhead."));
}

struct VersionCase {
  const char* name;
  // Upgrade heights for versions 2 and 3. A version applies to blocks above its height, so with
  // three blocks pushed, a height of 1 or 2 is already passed by the template at index 4.
  uint32_t version2;
  uint32_t version3;
  uint8_t major;
  uint8_t minor;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// VersionCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const VersionCase& version, std::ostream* out) {
  *out << version.name;
}

class TemplateVersions : public testing::TestWithParam<VersionCase> {};

TEST_P(TemplateVersions, headerAndParentBlock) {
  const VersionCase& version = GetParam();
  QueryTestCore test([&](CoinParametersBuilder& builder) {
    builder.upgradeHeight(2, version.version2).upgradeHeight(3, version.version3);
  });
  pushPastBlocks(test, 3);
  Core& core = test.start();
  const Template made = makeTemplate(core, MinerKeys().keys.address);
  ASSERT_TRUE(made.built);
  EXPECT_EQ(4u, made.height);
  EXPECT_EQ(1u, made.difficulty);
  const BlockTemplate& block = made.block;
  EXPECT_EQ(GetParam().major, block.majorVersion);
  EXPECT_EQ(GetParam().minor, block.minorVersion);
  EXPECT_EQ(core.getTopBlockHash(), block.previousBlockHash);
  EXPECT_TRUE(block.transactionHashes.empty());
  // Stops the test unless there is exactly one input, because the next check reads element 0.
  ASSERT_EQ(1u, block.baseTransaction.inputs.size());
  EXPECT_EQ(4u, std::get<BaseInput>(block.baseTransaction.inputs[0]).blockIndex);
  EXPECT_EQ(4u + test.parameters.minedMoneyUnlockWindow(), block.baseTransaction.unlockTime);

  const MergeMiningParentBlock& parent = block.parentBlock;
  TransactionExtraMergeMiningTag tag;
  // A version 1 block has no parent block to speak of, so its fields are expected to be empty and
  // the merge mining checks below don't apply.
  if (block.majorVersion == 1) {
    EXPECT_TRUE(parent.baseTransaction.extra.empty());
    EXPECT_EQ(0u, parent.transactionCount);
    return;
  }
  EXPECT_EQ(0u, parent.majorVersion);
  EXPECT_EQ(0u, parent.minorVersion);
  EXPECT_EQ(Crypto::NULL_HASH, parent.previousBlockHash);
  EXPECT_EQ(1u, parent.transactionCount);
  // The tag must be present in the parent's miner transaction from the start, with depth 0 and a
  // null root; a missing tag ends the test before its fields are read.
  ASSERT_TRUE(getMergeMiningTagFromExtra(parent.baseTransaction.extra, tag));
  EXPECT_EQ(0u, tag.depth);
  EXPECT_EQ(Crypto::NULL_HASH, tag.merkleRoot);
}

// The template is block 4 in every row. The first four rows pin the minor version to the next
// upgrade: it is 1 when the following version has no height, and 0 when that height is set but
// still ahead, as with 100. In the last row versions 2 and 3 start above blocks 1 and 2, so block
// 4 is version 3.
INSTANTIATE_TEST_SUITE_P(Core, TemplateVersions,
                         testing::Values(VersionCase{"noUpgradeAtAll", NEVER, NEVER, 1, 1},
                                         VersionCase{"upgradeAhead", 100, NEVER, 1, 0},
                                         VersionCase{"secondWithoutThird", 1, NEVER, 2, 1},
                                         VersionCase{"secondThirdAhead", 1, 100, 2, 0},
                                         VersionCase{"third", 1, 2, 3, 0}),
                         [](const testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

TEST(BlockTemplate, fifthVersionNeedsATransaction) {
  QueryTestCore test([](CoinParametersBuilder& builder) {
    builder.upgradeHeight(2, 1).upgradeHeight(3, 1).upgradeHeight(4, 1).upgradeHeight(5, 1);
  });
  pushPastBlocks(test, 2);
  Core& core = test.start();
  // Asked first with an empty pool, so the refusal can only be overcome by the transaction pushed
  // afterwards. Block 3 is above all four upgrade heights of 1, hence version 5.
  EXPECT_FALSE(makeTemplate(core, MinerKeys().keys.address).built);
  EXPECT_TRUE(test.logged(Logging::ERROR, "New block must have at least one transaction"));

  test.poolPush(spendingTransaction({1}, 50));
  const Template made = makeTemplate(core, MinerKeys().keys.address);
  ASSERT_TRUE(made.built);
  EXPECT_EQ(5u, made.block.majorVersion);
  EXPECT_EQ(1u, made.block.transactionHashes.size());
}

TEST(BlockTemplate, extraNonceTravelsInTheMinerTransaction) {
  QueryTestCore test;
  pushPastBlocks(test, 2);
  Core& core = test.start();
  const BinaryArray extraNonce = {0xAB, 0xCD, 0xEF};
  const Template made = makeTemplate(core, MinerKeys().keys.address, extraNonce);
  ASSERT_TRUE(made.built);
  std::vector<TransactionExtraField> fields;
  parseTransactionExtra(made.block.baseTransaction.extra, fields);
  bool found = false;
  for (const TransactionExtraField& field : fields) {
    if (const TransactionExtraNonce* nonce = std::get_if<TransactionExtraNonce>(&field)) {
      // Assigned for each nonce field, so if there were several the last one would decide.
      found = nonce->nonce == extraNonce;
    }
  }
  EXPECT_TRUE(found);

  // The parentheses make an array of 256 bytes of value 1, not a list of two values. A nonce this
  // long has to end in a refusal with a logged error.
  EXPECT_FALSE(makeTemplate(core, MinerKeys().keys.address, BinaryArray(256, 1)).built);
  EXPECT_TRUE(test.logged(Logging::ERROR, "Failed to construct miner tx, first chance"));
}

// Timestamps: the wall clock, unless the median that validation applies lies ahead of it.
class TemplateTimestamp : public testing::Test {
protected:
  // count blocks whose last 60 have their median at the clock plus medianAhead.
  Core& startWithMedianAhead(uint32_t count, int64_t medianAhead) {
    // For 70 blocks the last 60 are 11 to 70, and their median is the mean of blocks 40 and 41,
    // stamped base + 39 * 240 and base + 40 * 240, so base + 9480. The formula subtracts 240 * 40
    // and adds 120, which is the same 9480. The count is unsigned and must be at least 30, or the
    // subtraction wraps; a negative medianAhead works because unsigned addition wraps back.
    const uint64_t base = now() + medianAhead - 240 * (count - 30) + 120;
    test.pushMany(count, base, 240);
    return test.start();
  }

  QueryTestCore test;
  MinerKeys miner;
};

TEST_F(TemplateTimestamp, fewerBlocksThanTheWindowTakeTheClock) {
  // Even a chain stamped ahead of the clock: with fewer than 60 blocks, the genesis block
  // counted, no median applies.
  test.pushMany(58, now() + 3000, 1);
  // The 58 blocks and genesis make 59, one short of a window. The clock is read on both sides of
  // the call, so the test holds even if a second passes meanwhile.
  Core& core = test.start();
  const uint64_t before = now();
  const Template made = makeTemplate(core, miner.keys.address);
  const uint64_t after = now();
  ASSERT_TRUE(made.built);
  EXPECT_GE(made.block.timestamp, before);
  EXPECT_LE(made.block.timestamp, after);
}

TEST_F(TemplateTimestamp, medianBehindTheClockTakesTheClock) {
  // The median is 5000 seconds behind, yet the newest block is stamped 7080 seconds after the
  // median, so about 2080 ahead of the clock. Only the median counts: the template may be stamped
  // earlier than its predecessor.
  Core& core = startWithMedianAhead(70, -5000);
  const uint64_t before = now();
  const Template made = makeTemplate(core, miner.keys.address);
  ASSERT_TRUE(made.built);
  EXPECT_GE(made.block.timestamp, before);
  EXPECT_LE(made.block.timestamp, now());
}

TEST_F(TemplateTimestamp, medianAheadOfTheClockIsTakenAndAccepted) {
  Core& core = startWithMedianAhead(70, 1000);
  const std::vector<uint64_t> window = [&] {
    std::vector<uint64_t> timestamps;
    // The last 60 of blocks 1 to 70, read back through the core rather than recomputed, so the
    // expectation doesn't depend on when the fixture read the clock.
    for (uint32_t index = 11; index <= 70; ++index) {
      timestamps.push_back(core.getBlockTimestampByIndex(index));
    }
    return timestamps;
  }();
  Template made = makeTemplate(core, miner.keys.address);
  ASSERT_TRUE(made.built);
  EXPECT_EQ(median(window), made.block.timestamp);
  // The margin of 1000 seconds is far more than the test takes, so the clock can't catch up before
  // this line.
  EXPECT_GT(made.block.timestamp, now());

  // Mining changes the block, so it must come before the block is serialized and before its hash
  // is taken for comparison with the top.
  test.mine(made.block, made.difficulty);
  EXPECT_EQ(error::AddBlockErrorCode::ADDED_TO_MAIN_CHAIN, core.submitBlock(makeBinaryArray(made.block)));
  EXPECT_EQ(CachedBlock(made.block).getBlockHash(), core.getTopBlockHash());
}

TEST_F(TemplateTimestamp, medianBeyondTheFutureLimitGivesNoTemplate) {
  // An offset of 1000 seconds is accepted in the test above and 8000 is refused here, so the limit
  // lies between the two.
  Core& core = startWithMedianAhead(70, 8000);
  EXPECT_FALSE(makeTemplate(core, miner.keys.address).built);
  EXPECT_TRUE(test.logged(Logging::ERROR, "seconds ahead of the clock"));
}

// Transaction selection, at major version 4, whose full-reward zone (100000 bytes) is the
// median size: paying transactions fit in min(limit, 125000) - 600 bytes, fusion ones in
// 30000 in the first pass and in the median size in the second.
struct Pooled {
  const char* name;
  uint64_t fee;
  size_t size;
  // Zero asks for a fresh key image; any other value is used as it is, which lets a row make two
  // transactions spend the same one.
  uint32_t keyImage;
};

struct SelectionCase {
  const char* name;
  std::vector<Pooled> pool;
  std::vector<std::string> selected;
};

void PrintTo(const SelectionCase& selection, std::ostream* out) {
  *out << selection.name;
}

class TemplateSelection : public testing::TestWithParam<SelectionCase> {};

TEST_P(TemplateSelection, takesWhatFitsInItsPass) {
  QueryTestCore test(
      [](CoinParametersBuilder& builder) { builder.upgradeHeight(2, 1).upgradeHeight(3, 1).upgradeHeight(4, 1); });
  pushPastBlocks(test, 3);
  Core& core = test.start();
  std::unordered_map<Crypto::Hash, std::string> names;
  uint32_t nextKeyImage = 1000;
  for (const Pooled& pooled : GetParam().pool) {
    // Fresh numbers start at 1000 to stay clear of small ones given in a row. Transactions sharing
    // a key image would clash, and one would be left out for that reason instead of its size.
    std::vector<uint32_t> keyImages = {pooled.keyImage != 0 ? pooled.keyImage : nextKeyImage++};
    const Crypto::Hash hash = test.poolPush(spendingTransaction(keyImages, pooled.fee, pooled.size));
    names[hash] = pooled.name;
  }

  test.logger.messages.clear();
  const Template made = makeTemplate(core, MinerKeys().keys.address);
  ASSERT_TRUE(made.built);
  std::vector<std::string> selected;
  for (const Crypto::Hash& hash : made.block.transactionHashes) {
    selected.push_back(names.at(hash));
  }
  // Compares order as well as content, since the order shows which pass took a transaction.
  EXPECT_EQ(GetParam().selected, selected);
  expectExactReward(test, made, 100000);
  // Building a template only reads the pool; chosen transactions stay there until a block with
  // them is accepted.
  EXPECT_EQ(GetParam().pool.size(), test.pool->getTransactionCount());
}

// In paidFillsUpToTheLimit, a and b fill 98000 bytes and c would make it 100000, which is too much
// for paying transactions. In the last row the first pass takes f29 alone, as f28 would bring
// 57000 against 30000. The second pass goes from the smallest up: f26 makes 55000, f27 makes
// 82000, f28 would make 110000 against the median of 100000 and is left out, and f29 clashes with
// itself.
INSTANTIATE_TEST_SUITE_P(
    Core, TemplateSelection,
    testing::Values(
        SelectionCase{"emptyPool", {}, {}},
        SelectionCase{"priorityOrder",
                      {{"low", 10, 300, 0}, {"high", 900, 300, 0}, {"middle", 100, 300, 0}},
                      {"high", "middle", "low"}},
        // Fusion transactions come last in priority order, the smaller first: the first
        // pass takes the two larger from the end; the smallest no longer fits its 30000
        // bytes but fits the median in the second pass, where the two taken clash.
        SelectionCase{"fusionPasses",
                      {{"f12", 0, 12000, 0}, {"f11", 0, 11000, 0}, {"f10", 0, 10000, 0}, {"paid", 100, 400, 0}},
                      {"f12", "f11", "paid", "f10"}},
        // 60000 + 50000 exceeds what paying transactions may fill; the smaller one after
        // the skipped one still fits.
        SelectionCase{"paidSkippedSmallerTaken",
                      {{"big", 1000, 60000, 0}, {"bigger", 700, 50000, 0}, {"small", 20, 20000, 0}},
                      {"big", "small"}},
        SelectionCase{
            "paidFillsUpToTheLimit", {{"a", 900, 49000, 0}, {"b", 800, 49000, 0}, {"c", 10, 2000, 0}}, {"a", "b"}},
        SelectionCase{"fusionUpToTheMedianInTheSecondPass",
                      {{"f29", 0, 29000, 0}, {"f28", 0, 28000, 0}, {"f27", 0, 27000, 0}, {"f26", 0, 26000, 0}},
                      {"f29", "f26", "f27"}}),
    [](const testing::TestParamInfo<SelectionCase>& info) { return info.param.name; });

TEST(BlockTemplate, clashLogsAndListsTheFusionTransactionOnce) {
  QueryTestCore test(
      [](CoinParametersBuilder& builder) { builder.upgradeHeight(2, 1).upgradeHeight(3, 1).upgradeHeight(4, 1); });
  pushPastBlocks(test, 2);
  Core& core = test.start();
  const Crypto::Hash fusion = test.poolPush(spendingTransaction({7}, 0, 1000));
  // Drops what starting and pushing logged, so the messages checked below come from building the
  // template.
  test.logger.messages.clear();
  const Template made = makeTemplate(core, MinerKeys().keys.address);
  ASSERT_TRUE(made.built);
  // At 1000 bytes the transaction fits in both passes. The first takes it, the second meets its
  // key image again and logs a failure, so both messages appear for one hash.
  EXPECT_EQ(std::vector<Crypto::Hash>{fusion}, made.block.transactionHashes);
  const std::string hex = Common::toHex(fusion.data, sizeof(fusion.data));
  EXPECT_TRUE(test.logged(Logging::TRACE, "Fusion transaction " + hex + " included to block template"));
  EXPECT_TRUE(test.logged(Logging::TRACE, "Failed to include transaction " + hex + " to block template"));
}

// Spends output outputIndex of a miner transaction paid to the miner, in a ring of one.
BinaryArray spendMinerOutput(Core& core, const AccountKeys& miner, const Transaction& minerTransaction,
                             size_t outputIndex, uint64_t fee) {
  // Hashes a copy, leaving the caller's transaction as it was. The transaction must already be in
  // the chain, or it has no global indexes and the lookup by at() below throws.
  const Crypto::Hash minerHash = CachedTransaction(Transaction(minerTransaction)).getTransactionHash();
  std::vector<uint32_t> globalIndexes;
  EXPECT_TRUE(core.getTransactionGlobalIndexes(minerHash, globalIndexes));
  const TransactionOutput& output = minerTransaction.outputs.at(outputIndex);

  RingInputInfo input;
  input.amount = output.amount;
  input.ring = {RingMember{globalIndexes.at(outputIndex), std::get<KeyOutput>(output.target).key}};
  // Names the transaction's public key, the real output's position in the ring, which is 0 in a
  // ring of one, and its position in the transaction.
  input.realOutput = {getTransactionPublicKeyFromExtra(minerTransaction.extra), 0, outputIndex};

  std::unique_ptr<ITransaction> transaction = createTransaction();
  KeyPair ephemeral;
  transaction->addInput(miner, input, ephemeral);
  // What is not paid out is the fee. The amounts are unsigned, so the output has to be worth at
  // least the fee.
  transaction->addOutput(output.amount - fee, miner.address);
  // Signing comes last because the signature covers the outputs too; it needs the ephemeral keys
  // that addInput filled in.
  transaction->signInputKey(0, input, ephemeral);
  return transaction->getTransactionData();
}

// Templates mined as they are become the top, on every side of every upgrade; from the
// fifth version on each carries a payment spending an earlier template's reward.
TEST(BlockTemplate, minedTemplatesBecomeTheTopAcrossUpgrades) {
  constexpr uint32_t PAST = 5;
  // Heights 8, 10, 12 and 17. The loop runs from block 6 to 20, so versions 1 to 5 cover blocks 6
  // to 8, 9 to 10, 11 to 12, 13 to 17 and 18 to 20.
  const std::map<uint8_t, uint32_t> upgrades = {{2, PAST + 3}, {3, PAST + 5}, {4, PAST + 7}, {5, PAST + 12}};
  QueryTestCore test([&](CoinParametersBuilder& builder) {
    for (const auto& upgrade : upgrades) {
      builder.upgradeHeight(upgrade.first, upgrade.second);
    }
  });
  pushPastBlocks(test, PAST);
  Core& core = test.start();
  MinerKeys miner;
  std::map<uint32_t, Transaction> minerTransactions;

  for (uint32_t height = PAST + 1; height <= PAST + 15; ++height) {
    uint8_t expectedVersion = 1;
    for (const auto& upgrade : upgrades) {
      // Strict, because the upgrade height is the last block of the old version: block 8 is still
      // version 1 and block 9 is version 2. The map is walked in ascending order, so the highest
      // version reached is the one that remains.
      if (height > upgrade.second) {
        expectedVersion = upgrade.first;
      }
    }

    if (expectedVersion >= 5) {
      // Blocks 18, 19 and 20 spend the rewards of 7, 8 and 9. These are old enough to be unlocked,
      // differ each time, and were recorded by this loop, which starts at 6.
      const uint32_t spent = height - 11;
      const Transaction& paid = minerTransactions.at(spent);
      ASSERT_TRUE(core.addTransactionToPool(spendMinerOutput(core, miner.keys, paid, paid.outputs.size() - 1, 10)))
          << height;
    }

    Template made = makeTemplate(core, miner.keys.address, {0x01, 0x02});
    ASSERT_TRUE(made.built) << height;
    EXPECT_EQ(height, made.height);
    EXPECT_EQ(expectedVersion, made.block.majorVersion) << height;
    EXPECT_EQ(expectedVersion >= 5 ? 1u : 0u, made.block.transactionHashes.size()) << height;
    // Has to stand before the submission below, while the pool and the generated total are still
    // those the template was built from.
    expectExactReward(test, made, test.parameters.fullRewardZone(expectedVersion));

    test.mine(made.block, made.difficulty);
    ASSERT_EQ(error::AddBlockErrorCode::ADDED_TO_MAIN_CHAIN, core.submitBlock(makeBinaryArray(made.block))) << height;
    EXPECT_EQ(height, core.getTopBlockIndex());
    EXPECT_EQ(CachedBlock(made.block).getBlockHash(), core.getTopBlockHash());
    EXPECT_EQ(made.difficulty, core.getBlockDifficulty(height));
    // The payment went into the block, so the next round starts with an empty pool and its count
    // of one transaction holds again.
    EXPECT_EQ(0u, core.getPoolTransactionCount());
    minerTransactions[height] = made.block.baseTransaction;
  }
}

} // namespace
} // namespace Quorvane
