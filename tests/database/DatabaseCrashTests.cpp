// A node killed at any moment starts again consistent: a child program adds blocks (with
// chain switches) to a core on the real storage and is killed with SIGKILL at random
// points, also while it loads; each time the directory is loaded and checked.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/StringTools.h"
#include "core/TestBlockchainCacheFactory.h"
#include "core/TestCoinParameters.h"
#include "database/DatabaseNode.h"
#include "logging/LoggerGroup.h"

extern char** environ;

namespace Quorvane {
namespace Testing {
namespace {

std::string hex(const Crypto::Hash& hash) {
  return Common::toHex(hash.data, sizeof(hash.data));
}

// What a child said before it died or ended.
struct ChildRun {
  std::vector<std::string> lines;
  bool killed = false;
  int status = 0;
};

// The block count in the index file, or nothing while it cannot be read.
std::optional<uint64_t> indexCount(const std::string& indexPath) {
  std::ifstream index(indexPath, std::ios::binary);
  unsigned char bytes[8];
  if (!index.read(reinterpret_cast<char*>(bytes), sizeof(bytes))) {
    return std::nullopt;
  }
  uint64_t count = 0;
  for (int i = 7; i >= 0; --i) {
    count = count << 8 | bytes[i];
  }
  return count;
}

// When to kill a child that repairs the block files at its load: at a count in the index file
// that only a repair in progress leaves, above 1 and below the database's, when it has been
// seen that many times before. A repair too quick to be seen leaves the kill to the acks.
struct RepairKill {
  std::string indexPath;
  uint64_t databaseCount = 0;
  unsigned skippedSightings = 0;
};

// Kills the child once it has acknowledged killAfterAcks blocks and the delay has passed
// since (with 0, the delay counts from the start, so the kill may land in its load), or, with
// a repair kill, in the middle of the repair.
ChildRun runChild(const std::string& dataDir, uint32_t seed, unsigned blocks, unsigned killAfterAcks,
                  std::chrono::microseconds delay, const std::optional<RepairKill>& repairKill = std::nullopt) {
  ChildRun run;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) {
    ADD_FAILURE() << "pipe";
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  std::string program = DATABASE_CRASH_CHILD;
  std::string seedText = std::to_string(seed);
  std::string blocksText = std::to_string(blocks);
  char* arguments[] = {program.data(), const_cast<char*>(dataDir.c_str()), seedText.data(), blocksText.data(), nullptr};
  pid_t child = 0;
  int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  if (spawned != 0) {
    close(pipeEnds[0]);
    ADD_FAILURE() << "cannot start " << program;
    return run;
  }

  using Clock = std::chrono::steady_clock;
  const Clock::time_point watchdog = Clock::now() + std::chrono::seconds(120);
  std::optional<Clock::time_point> killAt;
  if (killAfterAcks == 0) {
    killAt = Clock::now() + delay;
  }
  unsigned repairSightings = 0;
  std::string output;
  unsigned acks = 0;
  size_t lineStart = 0;
  for (;;) {
    Clock::time_point now = Clock::now();
    if (repairKill && !run.killed) {
      std::optional<uint64_t> count = indexCount(repairKill->indexPath);
      if (count && *count > 1 && *count < repairKill->databaseCount &&
          repairSightings++ >= repairKill->skippedSightings) {
        killAt = now;
      }
    }
    if (!run.killed && ((killAt && now >= *killAt) || now >= watchdog)) {
      kill(child, SIGKILL);
      run.killed = true;
    }
    pollfd descriptor{pipeEnds[0], POLLIN, 0};
    // A repair is watched closely: it takes a few milliseconds.
    if (poll(&descriptor, 1, run.killed ? 10000 : repairKill ? 0 : 1) < 0) {
      break;
    }
    if ((descriptor.revents & (POLLIN | POLLHUP)) == 0) {
      if (run.killed) {
        break;
      }
      continue;
    }
    char buffer[4096];
    ssize_t count = read(pipeEnds[0], buffer, sizeof(buffer));
    if (count <= 0) {
      break;
    }
    for (ssize_t i = 0; i < count; ++i) {
      if (buffer[i] == '\n') {
        acks += output.compare(lineStart, 4, "ack ") == 0 ? 1 : 0;
        lineStart = output.size() + 1;
      }
      output.push_back(buffer[i]);
    }
    if (!killAt && acks >= killAfterAcks) {
      killAt = Clock::now() + delay;
    }
  }
  close(pipeEnds[0]);
  if (!run.killed) {
    // Ended by itself; a hung child is killed all the same.
    kill(child, SIGKILL);
  }
  waitpid(child, &run.status, 0);

  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    run.lines.push_back(line);
  }
  // A line cut by the kill is not a statement.
  if (!output.empty() && output.back() != '\n' && !run.lines.empty()) {
    run.lines.pop_back();
  }
  return run;
}

struct KnownBlock {
  uint32_t index = 0;
  std::string previous;
  std::vector<std::string> keyImages;
};

// The hashes from the genesis block up to the block, by the links the child reported.
std::vector<std::string> chainOf(const std::map<std::string, KnownBlock>& known, const std::string& top) {
  std::vector<std::string> chain;
  for (std::string hash = top; known.count(hash) != 0;) {
    chain.push_back(hash);
    const KnownBlock& block = known.at(hash);
    if (block.index == 0) {
      break;
    }
    hash = block.previous;
  }
  return std::vector<std::string>(chain.rbegin(), chain.rend());
}

bool isPrefix(const std::vector<std::string>& prefix, const std::vector<std::string>& chain) {
  return prefix.size() <= chain.size() && std::equal(prefix.begin(), prefix.end(), chain.begin());
}

size_t commonLength(const std::vector<std::string>& left, const std::vector<std::string>& right) {
  size_t length = 0;
  while (length < left.size() && length < right.size() && left[length] == right[length]) {
    ++length;
  }
  return length;
}

TEST(DatabaseCrashTest, AKilledNodeLoadsAConsistentPrefix) {
  uint32_t seed = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  if (const char* fixed = std::getenv("VASTRELON_CRASH_SEED")) {
    seed = static_cast<uint32_t>(std::strtoul(fixed, nullptr, 10));
  }
  std::cout << "crash test seed " << seed << " (set VASTRELON_CRASH_SEED to repeat)" << std::endl;
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 random(seed);

  Logging::LoggerGroup logger(Logging::ERROR);
  CoinParameters currency = makeTestCoinParameters(logger);
  TemporaryDirectory directory;
  std::map<std::string, KnownBlock> known;
  known[hex(currency.genesisBlockHash())] = KnownBlock{0, "", {}};
  std::vector<std::string> loaded = {hex(currency.genesisBlockHash())};

  const std::filesystem::path blocksPath = std::filesystem::path(directory.path()) / currency.blocksFileName();
  const std::string indexPath = (std::filesystem::path(directory.path()) / currency.blockIndexesFileName()).string();
  // The repair rounds go on until two kills landed in a repair, or for at most ten rounds.
  const int firstRepairRound = 9;
  const int lastRound = firstRepairRound + 9;
  unsigned killedInRepair = 0;
  unsigned repairRounds = 0;
  for (int round = 0; round <= lastRound && (round < firstRepairRound || killedInRepair < 2); ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    // One round in three is killed while it may still be loading, the others after a random
    // number of blocks and a random part of the next one. The round before the repairs grows
    // the chain undisturbed, so that a repair takes long enough to be caught. The last rounds
    // damage the block files first and kill the child while its load writes them back from
    // the database: deleted files are restored block by block, a damaged block 1 makes the
    // load pop the files down to it and push the database's blocks.
    const bool duringLoad = round % 3 == 2 && round < firstRepairRound;
    const bool growing = round == firstRepairRound - 1;
    unsigned killAfterAcks = duringLoad ? 0 : growing ? UINT32_MAX : 1 + random() % 40;
    auto delay = std::chrono::microseconds(duringLoad ? random() % 40000 : random() % 5000);
    std::optional<RepairKill> repairKill;
    if (round >= firstRepairRound) {
      const unsigned blocks = static_cast<unsigned>(loaded.size());
      ASSERT_GT(blocks, 4u);
      if (round % 2 == 0) {
        std::filesystem::remove(blocksPath);
        std::filesystem::remove(indexPath);
        repairKill = RepairKill{indexPath, blocks, static_cast<unsigned>(random() % 4)};
      } else {
        std::string bytes;
        {
          std::ifstream in(blocksPath, std::ios::binary);
          bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::ifstream index(indexPath, std::ios::binary);
        unsigned char size[4] = {};
        index.seekg(8);
        ASSERT_TRUE(index.read(reinterpret_cast<char*>(size), 4));
        const size_t genesisSize = size[0] | size[1] << 8 | size[2] << 16 | static_cast<size_t>(size[3]) << 24;
        bytes.at(genesisSize + 10) ^= 0x01;
        std::ofstream(blocksPath, std::ios::binary | std::ios::trunc) << bytes;
        repairKill = RepairKill{indexPath, blocks, static_cast<unsigned>(random() % 4)};
      }
    }
    ChildRun run = runChild(directory.path(), seed + static_cast<uint32_t>(round), growing ? 200 : 60, killAfterAcks,
                            delay, repairKill);
    repairRounds += repairKill ? 1 : 0;
    if (repairKill && run.killed) {
      bool loadedBeforeKill = false;
      for (const std::string& line : run.lines) {
        loadedBeforeKill = loadedBeforeKill || line.compare(0, 7, "loaded ") == 0;
      }
      killedInRepair += loadedBeforeKill ? 0 : 1;
    }
    if (!run.killed) {
      ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "the child failed by itself";
    }

    std::string acknowledged = loaded.back();
    std::string inFlight;
    for (const std::string& line : run.lines) {
      std::istringstream words(line);
      std::string kind;
      words >> kind;
      if (kind == "block") {
        std::string hash;
        std::string images;
        KnownBlock block;
        words >> block.index >> hash >> block.previous >> images;
        if (images != "-") {
          std::istringstream list(images);
          for (std::string image; std::getline(list, image, ',');) {
            block.keyImages.push_back(image);
          }
        }
        known[hash] = block;
        inFlight = hash;
      } else if (kind == "ack") {
        int result = 0;
        uint32_t top = 0;
        words >> result >> top >> acknowledged;
        inFlight.clear();
      } else if (kind == "loaded") {
        uint32_t top = 0;
        std::string hash;
        words >> top >> hash;
        EXPECT_EQ(loaded.back(), hash) << "the child loaded what the last check loaded";
      }
    }

    // The load succeeds and gives a prefix of the acknowledged chain or of the branch in flight.
    std::vector<std::string> mainChain;
    {
      DatabaseNode node(directory.path(), currency, logger);
      for (uint32_t index = 0; index <= node.core->getTopBlockIndex(); ++index) {
        mainChain.push_back(hex(node.core->getBlockHashByIndex(index)));
      }
    }
    std::vector<std::string> acknowledgedChain = chainOf(known, acknowledged);
    if (inFlight.empty()) {
      EXPECT_EQ(acknowledgedChain, mainChain);
    } else {
      std::vector<std::string> inFlightChain = chainOf(known, inFlight);
      size_t common = commonLength(acknowledgedChain, inFlightChain);
      EXPECT_TRUE(isPrefix(mainChain, acknowledgedChain) || isPrefix(mainChain, inFlightChain));
      EXPECT_GE(mainChain.size(), common);
    }

    // Storage and root agree block by block, and the root's counts are those of a memory
    // chain of the same blocks.
    {
      DataBaseConfig config = makeTestDataBaseConfig(directory.path());
      RocksDBWrapper store(logger);
      store.init(config);
      {
        DatabaseBlockchainCacheFactory factory(store, logger);
        std::unique_ptr<IBlockchainCache> root = factory.createRootBlockchainCache(currency);
        std::unique_ptr<IMainChainStorage> storage = createSwappedMainChainStorage(directory.path(), currency, logger);
        ASSERT_EQ(storage->getBlockCount(), root->getTopBlockIndex() + 1);
        TestRootBlockchainCache memory(currency, logger);
        std::set<uint64_t> amounts;
        for (uint32_t index = 0; index < storage->getBlockCount(); ++index) {
          RawBlock raw = storage->getBlockByIndex(index);
          BlockTemplate block = parseBinaryArray<BlockTemplate>(raw.block);
          ASSERT_EQ(root->getBlockHash(index), CachedBlock(block).getBlockHash()) << "block " << index;
          for (const TransactionOutput& output : block.baseTransaction.outputs) {
            amounts.insert(output.amount);
          }
          if (index == 0) {
            continue;
          }
          std::vector<CachedTransaction> transactions;
          TransactionValidatorState spent;
          for (const BinaryArray& blob : raw.transactions) {
            transactions.emplace_back(BinaryArray(blob));
            for (const TransactionInput& input : transactions.back().getTransaction().inputs) {
              spent.spentKeyImages.insert(std::get<KeyInput>(input).keyImage);
            }
            for (const TransactionOutput& output : transactions.back().getTransaction().outputs) {
              amounts.insert(output.amount);
            }
          }
          memory.pushBlock(CachedBlock(block), std::move(transactions), spent, 0, 0, 1, std::move(raw));
        }
        EXPECT_EQ(memory.getTransactionCount(), root->getTransactionCount());
        for (uint64_t amount : amounts) {
          EXPECT_EQ(memory.getKeyOutputsCountForAmount(amount, UINT32_MAX),
                    root->getKeyOutputsCountForAmount(amount, UINT32_MAX))
              << "amount " << amount;
        }
        for (const auto& [hash, block] : known) {
          for (const std::string& imageHex : block.keyImages) {
            Crypto::KeyImage image;
            Common::fromHex(imageHex, image.data, sizeof(image.data));
            EXPECT_EQ(memory.checkIfSpent(image), root->checkIfSpent(image)) << "key image " << imageHex;
          }
        }
      }
      store.shutdown();
    }
    loaded = mainChain;
  }
  EXPECT_GT(loaded.size(), 10u) << "the children hardly added blocks";
  std::cout << killedInRepair << " of " << repairRounds << " children were killed in their repair" << std::endl;
  EXPECT_GE(killedInRepair, 1u) << "no kill landed in a repair";
}

} // namespace
} // namespace Testing
} // namespace Quorvane
