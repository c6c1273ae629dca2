/*
 * Keeps a node's block chain and transaction pool together: it loads the stored chain, catches the
 * root segment up with the block files, answers questions about the tip, takes in transactions and
 * block templates, and saves. load must finish before the guarded calls work; until then they
 * throw NOT_INITIALIZED. Tip questions go to the tree's main leaf, while a submitted template is
 * completed with pool transactions and handed to addBlock. The block size median ties chain and
 * pool together, since it is computed from the chain's top and bounds what the pool admits. A
 * context started during load cleans the pool until the destructor stops it.
 */
#include "core/Core.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <utility>

#include "chain/BinaryConversions.h"
#include "chain/CachedBlock.h"
#include "chain/CachedTransaction.h"
#include "chain/ChainSerialization.h"
#include "chain/CoinParameters.h"
#include "chain/HashText.h"
#include "chain/ObjectHashes.h"
#include "chain/UpgradeManager.h"
#include "common/StringTools.h"
#include "core/AddBlockErrorCategory.h"
#include "core/BlockValidationErrorCategory.h"
#include "core/CoreErrorCategory.h"
#include "core/IBlockchainCache.h"
#include "core/IBlockchainCacheFactory.h"
#include "core/IMainChainStorage.h"
#include "core/InputCheckBatch.h"
#include "core/MainChainStorageRepair.h"
#include "core/Median.h"
#include "core/RealTimeProvider.h"
#include "core/TransactionPool.h"
#include "core/TransactionPoolCleanWrapper.h"
#include "core/TransactionValidatorState.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"
#include "system/WorkerPool.h"

