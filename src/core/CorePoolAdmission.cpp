// The admission rules of the pool, with the threads that check a transaction's inputs.

#include <algorithm>
#include <string>
#include <thread>

#include "chain/CachedTransaction.h"
#include "chain/CoinParameters.h"
#include "chain/HashText.h"
#include "core/Core.h"
#include "core/IBlockchainCache.h"
#include "core/ITransactionPoolCleanWrapper.h"
#include "core/InputCheckBatch.h"
#include "core/TransactionValidationErrorCategory.h"
#include "core/TransactionValidatorState.h"
#include "system/WorkerPool.h"

namespace Quorvane {

using error::TransactionValidationError;
using Logging::DEBUG;
using Logging::WARNING;

// The checks run in a fixed order: inputs, size, fee. The input pass has to come first because it
// fills in the fee that the last step judges. The state is the caller's, so what the pass records
// there is still at hand for pushToPool to give to the pool.
bool Core::validateTransaction(const CachedTransaction& cachedTransaction, TransactionValidatorState& state) {
  const uint32_t topIndex = tree.mainLeaf()->getTopBlockIndex();
  uint64_t fee = 0;
  // No checkpoint vouches for a loose transaction, even while the chain is still inside the
  // zone: it is relayed and goes into block templates, so it is checked in full.
  InputCheckBatch batch;
  // With one thread or a single input there is nothing to share out, so the null pointer keeps all
  // checks inside the pass itself.
  InputCheckBatch* deferred =
      inputCheckThreads > 1 && cachedTransaction.getTransaction().inputs.size() > 1 ? &batch : nullptr;
  std::error_code result =
      validator.checkTransactionInputs(cachedTransaction, state, *tree.mainLeaf(), fee, topIndex, false, deferred, 0);
  if (deferred != nullptr) {
    // A queued check failing comes before whatever the pass itself found later.
    if (const std::optional<InputCheckBatch::Failure> failure = batch.firstFailure(inputCheckPool(batch.size()))) {
      // This replaces a success as well as an error from the pass, so the result must not be read
      // before the batch has been run.
      result = failure->code;
    }
  }

  const std::string hash = hashText(cachedTransaction.getTransactionHash());
  if (result != TransactionValidationError::VALIDATION_SUCCESS) {
    logger(DEBUG) << "Transaction " << hash << " is not valid. Reason: " << result.message();
    return false;
  }

  const uint64_t size = cachedTransaction.getTransactionBinaryArray().size();
  const uint64_t maximumSize = maximumPoolTransactionSize();
  // A transaction of exactly the maximum size still passes.
  if (size > maximumSize) {
    logger(WARNING) << "Transaction " << hash << " is not valid. Reason: transaction is too big (" << size
                    << "). Maximum allowed size is " << maximumSize;
    return false;
  }

  // Only a fee of exactly zero opens the fusion exemption. With a minimum of 10, a fee of 10
  // passes below, a fee of 0 passes only as a fusion transaction, and a fee of 9 is refused
  // whatever its shape.
  if (fee == 0 && coinParameters.isFusionTransaction(cachedTransaction.getTransaction(), size)) {
    return true;
  }

  if (fee >= coinParameters.minimumFee()) {
    return true;
  }

  logger(WARNING) << "Transaction " << hash
                  << " is not valid. Reason: fee is too small and it's not a fusion transaction";
  return false;
}

// The workers are created on the first batch that needs them and kept for later ones. Null means
// that no pool is used for this batch: one thread is configured, or fewer than two checks are
// queued. The pointer stays owned by the core and is invalid once the pool is rebuilt.
System::WorkerPool* Core::inputCheckPool(size_t checkCount) {
  if (inputCheckThreads <= 1 || checkCount < 2) {
    return nullptr;
  }

  if (!inputCheckWorkers || inputCheckWorkers->threadCount() != inputCheckThreads) {
    // The old pool is destroyed before the new one is built, so the two sets of threads never
    // exist side by side.
    inputCheckWorkers.reset();
    inputCheckWorkers = std::make_unique<System::WorkerPool>(inputCheckThreads);
  }

  return inputCheckWorkers.get();
}

// Zero selects the default. Only the number changes here; inputCheckPool notices the difference
// and rebuilds the workers at the next batch that needs them.
void Core::setInputCheckThreads(size_t threadCount) {
  inputCheckThreads = threadCount != 0 ? threadCount : defaultInputCheckThreads();
}

size_t Core::getInputCheckThreads() const {
  return inputCheckThreads;
}

size_t Core::defaultInputCheckThreads() {
  // The standard lets hardware_concurrency return 0 when the count is unknown, hence the lower
  // bound of 1.
  return std::max<size_t>(std::thread::hardware_concurrency(), 1);
}

bool Core::pushToPool(CachedTransaction&& cachedTransaction) {
  TransactionValidatorState state;
  if (!validateTransaction(cachedTransaction, state)) {
    return false;
  }

  // The hash text is taken now because the transaction is moved away in the next step, and both
  // log messages after it still need the hash.
  const std::string hash = hashText(cachedTransaction.getTransactionHash());
  if (!pool->pushTransaction(std::move(cachedTransaction), std::move(state))) {
    logger(DEBUG) << "Failed to push transaction " << hash << " to pool, already exists";
    return false;
  }

  logger(DEBUG) << "Transaction " << hash << " has been added to pool";
  return true;
}

} // namespace Quorvane
