// Account addresses as users type them. What parses has one text form under the coin's prefix.

#include <cstdint>
#include <string>

#include "FuzzRecords.h"
#include "chain/ChainRecords.h"
#include "chain/CoinParameters.h"
#include "chain/CoinParametersBuilder.h"
#include "logging/LoggerGroup.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Logging::LoggerGroup logger(Logging::FATAL);
  static const CoinParameters parameters = CoinParametersBuilder(logger).build();
  const std::string text(reinterpret_cast<const char*>(data), size);
  AccountAddress address;
  if (parameters.parseAccountAddress(text, address)) {
    check(parameters.formatAccountAddress(address) == text, "a parsed address has one text form");
  }
  return 0;
}
