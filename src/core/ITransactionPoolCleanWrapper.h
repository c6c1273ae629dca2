#pragma once

#include <vector>

#include "core/ITransactionPool.h"

namespace Quorvane {

// A pool whose transactions expire: `clean` drops those that have stayed too long, and a
// dropped transaction is refused for a while afterwards.
class ITransactionPoolCleanWrapper : public ITransactionPool {
public:
  ~ITransactionPoolCleanWrapper() override = default;

  // The hashes this call deleted, in priority order.
  virtual std::vector<Crypto::Hash> clean() = 0;
};

} // namespace Quorvane
