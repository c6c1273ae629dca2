#pragma once

// Valid blocks and transactions for driving the core: a model of one branch of the chain
// that knows what the core will demand of its next block (version, timestamp, reward,
// merge-mining parent) and which outputs exist, with the secret keys of the ones it made.
// Blocks are 240 s apart, so that the difficulty stays 1 and any nonce will do; they start
// long before the clock, so that no block is ahead of it whatever the machine's date.

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "chain/BinaryConversions.h"
#include "chain/CachedBlock.h"
#include "chain/CachedTransaction.h"
#include "chain/ChainSerialization.h"
#include "chain/CoinParameters.h"
#include "chain/TransactionExtra.h"
#include "chain/UpgradeManager.h"
#include "crypto/Keys.h"
#include "crypto/RingSignature.h"

namespace Quorvane {
namespace Testing {

constexpr uint64_t BLOCK_SPACING = 240;

inline uint64_t currentTime() {
  return static_cast<uint64_t>(std::time(nullptr));
}

// Room for 200000 blocks below the clock.
inline uint64_t defaultFirstTimestamp() {
  return currentTime() - BLOCK_SPACING * 200000;
}

// One key output of the chain, in global-index order per amount.
struct ChainOutput {
  uint64_t amount = 0;
  uint32_t globalIndex = 0;
  uint32_t blockIndex = 0;
  uint64_t unlockTime = 0;
  Crypto::PublicKey key = {};
  // Only outputs this model made can be spent.
  bool owned = false;
  Crypto::SecretKey secretKey = {};
  Crypto::KeyImage keyImage = {};
};

struct TestBlock {
  BlockTemplate block;
  std::vector<BinaryArray> transactions;
  Crypto::Hash hash = {};
  uint32_t index = 0;

  RawBlock raw() const { return RawBlock{makeBinaryArray(block), transactions}; }
};

// The secret keys of every output the models made; forks share it.
using KeyWallet = std::unordered_map<Crypto::PublicKey, Crypto::SecretKey>;

inline Crypto::PublicKey newOutputKey(KeyWallet& wallet) {
  Crypto::PublicKey publicKey;
  Crypto::SecretKey secretKey;
  Crypto::generateKeys(publicKey, secretKey);
  wallet[publicKey] = secretKey;
  return publicKey;
}

inline uint64_t transactionFee(const Transaction& transaction) {
  uint64_t inputs = 0;
  for (const TransactionInput& input : transaction.inputs) {
    inputs += std::get<KeyInput>(input).amount;
  }

  uint64_t outputs = 0;
  for (const TransactionOutput& output : transaction.outputs) {
    outputs += output.amount;
  }

  return inputs - outputs;
}

class TestChain {
public:
  // Block 1 gets the first timestamp, each later one 240 s more.
  explicit TestChain(const CoinParameters& parameters, uint64_t firstTimestamp = defaultFirstTimestamp())
      : parameters(&parameters), firstTimestamp(firstTimestamp), wallet(std::make_shared<KeyWallet>()),
        upgrades(std::make_shared<UpgradeManager>()) {
    for (uint8_t version = 2; version <= 5; ++version) {
      upgrades->addMajorBlockVersion(version, parameters.upgradeHeight(version));
    }

    const BlockTemplate& genesis = parameters.genesisBlock();
    blocks.push_back({parameters.genesisBlockHash(), genesis.timestamp, 0});
    appendOutputs(genesis.baseTransaction, 0);
    for (const TransactionOutput& output : genesis.baseTransaction.outputs) {
      blocks.back().generatedCoins += output.amount;
    }
  }

  // The branch that shares this one's blocks up to and including the index.
  TestChain forkAt(uint32_t index) const {
    TestChain fork(*this);
    fork.blocks.resize(index + 1);
    for (auto& entry : fork.outputs) {
      std::vector<ChainOutput>& list = entry.second;
      list.erase(std::remove_if(list.begin(), list.end(),
                                [index](const ChainOutput& output) { return output.blockIndex > index; }),
                 list.end());
    }

    fork.spentKeyImages.clear();
    for (const auto& spent : spentKeyImages) {
      if (spent.second <= index) {
        fork.spentKeyImages.insert(spent);
      }
    }

    return fork;
  }

  uint32_t topIndex() const { return static_cast<uint32_t>(blocks.size() - 1); }

  const Crypto::Hash& topHash() const { return blocks.back().hash; }

  const Crypto::Hash& hashAt(uint32_t index) const { return blocks.at(index).hash; }

  uint64_t timestampAt(uint32_t index) const { return blocks.at(index).timestamp; }

  uint8_t versionAt(uint32_t index) const { return upgrades->getBlockMajorVersion(index); }

  // What the core pays for the next block holding transactions of that fee, blocks being
  // below the full-reward zone.
  uint64_t nextReward(uint64_t fee) const {
    uint64_t reward = 0;
    int64_t emissionChange = 0;
    if (!parameters->getBlockReward(versionAt(topIndex() + 1), 0, 0, blocks.back().generatedCoins, fee, reward,
                                    emissionChange)) {
      throw std::logic_error("no reward");
    }
    return reward;
  }

