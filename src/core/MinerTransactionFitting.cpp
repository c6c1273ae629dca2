/*
 * Searches for a block size at which the miner transaction, built for that size, exactly fills the
 * room the other transactions leave. Each try builds the transaction for the assumed size, then
 * accepts it, pads its extra with zero bytes or assumes a larger size. On false, both output
 * arguments hold whatever the last try left in them.
 */
#include "core/MinerTransactionFitting.h"

#include <algorithm>

#include "chain/BinaryConversions.h"
#include "chain/ChainSerialization.h"

namespace Quorvane {

using Logging::BRIGHT_GREEN;
using Logging::BRIGHT_RED;
using Logging::DEBUG;
using Logging::ERROR;
using Logging::TRACE;

namespace {

constexpr size_t FITTING_TRIES = 10;

} // namespace

bool fitMinerTransaction(size_t transactionsSize, const MinerTransactionConstructor& construct,
                         Transaction& minerTransaction, size_t& cumulativeSize, const Logging::LogChannel& logger) {
  cumulativeSize = transactionsSize + getObjectBinarySize(minerTransaction);
  bool fitted = false;
  for (size_t tryCount = 0; tryCount < FITTING_TRIES && !fitted; ++tryCount) {
    if (!construct(cumulativeSize, minerTransaction)) {
      logger(ERROR, BRIGHT_RED) << "Failed to construct miner tx, second chance";
      return false;
    }

    const size_t coinbaseSize = getObjectBinarySize(minerTransaction);
    // Cannot wrap: `cumulativeSize` starts at or above `transactionsSize` and is only raised from
    // there.
    const size_t room = cumulativeSize - transactionsSize;
    if (coinbaseSize > room) {
      cumulativeSize = transactionsSize + coinbaseSize;
      continue;
    }

    if (coinbaseSize == room) {
      fitted = true;
      continue;
    }

    const size_t delta = room - coinbaseSize;
    BinaryArray& extra = minerTransaction.extra;
    // With 30 bytes of room left and an extra of 100, the extra becomes 130 and its varint length
    // takes two bytes instead of one, so the result is one byte over. Dropping one zero then fits
    // exactly.
    extra.insert(extra.end(), delta, 0);
    size_t paddedSize = getObjectBinarySize(minerTransaction);
    if (transactionsSize + paddedSize == cumulativeSize) {
      fitted = true;
      continue;
    }

    if (transactionsSize + paddedSize != cumulativeSize + 1) {
      logger(ERROR, BRIGHT_RED) << "unexpected case: cumulative_size=" << cumulativeSize
                                << " + 1 is not equal txs_cumulative_size=" << transactionsSize
                                << " + get_object_blobsize(b.baseTransaction)=" << paddedSize;
      return false;
    }

    extra.pop_back();
    paddedSize = getObjectBinarySize(minerTransaction);
    if (transactionsSize + paddedSize == cumulativeSize) {
      logger(DEBUG, BRIGHT_GREEN) << "Setting extra for block: " << extra.size() << ", try_count=" << tryCount;
      fitted = true;
      continue;
    }

    // The extra's length sits just below a varint step: one byte less is a byte short, one
    // more makes its length prefix longer. Grow the block by at least one byte, so that the
    // next try lands past the step instead of meeting it again.
    logger(TRACE, BRIGHT_RED) << "Miner tx creation have no luck with delta_extra size = " << delta << " and "
                              << delta - 1;
    // Take an extra of 127 with `delta` 1: 128 is a byte over, 127 a byte short, and adding `delta
    // - 1` would repeat the same size. Adding 1 makes `delta` 2 if the next transaction has the
    // same length, and an extra of 128 then fits.
    cumulativeSize += std::max<size_t>(delta - 1, 1);
  }

  if (!fitted) {
    logger(ERROR, BRIGHT_RED) << "Failed to create_block_template with " << FITTING_TRIES << " tries";
    return false;
  }

  const size_t coinbaseSize = getObjectBinarySize(minerTransaction);
  if (transactionsSize + coinbaseSize != cumulativeSize) {
    logger(ERROR, BRIGHT_RED) << "unexpected case: cumulative_size=" << cumulativeSize
                              << " is not equal txs_cumulative_size=" << transactionsSize
                              << " + get_object_blobsize(b.baseTransaction)=" << coinbaseSize;
    return false;
  }

  return true;
}

} // namespace Quorvane
