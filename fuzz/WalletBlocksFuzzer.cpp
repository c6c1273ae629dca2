// The wallet's block processing on what a node hands it: the blockchain synchronizer and the
// transfers consumer of one subscribed account, over a node that answers with the input's
// blocks and pool. The input is a series of items: a block with transactions, a block the node
// sends by hash only, a pool transaction, or a transaction of the input's own bytes. A made
// transaction pays the account or strangers, from the keys the input picks, and may spend an
// output the account was paid. Whatever the node hands over, the synchronization completes
// in bounded time and the account holds no more than was paid to it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "FuzzInput.h"
#include "FuzzRecords.h"
#include "chain/BinaryConversions.h"
#include "chain/ChainSerialization.h"
#include "chain/CoinParametersBuilder.h"
#include "chain/TransactionUtils.h"
#include "logging/NullLogger.h"
#include "node_access/FakeNode.h"
#include "transfers/BlockchainSynchronizer.h"
#include "transfers/ScanTestSupport.h"
#include "transfers/SynchronizerTestSupport.h"
#include "transfers/TransfersSyncronizer.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;
using namespace std::chrono_literals;

namespace {

constexpr size_t TRANSACTION_KEYS = 4;
constexpr size_t OUTPUTS_PER_KEY = 4;

Logging::NullLogger logger;

// The account and what its payments take, made once.
struct Keys {
  Keys() : account(Testing::accountKeys(Testing::randomScalar())) {
    for (size_t k = 0; k < TRANSACTION_KEYS; ++k) {
      Crypto::SecretKey secret = Testing::randomScalar();
      transactionKeys.push_back(Testing::publicOf(secret));
      oneTime.emplace_back();
      images.emplace_back();
      for (size_t index = 0; index < OUTPUTS_PER_KEY; ++index) {
        oneTime.back().push_back(
            Testing::oneTimeKey(secret, account.address.viewPublicKey, account.address.spendPublicKey, index));
        images.back().push_back(Testing::keyImageOf(account, transactionKeys.back(), index));
      }
    }
  }

  AccountKeys account;
  std::vector<Crypto::PublicKey> transactionKeys;
  // The account's key of output i of a transaction of key k, and the image that spends it.
  std::vector<std::vector<Crypto::PublicKey>> oneTime;
  std::vector<std::vector<Crypto::KeyImage>> images;
};

const Keys& keys() {
  static const Keys made;
  return made;
}

const CoinParameters& coinParameters() {
  static const CoinParameters parameters = CoinParametersBuilder(logger).build();
  return parameters;
}

template <typename Key> Key filled(uint8_t value) {
  Key key;
  std::memset(key.data, value, sizeof(key.data));
  return key;
}

// A transaction the input describes: its key, then its inputs and outputs.
Transaction madeTransaction(InputReader& input, uint64_t& paidToAccount) {
  const Keys& made = keys();
  uint8_t keyChoice = input.byte();
  size_t key = keyChoice % TRANSACTION_KEYS;
  Crypto::PublicKey transactionKey =
      (keyChoice & 0x80) != 0 ? filled<Crypto::PublicKey>(keyChoice) : made.transactionKeys[key];
  std::vector<std::pair<uint64_t, Crypto::KeyImage>> inputs;
  for (uint8_t count = input.byte() % 3; count > 0; --count) {
    uint8_t choice = input.byte();
    uint64_t amount = input.word();
    const Crypto::KeyImage image = (choice & 0x80) != 0
                                       ? filled<Crypto::KeyImage>(choice)
                                       : made.images[choice % TRANSACTION_KEYS][(choice >> 2) % OUTPUTS_PER_KEY];
    inputs.emplace_back(amount, image);
  }
  std::vector<std::pair<uint64_t, Crypto::PublicKey>> outputs;
  for (uint8_t count = input.byte() % (OUTPUTS_PER_KEY + 1); count > 0; --count) {
    uint8_t choice = input.byte();
    uint64_t amount = uint64_t{input.word()} << (choice & 0x1F);
    size_t index = outputs.size();
    if ((choice & 0x80) == 0) {
      outputs.emplace_back(amount, made.oneTime[key][index]);
      if ((keyChoice & 0x80) == 0) {
        paidToAccount += amount;
      }
    } else {
      outputs.emplace_back(amount, filled<Crypto::PublicKey>(choice));
    }
  }
  TransactionPrefix prefix = Testing::scanPrefix(transactionKey, inputs, outputs);
  Transaction transaction;
  static_cast<TransactionPrefix&>(transaction) = prefix;
  // One signature per input of ring size one, so that the node can write it as it would.
  transaction.signatures.assign(transaction.inputs.size(), std::vector<Crypto::Signature>(1));
  return transaction;
}

// The input's own bytes as a transaction, when they are one; what it pays the account is at
// most the sum of its outputs.
std::optional<Transaction> rawTransaction(InputReader& input, uint64_t& paidToAccount) {
  Transaction transaction;
  if (!tryParseBinaryArray(input.sized(), transaction)) {
    return std::nullopt;
  }
  for (const TransactionOutput& output : transaction.outputs) {
    paidToAccount = paidToAccount + output.amount < paidToAccount ? UINT64_MAX : paidToAccount + output.amount;
  }
  return transaction;
}

TransactionShortInfo shortInfo(const Transaction& transaction) {
  TransactionShortInfo info;
  computeObjectHash(transaction, info.transactionHash);
  info.prefix = transaction;
  return info;
}

class Completion : public IBlockchainSynchronizerObserver {
public:
  void synchronizationCompleted(std::error_code) override {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    changed.notify_all();
  }

