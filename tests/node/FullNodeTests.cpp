// The node assembly over a real database in a temporary folder: built step by step, it takes
// down whatever was built, in reverse order, on every way out.

#include "node/FullNode.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "chain/CheckpointTable.h"
#include "chain/CoinParameters.h"
#include "core/Core.h"
#include "core/TestCoinParameters.h"
#include "database/DatabaseTestSupport.h"
#include "database/RocksDBWrapper.h"
#include "http/HttpServer.h"
#include "logging/LogChannel.h"
#include "p2p/NodeServer.h"
#include "p2p/QuorvaneProtocolHandler.h"
#include "system/Dispatcher.h"

namespace Quorvane {
namespace Testing {
namespace {

class FullNodeTest : public testing::Test {
protected:
  // The database is closed again: a second wrapper can open it.
  void expectDatabaseClosed() {
    RocksDBWrapper again(logger);
    again.init(config);
    again.shutdown();
  }

  Tests::RecordingLogger logger;
  CoinParameters currency = makeTestCoinParameters(logger);
  TemporaryDirectory directory;
  DataBaseConfig config = makeTestDataBaseConfig(directory.path());
  System::Dispatcher dispatcher;
};

TEST_F(FullNodeTest, LoadsTheCoreWithTheGenesisBlockAndClosesTheDatabaseWhenGone) {
  {
    FullNode node(dispatcher, logger);
    node.openDatabase(config);
    node.loadCore(currency, CheckpointTable(logger));
    EXPECT_EQ(0u, node.core().getTopBlockIndex());
    EXPECT_EQ(currency.genesisBlockHash(), node.core().getTopBlockHash());
    EXPECT_EQ(static_cast<IQuorvaneProtocolHandler*>(&node.protocol()), &node.nodeServer().protocolHandler());
  }
  expectDatabaseClosed();
}

TEST_F(FullNodeTest, ABadFeeAddressStopsTheRpcServerAndIsRefused) {
  {
    FullNode node(dispatcher, logger);
    node.openDatabase(config);
    node.loadCore(currency, CheckpointTable(logger));
    node.addRpcServer(HttpServerSettings());
    NodeRpcSettings settings;
    settings.bindIp = "127.0.0.1";
    settings.bindPort = 0;
    settings.feeAddress = "not an address";
    Logging::LogChannel log(logger, "daemon");
    EXPECT_FALSE(node.startRpcServer(settings, log));
    EXPECT_TRUE(logger.has(Logging::ERROR, "Bad fee address: not an address"));
    EXPECT_TRUE(logger.has(Logging::INFO, "Starting core rpc server on address 127.0.0.1:0"));
    EXPECT_FALSE(logger.has(Logging::INFO, "Core rpc server started ok"));
  }
  expectDatabaseClosed();
}

TEST_F(FullNodeTest, AStartedRpcServerIsStoppedByTheDestructor) {
  {
    FullNode node(dispatcher, logger);
    node.openDatabase(config);
    node.loadCore(currency, CheckpointTable(logger));
    node.addRpcServer(HttpServerSettings());
    NodeRpcSettings settings;
    settings.bindIp = "127.0.0.1";
    Logging::LogChannel log(logger, "daemon");
    EXPECT_TRUE(node.startRpcServer(settings, log));
    EXPECT_TRUE(logger.has(Logging::INFO, "Core rpc server started ok"));
  }
  expectDatabaseClosed();
}

} // namespace
} // namespace Testing
} // namespace Quorvane