  // The next block as the core expects it, with a miner transaction of minerOutputs outputs
  // paying the exact reward. Changed fields are made consistent again by seal.
  BlockTemplate nextTemplate(const std::vector<Transaction>& transactions = {}, size_t minerOutputs = 1) const {
    const uint32_t index = topIndex() + 1;
    BlockTemplate block;
    block.majorVersion = versionAt(index);
    block.minorVersion = 0;
    block.timestamp = index == 1 ? firstTimestamp : blocks.back().timestamp + BLOCK_SPACING;
    block.previousBlockHash = topHash();
    uint64_t fee = 0;
    for (const Transaction& transaction : transactions) {
      fee += transactionFee(transaction);
      block.transactionHashes.push_back(CachedTransaction(Transaction(transaction)).getTransactionHash());
    }

    Transaction& miner = block.baseTransaction;
    miner.version = 1;
    miner.unlockTime = index + parameters->minedMoneyUnlockWindow();
    miner.inputs.push_back(BaseInput{index});
    const uint64_t reward = nextReward(fee);
    for (size_t output = 0; output < minerOutputs; ++output) {
      const uint64_t amount = output + 1 < minerOutputs ? 1 : reward - (minerOutputs - 1);
      miner.outputs.push_back(TransactionOutput{amount, KeyOutput{newOutputKey(*wallet)}});
    }
    addPublicKeyToExtra(miner.extra, newOutputKey(*wallet));

    if (block.majorVersion >= 2) {
      MergeMiningParentBlock& parent = block.parentBlock;
      parent.majorVersion = 1;
      parent.transactionCount = 1;
      parent.baseTransaction.version = 1;
      parent.baseTransaction.inputs.push_back(BaseInput{index});
    }

    return block;
  }

  // The block with its merge-mining commitment renewed after any change; parentPadding
  // extra bytes of zeros grow the parent block.
  TestBlock seal(BlockTemplate block, const std::vector<Transaction>& transactions, size_t parentPadding = 0) const {
    if (block.majorVersion >= 2) {
      BinaryArray& extra = block.parentBlock.baseTransaction.extra;
      extra.clear();
      appendMergeMiningTagToExtra(extra, TransactionExtraMergeMiningTag{0, CachedBlock(block).getAuxBlockHash()});
      extra.resize(extra.size() + parentPadding, 0);
    }

    TestBlock result;
    result.block = std::move(block);
    for (const Transaction& transaction : transactions) {
      result.transactions.push_back(makeBinaryArray(transaction));
    }

    CachedBlock cached(result.block);
    result.hash = cached.getBlockHash();
    result.index = cached.getBlockIndex();
    return result;
  }

  TestBlock nextBlock(const std::vector<Transaction>& transactions = {}) const {
    return seal(nextTemplate(transactions), transactions);
  }

  // Records a block that the core took as this branch's next one.
  void append(const TestBlock& block) {
    if (block.block.previousBlockHash != topHash()) {
      throw std::logic_error("block does not continue this branch");
    }

    const uint32_t index = topIndex() + 1;
    uint64_t fee = 0;
    std::vector<Transaction> transactions;
    for (const BinaryArray& blob : block.transactions) {
      transactions.push_back(parseBinaryArray<Transaction>(blob));
      fee += transactionFee(transactions.back());
    }

    uint64_t minerAmount = 0;
    for (const TransactionOutput& output : block.block.baseTransaction.outputs) {
      minerAmount += output.amount;
    }

    blocks.push_back({block.hash, block.block.timestamp, blocks.back().generatedCoins + minerAmount - fee});
    appendOutputs(block.block.baseTransaction, index);
    for (const Transaction& transaction : transactions) {
      appendOutputs(transaction, index);
      for (const TransactionInput& input : transaction.inputs) {
        spentKeyImages.emplace(std::get<KeyInput>(input).keyImage, index);
      }
    }
  }

  // Builds the next block with the transactions and records it.
  TestBlock grow(const std::vector<Transaction>& transactions = {}) {
    TestBlock block = nextBlock(transactions);
    append(block);
    return block;
  }

  // Owned outputs unspent on this branch and spendable in its next block, oldest first.
  std::vector<ChainOutput> spendableOutputs(std::optional<uint64_t> amount = std::nullopt) const {
    std::vector<ChainOutput> result;
    for (const auto& entry : outputs) {
      if (amount && entry.first != *amount) {
        continue;
      }

      for (const ChainOutput& output : entry.second) {
        if (output.owned && unlocked(output) && spentKeyImages.count(output.keyImage) == 0) {
          result.push_back(output);
        }
      }
    }

    std::sort(result.begin(), result.end(),
              [](const ChainOutput& a, const ChainOutput& b) { return a.blockIndex < b.blockIndex; });
    return result;
  }

