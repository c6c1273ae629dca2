#include "wallet/WalletUnlockJobs.h"

#include <algorithm>
#include <iterator>

namespace Quorvane {

WalletUnlockJobs::WalletUnlockJobs(const CoinParameters& coinParameters, uint32_t transactionSpendableAge) :
    m_coinParameters(coinParameters), m_transactionSpendableAge(transactionSpendableAge) {
}

bool WalletUnlockJobs::isTimeLock(uint64_t unlockTime) const {
  return unlockTime >= m_coinParameters.maxBlockNumber();
}

void WalletUnlockJobs::addConfirmed(const TransactionInfo& info, ITransfersContainer* container) {
  // An unlock time from maxBlockNumber on is a time, not a height: taken as a height it
  // would never be reached. The spendable age still counts in blocks.
  bool byTime = isTimeLock(info.unlockTime);
  UnlockJob job;
  job.blockHeight = byTime ? info.blockHeight + m_transactionSpendableAge
                           : std::max<uint32_t>(info.blockHeight + m_transactionSpendableAge,
                                 static_cast<uint32_t>(info.unlockTime));
  job.container = container;
  job.transactionHash = info.transactionHash;
  m_heightJobs.insert(job);
  if (byTime) {
    addTimeJob(info.unlockTime, container, info.transactionHash);
  }
}

void WalletUnlockJobs::addHeightJob(const UnlockJob& job) {
  m_heightJobs.insert(job);
}

void WalletUnlockJobs::addTimeJob(uint64_t unlockTime, ITransfersContainer* container,
    const Crypto::Hash& transactionHash) {
  // The container counts an output unlocked once clock + delta reaches its unlock time.
  uint64_t delta = m_coinParameters.lockedTransactionTimeDelta();
  uint64_t due = unlockTime > delta ? unlockTime - delta : 0;
  for (auto range = m_timeJobs.equal_range(due); range.first != range.second; ++range.first) {
    if (range.first->second.first == container && range.first->second.second == transactionHash) {
      return;
    }
  }
  m_timeJobs.emplace(due, std::make_pair(container, transactionHash));
}

std::vector<ITransfersContainer*> WalletUnlockJobs::takeDueAtHeight(uint32_t height) {
  auto& byHeight = m_heightJobs.get<BlockHeightIndex>();
  auto end = byHeight.upper_bound(height);
  std::vector<ITransfersContainer*> containers;
  for (auto it = byHeight.begin(); it != end; ++it) {
    containers.push_back(it->container);
  }
  byHeight.erase(byHeight.begin(), end);
  return containers;
}

std::vector<ITransfersContainer*> WalletUnlockJobs::takeDueAtTime(uint64_t now) {
  auto end = m_timeJobs.upper_bound(now);
  std::vector<ITransfersContainer*> containers;
  for (auto it = m_timeJobs.begin(); it != end; ++it) {
    containers.push_back(it->second.first);
  }
  m_timeJobs.erase(m_timeJobs.begin(), end);
  return containers;
}

void WalletUnlockJobs::eraseContainer(ITransfersContainer* container) {
  for (auto it = m_timeJobs.begin(); it != m_timeJobs.end();) {
    it = it->second.first == container ? m_timeJobs.erase(it) : std::next(it);
  }
  for (auto it = m_heightJobs.begin(); it != m_heightJobs.end();) {
    it = it->container == container ? m_heightJobs.erase(it) : std::next(it);
  }
}

void WalletUnlockJobs::eraseTransaction(const Crypto::Hash& transactionHash) {
  m_heightJobs.get<TransactionIndex>().erase(transactionHash);
  for (auto it = m_timeJobs.begin(); it != m_timeJobs.end();) {
    it = it->second.second == transactionHash ? m_timeJobs.erase(it) : std::next(it);
  }
}

void WalletUnlockJobs::clearTimeJobs() {
  m_timeJobs.clear();
}

void WalletUnlockJobs::clear() {
  m_heightJobs.clear();
  m_timeJobs.clear();
}

}
