// The node assembly over a real database in a temporary folder: it takes down whatever was
// built, in reverse order, on every way out, and its stop saves what a restart finds.

#include "node/FullNode.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "chain/CheckpointTable.h"
#include "chain/CoinParameters.h"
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

} // namespace
} // namespace Testing
} // namespace Quorvane
