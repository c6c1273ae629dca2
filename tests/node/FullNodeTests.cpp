// The node assembly over a real database in a temporary folder: it takes down whatever was
// built, in reverse order, on every way out, and its stop saves what a restart finds.

#include "node/FullNode.h"

#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "chain/CheckpointTable.h"
#include "chain/CoinParameters.h"
#include "chain/CoinParametersBuilder.h"
#include "core/AddBlockErrorCategory.h"
#include "core/ICore.h"
#include "core/TestChain.h"
#include "core/TestCoinParameters.h"
#include "database/DatabaseTestSupport.h"
#include "database/RocksDBWrapper.h"
#include "logging/LogChannel.h"
#include "p2p/IQuorvaneProtocolHandler.h"
#include "system/Dispatcher.h"

namespace Quorvane {
namespace Testing {
namespace {

class FullNodeTest : public testing::Test {
protected:
  // Peers on loopback with a port of the system's choice, no UPnP; no RPC server unless set.
  FullNodeSettings settings() const {
    FullNodeSettings node;
    node.database = makeTestDataBaseConfig(directory.path());
    node.peers.bindIp = "127.0.0.1";
    node.peers.bindPort = 0;
    node.peers.noUpnp = true;
    node.peers.configFolder = directory.path();
    return node;
  }

  FullNodeSettings withRpc(const std::string& feeAddress = "") const {
    FullNodeSettings node = settings();
    NodeRpcSettings& rpc = node.rpc.emplace();
    rpc.bindIp = "127.0.0.1";
    rpc.bindPort = 0;
    rpc.feeAddress = feeAddress;
    return node;
  }

  // The database is closed again: a second wrapper can open it.
  void expectDatabaseClosed() {
    RocksDBWrapper again(logger);
    again.init(makeTestDataBaseConfig(directory.path()));
    again.shutdown();
  }

