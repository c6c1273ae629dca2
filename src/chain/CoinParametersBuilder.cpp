/*
 * Collects the chain's settings in one CoinParameters object and releases it once it is
 * initialized. The constructor runs every setter with a default, so callers override only what
 * differs, chaining calls because each setter returns the builder. build() then initializes the
 * object and moves it out, which makes it the last step. buildGenesisCoinbase() stands beside that
 * path: it reads the reward and unlock window set so far and leaves the builder unchanged.
 */
#include "chain/CoinParametersBuilder.h"

#include <iostream>
#include <stdexcept>

#include "chain/NetworkDefaults.h"
#include "chain/TransactionExtra.h"
#include "chain/TransactionUtils.h"
#include "crypto/Keys.h"

namespace Quorvane {

// Defaults go through the public setters rather than straight into the fields, so derived values
// such as the coin size are filled in as well.
CoinParametersBuilder::CoinParametersBuilder(Logging::ILogger& logger) : parameters(logger) {
  maxBlockNumber(500000000);
  maxTransactionSize(1000000000);
  addressPrefix(ADDRESS_PREFIX);
  minedMoneyUnlockWindow(10);
  timestampCheckWindow(60);
  blockFutureTimeLimit(7200);
  blockFutureTimeLimitV5(1680);
  moneySupply(18000000000);
  emissionSpeedFactor(19);
  genesisBlockReward(1800000000);
  rewardBlocksWindow(100);
  difficultySwitchHeight(0);
  difficultyVersionThreshold(3);
  fullRewardZoneV3(100000);
  minerTransactionReservedSize(600);
  // Two places make a coin 100 units, so the money supply of 18000000000 above is 180000000 whole
  // coins.
  decimalPlaces(2);
  minimumFee(1);
  defaultDustThreshold(1);
  difficultyTarget(240);
  difficultyWindowV3(17);
  difficultyLag(0);
  difficultyCut(0);
  maxBlockSizeInitial(100000);
  maxBlockSizeGrowthNumerator(102400);
  maxBlockSizeGrowthDenominator(131400);
  lockedTransactionTimeDelta(240);
  lockedTransactionBlockDelta(1);
  poolTransactionLifetime(86400);
  fusionTransactionMaxSize(30000);
  fusionTransactionMinInputCount(12);
  fusionTransactionMinInOutRatio(4);
  // Each height is the last index before its version: blocks 0 and 1 precede version 2, block 2
  // has version 2, block 3 version 3, blocks 4 to 90000 version 4, and later ones version 5.
  upgradeHeight(2, 1);
  upgradeHeight(3, 2);
  upgradeHeight(4, 3);
  upgradeHeight(5, 90000);
  blocksFileName("blocks.bin");
  blockIndexesFileName("blockindexes.bin");
  poolStateFileName("poolstate.bin");
  testnet(false);
  blockExplorer(false);
}

CoinParameters CoinParametersBuilder::build() {
  // Runs only now so that initialization sees the final settings.
  if (!parameters.init()) {
    throw std::runtime_error("Failed to initialize currency object");
  }

  // The move is needed because a member, unlike a local variable, would otherwise be copied on
  // return. It leaves the builder with a moved-from object.
  return std::move(parameters);
}

Transaction CoinParametersBuilder::buildGenesisCoinbase(const std::vector<AccountAddress>& targets) const {
  // Also protects the division by the number of targets below.
  if (targets.empty()) {
    throw std::invalid_argument("genesis block reward addresses are not defined");
  }

  Transaction transaction;
  transaction.version = 1;
  transaction.unlockTime = parameters.m_minedMoneyUnlockWindow;
  // A new key pair on each call means that equal settings still give different transactions. The
  // public half goes into extra, where a recipient needs it to recognize and spend an output; the
  // secret half is dropped on return.
  KeyPair transactionKeys = generateKeyPair();
  addPublicKeyToExtra(transaction.extra, transactionKeys.publicKey);
  // The genesis block has index 0, so the unlock time above is simply the window itself.
  transaction.inputs.push_back(BaseInput{0});

  uint64_t reward = parameters.m_genesisBlockReward;
  uint64_t share = reward / targets.size();
  for (size_t i = 0; i < targets.size(); ++i) {
    // Each output pays its target's one-time key, so the reward can be spent.
    Crypto::KeyDerivation derivation;
    KeyOutput output;
    // The output index takes part in the key, so an address listed twice gets two different output
    // keys. The second call runs only if the first has filled derivation.
    if (!Crypto::generateKeyDerivation(targets[i].viewPublicKey, transactionKeys.secretKey, derivation) ||
        !Crypto::derivePublicKey(derivation, i, targets[i].spendPublicKey, output.key)) {
      throw std::runtime_error("Failed to derive the genesis output key of reward address " + std::to_string(i + 1));
    }

    // Integer division loses the remainder, and adding it here keeps the sum equal to the reward.
    // With 1800000000 and 7 targets the share is 257142857 and the remainder 1, so the first
    // output gets 257142858.
    uint64_t amount = i == 0 ? share + reward % targets.size() : share;
    std::cout << "outs: " << amount << std::endl;
    transaction.outputs.push_back(TransactionOutput{amount, output});
  }

  return transaction;
}

// Pastes the setter's name after m_, so the setter and its field must share a name. Values are
// stored unchecked.
#define VASTRELON_SETTER(name, type)                                                                                   \
  CoinParametersBuilder& CoinParametersBuilder::name(type value) {                                                     \
    parameters.m_##name = value;                                                                                       \
    return *this;                                                                                                      \
  }

// decimalPlaces and upgradeHeight are missing from this list because they do more than store one
// value.
VASTRELON_SETTER(maxBlockNumber, uint64_t)
VASTRELON_SETTER(maxTransactionSize, uint64_t)
VASTRELON_SETTER(addressPrefix, uint64_t)
VASTRELON_SETTER(minedMoneyUnlockWindow, uint64_t)
VASTRELON_SETTER(timestampCheckWindow, uint64_t)
VASTRELON_SETTER(blockFutureTimeLimit, uint64_t)
VASTRELON_SETTER(blockFutureTimeLimitV5, uint64_t)
VASTRELON_SETTER(moneySupply, uint64_t)
VASTRELON_SETTER(emissionSpeedFactor, uint32_t)
VASTRELON_SETTER(genesisBlockReward, uint64_t)
VASTRELON_SETTER(rewardBlocksWindow, uint64_t)
VASTRELON_SETTER(difficultySwitchHeight, uint32_t)
VASTRELON_SETTER(difficultyVersionThreshold, uint8_t)
VASTRELON_SETTER(fullRewardZoneV3, uint64_t)
VASTRELON_SETTER(minerTransactionReservedSize, uint64_t)
VASTRELON_SETTER(minimumFee, uint64_t)
VASTRELON_SETTER(defaultDustThreshold, uint64_t)
VASTRELON_SETTER(difficultyTarget, uint64_t)
VASTRELON_SETTER(difficultyWindowV3, uint64_t)
VASTRELON_SETTER(difficultyLag, uint64_t)
VASTRELON_SETTER(difficultyCut, uint64_t)
VASTRELON_SETTER(maxBlockSizeInitial, uint64_t)
VASTRELON_SETTER(maxBlockSizeGrowthNumerator, uint64_t)
VASTRELON_SETTER(maxBlockSizeGrowthDenominator, uint64_t)
VASTRELON_SETTER(lockedTransactionTimeDelta, uint64_t)
VASTRELON_SETTER(lockedTransactionBlockDelta, uint64_t)
VASTRELON_SETTER(poolTransactionLifetime, uint64_t)
VASTRELON_SETTER(fusionTransactionMaxSize, uint64_t)
VASTRELON_SETTER(fusionTransactionMinInputCount, uint64_t)
VASTRELON_SETTER(fusionTransactionMinInOutRatio, uint64_t)
VASTRELON_SETTER(blocksFileName, const std::string&)
VASTRELON_SETTER(blockIndexesFileName, const std::string&)
VASTRELON_SETTER(poolStateFileName, const std::string&)
VASTRELON_SETTER(testnet, bool)
VASTRELON_SETTER(blockExplorer, bool)

#undef VASTRELON_SETTER

CoinParametersBuilder& CoinParametersBuilder::decimalPlaces(uint64_t value) {
  parameters.m_decimalPlaces = value;
  uint64_t coin = 1;
  // Zero places skip the loop and leave a coin of 1. The second condition stops at 10^19, as one
  // more factor of ten would wrap round 64 bits.
  for (uint64_t place = 0; place < value && place < 19; ++place) {
    coin *= 10;
  }

  parameters.m_coin = coin;
  return *this;
}

CoinParametersBuilder& CoinParametersBuilder::upgradeHeight(uint8_t majorVersion, uint32_t height) {
  // Keeps the index within the four slots: version 2 maps to 0 and version 5 to 3, while version 1
  // would give -1.
  if (majorVersion >= 2 && majorVersion <= 5) {
    parameters.m_upgradeHeights[majorVersion - 2] = height;
  }

  return *this;
}

} // namespace Quorvane
