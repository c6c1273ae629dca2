// The loader of a transfers container's saved form. A refused form leaves the container as it
// was; an accepted one answers every query and saves to a form that loads to the same bytes.

#include <sstream>

#include "FuzzRecords.h"
#include "chain/CoinParametersBuilder.h"
#include "logging/NullLogger.h"
#include "transfers/TransfersContainer.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;

namespace {

Logging::NullLogger logger;
const CoinParameters& coinParameters() {
  static const CoinParameters parameters = CoinParametersBuilder(logger).build();
  return parameters;
}

std::string saved(TransfersContainer& container) {
  std::ostringstream out;
  container.save(out);
  return out.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TransfersContainer container(coinParameters(), logger, 10, [] { return uint64_t(1700000000); });
  container.advanceHeight(3);
  const std::string before = saved(container);

  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  if (!completes([&] { container.load(in); })) {
    check(saved(container) == before, "a refused form changes nothing");
    return 0;
  }

  container.balance(0xffff);
  container.balance(0x101);
  std::vector<OutputRecord> outputs;
  container.getOutputs(outputs, 0xffff);
  container.getSpentOutputs();
  std::vector<Crypto::Hash> pending;
  container.getUnconfirmedTransactions(pending);
  for (const OutputRecord& output : outputs) {
    TransactionInfo info;
    uint64_t in = 0;
    uint64_t out = 0;
    container.getTransactionInformation(output.transactionHash, info, &in, &out);
    container.getTransactionOutputs(output.transactionHash, 0xffff);
    container.getTransactionInputs(output.transactionHash, 0xffff);
  }

  const std::string written = saved(container);
  TransfersContainer again(coinParameters(), logger, 10, [] { return uint64_t(1700000000); });
  std::istringstream writtenIn(written);
  check(completes([&] { again.load(writtenIn); }), "a saved form loads");
  check(saved(again) == written, "a loaded saved form saves the same bytes");
  return 0;
}
