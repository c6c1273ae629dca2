/*
 * Pins the rules of the chain that CoinParameters carries: its default numbers, block rewards,
 * fusion transactions, difficulty, genesis block, addresses and miner transactions. Parameters
 * come from CoinParametersBuilder, for the main network and the test network, and are only read
 * once built. Expected values are mostly literal numbers, so changing a default or a formula shows
 * up here as a failure. Where a result depends on random keys, the test rebuilds it from
 * lower-level functions and compares the two.
 */
#include "chain/CoinParameters.h"

#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "chain/AccountAddressText.h"
#include "chain/BinaryConversions.h"
#include "chain/ChainRecords.h"
#include "chain/ChainSerialization.h"
#include "chain/CoinParametersBuilder.h"
#include "chain/Difficulty.h"
#include "chain/TransactionExtra.h"
#include "chain/TransactionUtils.h"
#include "common/StringTools.h"
#include "crypto/Keys.h"
#include "support/RecordingLogger.h"

using namespace Quorvane;

namespace {

// The largest 32-bit value, returned as the height of an upgrade that does not take place.
constexpr uint32_t NEVER = 4294967295u;
constexpr uint64_t MAX64 = std::numeric_limits<uint64_t>::max();

class CoinParametersTest : public ::testing::Test {
protected:
  // Must come before both parameter sets, whose initialisers pass it to the builder.
  Tests::RecordingLogger logger;
  CoinParameters mainnet = CoinParametersBuilder(logger).build();
  CoinParameters testnet = CoinParametersBuilder(logger).testnet(true).build();
};

struct Setting {
  const char* name;
  // Holds either a pointer to a getter or a lambda. std::function can call both with the
  // parameters, and getters with narrower results are widened to 64 bits, so one table serves them
  // all.
  std::function<uint64_t(const CoinParameters&)> value;
  uint64_t expected;
};

TEST_F(CoinParametersTest, defaultsMatchTheChainRules) {
  // The block size limit grows in whole steps of integer division: 100000 + height × 102400 /
  // 131400. Height 1 adds less than one and stays at 100000, while height 131400 adds the full
  // 102400. Upgrade heights exist for versions 2 to 5; 0, 1 and 6 stand for versions without one.
  // The reward zone of version 3 also applies to version 5.
  const Setting settings[] = {
      {"maxBlockNumber", &CoinParameters::maxBlockNumber, 500000000},
      {"maxTransactionSize", &CoinParameters::maxTransactionSize, 1000000000},
      {"addressPrefix", &CoinParameters::addressPrefix, 206},
      {"minedMoneyUnlockWindow", &CoinParameters::minedMoneyUnlockWindow, 10},
      {"timestampCheckWindow", &CoinParameters::timestampCheckWindow, 60},
      {"blockFutureTimeLimit", &CoinParameters::blockFutureTimeLimit, 7200},
      {"blockFutureTimeLimitV5", &CoinParameters::blockFutureTimeLimitV5, 1680},
      {"moneySupply", &CoinParameters::moneySupply, 18000000000},
      {"emissionSpeedFactor", &CoinParameters::emissionSpeedFactor, 19},
      {"genesisBlockReward", &CoinParameters::genesisBlockReward, 1800000000},
      {"rewardBlocksWindow", &CoinParameters::rewardBlocksWindow, 100},
      {"difficultySwitchHeight", &CoinParameters::difficultySwitchHeight, 0},
      {"difficultyVersionThreshold", &CoinParameters::difficultyVersionThreshold, 3},
      {"fullRewardZoneV3", &CoinParameters::fullRewardZoneV3, 100000},
      {"minerTransactionReservedSize", &CoinParameters::minerTransactionReservedSize, 600},
      {"decimalPlaces", &CoinParameters::decimalPlaces, 2},
      {"coin", &CoinParameters::coin, 100},
      {"minimumFee", &CoinParameters::minimumFee, 1},
      {"defaultDustThreshold", &CoinParameters::defaultDustThreshold, 1},
      {"difficultyTarget", &CoinParameters::difficultyTarget, 240},
      {"difficultyWindowV3", &CoinParameters::difficultyWindowV3, 17},
      {"difficultyLag", &CoinParameters::difficultyLag, 0},
      {"difficultyCut", &CoinParameters::difficultyCut, 0},
      {"maxBlockSizeInitial", &CoinParameters::maxBlockSizeInitial, 100000},
      {"maxBlockSizeGrowthNumerator", &CoinParameters::maxBlockSizeGrowthNumerator, 102400},
      {"maxBlockSizeGrowthDenominator", &CoinParameters::maxBlockSizeGrowthDenominator, 131400},
      {"lockedTransactionTimeDelta", &CoinParameters::lockedTransactionTimeDelta, 240},
      {"lockedTransactionBlockDelta", &CoinParameters::lockedTransactionBlockDelta, 1},
      {"poolTransactionLifetime", &CoinParameters::poolTransactionLifetime, 86400},
      {"fusionTransactionMaxSize", &CoinParameters::fusionTransactionMaxSize, 30000},
      {"fusionTransactionMinInputCount", &CoinParameters::fusionTransactionMinInputCount, 12},
      {"fusionTransactionMinInOutRatio", &CoinParameters::fusionTransactionMinInOutRatio, 4},
      {"upgradeHeight2", [](const CoinParameters& p) { return p.upgradeHeight(2); }, 1},
      {"upgradeHeight3", [](const CoinParameters& p) { return p.upgradeHeight(3); }, 2},
      {"upgradeHeight4", [](const CoinParameters& p) { return p.upgradeHeight(4); }, 3},
      {"upgradeHeight5", [](const CoinParameters& p) { return p.upgradeHeight(5); }, 90000},
      {"upgradeHeight0", [](const CoinParameters& p) { return p.upgradeHeight(0); }, NEVER},
      {"upgradeHeight1", [](const CoinParameters& p) { return p.upgradeHeight(1); }, NEVER},
      {"upgradeHeight6", [](const CoinParameters& p) { return p.upgradeHeight(6); }, NEVER},
      {"fullRewardZone0", [](const CoinParameters& p) { return p.fullRewardZone(0); }, 10000},
      {"fullRewardZone1", [](const CoinParameters& p) { return p.fullRewardZone(1); }, 10000},
      {"fullRewardZone2", [](const CoinParameters& p) { return p.fullRewardZone(2); }, 20000},
      {"fullRewardZone3", [](const CoinParameters& p) { return p.fullRewardZone(3); }, 100000},
      {"fullRewardZone5", [](const CoinParameters& p) { return p.fullRewardZone(5); }, 100000},
      {"maxBlockCumulativeSize0", [](const CoinParameters& p) { return p.maxBlockCumulativeSize(0); }, 100000},
      {"maxBlockCumulativeSize131400", [](const CoinParameters& p) { return p.maxBlockCumulativeSize(131400); },
       202400},
      {"maxBlockCumulativeSize1", [](const CoinParameters& p) { return p.maxBlockCumulativeSize(1); }, 100000},
  };

  for (const Setting& setting : settings) {
    EXPECT_EQ(setting.expected, setting.value(mainnet)) << setting.name;
  }

  EXPECT_FALSE(mainnet.testnet());
  EXPECT_EQ("blocks.bin", mainnet.blocksFileName());
  EXPECT_EQ("blockindexes.bin", mainnet.blockIndexesFileName());
  EXPECT_EQ("poolstate.bin", mainnet.poolStateFileName());
}

// Version 2 applies from the first block here and version 3 has no height of its own, while
// versions 4 and 5 keep the heights of the main network.
TEST_F(CoinParametersTest, testnetMovesUpgradesAndFileNames) {
  EXPECT_TRUE(testnet.testnet());
  EXPECT_EQ(0u, testnet.upgradeHeight(2));
  EXPECT_EQ(NEVER, testnet.upgradeHeight(3));
  EXPECT_EQ(3u, testnet.upgradeHeight(4));
  EXPECT_EQ(90000u, testnet.upgradeHeight(5));
  EXPECT_EQ("testnet_blocks.bin", testnet.blocksFileName());
  EXPECT_EQ("testnet_blockindexes.bin", testnet.blockIndexesFileName());
  EXPECT_EQ("testnet_poolstate.bin", testnet.poolStateFileName());
}

// Four decimal places make a coin 10^4 units, so coin and formatAmount follow without being set.
// The zone set for version 3 leaves version 2 at 20000. Setting a height for version 6 has no
// effect, since the parameters keep none for it.
TEST(CoinParametersBuilderTest, settersReachTheBuiltParameters) {
  Tests::RecordingLogger logger;
  CoinParameters parameters = CoinParametersBuilder(logger)
                                  .decimalPlaces(4)
                                  .fullRewardZoneV3(5)
                                  .upgradeHeight(4, 77)
                                  .upgradeHeight(6, 1)
                                  .blocksFileName("chain.dat")
                                  .build();
  EXPECT_EQ(4u, parameters.decimalPlaces());
  EXPECT_EQ(10000u, parameters.coin());
  // The cast picks the unsigned overload; a plain int would fit the signed and the unsigned one
  // equally well and not compile.
  EXPECT_EQ("1.2345", parameters.formatAmount(uint64_t(12345)));
  EXPECT_EQ(20000u, parameters.fullRewardZone(2));
  EXPECT_EQ(5u, parameters.fullRewardZone(3));
  EXPECT_EQ(77u, parameters.upgradeHeight(4));
  EXPECT_EQ(NEVER, parameters.upgradeHeight(6));
  EXPECT_EQ("chain.dat", parameters.blocksFileName());
}

struct RewardCase {
  std::string name;
  uint8_t majorVersion;
  uint64_t medianSize;
  uint64_t currentBlockSize;
  uint64_t alreadyGeneratedCoins;
  uint64_t fee;
  bool accepted;
  uint64_t reward;
  // What the block adds to the coins in existence: the reward minus the fee, since fees only move
  // coins. It is signed because it can fall below zero.
  int64_t emissionChange;
};

class BlockReward : public CoinParametersTest, public ::testing::WithParamInterface<RewardCase> {};

// From version 2 on the size penalty also cuts the fee. At 1.5 × median a fee of 1000 counts as
// 750, so the reward is 24318 + 750 = 25068 and the emission 25068 - 1000 = 24068. Version 1 keeps
// the whole fee: 24318 + 1000 = 25318. At twice the median a version 2 block pays nothing, so a
// fee of 5 is destroyed and the emission is -5.
TEST_P(BlockReward, followsEmissionAndPenalty) {
  const RewardCase& c = GetParam();
  uint64_t reward = 12345;
  int64_t emissionChange = 12345;
  ASSERT_EQ(c.accepted, mainnet.getBlockReward(c.majorVersion, c.medianSize, c.currentBlockSize,
                                               c.alreadyGeneratedCoins, c.fee, reward, emissionChange));
  // For a refused block nothing is promised about the two results, so callers must look at the
  // return value first.
  if (c.accepted) {
    EXPECT_EQ(c.reward, reward);
    EXPECT_EQ(c.emissionChange, emissionChange);
  }
}

// With 10^9 generated the base reward is (18000000000 - 10^9) >> 19 = 32424; at 1.5 × median it
// keeps three quarters, 24318.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockReward,
    ::testing::Values(RewardCase{"genesis", 1, 0, 0, 0, 0, true, 1800000000, 1800000000},
                      RewardCase{"thousandGenerated", 1, 0, 0, 1000, 0, true, 34332, 34332},
                      RewardCase{"atMedian", 1, 10000, 10000, 1000000000, 100, true, 32524, 32424},
                      RewardCase{"medianRaisedToZone", 1, 5, 10000, 1000000000, 0, true, 32424, 32424},
                      RewardCase{"versionOneFeeKept", 1, 10000, 15000, 1000000000, 1000, true, 25318, 24318},
                      RewardCase{"versionTwoFeePenalized", 2, 20000, 30000, 1000000000, 1000, true, 25068, 24068},
                      RewardCase{"versionThreeZone", 3, 0, 100000, 1000000000, 0, true, 32424, 32424},
                      RewardCase{"twiceMedian", 1, 10000, 20000, 1000000000, 0, true, 0, 0},
                      RewardCase{"twiceMedianFeeLost", 2, 20000, 40000, 1000000000, 5, true, 0, -5},
                      RewardCase{"beyondTwiceMedian", 1, 10000, 20001, 1000000000, 0, false, 0, 0},
                      RewardCase{"supplyExhausted", 1, 0, 0, MAX64, 7, true, 7, 0}),
    [](const ::testing::TestParamInfo<RewardCase>& info) { return info.param.name; });