  // Spends the outputs, each in a ring of ringSize members of its amount, paying fresh keys
  // the given amounts; what is left over is the fee.
  Transaction spend(const std::vector<ChainOutput>& inputs, size_t ringSize,
                    const std::vector<uint64_t>& outputAmounts) const {
    std::vector<std::vector<ChainOutput>> rings;
    for (const ChainOutput& real : inputs) {
      std::vector<ChainOutput> ring{real};
      for (const ChainOutput& member : outputs.at(real.amount)) {
        if (ring.size() == ringSize) {
          break;
        }
        if (member.globalIndex != real.globalIndex && unlocked(member)) {
          ring.push_back(member);
        }
      }

      if (ring.size() != ringSize) {
        throw std::logic_error("not enough ring members");
      }
      rings.push_back(std::move(ring));
    }

    return spendInRings(inputs, rings, outputAmounts);
  }

  // The same with rings chosen by the caller; each holds its input.
  Transaction spendInRings(const std::vector<ChainOutput>& inputs, std::vector<std::vector<ChainOutput>> rings,
                           const std::vector<uint64_t>& outputAmounts) const {
    Transaction transaction;
    transaction.version = 1;
    addPublicKeyToExtra(transaction.extra, newOutputKey(*wallet));
    for (uint64_t amount : outputAmounts) {
      transaction.outputs.push_back(TransactionOutput{amount, KeyOutput{newOutputKey(*wallet)}});
    }

    for (size_t position = 0; position < inputs.size(); ++position) {
      const ChainOutput& real = inputs[position];
      std::vector<ChainOutput>& ring = rings[position];
      std::sort(ring.begin(), ring.end(),
                [](const ChainOutput& a, const ChainOutput& b) { return a.globalIndex < b.globalIndex; });
      KeyInput input;
      input.amount = real.amount;
      input.keyImage = real.keyImage;
      uint32_t previous = 0;
      for (const ChainOutput& member : ring) {
        input.keyOffsets.push_back(member.globalIndex - previous);
        previous = member.globalIndex;
      }

      transaction.inputs.push_back(input);
    }

    sign(transaction, inputs, rings);
    return transaction;
  }

  // Signs every input again, after a change of the prefix.
  static void sign(Transaction& transaction, const std::vector<ChainOutput>& inputs,
                   const std::vector<std::vector<ChainOutput>>& rings) {
    const Crypto::Hash prefixHash = CachedTransaction(Transaction(transaction)).getTransactionPrefixHash();
    transaction.signatures.assign(inputs.size(), {});
    for (size_t position = 0; position < inputs.size(); ++position) {
      std::vector<const Crypto::PublicKey*> keys;
      size_t realPosition = 0;
      for (const ChainOutput& member : rings[position]) {
        if (member.globalIndex == inputs[position].globalIndex) {
          realPosition = keys.size();
        }
        keys.push_back(&member.key);
      }

      transaction.signatures[position].resize(keys.size());
      if (!Crypto::generateRingSignature(prefixHash, inputs[position].keyImage, keys.data(), keys.size(),
                                         inputs[position].secretKey, realPosition,
                                         transaction.signatures[position].data())) {
        throw std::logic_error("signing failed");
      }
    }
  }

  const std::vector<ChainOutput>& outputsOf(uint64_t amount) const { return outputs.at(amount); }

  KeyWallet& keys() const { return *wallet; }

private:
  struct BlockRecord {
    Crypto::Hash hash;
    uint64_t timestamp;
    uint64_t generatedCoins;
  };

  bool unlocked(const ChainOutput& output) const {
    return topIndex() + parameters->lockedTransactionBlockDelta() >= output.unlockTime;
  }

  void appendOutputs(const Transaction& transaction, uint32_t blockIndex) {
    for (const TransactionOutput& output : transaction.outputs) {
      std::vector<ChainOutput>& list = outputs[output.amount];
      ChainOutput record;
      record.amount = output.amount;
      record.globalIndex = static_cast<uint32_t>(list.size());
      record.blockIndex = blockIndex;
      record.unlockTime = transaction.unlockTime;
      record.key = std::get<KeyOutput>(output.target).key;
      auto secret = wallet->find(record.key);
      if (secret != wallet->end()) {
        record.owned = true;
        record.secretKey = secret->second;
        Crypto::generateKeyImage(record.key, record.secretKey, record.keyImage);
      }
      list.push_back(record);
    }
  }

  const CoinParameters* parameters;
  uint64_t firstTimestamp;
  std::shared_ptr<KeyWallet> wallet;
  std::shared_ptr<UpgradeManager> upgrades;
  std::vector<BlockRecord> blocks;
  std::map<uint64_t, std::vector<ChainOutput>> outputs;
  // With the index of the block that spent each.
  std::unordered_map<Crypto::KeyImage, uint32_t> spentKeyImages;
};

} // namespace Testing
} // namespace Quorvane
