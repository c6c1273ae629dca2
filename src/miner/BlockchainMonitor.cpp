/*
 * Detects a new chain tip by comparing the node's last block hash with the one read when the wait
 * began. Between polls the waiting context sleeps through a context spawned in sleepingContext,
 * which gives cancel something to interrupt. The stopped flag carries the cancellation back to the
 * waiter, which turns it into an exception.
 */
#include "miner/BlockchainMonitor.h"

#include <chrono>

#include "common/StringTools.h"
#include "miner/NodeJsonRpc.h"
#include "rpc/RpcCommands.h"
#include "system/EventGuard.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"

namespace Quorvane {

using namespace Logging;

BlockchainMonitor::BlockchainMonitor(System::Dispatcher& dispatcher, const std::string& daemonHost, uint16_t daemonPort,
                                     size_t pollingInterval, ILogger& logger)
    : dispatcher(dispatcher), daemonHost(daemonHost), daemonPort(daemonPort), pollingInterval(pollingInterval),
      stopped(false), rpcEvent(dispatcher), sleepingContext(dispatcher), logger(logger, "BlockchainMonitor") {
  rpcEvent.set();
}

void BlockchainMonitor::waitForChainChange() {
  logger(DEBUG) << "Waiting for blockchain updates";
  // Reset before the first request, so a cancel that arrives while that request is pending is
  // kept: the loop is then skipped and the wait ends as interrupted.
  stopped = false;
  Crypto::Hash reference = fetchLastBlockHash();
  while (!stopped) {
    sleepingContext.spawn([this] {
      try {
        System::SleepTimer(dispatcher).sleep(std::chrono::seconds(pollingInterval));
      } catch (const System::InterruptedException&) {
      }
    });
    sleepingContext.wait();
    if (fetchLastBlockHash() != reference) {
      logger(DEBUG) << "Blockchain has been updated";
      break;
    }
  }

  // Tested after the loop as well, so cancellation wins even if the last poll saw a new hash.
  if (stopped) {
    logger(DEBUG) << "Blockchain monitor has been stopped";
    throw System::InterruptedException();
  }
}

void BlockchainMonitor::cancel() {
  logger(DEBUG) << "Sending stop signal to blockchain monitor";
  // Set before the interrupt, so the waiter finds it once its sleep has been cut short. The waiter
  // still makes one more request before it tests the flag.
  stopped = true;
  sleepingContext.interrupt();
  sleepingContext.wait();
}

Crypto::Hash BlockchainMonitor::fetchLastBlockHash() {
  logger(DEBUG) << "Requesting last block hash";
  try {
    HttpClientSession session(dispatcher, daemonHost, daemonPort);
    System::EventGuard guard(rpcEvent);
    JsonRpc::JsonRpcRequest request;
    request.setMethod("getlastblockheader");
    request.setParams(EMPTY_STRUCT{});
    JsonRpc::JsonRpcResponse response;
    invokeJsonRpcCommand(session, request, response);
    COMMAND_RPC_GETLASTBLOCKHEADER::response result;
    JsonRpc::readResult(response, result);
    if (result.status != "OK") {
      throw std::runtime_error("Core responded with wrong status: " + result.status);
    }

    Crypto::Hash hash;
    size_t size = 0;
    // The size test refuses text that decodes to fewer bytes than a hash, which would leave the
    // tail of hash unset and make the comparison of tips meaningless.
    if (!Common::fromHex(result.block_header.hash, hash.data, sizeof(hash.data), size) || size != sizeof(hash.data)) {
      throw std::runtime_error("Couldn't parse block hash: " + result.block_header.hash);
    }
    logger(DEBUG) << "Last block hash: " << Common::toHex(hash.data, sizeof(hash.data));
    return hash;
  } catch (const std::exception& error) {
    logger(ERROR) << "Failed to request last block hash: " << error.what();
    throw;
  }
}

} // namespace Quorvane
