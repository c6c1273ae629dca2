/*
 * Holds the rules of one coin network and applies them: the genesis block, upgrade heights, block
 * rewards, miner and fusion transactions, difficulty and proof of work. init builds the genesis
 * block and caches its hash, and has to succeed before merge-mined blocks are checked, because
 * that hash enters the Merkle computation. Miner transactions take their amount from
 * getBlockReward and split it with the same decomposition that fusion checks compare against. The
 * block's major version, and for difficulty its index too, chooses which rule applies.
 */
#include "chain/CoinParameters.h"

#include <algorithm>
#include <iostream>
#include <limits>

#include "chain/AccountAddressText.h"
#include "chain/Amounts.h"
#include "chain/BinaryConversions.h"
#include "chain/CachedBlock.h"
#include "chain/ChainRecords.h"
#include "chain/ChainSerialization.h"
#include "chain/Difficulty.h"
#include "chain/ObjectHashes.h"
#include "chain/TransactionExtra.h"
#include "chain/TransactionUtils.h"
#include "common/StringTools.h"
#include "crypto/Keys.h"
#include "crypto/TreeHash.h"

namespace Quorvane {

namespace {

// Marks an upgrade that is not scheduled: the largest 32-bit index stands for a height that is not
// reached.
constexpr uint32_t NO_UPGRADE_HEIGHT = std::numeric_limits<uint32_t>::max();
// From this index on, difficultyBlockCount and nextDifficulty both ignore the major version. They
// have to switch at the same block, or the weighted formula would be given the wrong number of
// entries.
constexpr uint32_t WEIGHTED_DIFFICULTY_INDEX = 90000;
// Bounds the hashing that a parent block's branch can demand during a proof-of-work check.
constexpr size_t MAX_BLOCKCHAIN_BRANCH_SIZE = 256;

// The genesis block, made once by tools/genesis_coinbase: its miner transaction pays the genesis
// reward to the address
// bTWRSpXv8ozJrfNGoR4b3sY4xwV4tp3ojWUJpG2YPFMvB3RYJpm2iZWZonqSALYHGgTB3hzisNNeEJVWmgXddHWC2EmS1xE4q. Every node of a
// network must share these values.
const char GENESIS_COINBASE_HEX[] =
    "010a01ff000180a4a7da0602e5a51a3fb9204189293f2d349c268d2ae98477e8443f53815c5a24137a3d2d732101ca3b682c631cc2b7"
    "21018f7e8c9de3eec71da62570fd7b69f3d29d3a5f1c67fc";
constexpr uint64_t GENESIS_TIMESTAMP = 1798253608;
constexpr uint32_t GENESIS_NONCE = 70;

} // namespace

// The genesis hash stays all zero and no genesis block exists until init runs.
CoinParameters::CoinParameters(Logging::ILogger& logger) : m_genesisBlockHash{}, m_logger(logger, "currency") {
}

// Members are copied by name, so a new field has to be added to this list as well, or copies will
// silently take its default. The genesis block and its cached form are left out here and rebuilt
// in the body.
CoinParameters::CoinParameters(const CoinParameters& other)
    : m_maxBlockNumber(other.m_maxBlockNumber), m_maxTransactionSize(other.m_maxTransactionSize),
      m_addressPrefix(other.m_addressPrefix), m_minedMoneyUnlockWindow(other.m_minedMoneyUnlockWindow),
      m_timestampCheckWindow(other.m_timestampCheckWindow), m_blockFutureTimeLimit(other.m_blockFutureTimeLimit),
      m_blockFutureTimeLimitV5(other.m_blockFutureTimeLimitV5), m_moneySupply(other.m_moneySupply),
      m_emissionSpeedFactor(other.m_emissionSpeedFactor), m_genesisBlockReward(other.m_genesisBlockReward),
      m_rewardBlocksWindow(other.m_rewardBlocksWindow), m_difficultySwitchHeight(other.m_difficultySwitchHeight),
      m_difficultyVersionThreshold(other.m_difficultyVersionThreshold), m_fullRewardZoneV3(other.m_fullRewardZoneV3),
      m_minerTransactionReservedSize(other.m_minerTransactionReservedSize), m_decimalPlaces(other.m_decimalPlaces),
      m_coin(other.m_coin), m_minimumFee(other.m_minimumFee), m_defaultDustThreshold(other.m_defaultDustThreshold),
      m_difficultyTarget(other.m_difficultyTarget), m_difficultyWindowV3(other.m_difficultyWindowV3),
      m_difficultyLag(other.m_difficultyLag), m_difficultyCut(other.m_difficultyCut),
      m_maxBlockSizeInitial(other.m_maxBlockSizeInitial),
      m_maxBlockSizeGrowthNumerator(other.m_maxBlockSizeGrowthNumerator),
      m_maxBlockSizeGrowthDenominator(other.m_maxBlockSizeGrowthDenominator),
      m_lockedTransactionTimeDelta(other.m_lockedTransactionTimeDelta),
      m_lockedTransactionBlockDelta(other.m_lockedTransactionBlockDelta),
      m_poolTransactionLifetime(other.m_poolTransactionLifetime),
      m_fusionTransactionMaxSize(other.m_fusionTransactionMaxSize),
      m_fusionTransactionMinInputCount(other.m_fusionTransactionMinInputCount),
      m_fusionTransactionMinInOutRatio(other.m_fusionTransactionMinInOutRatio),
      m_upgradeHeights{other.m_upgradeHeights[0], other.m_upgradeHeights[1], other.m_upgradeHeights[2],
                       other.m_upgradeHeights[3]},
      m_blocksFileName(other.m_blocksFileName), m_blockIndexesFileName(other.m_blockIndexesFileName),
      m_poolStateFileName(other.m_poolStateFileName), m_testnet(other.m_testnet),
      m_blockExplorer(other.m_blockExplorer), m_genesisBlockHash(other.m_genesisBlockHash), m_logger(other.m_logger) {
  // The copy caches over its own block, never over the source's.
  if (other.m_genesisBlock) {
    m_genesisBlock = std::make_unique<BlockTemplate>(*other.m_genesisBlock);
    // The cached block is built on the block copied just above, so that copy has to exist first.
    m_genesisCachedBlock = std::make_unique<CachedBlock>(*m_genesisBlock);
  }
}

// The block lives on the heap, so the cached block moved along still refers to it.
CoinParameters::CoinParameters(CoinParameters&& other) noexcept = default;

// Destroying the genesis blocks needs their complete types, which the includes above supply.
CoinParameters::~CoinParameters() = default;

// The testnet flag has to be set before this call, since it decides the genesis nonce, the upgrade
// heights and the file names. A false result means there is no usable genesis hash.
bool CoinParameters::init() {
  if (!generateGenesisBlock()) {
    m_logger(Logging::ERROR, Logging::BRIGHT_RED) << "Failed to generate genesis block";
    return false;
  }

  // Hashing the block can throw; the exception is turned into the same false result as a failed
  // parse.
  try {
    m_genesisBlockHash = m_genesisCachedBlock->getBlockHash();
  } catch (const std::exception&) {
    m_logger(Logging::ERROR, Logging::BRIGHT_RED) << "Failed to generate genesis block";
    return false;
  }

  if (m_testnet) {
    // Slot 0 belongs to version 2 and slot 1 to version 3, so the test network starts version 2 at
    // index 0 and has no scheduled upgrade to version 3.
    m_upgradeHeights[0] = 0;
    m_upgradeHeights[1] = NO_UPGRADE_HEIGHT;
    // The prefix gives the test network its own files, so both networks can share a data directory
    // without overwriting each other.
    m_blocksFileName = "testnet_" + m_blocksFileName;
    m_blockIndexesFileName = "testnet_" + m_blockIndexesFileName;
    m_poolStateFileName = "testnet_" + m_poolStateFileName;
  }

  return true;
}

// Builds the block in a local first, so a coinbase that fails to parse leaves any earlier genesis
// block in place.
bool CoinParameters::generateGenesisBlock() {
  auto block = std::make_unique<BlockTemplate>();
  BinaryArray coinbase;
  if (!Common::fromHex(GENESIS_COINBASE_HEX, coinbase) || !tryParseBinaryArray(coinbase, block->baseTransaction)) {
    m_logger(Logging::ERROR, Logging::BRIGHT_RED) << "failed to parse coinbase tx from hard coded blob";
    return false;
  }

  block->majorVersion = 1;
  block->minorVersion = 0;
  block->timestamp = GENESIS_TIMESTAMP;
  // The test network uses nonce 71 instead of 70; that one difference gives it another genesis
  // hash and so a separate chain.
  block->nonce = m_testnet ? GENESIS_NONCE + 1 : GENESIS_NONCE;

  // The cached block refers to the block it was made from, so it is dropped before that block is
  // replaced.
  m_genesisCachedBlock.reset();
  m_genesisBlock = std::move(block);
  m_genesisCachedBlock = std::make_unique<CachedBlock>(*m_genesisBlock);
  return true;
}

// Versions 2 to 5 map to slots 0 to 3. Version 1 applies from the start and has no slot, so it
// gets the unscheduled height, as does an unknown version.
uint32_t CoinParameters::upgradeHeight(uint8_t majorVersion) const {
  if (majorVersion >= 2 && majorVersion <= 5) {
    return m_upgradeHeights[majorVersion - 2];
  }

  return NO_UPGRADE_HEIGHT;
}

uint64_t CoinParameters::fullRewardZone(uint8_t majorVersion) const {
  if (majorVersion <= 1) {
    return 10000;
  }

  return majorVersion == 2 ? 20000 : m_fullRewardZoneV3;
}

std::string CoinParameters::formatAccountAddress(const AccountAddress& address) const {
  return getAccountAddressAsString(m_addressPrefix, address);
}

// The output address is written only on success; a wrong prefix means that the text decoded
// properly but belongs to another network.
bool CoinParameters::parseAccountAddress(const std::string& text, AccountAddress& address) const {
  uint64_t prefix;
  AccountAddress parsed;
  if (!parseAccountAddressString(prefix, parsed, text)) {
    return false;
  }

  if (prefix != m_addressPrefix) {
    m_logger(Logging::DEBUG, Logging::DEFAULT)
        << "Wrong address prefix: " << prefix << ", expected " << m_addressPrefix;
    return false;
  }

  address = parsed;
  return true;
}

uint64_t CoinParameters::maxBlockCumulativeSize(uint64_t index) const {
  // Multiplying before dividing keeps the precision: index 3 with growth 5/2 adds 15/2 = 7, where
  // dividing first would add only 5. The denominator must not be zero.
  return index * m_maxBlockSizeGrowthNumerator / m_maxBlockSizeGrowthDenominator + m_maxBlockSizeInitial;
}

bool CoinParameters::getBlockReward(uint8_t majorVersion, uint64_t medianSize, uint64_t currentBlockSize,
                                    uint64_t alreadyGeneratedCoins, uint64_t fee, uint64_t& reward,
                                    int64_t& emissionChange) const {
  // Past the supply nothing is left to emit; the difference must not wrap into a huge reward.
  uint64_t remaining = alreadyGeneratedCoins < m_moneySupply ? m_moneySupply - alreadyGeneratedCoins : 0;
  // The remainder keeps the shift below 64, since shifting a 64-bit value by its full width is
  // undefined.
  uint64_t baseReward = remaining >> (m_emissionSpeedFactor % 64);
  // A configured genesis reward replaces the formula only while no coins exist; a zero setting
  // leaves the formula in charge.
  if (alreadyGeneratedCoins == 0 && m_genesisBlockReward != 0) {
    baseReward = m_genesisBlockReward;
    std::cout << "Genesis block reward: " << baseReward << std::endl;
  }

  // The version's reward zone is a floor for the median, so a chain of small blocks does not
  // shrink the limit. A version 1 median of 300 counts as 10000, and blocks of up to 20000 pass.
  medianSize = std::max(medianSize, fullRewardZone(majorVersion));
  if (currentBlockSize > 2 * medianSize) {
    m_logger(Logging::TRACE, Logging::DEFAULT)
        << "Block cumulative size is too big: " << currentBlockSize << ", expected less than " << 2 * medianSize;
    return false;
  }

  uint64_t penalizedBaseReward = penalizeAmount(baseReward, medianSize, currentBlockSize);
  // Version 1 pays the miner the whole fee; later versions reduce it by the same size rule as the
  // base reward.
  uint64_t penalizedFee = majorVersion <= 1 ? fee : penalizeAmount(fee, medianSize, currentBlockSize);

  // Equals the reward minus the full fee, that is, the change in coins in existence. With a base
  // of 90 after the penalty and a fee of 10 cut to 8, it is 90 - 2 = 88 and the reward is 98. It
  // is negative when the lost part of the fee exceeds the base, which the signed cast restores
  // from the wrapped difference.
  emissionChange = static_cast<int64_t>(penalizedBaseReward - (fee - penalizedFee));
  reward = penalizedBaseReward + penalizedFee;
  return true;
}

// Fills the transaction step by step: a fresh key pair, the extra field, the reward, then one
// output for each piece of the reward. On a false result the transaction may be partly filled and
// must not be used.
bool CoinParameters::constructMinerTransaction(uint8_t majorVersion, uint32_t blockIndex, uint64_t medianSize,
                                               uint64_t alreadyGeneratedCoins, uint64_t currentBlockSize, uint64_t fee,
                                               const AccountAddress& minerAddress, Transaction& transaction,
                                               const std::vector<uint8_t>& extraNonce, uint64_t maxOuts) const {
  transaction.inputs.clear();
  transaction.outputs.clear();
  transaction.extra.clear();

  KeyPair transactionKeys;
  Crypto::generateKeys(transactionKeys.publicKey, transactionKeys.secretKey);
  // The public key travels in the extra field because the receiver needs it to find the outputs;
  // the secret half stays in this call.
  addPublicKeyToExtra(transaction.extra, transactionKeys.publicKey);
  if (!extraNonce.empty() && !addNonceToExtra(transaction.extra, extraNonce)) {
    return false;
  }

  uint64_t blockReward;
  int64_t emissionChange;
  if (!getBlockReward(majorVersion, medianSize, currentBlockSize, alreadyGeneratedCoins, fee, blockReward,
                      emissionChange)) {
    m_logger(Logging::INFO, Logging::DEFAULT) << "Block is too big";
    return false;
  }

  std::vector<uint64_t> pieces;
  decomposeAmount(blockReward, m_defaultDustThreshold, pieces);
  // Zero has to be refused before the merging loop, which would otherwise shrink the list to one
  // piece and then index before its start.
  if (maxOuts == 0) {
    m_logger(Logging::ERROR, Logging::BRIGHT_RED) << "max_out must be non-zero";
    return false;
  }

  // Folds the last piece into the one before it until the count fits, which keeps the total: 3,
  // 40, 500 with a limit of 2 becomes 3, 540.
  while (pieces.size() > maxOuts) {
    pieces[pieces.size() - 2] += pieces.back();
    pieces.pop_back();
  }

  uint64_t summaryAmounts = 0;
  for (size_t outputIndex = 0; outputIndex < pieces.size(); ++outputIndex) {
    Crypto::KeyDerivation derivation;
    // The derivation comes from the same two keys in each pass; the output index mixed in below is
    // what makes the one-time keys differ.
    if (!Crypto::generateKeyDerivation(minerAddress.viewPublicKey, transactionKeys.secretKey, derivation)) {
      m_logger(Logging::ERROR, Logging::BRIGHT_RED) << "while creating outs: failed to generate_key_derivation("
                                                    << Common::toHex(minerAddress.viewPublicKey.data, 32) << ")";
      return false;
    }

    KeyOutput target;
    if (!Crypto::derivePublicKey(derivation, outputIndex, minerAddress.spendPublicKey, target.key)) {
      m_logger(Logging::ERROR, Logging::BRIGHT_RED)
          << "while creating outs: failed to derive_public_key(" << outputIndex << ", "
          << Common::toHex(minerAddress.spendPublicKey.data, 32) << ")";
      return false;
    }

    TransactionOutput output;
    output.amount = pieces[outputIndex];
    output.target = target;
    transaction.outputs.push_back(output);
    summaryAmounts += pieces[outputIndex];
  }

  // Guards the rule that the outputs pay exactly the reward, whatever the splitting and merging
  // did.
  if (summaryAmounts != blockReward) {
    m_logger(Logging::ERROR, Logging::BRIGHT_RED) << "Failed to construct miner tx, summaryAmounts = " << summaryAmounts
                                                  << " not equal blockReward = " << blockReward;
    return false;
  }

  transaction.version = 1;
  // The outputs stay locked for the unlock window, counted from this block's own index.
  transaction.unlockTime = static_cast<uint32_t>(blockIndex + static_cast<uint32_t>(m_minedMoneyUnlockWindow));
  // The sole input names the block index instead of spending an earlier output.
  BaseInput input;
  input.blockIndex = blockIndex;
  transaction.inputs.push_back(input);
  return true;
}

std::string CoinParameters::formatAmount(uint64_t amount) const {
  return formatAtomicAmount(amount, static_cast<size_t>(m_decimalPlaces));
}

std::string CoinParameters::formatAmount(int64_t amount) const {
  // Negating in unsigned arithmetic keeps the smallest int64 representable.
  uint64_t magnitude = amount < 0 ? 0 - static_cast<uint64_t>(amount) : static_cast<uint64_t>(amount);
  std::string text = formatAmount(magnitude);
  return amount < 0 ? "-" + text : text;
}

// Accepts an amount from the dust threshold up to, but not including, the given threshold, and
// only if it stands in the table of round amounts. powerOfTen is left unwritten on a false result.
bool CoinParameters::isFusionInputAmount(uint64_t amount, uint64_t threshold, uint8_t& powerOfTen) const {
  if (amount >= threshold || amount < m_defaultDustThreshold) {
    return false;
  }

  const auto& table = roundAmountTable();
  // The binary search relies on the table being in ascending order; it returns the first entry not
  // below the amount, so equality still has to be tested.
  auto found = std::lower_bound(table.begin(), table.end(), amount);
  if (found == table.end() || *found != amount) {
    return false;
  }

  // Nine table entries share a power: positions 0 to 8 give 0, and position 20 gives 2.
  powerOfTen = static_cast<uint8_t>((found - table.begin()) / 9);
  return true;
}

// Runs the cheap size and count tests first, then recomputes the outputs that the inputs must
// produce. The output amounts are compared in the order given, so they have to be ascending
// already.
bool CoinParameters::isFusionTransaction(const std::vector<uint64_t>& inputAmounts,
                                         const std::vector<uint64_t>& outputAmounts, uint64_t size) const {
  if (size > m_fusionTransactionMaxSize) {
    return false;
  }

  if (inputAmounts.size() < m_fusionTransactionMinInputCount) {
    return false;
  }

  // The product is taken in 128 bits so that it cannot wrap. With a ratio of 4, three outputs need
  // at least twelve inputs.
  if (static_cast<unsigned __int128>(outputAmounts.size()) * m_fusionTransactionMinInOutRatio > inputAmounts.size()) {
    return false;
  }

  uint64_t inputSum = 0;
  for (uint64_t amount : inputAmounts) {
    if (amount < m_defaultDustThreshold) {
      return false;
    }

    // A sum that wraps belongs to no valid transaction.
    if (amount > std::numeric_limits<uint64_t>::max() - inputSum) {
      return false;
    }

    inputSum += amount;
  }

  std::vector<uint64_t> expectedOutputAmounts;
  // The whole input sum is decomposed, with nothing set aside for a fee, so any missing, extra or
  // differently split output fails the comparison.
  decomposeAmount(inputSum, m_defaultDustThreshold, expectedOutputAmounts);
  std::sort(expectedOutputAmounts.begin(), expectedOutputAmounts.end());
  return expectedOutputAmounts == outputAmounts;
}

bool CoinParameters::isFusionTransaction(const Transaction& transaction, uint64_t size) const {
  std::vector<uint64_t> outputAmounts;
  outputAmounts.reserve(transaction.outputs.size());
  for (const TransactionOutput& output : transaction.outputs) {
    outputAmounts.push_back(output.amount);
  }

  return isFusionTransaction(keyInputAmounts(transaction), outputAmounts, size);
}

uint64_t CoinParameters::approximateMaximumInputCount(uint64_t transactionSize, uint64_t outputCount,
                                                      uint64_t mixinCount) const {
  using Uint128 = unsigned __int128;
  Uint128 fixedSize = static_cast<Uint128>(outputCount) * 43 + 42;
  // Returning here also protects the unsigned subtraction below from wrapping.
  if (fixedSize >= transactionSize) {
    return 0;
  }

  Uint128 inputSize = static_cast<Uint128>(mixinCount) * 68 + 112;
  // Rounds down to whole inputs: size 1000 with 2 outputs and a mixin of 3 leaves 1000 - 128 =
  // 872, and 872 / 316 gives 2.
  return static_cast<uint64_t>((transactionSize - fixedSize) / inputSize);
}

// Tells how many past blocks to collect for nextDifficulty. Each branch covers at least the window
// used there for the same version, so the two functions have to change together.
uint64_t CoinParameters::difficultyBlockCount(uint8_t majorVersion, uint32_t blockIndex) const {
  if (blockIndex >= WEIGHTED_DIFFICULTY_INDEX) {
    return 61;
  }

  if (majorVersion <= 2) {
    return 375;
  }

  if (majorVersion <= 4) {
    return m_difficultyWindowV3 + m_difficultyLag;
  }

  return 60 + m_difficultyLag;
}

// Rules are tried in order: the weighted formula by index, the version threshold, the short window
// by height, and finally the window that rounds up. The vectors are taken by value because the
// window calculations consume their own copies.
uint64_t CoinParameters::nextDifficulty(uint8_t majorVersion, uint32_t blockIndex, std::vector<uint64_t> timestamps,
                                        std::vector<uint64_t> cumulativeDifficulties) const {
  if (blockIndex >= WEIGHTED_DIFFICULTY_INDEX) {
    return nextDifficultyWeighted(timestamps, cumulativeDifficulties);
  }

  uint64_t window = majorVersion >= 5 ? 60 : majorVersion >= 3 ? m_difficultyWindowV3 : 360;
  uint64_t cut = majorVersion >= 3 ? m_difficultyCut : 60;
  if (majorVersion >= m_difficultyVersionThreshold) {
    return nextDifficultyWindowed(std::move(timestamps), std::move(cumulativeDifficulties), window, cut,
                                  m_difficultyTarget, DifficultyRounding::DownAtLeastOne);
  }

  // A switch height of zero turns the short window off; otherwise it applies only to versions
  // below the threshold.
  if (m_difficultySwitchHeight != 0 && blockIndex >= m_difficultySwitchHeight) {
    return nextDifficultyShortWindow(std::move(timestamps), std::move(cumulativeDifficulties), m_difficultyTarget);
  }

  return nextDifficultyWindowed(std::move(timestamps), std::move(cumulativeDifficulties), window, cut,
                                m_difficultyTarget, DifficultyRounding::Up);
}

// Version 1 blocks only need their own long hash to meet the difficulty. Versions 2 to 5 must also
// be tied to a parent block, and other versions are refused.
bool CoinParameters::checkProofOfWork(Crypto::SlowHashContext& context, const CachedBlock& block,
                                      uint64_t difficulty) const {
  uint8_t majorVersion = block.getBlock().majorVersion;
  if (majorVersion == 1) {
    return checkHash(block.getBlockLongHash(context), difficulty);
  }

  if (majorVersion >= 2 && majorVersion <= 5) {
    return checkMergeMiningProofOfWork(context, block, difficulty);
  }

  m_logger(Logging::ERROR, Logging::BRIGHT_RED) << "Unknown block major version: " << static_cast<int>(majorVersion)
                                                << "." << static_cast<int>(block.getBlock().minorVersion);
  return false;
}

// Passes when the long hash meets the difficulty and the parent's miner transaction commits to
// this block. The commitment is the Merkle root in its extra field, which has to equal the root
// rebuilt from this block's hash and the branch.
bool CoinParameters::checkMergeMiningProofOfWork(Crypto::SlowHashContext& context, const CachedBlock& block,
                                                 uint64_t difficulty) const {
  const BlockTemplate& blockTemplate = block.getBlock();
  if (blockTemplate.majorVersion < 2 || !checkHash(block.getBlockLongHash(context), difficulty)) {
    return false;
  }

  TransactionExtraMergeMiningTag tag;
  if (!getMergeMiningTagFromExtra(blockTemplate.parentBlock.baseTransaction.extra, tag)) {
    m_logger(Logging::ERROR, Logging::DEFAULT)
        << "merge mining tag wasn't found in extra of the parent block miner transaction";
    return false;
  }

  const std::vector<Crypto::Hash>& branch = blockTemplate.parentBlock.blockchainBranch;
  // The length is checked before any branch hashing; exactly 256 entries are still accepted.
  if (branch.size() > MAX_BLOCKCHAIN_BRANCH_SIZE) {
    return false;
  }

  Crypto::Hash auxBlocksMerkleRoot;
  Crypto::treeHashFromBranch(branch.data(), branch.size(), block.getAuxBlockHash(), &m_genesisBlockHash,
                             auxBlocksMerkleRoot);
  // A different root means the parent's work was not done for this block, so a hash that meets the
  // difficulty is not enough.
  if (auxBlocksMerkleRoot != tag.merkleRoot) {
    m_logger(Logging::ERROR, Logging::BRIGHT_YELLOW) << "Aux block hash wasn't found in merkle tree";
    return false;
  }

  return true;
}

} // namespace Quorvane
