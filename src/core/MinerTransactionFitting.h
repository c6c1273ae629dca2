#pragma once

#include <cstddef>
#include <functional>

#include "chain/ChainRecords.h"
#include "logging/LogChannel.h"

namespace Quorvane {

// Builds the miner transaction of a block whose cumulative size (the other transactions'
// sizes plus the miner transaction's own) is the given one; false when it cannot.
using MinerTransactionConstructor = std::function<bool(size_t cumulativeSize, Transaction& minerTransaction)>;

// The reward inside a miner transaction depends on the block's size, which includes the
// miner transaction itself. This builds it again for the size it came out with until the
// two agree, padding its extra with zeros where it came out smaller (the extra's length is
// a varint, so padding may grow it by one more byte than asked). On success the miner
// transaction's binary size is exactly cumulativeSize - transactionsSize. False, with one
// ERROR line, when no agreement is found in ten tries; the miner transaction is then
// unusable.
bool fitMinerTransaction(size_t transactionsSize, const MinerTransactionConstructor& construct,
                         Transaction& minerTransaction, size_t& cumulativeSize, const Logging::LogChannel& logger);

} // namespace Quorvane