// The limit is twice the median, 2 × 10000. A block of exactly 20000 is still accepted with a zero
// reward, so 20001 is the smallest size refused.
TEST_F(CoinParametersTest, oversizedBlockIsLoggedAtTrace) {
  uint64_t reward;
  int64_t emissionChange;
  // Drops anything logged earlier, so the count below covers this one call.
  logger.messages.clear();
  ASSERT_FALSE(mainnet.getBlockReward(1, 10000, 20001, 1, 0, reward, emissionChange));
  ASSERT_EQ(1u, logger.messages.size());
  EXPECT_EQ("currency", logger.messages[0].category);
  EXPECT_EQ(Logging::TRACE, logger.messages[0].level);
  EXPECT_EQ(std::string(Logging::DEFAULT) + "Block cumulative size is too big: 20001, expected less than 20000\n",
            logger.messages[0].body);
}

TEST_F(CoinParametersTest, formatsSignedAndUnsignedAmounts) {
  // The smallest 64-bit number has no positive counterpart in its type, so a plain negation would
  // overflow. Amounts under one coin keep their leading zeros: -5 becomes -0.05.
  const std::pair<int64_t, const char*> signedCases[] = {
      {1234, "12.34"},
      {-1234, "-12.34"},
      {-5, "-0.05"},
      {0, "0.00"},
      {std::numeric_limits<int64_t>::min(), "-92233720368547758.08"},
  };
  for (const auto& [amount, text] : signedCases) {
    EXPECT_EQ(text, mainnet.formatAmount(amount));
  }

  // Read as a signed number this value would be -1 and print as -0.01, so it shows that the
  // unsigned overload does its own work.
  EXPECT_EQ("184467440737095516.15", mainnet.formatAmount(MAX64));
  EXPECT_EQ("12.34", mainnet.formatAmount(uint64_t(1234)));
}

