// The loader of the saved transfers state, with one subscribed address. A refused state leaves
// every state and container as it was; an accepted one saves to bytes that load to the same.

#include <sstream>

#include "FuzzRecords.h"
#include "chain/CoinParametersBuilder.h"
#include "logging/NullLogger.h"
#include "node_access/FakeNode.h"
#include "transfers/TransfersSyncronizer.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;

namespace {

Logging::NullLogger logger;

const CoinParameters& coinParameters() {
  static const CoinParameters parameters = CoinParametersBuilder(logger).build();
  return parameters;
}

template <typename Key> Key filled(uint8_t value) {
  Key key;
  std::memset(key.data, value, sizeof(key.data));
  return key;
}

std::string saved(TransfersSyncronizer& transfers) {
  std::ostringstream out;
  transfers.save(out);
  return out.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The node is never asked anything: the synchronizer stays stopped.
  Testing::FakeNode node;
  BlockchainSynchronizer blockchain(node, logger, filled<Crypto::Hash>(1));
  TransfersSyncronizer transfers(coinParameters(), logger, blockchain, node, 1);
  SubscriptionSettings settings;
  settings.keys.address.viewPublicKey = filled<Crypto::PublicKey>(2);
  settings.keys.address.spendPublicKey = filled<Crypto::PublicKey>(3);
  transfers.addSubscription(settings);
  const std::string before = saved(transfers);

  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  if (!completes([&] { transfers.load(in); })) {
    check(saved(transfers) == before, "a refused state changes nothing");
    return 0;
  }
  const std::string written = saved(transfers);
  std::istringstream writtenIn(written);
  check(completes([&] { transfers.load(writtenIn); }), "a saved state loads");
  check(saved(transfers) == written, "a loaded saved state saves the same bytes");
  return 0;
}
