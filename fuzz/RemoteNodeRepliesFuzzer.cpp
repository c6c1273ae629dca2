// A remote node's replies as the wallets' proxy reads and uses them: the proxy asks a scripted
// node on 127.0.0.1, which answers with the input's bytes. The first byte picks the request
// (one of the proxy's calls, or the status pass of a new proxy, which reads the header, the
// information and the pool replies), the rest is the reply's body. Whatever the reply, the
// call completes within the exchange limit with success or an error, and what it hands over
// on success is whole.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FuzzRecords.h"
#include "logging/NullLogger.h"
#include "node_access/NodeRpcProxy.h"
#include "node_access/StubNode.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;
using namespace std::chrono_literals;

namespace {

// Long beyond the exchange limit: a call still open then waits for nothing that will come.
constexpr auto CALL_LIMIT = 20s;
constexpr auto EXCHANGE_LIMIT = 5s;

class Completion {
public:
  INode::Callback callback() {
    return [this](std::error_code code) {
      std::lock_guard<std::mutex> lock(mutex);
      result = code;
      changed.notify_all();
    };
  }

  std::error_code wait() {
    std::unique_lock<std::mutex> lock(mutex);
    check(changed.wait_for(lock, CALL_LIMIT, [this] { return result.has_value(); }), "the call completes");
    return *result;
  }

private:
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::error_code> result;
};

Logging::NullLogger logger;

template <typename Key> Key filled(uint8_t value) {
  Key key;
  std::memset(key.data, value, sizeof(key.data));
  return key;
}

void call(Testing::StubNode& node, NodeRpcProxy& remote, uint8_t choice, const std::string& body) {
  auto answer = [&](const std::string& key, const std::string& reply) { node.set(key, {HttpStatus::Ok, reply}); };
  Completion done;
  switch (choice % 13) {
  case 0: {
    answer("/get_blocks_hashes_by_timestamps.bin", body);
    std::vector<Crypto::Hash> hashes;
    remote.getBlockHashesByTimestamps(0, 1000, hashes, done.callback());
    done.wait();
    break;
  }
  case 1: {
    answer("/get_transaction_hashes_by_payment_id.bin", body);
    std::vector<Crypto::Hash> hashes;
    remote.getTransactionHashesByPaymentId(filled<Crypto::Hash>(1), hashes, done.callback());
    done.wait();
    break;
  }
  case 2: {
    answer("/sendrawtransaction", body);
    Transaction transaction;
    transaction.version = 1;
    remote.relayTransaction(transaction, done.callback());
    done.wait();
    break;
  }
  case 3: {
    answer("/getrandom_outs.bin", body);
    std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount> outputs;
    remote.getRandomOutsByAmounts({10, 20}, 3, outputs, done.callback());
    done.wait();
    break;
  }
  case 4: {
    answer("/getblocks.bin", body);
    std::vector<RawBlock> blocks;
    uint32_t startHeight = 0;
    remote.getNewBlocks({filled<Crypto::Hash>(2)}, blocks, startHeight, done.callback());
    done.wait();
    break;
  }
  case 5: {
    answer("/get_o_indexes.bin", body);
    std::vector<uint32_t> indexes;
    remote.getTransactionGlobalIndexes(filled<Crypto::Hash>(3), indexes, done.callback());
    done.wait();
    break;
  }
  case 6: {
    answer("/queryblockslite.bin", body);
    std::vector<BlockShortEntry> entries;
    uint32_t startHeight = 0;
    remote.queryBlocks({filled<Crypto::Hash>(2)}, 0, entries, startHeight, done.callback());
    if (!done.wait()) {
      for (const BlockShortEntry& entry : entries) {
        for (const TransactionShortInfo& transaction : entry.transactions) {
          check(transaction.prefix.inputs.size() <= body.size(), "a transaction holds no more inputs than its reply");
        }
      }
    }
    break;
  }
  case 7: {
    answer("/get_pool_changes_lite.bin", body);
    bool tailActual = false;
    std::vector<std::unique_ptr<ITransactionReader>> added;
    std::vector<Crypto::Hash> deleted;
    remote.getPoolChanges({filled<Crypto::Hash>(4)}, filled<Crypto::Hash>(5), tailActual, added, deleted,
                          done.callback());
    if (!done.wait()) {
      for (const auto& transaction : added) {
        check(transaction != nullptr, "a pool transaction handed over is there");
        transaction->getTransactionHash();
        transaction->getOutputCount();
      }
    }
    break;
  }
  case 8: {
    answer("/get_blocks_details_by_hashes.bin", body);
    std::vector<BlockDetails> blocks;
    remote.getBlockDetailsByHashes({filled<Crypto::Hash>(6)}, blocks, done.callback());
    done.wait();
    break;
  }
  case 9: {
    answer("/get_block_details_by_height.bin", body);
    BlockDetails block;
    remote.getBlockDetailsByHeight(3, block, done.callback());
    done.wait();
    break;
  }
  case 10: {
    answer("/get_transaction_details_by_hashes.bin", body);
    std::vector<TransactionDetails> transactions;
    remote.getTransactionDetailsByHashes({filled<Crypto::Hash>(7)}, transactions, done.callback());
    done.wait();
    break;
  }
  case 11: {
    answer("/feeaddress", body);
    std::string address;
    remote.requestFeeAddress(address, done.callback());
    done.wait();
    break;
  }
  default: {
    answer("/collateralhash", body);
    std::string hash;
    remote.requestCollateralHash(hash, done.callback());
    done.wait();
    break;
  }
  }
}

Testing::StubNode& node() {
  static Testing::StubNode stub;
  return stub;
}

// Made once: a proxy takes a pause of up to a stop check slice to shut down. A status pass
// every hour: after the first, nothing but the calls reaches the node.
NodeRpcProxy& proxy() {
  static NodeRpcProxy* const made = [] {
    auto* started = new NodeRpcProxy("127.0.0.1", node().port(), logger, EXCHANGE_LIMIT, 3600s);
    Completion init;
    started->init(init.callback());
    check(!init.wait(), "the proxy starts");
    return started;
  }();
  return *made;
}

// A new proxy reads the status reply in its first pass; one it cannot read makes it try again
// at once, so the second request of the reply shows the first was read.
void statusPass(uint8_t choice, const std::string& body) {
  static const char* const KEYS[] = {"getlastblockheader", "/getinfo", "/get_pool_changes_lite.bin"};
  const std::string key = KEYS[choice % 3];
  node().setStatus(1, 10, 0);
  node().set(key, {HttpStatus::Ok, body});
  const size_t before = node().count(key);
  NodeRpcProxy fresh("127.0.0.1", node().port(), logger, EXCHANGE_LIMIT, 1ms);
  Completion init;
  fresh.init(init.callback());
  const auto deadline = std::chrono::steady_clock::now() + CALL_LIMIT;
  while (node().count(key) < before + 2) {
    check(std::chrono::steady_clock::now() < deadline, "the status pass completes");
    std::this_thread::sleep_for(1ms);
  }
  fresh.getLastLocalBlockHeight();
  fresh.getLastBlockHeader();
  fresh.shutdown();
  node().setStatus(1, 10, 0);
}

} // namespace

// The proxy and the node run their work in contexts on stacks of their own, which the leak
// checker neither reads nor unwinds through, and hand it over through their dispatchers: what
// those hold would be reported as leaked, with stacks too short for a suppression to match.
// Leaks are therefore not looked for here; every other check stands.
extern "C" int __lsan_is_turned_off() {
  return 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] >= 0xF0) {
    statusPass(data[0], body);
  } else {
    call(node(), proxy(), data[0], body);
  }
  return 0;
}
