#include <string>

#include <gtest/gtest.h>

#include "chain/CoinParametersBuilder.h"
#include "logging/ConsoleLogger.h"
#include "payment_gate/NodeRpcStub.h"
#include "support/TemporaryFolder.h"
#include "system/Dispatcher.h"
#include "wallet/WalletGreen.h"

namespace {

// A new container is made and saved over the stub, without any node, as the generation of a
// container does; it opens again with its address.
TEST(WalletOverNodeStub, CreatesAndSavesAContainer) {
  Logging::ConsoleLogger logger(Logging::FATAL);
  const Quorvane::CoinParameters coin = Quorvane::CoinParametersBuilder(logger).testnet(true).build();
  Tests::TemporaryFolder directory("gate-stub-wallet");
  const std::string path = directory.pathOf("gate.wallet");

  System::Dispatcher dispatcher;
  PaymentService::NodeRpcStub node;
  std::string address;
  {
    Quorvane::WalletGreen wallet(dispatcher, coin, node, logger);
    wallet.initialize(path, "container password");
    address = wallet.createAddress();
    wallet.save();
    wallet.shutdown();
  }
  {
    Quorvane::WalletGreen wallet(dispatcher, coin, node, logger);
    wallet.load(path, "container password");
    ASSERT_EQ(1u, wallet.getAddressCount());
    EXPECT_EQ(address, wallet.getAddress(0));
    wallet.shutdown();
  }
}

} // namespace