// An accepted amount is one non-zero digit followed by zeros and lies below the threshold: 500
// passes with exponent 2, 11 has two digits, and 100 fails against a threshold of 100. The rows of
// 19 and 20 digits cover the top of the 64-bit range, where multiplying by ten once more would
// overflow.
TEST_F(CoinParametersTest, recognisesFusionInputAmounts) {
  struct {
    uint64_t amount;
    uint64_t threshold;
    bool accepted;
    uint8_t powerOfTen;
  } cases[] = {
      {1, 100, true, 0},
      {9, 100, true, 0},
      {10, 100, true, 1},
      {90, 100, true, 1},
      {100, 100, false, 0},
      {11, 100, false, 0},
      {0, 100, false, 0},
      {500, 1000000, true, 2},
      {10000000000000000000u, MAX64, true, 19},
      {9000000000000000000u, MAX64, true, 18},
  };

  for (const auto& c : cases) {
    // An exponent no amount can have. Refused amounts must leave it in place, which the second
    // check relies on.
    uint8_t powerOfTen = 77;
    EXPECT_EQ(c.accepted, mainnet.isFusionInputAmount(c.amount, c.threshold, powerOfTen)) << c.amount;
    EXPECT_EQ(c.accepted ? c.powerOfTen : 77, powerOfTen) << c.amount;
  }
}

