#pragma once

#include <vector>

#include "chain/ChainRecords.h"
#include "chain/CoinParameters.h"

namespace Quorvane {

// Holds CoinParameters filled with the chain's defaults, lets start-up change single settings and
// builds the finished object. Used on one thread.
class CoinParametersBuilder {
public:
  explicit CoinParametersBuilder(Logging::ILogger& logger);

  // Runs initialization (genesis block, testnet changes) and hands the parameters over; throws
  // std::runtime_error "Failed to initialize currency object" when that fails. Call it once.
  CoinParameters build();

  // The miner transaction of a new network's genesis block from the parameters set so far:
  // version 1, unlocked after the mined-money window, a fresh transaction key, and one output
  // per target in their order, each the genesis reward divided by their number, the first
  // also taking the remainder. Writes "outs: " and each amount on a line of standard output.
  // Throws std::invalid_argument without targets and std::runtime_error for a target whose
  // keys do not derive an output key.
  Transaction buildGenesisCoinbase(const std::vector<AccountAddress>& targets) const;

  CoinParametersBuilder& maxBlockNumber(uint64_t value);
  CoinParametersBuilder& maxTransactionSize(uint64_t value);
  CoinParametersBuilder& addressPrefix(uint64_t value);
  CoinParametersBuilder& minedMoneyUnlockWindow(uint64_t value);
  CoinParametersBuilder& timestampCheckWindow(uint64_t value);
  CoinParametersBuilder& blockFutureTimeLimit(uint64_t value);
  CoinParametersBuilder& blockFutureTimeLimitV5(uint64_t value);
  CoinParametersBuilder& moneySupply(uint64_t value);
  CoinParametersBuilder& emissionSpeedFactor(uint32_t value);
  CoinParametersBuilder& genesisBlockReward(uint64_t value);
  CoinParametersBuilder& rewardBlocksWindow(uint64_t value);
  CoinParametersBuilder& difficultySwitchHeight(uint32_t value);
  CoinParametersBuilder& difficultyVersionThreshold(uint8_t value);
  CoinParametersBuilder& fullRewardZoneV3(uint64_t value);
  CoinParametersBuilder& minerTransactionReservedSize(uint64_t value);
  // Also sets coin to 10 to the power of the places (at most 19, the largest that fits).
  CoinParametersBuilder& decimalPlaces(uint64_t value);
  CoinParametersBuilder& minimumFee(uint64_t value);
  CoinParametersBuilder& defaultDustThreshold(uint64_t value);
  CoinParametersBuilder& difficultyTarget(uint64_t value);
  CoinParametersBuilder& difficultyWindowV3(uint64_t value);
  CoinParametersBuilder& difficultyLag(uint64_t value);
  CoinParametersBuilder& difficultyCut(uint64_t value);
  CoinParametersBuilder& maxBlockSizeInitial(uint64_t value);
  CoinParametersBuilder& maxBlockSizeGrowthNumerator(uint64_t value);
  CoinParametersBuilder& maxBlockSizeGrowthDenominator(uint64_t value);
  CoinParametersBuilder& lockedTransactionTimeDelta(uint64_t value);
  CoinParametersBuilder& lockedTransactionBlockDelta(uint64_t value);
  CoinParametersBuilder& poolTransactionLifetime(uint64_t value);
  CoinParametersBuilder& fusionTransactionMaxSize(uint64_t value);
  CoinParametersBuilder& fusionTransactionMinInputCount(uint64_t value);
  CoinParametersBuilder& fusionTransactionMinInOutRatio(uint64_t value);
  // Versions 2 to 5; other versions have no upgrade height and are ignored.
  CoinParametersBuilder& upgradeHeight(uint8_t majorVersion, uint32_t height);
  CoinParametersBuilder& blocksFileName(const std::string& value);
  CoinParametersBuilder& blockIndexesFileName(const std::string& value);
  CoinParametersBuilder& poolStateFileName(const std::string& value);
  CoinParametersBuilder& testnet(bool value);
  CoinParametersBuilder& blockExplorer(bool value);

private:
  CoinParameters parameters;
};

} // namespace Quorvane