  void wait() {
    std::unique_lock<std::mutex> lock(mutex);
    check(changed.wait_for(lock, 20s, [this] { return done; }), "the synchronization completes");
  }

private:
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputReader input(data, size);
  const Crypto::Hash genesis = Testing::hashOf(0);
  std::vector<BlockShortEntry> blocks{Testing::hashOnlyBlock(0)};
  std::vector<Transaction> pool;
  uint64_t paid = 0;
  std::optional<BlockShortEntry> open;
  auto closeBlock = [&] {
    if (open) {
      blocks.push_back(std::move(*open));
      open.reset();
    }
  };
  for (int item = 0; item < 32 && !input.empty(); ++item) {
    uint8_t kind = input.byte();
    switch (kind % 5) {
    case 0:
      closeBlock();
      open = BlockShortEntry();
      open->blockHash = Testing::hashOf(static_cast<uint32_t>(blocks.size()) + ((kind & 0x80) != 0 ? 1000 : 0));
      open->hasBlock = true;
      open->block.timestamp = uint64_t{input.word()} * 100;
      break;
    case 1:
      closeBlock();
      blocks.push_back(Testing::hashOnlyBlock(static_cast<uint32_t>(blocks.size())));
      break;
    case 2:
    case 3: {
      std::optional<Transaction> transaction =
          kind % 5 == 2 ? madeTransaction(input, paid) : rawTransaction(input, paid);
      if (!transaction) {
        break;
      }
      if (open && (kind & 0x40) == 0) {
        open->transactions.push_back(shortInfo(*transaction));
      } else {
        pool.push_back(std::move(*transaction));
      }
      break;
    }
    default:
      closeBlock();
      break;
    }
  }
  closeBlock();

  Testing::FakeNode node;
  node.setBlocks(blocks);
  node.setKnownBlockCount(static_cast<uint32_t>(blocks.size()));
  node.setPool(pool);
  node.init([](std::error_code) {});

  BlockchainSynchronizer synchronizer(node, logger, genesis);
  TransfersSyncronizer transfers(coinParameters(), logger, synchronizer, node, 1);
  SubscriptionSettings settings;
  settings.keys = keys().account;
  ITransfersSubscription& subscription = transfers.addSubscription(settings);
  Completion completion;
  synchronizer.addObserver(&completion);
  synchronizer.start();
  completion.wait();
  synchronizer.stop();
  synchronizer.removeObserver(&completion);

  const uint64_t balance = subscription.getContainer().balance(TransferFlags::AllStates | TransferFlags::AllTypes);
  check(balance <= paid, "the account holds no more than was paid to it");
  node.drain();
  return 0;
}
