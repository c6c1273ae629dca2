#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "chain/CoinParameters.h"
#include "crypto/CryptoTypes.h"
#include "transfers/ITransfersContainer.h"
#include "wallet/WalletIndices.h"

namespace Quorvane {

// When the balances of the containers change because received outputs unlock: by height (the
// spendable age, or an unlock height) and by time (an unlock time). It only keeps the jobs; the
// engine refreshes the balances of the containers a take returns.
class WalletUnlockJobs {
public:
  // Due time (as the engine's clock counts) to the container and the transaction it unlocks.
  using TimeJobs = std::multimap<uint64_t, std::pair<ITransfersContainer*, Crypto::Hash>>;

  WalletUnlockJobs(const CoinParameters& parameters, uint32_t spendableAge);

  // True when the unlock time counts seconds rather than a height.
  bool isTimeLock(uint64_t unlockTime) const;

  // The jobs of a container's share of a transaction in a block: the spendable age, or the
  // unlock height when that comes later, and with an unlock time a time job too.
  void addConfirmed(const TransactionInfo& info, ITransfersContainer* container);
  void addHeightJob(const UnlockJob& job);
  // Due once the clock reaches the unlock time less the lock delta; a second job of the same
  // container, transaction and time is not added.
  void addTimeJob(uint64_t unlockTime, ITransfersContainer* container, const Crypto::Hash& transactionHash);

  // Removes the jobs due at the height (or at the time), and returns their containers in order.
  std::vector<ITransfersContainer*> takeDueAtHeight(uint32_t height);
  std::vector<ITransfersContainer*> takeDueAtTime(uint64_t now);

  void eraseContainer(ITransfersContainer* container);
  void eraseTransaction(const Crypto::Hash& transactionHash);
  void clearTimeJobs();
  void clear();

  bool hasTimeJobs() const { return !timeJobMap.empty(); }
  const TimeJobs& timeJobs() const { return timeJobMap; }
  const UnlockJobSet& heightJobs() const { return heightJobSet; }
  // The cache stores and restores the height jobs as they are; the time jobs are rebuilt
  // from the containers after a load.
  UnlockJobSet& heightJobs() { return heightJobSet; }

private:
  const CoinParameters& coinParameters;
  uint32_t transactionSpendableAge;
  UnlockJobSet heightJobSet;
  TimeJobs timeJobMap;
};

}
