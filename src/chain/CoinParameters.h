/*
 * Declares the object that the rest of the chain code asks for its rules. Control runs in one
 * direction: CoinParametersBuilder creates an instance through the private constructor, writes the
 * fields, runs init() and moves the result out, after which the const methods read it. Many fields
 * are plain settings returned as they are, while the larger methods combine settings with a block
 * version, an index or sizes given by the caller. Methods that can fail return bool and pass their
 * results through reference parameters.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crypto/CryptoTypes.h"
#include "logging/LogChannel.h"

namespace Crypto {
// A forward declaration is enough because the context is only passed by reference here;
// Crypto::Hash is a member by value and needs its full definition.
class SlowHashContext;
}

namespace Quorvane {

// These types appear only as references or behind unique_ptr, so the header compiles without their
// definitions. Code that uses their members must include them itself.
struct AccountAddress;
struct BlockTemplate;
struct Transaction;
class CachedBlock;

// The chain's fixed rules: emission, rewards, block sizes, difficulty, upgrade heights, fusion
// limits, the address prefix, the raw block store file names and the genesis block. Built once by
// CoinParametersBuilder and read only afterwards, so any thread may read it without locks.
class CoinParameters {
public:
  // Declared by hand because the unique_ptr members rule out a generated copy.
  CoinParameters(const CoinParameters& other);
  // build() returns its finished member through this constructor.
  CoinParameters(CoinParameters&& other) noexcept;
  // Without assignment, a reference obtained from genesisBlock() cannot be left dangling by new
  // rules being written over a live object.
  CoinParameters& operator=(const CoinParameters&) = delete;
  CoinParameters& operator=(CoinParameters&&) = delete;
  // Must be defined where BlockTemplate and CachedBlock are complete, since unique_ptr cannot
  // delete an incomplete type.
  ~CoinParameters();

  uint64_t maxBlockNumber() const { return m_maxBlockNumber; }
  uint64_t maxTransactionSize() const { return m_maxTransactionSize; }
  uint64_t addressPrefix() const { return m_addressPrefix; }
  uint64_t minedMoneyUnlockWindow() const { return m_minedMoneyUnlockWindow; }
  uint64_t timestampCheckWindow() const { return m_timestampCheckWindow; }
  uint64_t blockFutureTimeLimit() const { return m_blockFutureTimeLimit; }
  uint64_t blockFutureTimeLimitV5() const { return m_blockFutureTimeLimitV5; }
  uint64_t moneySupply() const { return m_moneySupply; }
  uint32_t emissionSpeedFactor() const { return m_emissionSpeedFactor; }
  uint64_t genesisBlockReward() const { return m_genesisBlockReward; }
  uint64_t rewardBlocksWindow() const { return m_rewardBlocksWindow; }
  uint32_t difficultySwitchHeight() const { return m_difficultySwitchHeight; }
  uint8_t difficultyVersionThreshold() const { return m_difficultyVersionThreshold; }
  uint64_t fullRewardZoneV3() const { return m_fullRewardZoneV3; }
  uint64_t minerTransactionReservedSize() const { return m_minerTransactionReservedSize; }
  uint64_t decimalPlaces() const { return m_decimalPlaces; }
  // Follows from decimalPlaces(): 2 places give 100 units to one coin. The builder has no separate
  // setter for it.
  uint64_t coin() const { return m_coin; }
  uint64_t minimumFee() const { return m_minimumFee; }
  uint64_t defaultDustThreshold() const { return m_defaultDustThreshold; }
  uint64_t difficultyTarget() const { return m_difficultyTarget; }
  uint64_t difficultyWindowV3() const { return m_difficultyWindowV3; }
  uint64_t difficultyLag() const { return m_difficultyLag; }
  uint64_t difficultyCut() const { return m_difficultyCut; }
  uint64_t maxBlockSizeInitial() const { return m_maxBlockSizeInitial; }
  // Numerator and denominator are kept apart because the default quotient, 102400 / 131400, is
  // below one and would become 0 as a single integer.
  uint64_t maxBlockSizeGrowthNumerator() const { return m_maxBlockSizeGrowthNumerator; }
  uint64_t maxBlockSizeGrowthDenominator() const { return m_maxBlockSizeGrowthDenominator; }
  uint64_t lockedTransactionTimeDelta() const { return m_lockedTransactionTimeDelta; }
  uint64_t lockedTransactionBlockDelta() const { return m_lockedTransactionBlockDelta; }
  uint64_t poolTransactionLifetime() const { return m_poolTransactionLifetime; }
  uint64_t fusionTransactionMaxSize() const { return m_fusionTransactionMaxSize; }
  uint64_t fusionTransactionMinInputCount() const { return m_fusionTransactionMinInputCount; }
  uint64_t fusionTransactionMinInOutRatio() const { return m_fusionTransactionMinInOutRatio; }
  // The name getters return references into this object, so a caller that outlives it needs its
  // own copy.
  const std::string& blocksFileName() const { return m_blocksFileName; }
  const std::string& blockIndexesFileName() const { return m_blockIndexesFileName; }
  const std::string& poolStateFileName() const { return m_poolStateFileName; }
  bool testnet() const { return m_testnet; }
  // Whether the node serves the block explorer's RPC methods.
  bool blockExplorer() const { return m_blockExplorer; }

  // Dereferences the pointer without a test, so it may be used only once the genesis block exists.
  // The reference lives as long as this object.
  const BlockTemplate& genesisBlock() const { return *m_genesisBlock; }
  const Crypto::Hash& genesisBlockHash() const { return m_genesisBlockHash; }

  // The block index after which the major version applies; all bits set for unknown versions.
  uint32_t upgradeHeight(uint8_t majorVersion) const;
  uint64_t fullRewardZone(uint8_t majorVersion) const;
  uint64_t maxBlockCumulativeSize(uint64_t index) const;

  std::string formatAccountAddress(const AccountAddress& address) const;
  bool parseAccountAddress(const std::string& text, AccountAddress& address) const;

  // The two results have different types: reward is unsigned, while emissionChange is signed and
  // can express a decrease, so keep the sign when adding it to a coin total.
  bool getBlockReward(uint8_t majorVersion, uint64_t medianSize, uint64_t currentBlockSize,
                      uint64_t alreadyGeneratedCoins, uint64_t fee, uint64_t& reward, int64_t& emissionChange) const;
  // Here alreadyGeneratedCoins comes before currentBlockSize, the reverse of getBlockReward. Both
  // are uint64_t, so swapped arguments compile without a warning.
  bool constructMinerTransaction(uint8_t majorVersion, uint32_t blockIndex, uint64_t medianSize,
                                 uint64_t alreadyGeneratedCoins, uint64_t currentBlockSize, uint64_t fee,
                                 const AccountAddress& minerAddress, Transaction& transaction,
                                 const std::vector<uint8_t>& extraNonce = {}, uint64_t maxOuts = 1) const;

  // The overloads differ only in signedness; a plain int argument matches both equally well and
  // does not compile, so cast it first.
  std::string formatAmount(uint64_t amount) const;
  std::string formatAmount(int64_t amount) const;

  bool isFusionInputAmount(uint64_t amount, uint64_t threshold, uint8_t& powerOfTen) const;
  bool isFusionTransaction(const std::vector<uint64_t>& inputAmounts, const std::vector<uint64_t>& outputAmounts,
                           uint64_t size) const;
  bool isFusionTransaction(const Transaction& transaction, uint64_t size) const;

  // How many inputs fit a transaction of the given size; 0 when not even the outputs fit.
  uint64_t approximateMaximumInputCount(uint64_t transactionSize, uint64_t outputCount, uint64_t mixinCount) const;

  uint64_t difficultyBlockCount(uint8_t majorVersion, uint32_t blockIndex) const;
  // The lists are taken by value because the windowed algorithms sort timestamps in place, which
  // must not disturb the caller's data. Both run from the oldest block to the newest.
  uint64_t nextDifficulty(uint8_t majorVersion, uint32_t blockIndex, std::vector<uint64_t> timestamps,
                          std::vector<uint64_t> cumulativeDifficulties) const;

  // The context is a non-const argument, so it falls outside the lock-free sharing that holds for
  // this object.
  bool checkProofOfWork(Crypto::SlowHashContext& context, const CachedBlock& block, uint64_t difficulty) const;
  bool checkMergeMiningProofOfWork(Crypto::SlowHashContext& context, const CachedBlock& block,
                                   uint64_t difficulty) const;

private:
  // The setters write the private fields directly, and build() calls the private init().
  friend class CoinParametersBuilder;

  // The fields have no initializers in this class; the builder's constructor assigns the defaults,
  // so a new setting needs its default there too.
  explicit CoinParameters(Logging::ILogger& logger);

  // A false result becomes the exception thrown by build().
  bool init();
  bool generateGenesisBlock();

  uint64_t m_maxBlockNumber;
  uint64_t m_maxTransactionSize;
  uint64_t m_addressPrefix;
  uint64_t m_minedMoneyUnlockWindow;
  uint64_t m_timestampCheckWindow;
  uint64_t m_blockFutureTimeLimit;
  uint64_t m_blockFutureTimeLimitV5;
  uint64_t m_moneySupply;
  uint32_t m_emissionSpeedFactor;
  uint64_t m_genesisBlockReward;
  uint64_t m_rewardBlocksWindow;
  uint32_t m_difficultySwitchHeight;
  uint8_t m_difficultyVersionThreshold;
  uint64_t m_fullRewardZoneV3;
  uint64_t m_minerTransactionReservedSize;
  uint64_t m_decimalPlaces;
  // Changes only together with m_decimalPlaces; writing either one alone would make the two
  // disagree.
  uint64_t m_coin;
  uint64_t m_minimumFee;
  uint64_t m_defaultDustThreshold;
  uint64_t m_difficultyTarget;
  uint64_t m_difficultyWindowV3;
  uint64_t m_difficultyLag;
  uint64_t m_difficultyCut;
  uint64_t m_maxBlockSizeInitial;
  uint64_t m_maxBlockSizeGrowthNumerator;
  uint64_t m_maxBlockSizeGrowthDenominator;
  uint64_t m_lockedTransactionTimeDelta;
  uint64_t m_lockedTransactionBlockDelta;
  uint64_t m_poolTransactionLifetime;
  uint64_t m_fusionTransactionMaxSize;
  uint64_t m_fusionTransactionMinInputCount;
  uint64_t m_fusionTransactionMinInOutRatio;
  // Slot majorVersion - 2 holds the height for versions 2 to 5. The version applies after that
  // index, so 90000 in slot 3 makes 90001 the first block of version 5.
  uint32_t m_upgradeHeights[4];
  std::string m_blocksFileName;
  std::string m_blockIndexesFileName;
  std::string m_poolStateFileName;
  bool m_testnet;
  bool m_blockExplorer;

  // Both on the heap: the cached block refers to the block, and a moved block keeps its address.
  // A copy builds its own pair, so no object ever refers to another object's genesis block.
  std::unique_ptr<BlockTemplate> m_genesisBlock;
  // Declared after m_genesisBlock on purpose: members are destroyed in reverse order, so the
  // cached block goes before the block it refers to.
  std::unique_ptr<CachedBlock> m_genesisCachedBlock;
  Crypto::Hash m_genesisBlockHash;

  Logging::LogChannel m_logger;
};

} // namespace Quorvane
