#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Quorvane {

struct FusionEstimate {
  // Outputs in a bucket that holds enough of them to be merged.
  size_t fusionReadyCount = 0;
  // Every unlocked key output of the considered addresses.
  size_t totalOutputCount = 0;
};

// Merges many small outputs of the wallet into a few larger ones paid back to the wallet, in
// fee-free transactions the network accepts by their shape.
class IFusionManager {
public:
  virtual ~IFusionManager() {}

  // Index of the new transaction, or the invalid index (all bits set) when there is nothing to
  // merge. Empty sources: every funded address; empty destination: the wallet's own choice.
  virtual size_t createFusionTransaction(uint64_t threshold, uint16_t mixin,
                                         const std::vector<std::string>& sourceAddresses,
                                         const std::string& destinationAddress) = 0;
  virtual bool isFusionTransaction(size_t transactionIndex) const = 0;
  virtual FusionEstimate estimate(uint64_t threshold, const std::vector<std::string>& sourceAddresses) const = 0;
};

}
