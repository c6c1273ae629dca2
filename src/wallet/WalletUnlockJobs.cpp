/*
 * Keeps pending unlocks in two queues, one ordered by block height and one by clock time, and
 * hands back the containers whose jobs have come due. A confirmed transaction enters through
 * addConfirmed, which files a height job and, for a time lock, a time job as well. Both takes
 * remove what they return, so the caller must act on the result at once. Containers are held as
 * plain pointers and matched by address, so eraseContainer belongs before a container is
 * destroyed.
 */
#include "wallet/WalletUnlockJobs.h"

#include <algorithm>
#include <iterator>

namespace Quorvane {

WalletUnlockJobs::WalletUnlockJobs(const CoinParameters& parameters, uint32_t spendableAge)
    : coinParameters(parameters), transactionSpendableAge(spendableAge) {
}

bool WalletUnlockJobs::isTimeLock(uint64_t unlockTime) const {
  return unlockTime >= coinParameters.maxBlockNumber();
}

void WalletUnlockJobs::addConfirmed(const TransactionInfo& info, ITransfersContainer* container) {
  // An unlock time from maxBlockNumber on is a time, not a height: taken as a height it
  // would never be reached. The spendable age still counts in blocks.
  bool byTime = isTimeLock(info.unlockTime);
  UnlockJob job;
  // With a spendable age of 10 and a block at height 100, an unlock height of 105 gives 110 and
  // one of 500 gives 500.
  job.blockHeight =
      byTime ? info.blockHeight + transactionSpendableAge
             : std::max<uint32_t>(info.blockHeight + transactionSpendableAge, static_cast<uint32_t>(info.unlockTime));
  job.container = container;
  job.transactionHash = info.transactionHash;
  heightJobSet.insert(job);
  if (byTime) {
    addTimeJob(info.unlockTime, container, info.transactionHash);
  }
}

void WalletUnlockJobs::addHeightJob(const UnlockJob& job) {
  heightJobSet.insert(job);
}

void WalletUnlockJobs::addTimeJob(uint64_t unlockTime, ITransfersContainer* container,
                                  const Crypto::Hash& transactionHash) {
  // The container counts an output unlocked once clock + delta reaches its unlock time.
  uint64_t delta = coinParameters.lockedTransactionTimeDelta();
  // A delta of 60 turns unlock time 1000 into 940; the comparison keeps a smaller unlock time from
  // wrapping around.
  uint64_t due = unlockTime > delta ? unlockTime - delta : 0;
  // A multimap accepts equal pairs, so repeats must be searched for by hand among the jobs with
  // this due time.
  for (auto range = timeJobMap.equal_range(due); range.first != range.second; ++range.first) {
    if (range.first->second.first == container && range.first->second.second == transactionHash) {
      return;
    }
  }
  timeJobMap.emplace(due, std::make_pair(container, transactionHash));
}

std::vector<ITransfersContainer*> WalletUnlockJobs::takeDueAtHeight(uint32_t height) {
  auto& byHeight = heightJobSet.get<BlockHeightIndex>();
  // The first job above the height, so jobs at this height and at skipped lower ones are taken. A
  // container with several due jobs is returned several times.
  auto end = byHeight.upper_bound(height);
  std::vector<ITransfersContainer*> containers;
  for (auto it = byHeight.begin(); it != end; ++it) {
    containers.push_back(it->container);
  }
  byHeight.erase(byHeight.begin(), end);
  return containers;
}

std::vector<ITransfersContainer*> WalletUnlockJobs::takeDueAtTime(uint64_t now) {
  auto end = timeJobMap.upper_bound(now);
  std::vector<ITransfersContainer*> containers;
  for (auto it = timeJobMap.begin(); it != end; ++it) {
    containers.push_back(it->second.first);
  }
  timeJobMap.erase(timeJobMap.begin(), end);
  return containers;
}

void WalletUnlockJobs::eraseContainer(ITransfersContainer* container) {
  for (auto it = timeJobMap.begin(); it != timeJobMap.end();) {
    // Erasing invalidates the iterator, so the loop continues from the one erase returns.
    it = it->second.first == container ? timeJobMap.erase(it) : std::next(it);
  }
  for (auto it = heightJobSet.begin(); it != heightJobSet.end();) {
    it = it->container == container ? heightJobSet.erase(it) : std::next(it);
  }
}

void WalletUnlockJobs::eraseTransaction(const Crypto::Hash& transactionHash) {
  heightJobSet.get<TransactionIndex>().erase(transactionHash);
  for (auto it = timeJobMap.begin(); it != timeJobMap.end();) {
    it = it->second.second == transactionHash ? timeJobMap.erase(it) : std::next(it);
  }
}

void WalletUnlockJobs::clearTimeJobs() {
  timeJobMap.clear();
}

void WalletUnlockJobs::clear() {
  heightJobSet.clear();
  timeJobMap.clear();
}

}