namespace Quorvane {

using Logging::DEBUG;
using Logging::ERROR;
using Logging::INFO;
using Logging::WARNING;

namespace {

// The wrapper takes ownership of both the plain pool and the clock, so the core holds a single
// pointer for all three. The coin's transaction lifetime is fixed here, once, for the life of the
// pool.
std::unique_ptr<ITransactionPoolCleanWrapper> makePool(const CoinParameters& coinParameters, Logging::ILogger& logger) {
  return std::make_unique<TransactionPoolCleanWrapper>(std::make_unique<TransactionPool>(logger),
                                                       std::make_unique<RealTimeProvider>(), logger,
                                                       coinParameters.poolTransactionLifetime());
}

// The key images the transactions spend; false when one is spent twice among them.
bool keyImagesOf(const std::vector<CachedTransaction>& transactions, TransactionValidatorState& state) {
  for (const CachedTransaction& transaction : transactions) {
    // The set is shared by all the transactions, so an image repeated in two different
    // transactions is caught just like one repeated within a single transaction.
    for (const TransactionInput& input : transaction.getTransaction().inputs) {
      if (const KeyInput* keyInput = std::get_if<KeyInput>(&input)) {
        // insert reports whether the image was new. The state must therefore arrive without
        // images, or an older entry would count as a duplicate. After a false return it holds only
        // the images gathered so far and must be discarded.
        if (!state.spentKeyImages.insert(keyInput->keyImage).second) {
          return false;
        }
      }
    }
  }

  return true;
}

// The pause runs from the end of one pass to the start of the next, so the real period is a minute
// plus the time the pass takes.
constexpr std::chrono::seconds POOL_CLEANING_INTERVAL(60);

} // namespace

Core::Core(const CoinParameters& coinParameters, Logging::ILogger& logger, CheckpointTable&& checkpoints,
           System::Dispatcher& dispatcher, std::unique_ptr<IBlockchainCacheFactory>&& segmentFactory,
           std::unique_ptr<IMainChainStorage>&& mainChainStorage)
    : Core(coinParameters, logger, std::move(checkpoints), dispatcher, std::move(segmentFactory),
           std::move(mainChainStorage), makePool(coinParameters, logger), POOL_CLEANING_INTERVAL) {
}

// Members are built in the order the class declares them, which is why the upgrade manager, tree
// and pool come before the objects built over them. The pool is reached as this->pool because the
// parameter of the same name hides the member and has already been moved from. initialized stays
// false until load succeeds.
Core::Core(const CoinParameters& coinParameters, Logging::ILogger& logger, CheckpointTable&& checkpoints,
           System::Dispatcher& dispatcher, std::unique_ptr<IBlockchainCacheFactory>&& segmentFactory,
           std::unique_ptr<IMainChainStorage>&& mainChainStorage, std::unique_ptr<ITransactionPoolCleanWrapper>&& pool,
           std::chrono::nanoseconds poolCleaningInterval)
    : coinParameters(coinParameters), dispatcher(dispatcher), spawnGroup(dispatcher), logger(logger, "Core"),
      checkpoints(std::move(checkpoints)), upgradeManager(std::make_unique<UpgradeManager>()),
      validator(coinParameters, *upgradeManager, logger), tree(coinParameters, logger), pool(std::move(pool)),
      templateBuilder(coinParameters, *upgradeManager, *this->pool, logger),
      explorerDetails(coinParameters, tree, *this->pool), segmentFactory(std::move(segmentFactory)),
      mainChainStorage(std::move(mainChainStorage)), initialized(false), blockSizeMedian(0),
      poolCleaningInterval(poolCleaningInterval), inputCheckThreads(defaultInputCheckThreads()) {
  // Versions 2 to 5 are registered with the coin's upgrade heights before any block is looked at.
  // Block versions, and with them the full reward zone in updateBlockSizeMedian, are chosen from
  // this table. A further version needs the upper bound raised.
  for (uint8_t version = 2; version <= 5; ++version) {
    upgradeManager->addMajorBlockVersion(version, coinParameters.upgradeHeight(version));
  }
}

Core::~Core() {
  // The cleaning context uses the pool and the segments; it must end before they go.
  spawnGroup.interrupt();
  // interrupt only asks the context to stop; wait blocks until it has really left its loop.
  // Without it the members could be destroyed under a pass still in progress.
  spawnGroup.wait();
}

uint32_t Core::defaultMemoryChainDepth(const CoinParameters& coinParameters) {
  return ChainSegmentTree::defaultMemoryChainDepth(coinParameters);
}

// Neither this nor the getter checks for a loaded chain, so the depth can be set before load.
void Core::setMemoryChainDepth(uint32_t blockCount) {
  tree.setMemoryChainDepth(blockCount);
}

uint32_t Core::getMemoryChainDepth() const {
  return tree.memoryChainDepth();
}

bool Core::addMessageQueue(MessageQueue<BlockchainMessage>& messageQueue) {
  return messageQueues.insert(messageQueue);
}

bool Core::removeMessageQueue(MessageQueue<BlockchainMessage>& messageQueue) {
  return messageQueues.remove(messageQueue);
}

bool Core::notifyObservers(const BlockchainMessage& message) {
  return postToQueues(messageQueues, message, logger);
}

// The hashes are moved into the message, so the caller's list must not be used afterwards. An
// empty list is not filtered out: a cleaning pass that removes nothing posts a message too.
void Core::notifyPoolDeletion(std::vector<Crypto::Hash>&& hashes, Messages::DeleteTransaction::Reason reason) {
  notifyObservers(BlockchainMessage(Messages::DeleteTransaction{std::move(hashes), reason}));
}

// Guards the public operations that need a finished load. The flag is set as the last step of
// load, so a core whose load threw keeps refusing them.
void Core::throwIfNotInitialized() const {
  if (!initialized) {
    throw std::system_error(make_error_code(error::CoreErrorCode::NOT_INITIALIZED));
  }
}

// Load and reconciliation

void Core::load() {
  // A second root and a second cleaning context would break every invariant of the tree.
  if (tree.hasRoot()) {
    // The root is planted before its data is read, so this also refuses a second attempt after a
    // load that failed part way. Trying again takes a new core.
    throw std::logic_error("Core is already loaded");
  }

  initRootSegment();
  IBlockchainCache& root = tree.root();

  // Indexes start at 0, so the count is one more than the top: a root whose top is 99 holds 100
  // blocks.
  const uint32_t dbCount = root.getTopBlockIndex() + 1;
  const uint32_t storageCount = mainChainStorage->getBlockCount();
  logger(DEBUG) << "Blockchain storage blocks count: " << storageCount << ", DB blocks count: " << dbCount;

  // The database is never cut for the block files: where both hold a block the database's
  // is kept, and the files are repaired from it.
  const bool repaired = MainChainStorageRepair(root, *mainChainStorage, coinParameters.blocksFileName(),
                                               coinParameters.blockIndexesFileName(), logger)
                            .run();
  // The storage is asked for its count again because the repair may have changed the files. Only
  // blocks above the root's top are imported: with 100 blocks in the root and 103 in storage, the
  // common index is 99 and blocks 100, 101 and 102 are pushed.
  if (mainChainStorage->getBlockCount() > dbCount) {
    logger(INFO) << "Importing blocks from blockchain storage";
    importBlocksFromStorage(dbCount - 1);
  } else if (!repaired) {
    logger(DEBUG) << "Blockchain storage and root segment are on the same height and chain";
  }

  // The median was taken before the reconciliation changed the top.
  updateBlockSizeMedian();
  initialized = true;
}

void Core::initRootSegment() {
  tree.plantRoot(segmentFactory->createRootBlockchainCache(coinParameters));

  spawnGroup.spawn([this] { transactionPoolCleaningProcedure(); });
  updateBlockSizeMedian();
  try {
    tree.root().load();
  } catch (const std::system_error&) {
    // An error that already carries a code goes to the caller unchanged. This handler has to
    // precede the general one, which would otherwise catch it as well and replace its code with
    // CORRUPTED_BLOCKCHAIN.
    throw;
  } catch (const std::exception& failure) {
    // A segment file that does not load is damaged storage, not a fault of the program.
    logger(ERROR) << "Corrupted blockchain. The root segment did not load: " << failure.what()
                  << ". Resynchronize your daemon please.";
    throw std::system_error(make_error_code(error::CoreErrorCode::CORRUPTED_BLOCKCHAIN));
  }
}

// Pushes block after block straight onto the root, without addBlock and without messages to
// observers. Each block's difficulty, coins and size median are read from the root as the previous
// push left it, so the order cannot change. A failure throws at once, and blocks pushed before it
// stay in the root.
void Core::importBlocksFromStorage(uint32_t commonIndex) {
  IBlockchainCache& root = tree.root();
  const std::string& fileName = coinParameters.blocksFileName();
  Crypto::Hash previousHash = root.getBlockHash(commonIndex);
  const uint32_t count = mainChainStorage->getBlockCount();
  // When the storage ends at the common index the loop has nothing to do. Starting one above it
  // also means that index - 1 is always a valid parent index below.
  for (uint32_t index = commonIndex + 1; index < count; ++index) {
    RawBlock rawBlock;
    BlockTemplate block;
    try {
      rawBlock = mainChainStorage->getBlockByIndex(index);
      // The template is parsed from the raw bytes, and rawBlock itself stays whole because the
      // push at the end needs it. A read failure and a parse failure both end in the same error
      // code.
      block = readRawBlockTemplate(rawBlock);
    } catch (const std::exception& failure) {
      logger(ERROR) << "Corrupted blockchain. Block with index " << index << " of " << fileName
                    << " does not read: " << failure.what() << ". Resynchronize your daemon please.";
      throw std::system_error(make_error_code(error::AddBlockErrorCode::DESERIALIZATION_ERROR));
    }

    const CachedBlock cachedBlock(block);
    // Comparing each block with the hash of the one before it proves that the files hold one
    // unbroken chain continuing the root's, not merely readable blocks.
    if (block.previousBlockHash != previousHash) {
      logger(ERROR) << "Corrupted blockchain. Block with index " << index << " of " << fileName << " and hash "
                    << hashText(cachedBlock.getBlockHash()) << " has previous block hash "
                    << hashText(block.previousBlockHash) << ", but parent has hash " << hashText(previousHash)
                    << ". Resynchronize your daemon please.";
      throw std::system_error(make_error_code(error::CoreErrorCode::CORRUPTED_BLOCKCHAIN));
    }

    // Advanced only after the link has been checked, so the next block is compared with this one.
    previousHash = cachedBlock.getBlockHash();

    // The storage is trusted to hold what was once accepted, not to be intact: what a push
    // would make of a damaged block cannot be taken back, so the checks of adding a block
    // that need no validation come first.
    auto refuseCorrupted = [&](const std::string& fault) {
      logger(ERROR) << "Corrupted blockchain. Block with index " << index << " of " << fileName << " and hash "
                    << hashText(cachedBlock.getBlockHash()) << " " << fault << ". Resynchronize your daemon please.";
      throw std::system_error(make_error_code(error::CoreErrorCode::CORRUPTED_BLOCKCHAIN));
    };

    std::vector<CachedTransaction> transactions;
    uint64_t cumulativeSize = 0;
    // The cheap comparison of counts comes before the parsing. refuseCorrupted always throws, so
    // the code below each such check can rely on the condition having held.
    if (rawBlock.transactions.size() != block.transactionHashes.size()) {
      refuseCorrupted("holds " + std::to_string(rawBlock.transactions.size()) +
                      " transactions, but its template lists " + std::to_string(block.transactionHashes.size()));
    }

    if (!parseBlockTransactions(rawBlock.transactions, transactions, cumulativeSize)) {
      logger(ERROR) << "Couldn't deserialize raw block transactions in block " << hashText(cachedBlock.getBlockHash())
                    << " (index " << index << " of " << fileName << ")";
      throw std::system_error(make_error_code(error::AddBlockErrorCode::DESERIALIZATION_ERROR));
    }

    // The block hash covers only the listed transaction hashes, so a raw transaction swapped in
    // the file would leave the link check above satisfied. This comparison is what ties the stored
    // transactions to the template.
    if (!carriesCommittedTransactions(block, transactions)) {
      refuseCorrupted("holds transactions other than those its template lists");
    }

    TransactionValidatorState spentKeyImages;
    if (!keyImagesOf(transactions, spentKeyImages)) {
      refuseCorrupted("spends a key image twice");
    }

    // The check before this one finds repeats inside the block; this one finds images spent by
    // earlier blocks, including those imported a moment ago, since they are already in the root.
    for (const Crypto::KeyImage& keyImage : spentKeyImages.spentKeyImages) {
      if (root.checkIfSpent(keyImage)) {
        refuseCorrupted("spends a key image spent before");
      }
    }

    // The miner transaction lives in the template, not in the list of raw transactions, so its
    // size is added separately. Raw transactions of 1,000 and 2,000 bytes with a miner transaction
    // of 300 give 3,300.
    cumulativeSize += getObjectBinarySize(block.baseTransaction);
    const uint64_t difficulty = root.getDifficultyForNextBlock(index - 1);
    // Zero is the mark of a difficulty that could not be computed, not a usable value, and it must
    // not be recorded with the block.
    if (difficulty == 0) {
      logger(ERROR) << "Block with index " << index << " of " << fileName << " and hash "
                    << hashText(cachedBlock.getBlockHash()) << " has difficulty overhead";
      throw std::system_error(make_error_code(error::BlockValidationError::DIFFICULTY_OVERHEAD));
    }

    uint64_t totalFee = 0;
    // The fees have to be summed before the transactions are moved into the push, because the
    // reward calculation below needs the total.
    for (const CachedTransaction& transaction : transactions) {
      totalFee += transaction.getTransactionFee();
    }

    // Coins and sizes are taken up to the parent, index - 1, so the block is measured against the
    // chain before it and does not influence its own limit.
    const uint64_t alreadyGenerated = root.getAlreadyGeneratedCoins(index - 1);
    const uint64_t sizeMedian = median(root.getLastBlocksSizes(coinParameters.rewardBlocksWindow(), index - 1, true));
    uint64_t reward = 0;
    int64_t emissionChange = 0;
    if (!coinParameters.getBlockReward(block.majorVersion, sizeMedian, cumulativeSize, alreadyGenerated, totalFee,
                                       reward, emissionChange)) {
      logger(ERROR) << "Block with index " << index << " of " << fileName << " and hash "
                    << hashText(cachedBlock.getBlockHash()) << " has too big cumulative size";
      throw std::system_error(make_error_code(error::BlockValidationError::CUMULATIVE_BLOCK_SIZE_TOO_BIG));
    }

    if (cachedBlock.getBlockIndex() != index) {
      refuseCorrupted("names index " + std::to_string(cachedBlock.getBlockIndex()) + " in its miner transaction");
    }
    // The transactions and the raw block are moved away here, so nothing after the push may use
    // them. The handler reports through cachedBlock and index, which are still intact.
    try {
      root.pushBlock(cachedBlock, std::move(transactions), spentKeyImages, static_cast<uint32_t>(cumulativeSize),
                     static_cast<uint64_t>(emissionChange), difficulty, std::move(rawBlock));
    } catch (const std::invalid_argument& refusal) {
      // The segment refuses what no accepted block can hold; the push changed nothing.
      refuseCorrupted(std::string("is refused by the chain: ") + refusal.what());
    }
    // A long import shows progress once per thousand blocks; count - 1 is the index of the last
    // block to import.
    if (index % 1000 == 0) {
      logger(INFO) << "Imported block with index " << index << " / " << count - 1;
    }
  }
}

// Appends to the list and adds to the size without resetting either, so the caller passes an empty
// list and zero. On false both hold the part handled so far. The size covers the raw transactions
// only, not the miner transaction.
bool Core::parseBlockTransactions(const std::vector<BinaryArray>& rawTransactions,
                                  std::vector<CachedTransaction>& transactions, uint64_t& cumulativeSize) {
  transactions.reserve(rawTransactions.size());
  for (const BinaryArray& rawTransaction : rawTransactions) {
    // The size is tested before parsing, so an oversized transaction costs no parsing work. One of
    // exactly the maximum size passes.
    if (rawTransaction.size() > coinParameters.maxTransactionSize()) {
      logger(INFO) << "Raw transaction size " << rawTransaction.size() << " is too big.";
      return false;
    }

    cumulativeSize += rawTransaction.size();
    try {
      // Parsing works on a copy, which leaves the raw bytes in place for the raw block that is
      // stored later.
      transactions.emplace_back(BinaryArray(rawTransaction));
    } catch (const std::exception& error) {
      logger(INFO) << error.what();
      return false;
    }
  }

  return true;
}

// Turns a failed parse into an exception, so callers never receive a half-filled template. The
// import catches it and adds the block's index and file name to the log.
BlockTemplate Core::readRawBlockTemplate(const RawBlock& rawBlock) const {
  BlockTemplate block;
  if (!tryParseBinaryArray(rawBlock.block, block)) {
    throw std::system_error(make_error_code(error::AddBlockErrorCode::DESERIALIZATION_ERROR));
  }

  return block;
}

// Size limits of the main chain

void Core::updateBlockSizeMedian() {
  // The zone depends on the block version, and the limit applies to the block that comes next, so
  // the version is looked up one above the top.
  const uint8_t nextVersion = upgradeManager->getBlockMajorVersion(tree.mainLeaf()->getTopBlockIndex() + 1);
  const uint64_t zone = coinParameters.fullRewardZone(nextVersion);
  // The zone is a floor: small or missing recent blocks cannot push the limit below it. With a
  // zone of 100,000, a median of 40,000 gives 100,000 and a median of 150,000 gives 150,000.
  blockSizeMedian = std::max(median(tree.mainLeaf()->getLastBlocksSizes(coinParameters.rewardBlocksWindow())), zone);
}

// A pool transaction must fit into a block of twice the median beside the miner transaction. With
// a median of 100,000 and 600 reserved the limit is 199,400. The comparison yields 0 when the
// reserve is the larger, where the unsigned subtraction would wrap to a huge limit.
uint64_t Core::maximumPoolTransactionSize() const {
  const uint64_t reserved = coinParameters.minerTransactionReservedSize();
  const uint64_t limit = blockSizeMedian * 2;
  return limit > reserved ? limit - reserved : 0;
}

// Save

void Core::save() {
  throwIfNotInitialized();
  // Only the root is saved, so the main chain's blocks still in memory segments have to be merged
  // into it first; in the other order they would be absent from what is written.
  tree.mergeMainChainIntoRoot();
  tree.root().save();
}

// Tip queries

uint32_t Core::getTopBlockIndex() const {
  throwIfNotInitialized();
  return tree.mainLeaf()->getTopBlockIndex();
}

Crypto::Hash Core::getTopBlockHash() const {
  throwIfNotInitialized();
  return tree.mainLeaf()->getTopBlockHash();
}

Crypto::Hash Core::getBlockHashByIndex(uint32_t blockIndex) const {
  throwIfNotInitialized();
  // The top index itself is allowed; only higher ones are refused, before the segment is asked for
  // a block it cannot have.
  if (blockIndex > tree.mainLeaf()->getTopBlockIndex()) {
    throw std::out_of_range("Block index " + std::to_string(blockIndex) + " is above the top of the main chain");
  }

  return tree.mainLeaf()->getBlockHash(blockIndex);
}

bool Core::hasBlock(const Crypto::Hash& blockHash) const {
  throwIfNotInitialized();
  return tree.findSegmentByBlockHash(blockHash) != nullptr;
}

// Lists hashes from the top downwards with doubling gaps, so the list grows with the logarithm of
// the height while recent blocks stay dense. For a top of 10 the indexes are 10, 9, 8, 6, 2 and 0.
std::vector<Crypto::Hash> Core::buildSparseChain() const {
  throwIfNotInitialized();
  const IBlockchainCache& mainLeaf = *tree.mainLeaf();
  const uint32_t topIndex = mainLeaf.getTopBlockIndex();
  std::vector<Crypto::Hash> chain{mainLeaf.getTopBlockHash()};
  // The distance is 64 bits wide so that doubling cannot wrap round for a high top. Staying
  // strictly below the top keeps index 0 out of the loop, and it is added once afterwards.
  for (uint64_t distance = 1; distance < topIndex; distance *= 2) {
    chain.push_back(mainLeaf.getBlockHash(static_cast<uint32_t>(topIndex - distance)));
  }

  // With only the first block in the chain, the top entry already is block 0, and adding it again
  // would duplicate it.
  if (topIndex != 0) {
    chain.push_back(mainLeaf.getBlockHash(0));
  }

  return chain;
}

uint64_t Core::getDifficultyForNextBlock() const {
  throwIfNotInitialized();
  // Exactly what addBlock will demand of a block on the top, so that the two never differ.
  return tree.mainLeaf()->getDifficultyForNextBlock(tree.mainLeaf()->getTopBlockIndex());
}

size_t Core::getAlternativeBlockCount() const {
  throwIfNotInitialized();
  size_t count = 0;
  for (const std::unique_ptr<IBlockchainCache>& segment : tree.segments()) {
    // Segments on the path of the main chain are skipped whole, so blocks that a branch shares
    // with the main chain are not counted.
    if (!tree.isOnMainChain(segment.get())) {
      count += segment->getBlockCount();
    }
  }

  return count;
}

// Pool

std::vector<Crypto::Hash> Core::getPoolTransactionHashes() const {
  throwIfNotInitialized();
  return pool->getTransactionHashes();
}

size_t Core::getPoolTransactionCount() const {
  throwIfNotInitialized();
  return pool->getTransactionCount();
}

bool Core::hasPoolTransaction(const Crypto::Hash& transactionHash) const {
  throwIfNotInitialized();
  return pool->checkIfTransactionPresent(transactionHash);
}

bool Core::addTransactionToPool(const BinaryArray& transactionBinaryArray) {
  throwIfNotInitialized();
  // Refused before it is parsed, which takes many times its bytes; the hash of a transaction
  // is that of its bytes, so the refusal still names it.
  const uint64_t maximumSize = std::min(coinParameters.maxTransactionSize(), maximumPoolTransactionSize());
  if (transactionBinaryArray.size() > maximumSize) {
    logger(WARNING) << "Transaction " << hashText(computeBinaryArrayHash(transactionBinaryArray))
                    << " is not valid. Reason: transaction is too big (" << transactionBinaryArray.size()
                    << "). Maximum allowed size is " << maximumSize;
    return false;
  }

  Transaction transaction;
  if (!tryParseBinaryArray(transactionBinaryArray, transaction)) {
    logger(WARNING) << "Couldn't add transaction to pool due to deserialization error";
    return false;
  }

  CachedTransaction cachedTransaction(std::move(transaction));
  // The hash is taken before the transaction is moved into the pool, since the message to the
  // observers still needs it afterwards.
  const Crypto::Hash hash = cachedTransaction.getTransactionHash();
  if (!pushToPool(std::move(cachedTransaction))) {
    return false;
  }

  // Sent only once the pool has accepted the transaction, so observers never hear of one that was
  // refused.
  notifyObservers(BlockchainMessage(Messages::AddTransaction{{hash}}));
  return true;
}

// The template carries only transaction hashes, so the full block is put together from the pool
// and then goes through the same addBlock as any other. Refusals come back as error codes; only a
// core that is not loaded throws here.
std::error_code Core::submitBlock(BinaryArray&& rawBlockTemplate) {
  throwIfNotInitialized();
  // A template that can be accepted lists only pool transactions, each once.
  if (rawBlockTemplate.size() > largestAcceptableTemplateSize(pool->getTransactionCount())) {
    logger(WARNING) << "Block template of " << rawBlockTemplate.size()
                    << " bytes is too big for any index the chain can accept";
    return error::BlockValidationError::CUMULATIVE_BLOCK_SIZE_TOO_BIG;
  }

  BlockTemplate block;
  if (!tryParseBinaryArray(rawBlockTemplate, block)) {
    logger(WARNING) << "Couldn't deserialize block template";
    return error::AddBlockErrorCode::DESERIALIZATION_ERROR;
  }

  RawBlock rawBlock;
  // Moved only after the parse has succeeded. From here on the bytes belong to the raw block and
  // rawBlockTemplate must not be read.
  rawBlock.block = std::move(rawBlockTemplate);
  rawBlock.transactions.reserve(block.transactionHashes.size());
  // The transactions are collected in the order the template lists them, which is the order its
  // commitment is checked in. The first one missing ends the submission before anything in the
  // chain or the pool has changed.
  for (const Crypto::Hash& transactionHash : block.transactionHashes) {
    if (!pool->checkIfTransactionPresent(transactionHash)) {
      logger(WARNING) << "The transaction " << hashText(transactionHash) << " is absent in transaction pool";
      return error::BlockValidationError::TRANSACTION_ABSENT_IN_POOL;
    }

    rawBlock.transactions.push_back(pool->getTransaction(transactionHash).getTransactionBinaryArray());
  }

  return addBlock(CachedBlock(block), std::move(rawBlock));
}

bool Core::getBlockTemplate(BlockTemplate& block, const AccountAddress& minerAddress, const BinaryArray& extraNonce,
                            uint64_t& difficulty, uint32_t& height) const {
  throwIfNotInitialized();
  // The template is built on the main chain's current top with the system clock in seconds, so it
  // goes stale as soon as that top changes.
  return templateBuilder.build(*tree.mainLeaf(), static_cast<uint64_t>(std::time(nullptr)), block, minerAddress,
                               extraNonce, difficulty, height);
}

void Core::transactionPoolCleaningProcedure() {
  try {
    System::SleepTimer timer(dispatcher);
    for (;;) {
      // Sleeping comes first, so no pass runs right after the start. This is also where the
      // context yields to other operations on the dispatcher and where the destructor's
      // interruption normally reaches it.
      timer.sleep(poolCleaningInterval);
      // One failed pass must not end the cleaning for the rest of the node's life.
      try {
        notifyPoolDeletion(pool->clean(), Messages::DeleteTransaction::Reason::POOL_CLEANING);
      } catch (const System::InterruptedException&) {
        // An interruption must leave the loop and reach the outer handler. Taken for a failed
        // pass, it would let the cleaning go on, and the destructor would keep waiting.
        throw;
      } catch (const std::exception& error) {
        logger(ERROR) << "Error occurred while cleaning transactions pool: " << error.what();
      }
    }
  } catch (const System::InterruptedException&) {
    logger(DEBUG) << "transactionPoolCleaningProcedure has been interrupted";
  } catch (const std::exception& error) {
    // Reached by failures outside a pass, such as one from the timer. The cleaning then ends for
    // good, while the core keeps working without it.
    logger(ERROR) << "Error occurred while cleaning transactions pool: " << error.what();
  }
}

} // namespace Quorvane
