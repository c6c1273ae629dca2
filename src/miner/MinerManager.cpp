/*
 * Keeps two contexts going in contextGroup, one searching for a block and one watching the chain
 * tip, each of which pushes an event when it succeeds. processEvents takes the events in order,
 * stops what is still running, submits a found block and starts both contexts again on a fresh
 * template. The queue and minedBlock are shared without a lock, because these contexts take turns
 * on the dispatcher's thread.
 */
#include "miner/MinerManager.h"

#include <chrono>
#include <utility>

#include "chain/BinaryConversions.h"
#include "chain/CachedBlock.h"
#include "chain/ChainSerialization.h"
#include "chain/TransactionExtra.h"
#include "common/StringTools.h"
#include "http/HttpClientSession.h"
#include "miner/NodeJsonRpc.h"
#include "rpc/RpcCommands.h"
#include "system/EventGuard.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"

namespace Quorvane {

using namespace Logging;

// Members are initialised in the order of their declaration. config must stay declared before
// blockchainMonitor, which is built from its fields.
MinerManager::MinerManager(System::Dispatcher& dispatcher, const MinerOptions& options, ILogger& logger, Report report)
    : dispatcher(dispatcher), logger(logger, "MinerManager"), contextGroup(dispatcher), config(options),
      miner(dispatcher, logger),
      blockchainMonitor(dispatcher, config.daemonHost, config.daemonPort, config.scanTime, logger),
      eventOccurred(dispatcher), rpcEvent(dispatcher), lastBlockTimestamp(0), report(std::move(report)) {
  // An empty std::function throws when called, so a missing report becomes one that does nothing
  // and the calls below need no test.
  if (!this->report) {
    this->report = [](const std::string&) {};
  }
  rpcEvent.set();
}

MinerManager::~MinerManager() {
  // The spawned contexts use this object's members, so they are interrupted and waited for before
  // those members are destroyed.
  contextGroup.interrupt();
  contextGroup.wait();
}

void MinerManager::run() {
  logger(DEBUG) << "starting";
  MiningJob job;
  for (;;) {
    logger(INFO) << "requesting mining parameters";
    try {
      job = fetchBlockTemplate(dispatcher, config.daemonHost, config.daemonPort, config.address);
      // Only a failed connection is retried, every scanTime seconds. A wrong status or an
      // unreadable template leaves run as an exception.
      break;
    } catch (const ConnectException& error) {
      logger(WARNING) << "Couldn't connect to daemon: " << error.what();
      System::SleepTimer(dispatcher).sleep(std::chrono::seconds(config.scanTime));
    }
  }

  addMergeMiningTag(job.blockTemplate);
  applyTimestampRule(job.blockTemplate);
  startBlockchainMonitoring();
  startMining(job);
  processEvents();
}

void MinerManager::pushEvent(MinerEventType event) {
  events.push(event);
  eventOccurred.set();
}

void MinerManager::processEvents() {
  size_t accepted = 0;
  for (;;) {
    logger(DEBUG) << "waiting for event";
    // An event pushed while another is being handled is taken without waiting and leaves
    // eventOccurred set. The next wait then returns at once with the queue empty, which is why the
    // queue is tested again after each wait.
    while (events.empty()) {
      eventOccurred.wait();
      eventOccurred.clear();
    }

    MinerEventType event = events.front();
    events.pop();
    if (event == MinerEventType::BLOCKCHAIN_UPDATED) {
      logger(DEBUG) << "got BLOCKCHAIN_UPDATED event";
      // The template being mined builds on the old tip, so the search is given up before a new one
      // is fetched.
      miner.cancel();
      blockchainMonitor.cancel();
    } else {
      logger(DEBUG) << "got BLOCK_MINED event";
      // Stopped before the submission, because an accepted block moves the tip itself and would be
      // reported as a chain update.
      blockchainMonitor.cancel();
      if (submitFoundBlock(minedBlock, config.daemonHost, config.daemonPort)) {
        lastBlockTimestamp = minedBlock.timestamp;
        // With a limit of 0 the test stops before the increment and nothing is counted. With a
        // limit of 2, the second accepted block ends the run; a refused block does not count and
        // mining goes on.
        if (config.limit != 0 && ++accepted == config.limit) {
          logger(INFO) << "Miner mined requested " << config.limit << " blocks. Quitting";
          return;
        }
      }
    }

    restart();
  }
}

// Unlike run, this does not retry a failed connection: the exception passes through processEvents
// and run to the caller.
void MinerManager::restart() {
  MiningJob job = fetchBlockTemplate(dispatcher, config.daemonHost, config.daemonPort, config.address);
  addMergeMiningTag(job.blockTemplate);
  applyTimestampRule(job.blockTemplate);
  startBlockchainMonitoring();
  startMining(job);
}

void MinerManager::applyTimestampRule(BlockTemplate& block) const {
  if (config.firstBlockTimestamp == 0) {
    return;
  }
  // Zero means that no block has been accepted yet, so a refused first block is followed by
  // another with the same timestamp. With a first timestamp of 1000 and an interval of 60,
  // accepted blocks carry 1000, 1060, 1120. With an interval of 0, blocks after the first keep the
  // node's timestamp.
  if (lastBlockTimestamp == 0) {
    block.timestamp = config.firstBlockTimestamp;
  } else if (config.blockTimestampInterval != 0) {
    // A negative interval works through unsigned wrap-around: 1000 with an interval of -60 gives
    // 940.
    block.timestamp = lastBlockTimestamp + static_cast<uint64_t>(config.blockTimestampInterval);
  }
}

void MinerManager::startBlockchainMonitoring() {
  contextGroup.spawn([this] {
    try {
      blockchainMonitor.waitForChainChange();
      pushEvent(MinerEventType::BLOCKCHAIN_UPDATED);
    } catch (const System::InterruptedException&) {
    } catch (const std::exception& error) {
      logger(ERROR) << "BlockchainMonitor context unexpectedly finished: " << error.what();
    }
  });
}

void MinerManager::startMining(const MiningJob& job) {
  // The job is captured by value because the context can outlive the caller's local variable, as
  // it does after restart returns.
  contextGroup.spawn([this, job] {
    try {
      // Stored before the event is pushed, so the handler finds the complete block.
      minedBlock = miner.findBlock(job, config.threads);
      pushEvent(MinerEventType::BLOCK_MINED);
    } catch (const System::InterruptedException&) {
    } catch (const std::exception& error) {
      logger(ERROR) << "Miner context unexpectedly finished: " << error.what();
    }
  });
}

MiningJob MinerManager::fetchBlockTemplate(System::Dispatcher& dispatcher, const std::string& daemonHost,
                                           uint16_t daemonPort, const std::string& walletAddress) {
  try {
    HttpClientSession session(dispatcher, daemonHost, daemonPort);
    COMMAND_RPC_GETBLOCKTEMPLATE::request request;
    request.reserve_size = 0;
    request.wallet_address = walletAddress;
    System::EventGuard guard(rpcEvent);
    JsonRpc::JsonRpcRequest jsonRequest;
    jsonRequest.setMethod("getblocktemplate");
    jsonRequest.setParams(request);
    JsonRpc::JsonRpcResponse jsonResponse;
    invokeJsonRpcCommand(session, jsonRequest, jsonResponse);
    COMMAND_RPC_GETBLOCKTEMPLATE::response response;
    JsonRpc::readResult(jsonResponse, response);
    if (response.status != "OK") {
      throw std::runtime_error("Core responded with wrong status: " + response.status);
    }

    MiningJob job;
    BinaryArray blob = Common::fromHex(response.blocktemplate_blob);
    if (!tryParseBinaryArray(blob, job.blockTemplate)) {
      throw std::runtime_error("Couldn't deserialize block template");
    }
    logger(DEBUG) << "Requested block template with previous block hash: "
                  << Common::toHex(job.blockTemplate.previousBlockHash.data, sizeof(Crypto::Hash));
    job.difficulty = response.difficulty;
    return job;
  } catch (const std::exception& error) {
    logger(WARNING) << "Couldn't get block template: " << error.what();
    // Rethrown with its type intact, which lets run tell a ConnectException from other failures.
    throw;
  }
}

bool MinerManager::submitFoundBlock(const BlockTemplate& block, const std::string& daemonHost, uint16_t daemonPort) {
  CachedBlock cachedBlock(block);
  // Computed outside the try block, so the handler can name the block whatever fails.
  const std::string hash = Common::toHex(cachedBlock.getBlockHash().data, sizeof(Crypto::Hash));
  report("Found block " + hash);
  try {
    HttpClientSession session(dispatcher, daemonHost, daemonPort);
    COMMAND_RPC_SUBMITBLOCK::request request{Common::toHex(makeBinaryArray(block))};
    System::EventGuard guard(rpcEvent);
    JsonRpc::JsonRpcRequest jsonRequest;
    jsonRequest.setMethod("submitblock");
    jsonRequest.setParams(request);
    JsonRpc::JsonRpcResponse jsonResponse;
    invokeJsonRpcCommand(session, jsonRequest, jsonResponse);
    StatusResponse response;
    JsonRpc::readResult(jsonResponse, response);
    // A reply that does not say "OK" refused the block: it must not count as mined.
    if (response.status != "OK") {
      throw std::runtime_error("the node answered status \"" + response.status + "\"");
    }
    logger(INFO) << "Block has been successfully submitted. Block hash: " << hash;
    report("The node accepted block " + hash);
    // Every standard exception, from a lost connection to a refusal, ends as false below, so a
    // failed submission costs one block and not the run.
    return true;
  } catch (const std::exception& error) {
    logger(WARNING) << "Couldn't submit block: " << hash << ", reason: " << error.what();
    report("The node did not accept block " + hash + ": " + error.what());
    return false;
  }
}

void MinerManager::addMergeMiningTag(BlockTemplate& block) {
  if (block.majorVersion < 2) {
    return;
  }
  TransactionExtraMergeMiningTag tag;
  // A tree of depth 0 is a single leaf, so the block's auxiliary hash is itself the Merkle root.
  tag.depth = 0;
  tag.merkleRoot = CachedBlock(block).getAuxBlockHash();
  block.parentBlock.baseTransaction.extra.clear();
  if (!appendMergeMiningTagToExtra(block.parentBlock.baseTransaction.extra, tag)) {
    throw std::runtime_error("Couldn't append merge mining tag");
  }
}

} // namespace Quorvane