struct FusionCase {
  std::string name;
  std::vector<uint64_t> inputs;
  std::vector<uint64_t> outputs;
  uint64_t size;
  bool fusion;
};

class FusionTransaction : public CoinParametersTest, public ::testing::WithParamInterface<FusionCase> {};

// A fusion transaction merges many small inputs: at least 12 of them, at least four per output,
// and at most 30000 bytes. Its outputs must be the decimal pieces of the input sum in ascending
// order.
TEST_P(FusionTransaction, needsManyInputsAndSortedRoundOutputs) {
  const FusionCase& c = GetParam();
  EXPECT_EQ(c.fusion, mainnet.isFusionTransaction(c.inputs, c.outputs, c.size));
}

// Twelve inputs summing to 1230, which decomposes to 30, 200 and 1000.
const std::vector<uint64_t> TWELVE_INPUTS = {1000, 100, 100, 10, 5, 5, 1, 1, 1, 1, 1, 5};
// Thirteen inputs summing to 1234: four pieces would need sixteen inputs.
const std::vector<uint64_t> THIRTEEN_INPUTS = {1000, 100, 100, 10, 5, 5, 1, 1, 1, 1, 1, 5, 4};
// Sums to 1231, which gives the four pieces 1, 30, 200 and 1000. Sixteen inputs for four outputs
// is exactly the required ratio.
const std::vector<uint64_t> SIXTEEN_INPUTS = {1000, 100, 100, 10, 10, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// The refused rows mostly break one rule at a time. Eleven inputs of 100 have correct outputs but
// are one input short, and "dustInput" adds a zero amount that leaves the sum unchanged. In
// "wrappingSum" the inputs overflow to 10 in 64 bits, so the single output 10 would match if the
// sum were allowed to wrap.
INSTANTIATE_TEST_SUITE_P(
    Cases, FusionTransaction,
    ::testing::Values(FusionCase{"sortedPieces", TWELVE_INPUTS, {30, 200, 1000}, 1000, true},
                      FusionCase{"descendingPieces", TWELVE_INPUTS, {1000, 200, 30}, 1000, false},
                      FusionCase{"wrongPieces", TWELVE_INPUTS, {230, 1000}, 1000, false},
                      FusionCase{"tooLarge", TWELVE_INPUTS, {30, 200, 1000}, 30001, false},
                      FusionCase{"atSizeLimit", TWELVE_INPUTS, {30, 200, 1000}, 30000, true},
                      FusionCase{"twelveEqualInputs", std::vector<uint64_t>(12, 100), {200, 1000}, 1000, true},
                      FusionCase{"elevenInputs", std::vector<uint64_t>(11, 100), {100, 1000}, 1000, false},
                      FusionCase{"ratioBelowFour", THIRTEEN_INPUTS, {4, 30, 200, 1000}, 1000, false},
                      FusionCase{"ratioAtFour", SIXTEEN_INPUTS, {1, 30, 200, 1000}, 1000, true},
                      FusionCase{
                          "dustInput", {0, 1000, 100, 100, 10, 5, 5, 1, 1, 1, 1, 1, 5}, {30, 200, 1000}, 1000, false},
                      FusionCase{"wrappingSum", {MAX64, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {10}, 1000, false}),
    [](const ::testing::TestParamInfo<FusionCase>& info) { return info.param.name; });

// When outputs take up the whole size, the answer has to be 0; an unsigned subtraction that went
// below zero would report an enormous count instead. The MAX64 rows do the same for products that
// would overflow, once through the outputs and once through the mixin. Results are rounded down to
// whole inputs.
TEST_F(CoinParametersTest, estimatesInputCountWithoutUnderflow) {
  struct {
    uint64_t size;
    uint64_t outputs;
    uint64_t mixin;
    uint64_t expected;
  } cases[] = {
      {3000, 2, 3, 9}, {1000, 0, 0, 8},      {128, 2, 0, 0},       {127, 2, 0, 0},
      {0, 5, 5, 0},    {MAX64, MAX64, 0, 0}, {MAX64, 0, MAX64, 0}, {30000, 1, 4, 77},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, mainnet.approximateMaximumInputCount(c.size, c.outputs, c.mixin))
        << c.size << " " << c.outputs << " " << c.mixin;
  }
}

// From index 90000 on the count is 61 whatever the version, as the version 1 row shows. Below that
// the version decides: 375 for 1 and 2, 17 for 3 and 4, and 60 for 5.
TEST_F(CoinParametersTest, difficultyBlockCountFollowsVersionAndIndex) {
  struct {
    uint8_t majorVersion;
    uint32_t blockIndex;
    uint64_t expected;
  } cases[] = {
      {1, 100, 375}, {2, 100, 375}, {3, 100, 17}, {4, 89999, 17}, {5, 89999, 60}, {5, 90000, 61}, {1, 90000, 61},
  };
  for (const auto& c : cases) {
    // The version is printed through int because a uint8_t would come out as a character.
    EXPECT_EQ(c.expected, mainnet.difficultyBlockCount(c.majorVersion, c.blockIndex))
        << int(c.majorVersion) << " " << c.blockIndex;
  }
}

// Index 90000 selects the weighted algorithm before the version is considered. Below it, a switch
// height moves versions 1 and 2 to the short window, at 500 itself and not one block later, and
// leaves version 3 alone. The default height of 0 means no switch: the plain parameters still use
// the classic algorithm at index 100.
TEST(CoinParametersDifficulty, choosesAlgorithmByIndexAndVersion) {
  Tests::RecordingLogger logger;
  CoinParameters plain = CoinParametersBuilder(logger).build();
  CoinParameters switched = CoinParametersBuilder(logger).difficultySwitchHeight(500).build();

  // 80 blocks with irregular solve times, so that each algorithm gives its own answer.
  std::vector<uint64_t> timestamps;
  std::vector<uint64_t> cumulative;
  uint64_t time = 1000;
  uint64_t work = 0;
  // Solve times vary between 100 and 389 seconds and the work per block between 1000 and 1699.
  // Both lists only ever rise, as running totals of work must.
  for (uint64_t i = 0; i < 80; ++i) {
    time += 100 + (i * 37) % 290;
    work += 1000 + (i * 53) % 700;
    timestamps.push_back(time);
    cumulative.push_back(work);
  }

  // The reference answers come from calling the algorithms directly. The windows of 17 and 60
  // blocks are the block counts that versions 3 and 5 ask for in the test above.
  uint64_t classic = nextDifficultyWindowed(timestamps, cumulative, 360, 60, 240, DifficultyRounding::Up);
  uint64_t windowV3 = nextDifficultyWindowed(timestamps, cumulative, 17, 0, 240, DifficultyRounding::DownAtLeastOne);
  uint64_t windowV5 = nextDifficultyWindowed(timestamps, cumulative, 60, 0, 240, DifficultyRounding::DownAtLeastOne);
  uint64_t shortWindow = nextDifficultyShortWindow(timestamps, cumulative, 240);
  uint64_t weighted = nextDifficultyWeighted(timestamps, cumulative);
  // If two answers were equal, a wrong choice of algorithm could pass unnoticed, so the cases are
  // worth running only when all five differ.
  ASSERT_EQ(5u, (std::set<uint64_t>{classic, windowV3, windowV5, shortWindow, weighted}.size()));

  struct {
    // A reference, so both parameter objects have to outlive the table.
    const CoinParameters& parameters;
    uint8_t majorVersion;
    uint32_t blockIndex;
    uint64_t expected;
  } cases[] = {
      {plain, 1, 100, classic},        {plain, 2, 100, classic},     {plain, 3, 100, windowV3},
      {plain, 4, 100, windowV3},       {plain, 5, 89999, windowV5},  {plain, 5, 90000, weighted},
      {plain, 1, 90000, weighted},     {switched, 1, 499, classic},  {switched, 1, 500, shortWindow},
      {switched, 2, 600, shortWindow}, {switched, 3, 600, windowV3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, c.parameters.nextDifficulty(c.majorVersion, c.blockIndex, timestamps, cumulative))
        << int(c.majorVersion) << " " << c.blockIndex;
  }
}

// The two networks differ here in their nonce, which is enough to give them different hashes. The
// single fields are checked as well, so that when a hash changes the failure shows which part
// moved.
TEST_F(CoinParametersTest, genesisBlockIsPinned) {
  const struct {
    const CoinParameters& parameters;
    uint32_t nonce;
    const char* hash;
  } networks[] = {
      {mainnet, 70, "ebf8fa4b1aa41868996a18d53e99eda7927e4d17f8e93039cdb6325c5a61cff5"},
      {testnet, 71, "b51f728183499efc04e60514fda5434f7ffca21d4f317ec6992598a525400bcf"},
  };

  for (const auto& network : networks) {
    const BlockTemplate& genesis = network.parameters.genesisBlock();
    EXPECT_EQ(network.hash, Common::toHex(network.parameters.genesisBlockHash().data, 32));
    EXPECT_EQ(1, genesis.majorVersion);
    EXPECT_EQ(0, genesis.minorVersion);
    EXPECT_EQ(1798253608u, genesis.timestamp);
    EXPECT_EQ(network.nonce, genesis.nonce);
    EXPECT_EQ(Crypto::NULL_HASH, genesis.previousBlockHash);
    EXPECT_TRUE(genesis.transactionHashes.empty());

    const Transaction& coinbase = genesis.baseTransaction;
    // The serialized length catches a change of encoding that leaves each field's value intact.
    EXPECT_EQ(78u, makeBinaryArray(coinbase).size());
    EXPECT_EQ(1, coinbase.version);
    // Block index 0 plus the unlock window of 10 blocks.
    EXPECT_EQ(10u, coinbase.unlockTime);
    ASSERT_EQ(1u, coinbase.inputs.size());
    EXPECT_EQ(0u, std::get<BaseInput>(coinbase.inputs[0]).blockIndex);
    ASSERT_EQ(1u, coinbase.outputs.size());
    EXPECT_EQ(1800000000u, coinbase.outputs[0].amount);
    // Both keys must decode to curve points; otherwise the output could not be handled like an
    // ordinary one.
    EXPECT_TRUE(Crypto::checkKey(std::get<KeyOutput>(coinbase.outputs[0].target).key));
    EXPECT_TRUE(Crypto::checkKey(getTransactionPublicKeyFromExtra(coinbase.extra)));
    EXPECT_TRUE(coinbase.signatures.empty());
  }
}

// The second call overwrites the secret key of the first, which is fine because the tests need
// only the public halves. Keys are random, so the address differs from run to run.
AccountAddress freshAddress() {
  AccountAddress address;
  Crypto::SecretKey secretKey;
  Crypto::generateKeys(address.spendPublicKey, secretKey);
  Crypto::generateKeys(address.viewPublicKey, secretKey);
  return address;
}

// 32 bytes that do not decode to a curve point.
Crypto::PublicKey invalidKey() {
  // The braces matter: only the first byte is varied below, and the other 31 would otherwise be
  // indeterminate. The loop tries new first bytes until checkKey refuses the result.
  Crypto::PublicKey key{};
  for (int value = 2; value < 256 && Crypto::checkKey(key); ++value) {
    key.data[0] = static_cast<uint8_t>(value);
  }
  return key;
}

// Builds the expected text without formatAccountAddress: the spend key's 32 bytes, then the view
// key's. Lengths are passed explicitly because a key may contain zero bytes.
std::string addressText(uint64_t prefix, const AccountAddress& address) {
  std::string keys(reinterpret_cast<const char*>(address.spendPublicKey.data), 32);
  keys.append(reinterpret_cast<const char*>(address.viewPublicKey.data), 32);
  return Quorvane::encodeAddress(prefix, keys);
}

TEST_F(CoinParametersTest, addressesRoundTrip) {
  for (int i = 0; i < 8; ++i) {
    AccountAddress address = freshAddress();
    std::string text = mainnet.formatAccountAddress(address);
    EXPECT_EQ(97u, text.size());
    // A round trip alone would miss a mistake made the same way in both directions, such as
    // swapped keys; this comparison fixes the order.
    EXPECT_EQ(addressText(206, address), text);
    AccountAddress parsed;
    ASSERT_TRUE(mainnet.parseAccountAddress(text, parsed));
    EXPECT_EQ(address.spendPublicKey, parsed.spendPublicKey);
    EXPECT_EQ(address.viewPublicKey, parsed.viewPublicKey);
  }
}

TEST_F(CoinParametersTest, refusesForeignAndBrokenAddresses) {
  AccountAddress address = freshAddress();
  AccountAddress badView = address;
  badView.viewPublicKey = invalidKey();
  AccountAddress badSpend = address;
  badSpend.spendPublicKey = invalidKey();
  std::string valid = addressText(206, address);
  std::string keys(reinterpret_cast<const char*>(address.spendPublicKey.data), 32);
  keys.append(reinterpret_cast<const char*>(address.viewPublicKey.data), 32);

  // Each text breaks one thing. "extraByte" and "shortKeys" are properly encoded but carry 65 and
  // 63 bytes instead of 64. "changedCharacter" replaces one character in the middle by one that is
  // sure to differ, A becoming B and others becoming A, so the text no longer matches its
  // checksum.
  struct {
    const char* name;
    std::string text;
    bool logged;
  } cases[] = {
      {"prefix207", addressText(207, address), true},
      {"badViewKey", addressText(206, badView), false},
      {"badSpendKey", addressText(206, badSpend), false},
      {"extraByte", Quorvane::encodeAddress(206, keys + "x"), false},
      {"shortKeys", Quorvane::encodeAddress(206, keys.substr(0, 63)), false},
      {"changedCharacter", valid.substr(0, 50) + (valid[50] == 'A' ? 'B' : 'A') + valid.substr(51), false},
      {"empty", "", false},
  };

  for (const auto& c : cases) {
    logger.messages.clear();
    AccountAddress parsed{};
    EXPECT_FALSE(mainnet.parseAccountAddress(c.text, parsed)) << c.name;
    // Matters most for "badViewKey": its spend key is valid, yet it must not have been stored
    // before the view key was refused.
    EXPECT_EQ(Crypto::NULL_PUBLIC_KEY, parsed.spendPublicKey) << c.name;
    // A foreign prefix is the one refusal that is logged, at debug level; the rest are silent.
    if (c.logged) {
      ASSERT_EQ(1u, logger.messages.size()) << c.name;
      EXPECT_EQ(Logging::DEBUG, logger.messages[0].level);
      EXPECT_EQ(std::string(Logging::DEFAULT) + "Wrong address prefix: 207, expected 206\n", logger.messages[0].body);
    } else {
      EXPECT_TRUE(logger.messages.empty()) << c.name;
    }
  }
}

// Builds the transaction with three output limits and then reads it the way the miner's wallet
// would. The remaining calls cover the refusals.
TEST_F(CoinParametersTest, minerTransactionPaysTheReward) {
  KeyPair spend;
  KeyPair view;
  Crypto::generateKeys(spend.publicKey, spend.secretKey);
  Crypto::generateKeys(view.publicKey, view.secretKey);
  AccountAddress miner{spend.publicKey, view.publicKey};

  struct {
    uint64_t maxOuts;
    size_t outputs;
  } cases[] = {{1, 1}, {2, 2}, {100, 5}};
  // 33658 splits into 8, 50, 600, 3000 and 30000. A limit of 100 leaves these five alone, while
  // limits of 2 and 1 force pieces together; the sum must stay the same each time.
  for (const auto& c : cases) {
    Transaction transaction;
    // Leftover bytes that the call must discard: the parsed extra below holds exactly two fields,
    // with the nonce as the second.
    transaction.extra = {9, 9, 9};
    // 10^9 generated, fee 1234: reward 32424 + 1234 = 33658, five pieces.
    ASSERT_TRUE(mainnet.constructMinerTransaction(1, 500, 0, 1000000000, 0, 1234, miner, transaction, {7}, c.maxOuts));
    EXPECT_EQ(1, transaction.version);
    EXPECT_EQ(510u, transaction.unlockTime);
    ASSERT_EQ(1u, transaction.inputs.size());
    EXPECT_EQ(500u, std::get<BaseInput>(transaction.inputs[0]).blockIndex);
    ASSERT_EQ(c.outputs, transaction.outputs.size());
    EXPECT_EQ(33658u, sumOutputAmounts(transaction));

    BinaryArray nonce;
    std::vector<TransactionExtraField> fields;
    ASSERT_TRUE(parseTransactionExtra(transaction.extra, fields));
    ASSERT_EQ(2u, fields.size());
    EXPECT_EQ((BinaryArray{7}), std::get<TransactionExtraNonce>(fields[1]).nonce);

    Crypto::KeyDerivation derivation;
    // The receiving side needs only the view secret key and the transaction's public key to find
    // its outputs. Each output key also depends on its position i, so the outputs must not be
    // reordered after their keys are derived.
    ASSERT_TRUE(
        Crypto::generateKeyDerivation(getTransactionPublicKeyFromExtra(transaction.extra), view.secretKey, derivation));
    for (size_t i = 0; i < transaction.outputs.size(); ++i) {
      Crypto::PublicKey expected;
      ASSERT_TRUE(Crypto::derivePublicKey(derivation, i, spend.publicKey, expected));
      EXPECT_EQ(expected, std::get<KeyOutput>(transaction.outputs[i].target).key) << i;
    }
  }

  Transaction transaction;
  logger.messages.clear();
  // A limit of zero outputs could not carry a reward, so it is refused with a message of its own.
  EXPECT_FALSE(mainnet.constructMinerTransaction(1, 5, 0, 0, 0, 0, miner, transaction, {}, 0));
  EXPECT_EQ(std::string(Logging::BRIGHT_RED) + "max_out must be non-zero\n", logger.messages.back().body);
  EXPECT_FALSE(mainnet.constructMinerTransaction(1, 5, 10000, 0, 20001, 0, miner, transaction, {}, 1));
  EXPECT_EQ(std::string(Logging::DEFAULT) + "Block is too big\n", logger.messages.back().body);
  // A nonce of 256 bytes is one more than a single length byte can express, so the call fails.
  EXPECT_FALSE(mainnet.constructMinerTransaction(1, 5, 0, 0, 0, 0, miner, transaction, BinaryArray(256, 1), 1));

  AccountAddress broken{spend.publicKey, invalidKey()};
  // No key can be derived for an address whose view key is not a curve point, and the failure has
  // to reach the caller.
  EXPECT_FALSE(mainnet.constructMinerTransaction(1, 5, 0, 0, 0, 0, broken, transaction, {}, 1));
}

// Different addresses show that the block was copied and not shared. Destroying the original
// before the copy is read makes a leftover pointer into it likely to show, and moving must carry
// the block along too.
TEST_F(CoinParametersTest, copyOwnsItsGenesisBlock) {
  auto original = std::make_unique<CoinParameters>(CoinParametersBuilder(logger).build());
  // Copied by value, because a reference into the original would dangle after the reset.
  Crypto::Hash hash = original->genesisBlockHash();
  CoinParameters copy(*original);
  EXPECT_NE(&original->genesisBlock(), &copy.genesisBlock());
  original.reset();
  EXPECT_EQ(hash, copy.genesisBlockHash());
  EXPECT_EQ(1, copy.genesisBlock().majorVersion);
  CoinParameters moved(std::move(copy));
  EXPECT_EQ(hash, moved.genesisBlockHash());
}

} // namespace
