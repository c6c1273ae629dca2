#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "chain/CoinParameters.h"
#include "logging/ILogger.h"
#include "node_access/FakeNode.h"
#include "support/RecordingLogger.h"
#include "support/TemporaryFolder.h"
#include "system/Dispatcher.h"
#include "wallet/WalletContainer.h"

namespace WalletTest {

// Expects the call to throw the wallet error with the code and exactly the text.
void expectWalletError(const std::function<void()>& call, int code, const std::string& text);

// The message of a wallet error code.
std::string walletErrorMessage(int code);

// The wallet tests' own folder.
class TemporaryDirectory : public Tests::TemporaryFolder {
public:
  TemporaryDirectory() : Tests::TemporaryFolder("wallet") {}
};

// The default coin's parameters, built once.
const Quorvane::CoinParameters& coin();

// An engine of type Wallet over a fake node that knows only the genesis block, with its
// logger and a fresh folder; the engine goes before the node and the dispatcher.
template <typename Wallet, typename Logger = Tests::RecordingLogger> class EngineTest : public ::testing::Test {
protected:
  void SetUp() override {
    Quorvane::BlockShortEntry genesis;
    genesis.blockHash = coin().genesisBlockHash();
    node.setBlocks({genesis});
    wallet = std::make_unique<Wallet>(dispatcher, coin(), node, logger, 1);
  }

  void TearDown() override { wallet.reset(); }

  System::Dispatcher dispatcher;
  Quorvane::Testing::FakeNode node;
  Logger logger;
  TemporaryDirectory directory;
  std::unique_ptr<Wallet> wallet;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// A fixed container key, so tests need no slow hash.
Quorvane::ChaCha8Key testKey(unsigned char seed = 1);
std::string keyHex(const Quorvane::ChaCha8Key& key);

// Creates a container file with view keys made from `seed` and no address.
void createContainer(Quorvane::ContainerFile& file, const std::string& path, const Quorvane::ChaCha8Key& key,
                     unsigned char seed = 9);

// Lines that a child reports to its parent through a pipe; each line is written at once, so
// the parent has everything reported before the child was killed.
class Reporter {
public:
  explicit Reporter(int descriptor) : descriptor(descriptor) {}
  void report(const std::string& line);

private:
  int descriptor;
};

struct ChildOutcome {
  std::vector<std::string> reports;
  // True when the child ended by itself before the kill; exitCode is then its exit code.
  bool exited = false;
  int exitCode = -1;
};

// Runs `work` in a forked child and SIGKILLs it after `delay` (never, when delay is
// negative: the child then runs to its end). The child ends with exit code 0 when work
// returns, 3 when it throws. Returns what the child reported.
ChildOutcome runChild(const std::function<void(Reporter&)>& work, std::chrono::microseconds delay);

// The JSON text that the independent reader prints for a container, or an empty string
// when the reader cannot run here (no python3 or no python3-cryptography).
std::string readWithIndependentReader(const std::string& path, const Quorvane::ChaCha8Key& key);

}