  Tests::RecordingLogger logger;
  CoinParameters currency = makeTestCoinParameters(logger);
  TemporaryDirectory directory;
  System::Dispatcher dispatcher;
  Logging::LogChannel log{logger, "daemon"};
};

TEST_F(FullNodeTest, LoadsTheCoreWithTheGenesisBlockAndClosesTheDatabaseWhenGone) {
  {
    FullNode node(dispatcher, logger, currency, settings());
    std::vector<FullNode::Stage> stages;
    ASSERT_EQ(FullNode::StartResult::Started,
              node.start(CheckpointTable(logger), log, [&](FullNode::Stage stage) { stages.push_back(stage); }));
    EXPECT_EQ((std::vector<FullNode::Stage>{FullNode::Stage::LoadingCore, FullNode::Stage::CoreLoaded,
                                            FullNode::Stage::StartingPeers, FullNode::Stage::PeersStarted}),
              stages);
    EXPECT_EQ(0u, node.core().getTopBlockIndex());
    EXPECT_EQ(currency.genesisBlockHash(), node.core().getTopBlockHash());
    EXPECT_EQ(nullptr, node.rpcQueries());
  }
  expectDatabaseClosed();
}

TEST_F(FullNodeTest, ABadFeeAddressStopsTheRpcServerAndIsRefused) {
  {
    FullNode node(dispatcher, logger, currency, withRpc("not an address"));
    EXPECT_EQ(FullNode::StartResult::RpcRefused, node.start(CheckpointTable(logger), log));
    EXPECT_TRUE(logger.has(Logging::ERROR, "Bad fee address: not an address"));
    EXPECT_TRUE(logger.has(Logging::INFO, "Starting core rpc server on address 127.0.0.1:0"));
    EXPECT_FALSE(logger.has(Logging::INFO, "Core rpc server started ok"));
  }
  expectDatabaseClosed();
}

TEST_F(FullNodeTest, AStartedRpcServerIsStoppedByTheDestructor) {
  {
    FullNode node(dispatcher, logger, currency, withRpc());
    EXPECT_EQ(FullNode::StartResult::Started, node.start(CheckpointTable(logger), log));
    EXPECT_NE(nullptr, node.rpcQueries());
    EXPECT_TRUE(logger.has(Logging::INFO, "Core rpc server started ok"));
  }
  expectDatabaseClosed();
}

TEST_F(FullNodeTest, ANamedDataDirectoryThatIsMissingIsRefused) {
  FullNodeSettings missing = settings();
  missing.database.setDataDir(directory.path() + "/absent");
  FullNode node(dispatcher, logger, currency, std::move(missing));
  EXPECT_THROW(node.start(CheckpointTable(logger), log), std::runtime_error);
}

// The main chain stays in memory above a fork and reaches the database only through the
// stop's save; a start after a stop without one imports it again from the raw block files.
TEST_F(FullNodeTest, TheStopSavesTheChainThatTheNextStartFinds) {
  TestChain chain(currency);
  TestChain branch = chain.forkAt(0);
  {
    FullNode node(dispatcher, logger, currency, settings());
    ASSERT_EQ(FullNode::StartResult::Started, node.start(CheckpointTable(logger), log));
    ASSERT_EQ(make_error_code(error::AddBlockErrorCode::ADDED_TO_MAIN_CHAIN), node.core().addBlock(chain.grow().raw()));
    ASSERT_EQ(error::make_error_code(error::AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN),
              node.core().addBlock(branch.grow().raw()));
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(make_error_code(error::AddBlockErrorCode::ADDED_TO_MAIN_CHAIN),
                node.core().addBlock(chain.grow().raw()));
    }
    node.requestStop();
    node.run();
    node.stop();
  }
  Tests::RecordingLogger restartLogger;
  Logging::LogChannel restartLog(restartLogger, "daemon");
  FullNode again(dispatcher, restartLogger, currency, settings());
  ASSERT_EQ(FullNode::StartResult::Started, again.start(CheckpointTable(restartLogger), restartLog));
  EXPECT_FALSE(restartLogger.has(Logging::INFO, "Importing blocks from blockchain storage"));
  EXPECT_EQ(chain.topIndex(), again.core().getTopBlockIndex());
  EXPECT_EQ(chain.topHash(), again.core().getTopBlockHash());
}

// A failure between start and stop (the p2p loop or the wallet service throwing) leaves the
// program by an exception: the destructor still stops the node, so its chain is saved.
TEST_F(FullNodeTest, AFailureAfterTheStartStillStopsAndSavesTheNode) {
  TestChain chain(currency);
  TestChain branch = chain.forkAt(0);
  try {
    FullNode node(dispatcher, logger, currency, settings());
    ASSERT_EQ(FullNode::StartResult::Started, node.start(CheckpointTable(logger), log));
    ASSERT_EQ(make_error_code(error::AddBlockErrorCode::ADDED_TO_MAIN_CHAIN), node.core().addBlock(chain.grow().raw()));
    ASSERT_EQ(make_error_code(error::AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN),
              node.core().addBlock(branch.grow().raw()));
    ASSERT_EQ(make_error_code(error::AddBlockErrorCode::ADDED_TO_MAIN_CHAIN), node.core().addBlock(chain.grow().raw()));
    throw std::runtime_error("injected failure");
  } catch (const std::runtime_error& failure) {
    ASSERT_STREQ("injected failure", failure.what());
  }

  Tests::RecordingLogger restartLogger;
  Logging::LogChannel restartLog(restartLogger, "daemon");
  FullNode again(dispatcher, restartLogger, currency, settings());
  ASSERT_EQ(FullNode::StartResult::Started, again.start(CheckpointTable(restartLogger), restartLog));
  EXPECT_FALSE(restartLogger.has(Logging::INFO, "Importing blocks from blockchain storage"));
  EXPECT_EQ(chain.topHash(), again.core().getTopBlockHash());
}

TEST_F(FullNodeTest, AStopRunsOnceAndIsHarmlessAfterAStartThatWasRefused) {
  FullNode node(dispatcher, logger, currency, withRpc("not an address"));
  ASSERT_EQ(FullNode::StartResult::RpcRefused, node.start(CheckpointTable(logger), log));
  int stages = 0;
  node.stop([&](FullNode::Stage) { ++stages; });
  node.stop([&](FullNode::Stage) { ++stages; });
  EXPECT_EQ(2, stages);
}

// A signal while the node starts: the start ends between its steps, nothing is left running,
// and the node stops in order.
TEST_F(FullNodeTest, AStopRequestedDuringTheStartEndsItBetweenTheSteps) {
  {
    FullNode node(dispatcher, logger, currency, settings());
    std::vector<FullNode::Stage> stages;
    ASSERT_EQ(FullNode::StartResult::StopRequested,
              node.start(CheckpointTable(logger), log, [&](FullNode::Stage stage) {
                stages.push_back(stage);
                if (stage == FullNode::Stage::LoadingCore) {
                  node.requestStop();
                }
              }));
    EXPECT_EQ((std::vector<FullNode::Stage>{FullNode::Stage::LoadingCore, FullNode::Stage::CoreLoaded}), stages);
    // The loop ends at once.
    node.run();
  }
  expectDatabaseClosed();

  FullNode early(dispatcher, logger, currency, settings());
  early.requestStop();
  EXPECT_EQ(FullNode::StartResult::StopRequested, early.start(CheckpointTable(logger), log));
}

// A stop asked from another thread, as a signal asks it, at any point of the start: the start
// ends at the next step, the RPC server is never started, and the stop closes what was opened.
TEST_F(FullNodeTest, AStopFromAnotherThreadAtAnyStageOfTheStartEndsIt) {
  using Stage = FullNode::Stage;
  const std::vector<Stage> all{Stage::LoadingCore, Stage::CoreLoaded, Stage::StartingPeers, Stage::PeersStarted};
  const struct {
    Stage stopAt;
    size_t stagesSeen;
  } cases[] = {{Stage::LoadingCore, 2}, {Stage::CoreLoaded, 2}, {Stage::StartingPeers, 4}, {Stage::PeersStarted, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.stopAt));
    {
      FullNode node(dispatcher, logger, currency, withRpc());
      std::vector<Stage> stages;
      EXPECT_EQ(FullNode::StartResult::StopRequested, node.start(CheckpointTable(logger), log, [&](Stage stage) {
        stages.push_back(stage);
        if (stage == c.stopAt) {
          std::thread([&node] { node.requestStop(); }).join();
        }
      }));
      EXPECT_EQ(std::vector<Stage>(all.begin(), all.begin() + c.stagesSeen), stages);
      node.stop();
      node.stop();
    }
    expectDatabaseClosed();
  }
  EXPECT_FALSE(logger.has(Logging::INFO, "Starting core rpc server"));
}

TEST_F(FullNodeTest, ADiskBelowTheFloorIsRefusedBeforeTheDatabaseOpens) {
  FullNodeSettings full = settings();
  full.diskSpaceFloor = UINT64_MAX;
  FullNode node(dispatcher, logger, currency, std::move(full));
  try {
    node.start(CheckpointTable(logger), log);
    ADD_FAILURE() << "the start went on";
  } catch (const std::runtime_error& refusal) {
    EXPECT_EQ(0u, std::string(refusal.what()).find("Disk full: " + directory.path() + " has "));
  }
  EXPECT_FALSE(std::filesystem::exists(directory.path() + "/DB"));
}

TEST(DiskSpaceFloorDefault, KeepsFiftyMebibytesAndTwiceTheWriteBuffer) {
  DataBaseConfig config;
  config.setWriteBufferSize(uint64_t{256} << 20);
  EXPECT_EQ(uint64_t{562} << 20, defaultDiskSpaceFloor(config));
  // The largest buffer the option takes keeps the floor at its highest, not wrapped around.
  config.setWriteBufferSize(std::numeric_limits<uint64_t>::max() >> 20 << 20);
  EXPECT_EQ(std::numeric_limits<uint64_t>::max(), defaultDiskSpaceFloor(config));
}

// The records' own network flags are left alone by the programs: the coin parameters choose the
// files of both the database and the peer state.
TEST_F(FullNodeTest, TheCoinParametersChooseTheNetworkOfTheDatabaseAndThePeerState) {
  struct Case {
    bool testnet;
    const char* database;
    const char* peerState;
    const char* otherDatabase;
  };
  for (const Case& expected :
       {Case{false, "DB", "p2pstate.bin", "testnet_DB"}, Case{true, "testnet_DB", "testnet_p2pstate.bin", "DB"}}) {
    TemporaryDirectory folder;
    FullNodeSettings node = settings();
    node.database.setDataDir(folder.path());
    node.peers.configFolder = folder.path();
    node.peers.p2pStateFilename = "p2pstate.bin";
    const CoinParameters parameters = testCoinParametersBuilder(logger).testnet(expected.testnet).build();
    {
      FullNode fullNode(dispatcher, logger, parameters, std::move(node));
      ASSERT_EQ(FullNode::StartResult::Started, fullNode.start(CheckpointTable(logger), log));
      fullNode.requestStop();
      fullNode.run();
      fullNode.stop();
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() + "/" + expected.database)) << expected.database;
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.path() + "/" + expected.peerState)) << expected.peerState;
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "/" + expected.otherDatabase)) << expected.otherDatabase;
  }
}

} // namespace
} // namespace Testing
} // namespace Quorvane
