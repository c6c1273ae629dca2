// The engine's part of opening an old wallet file (versions 0 to 5): it takes the old file's
// keys, addresses and cached state, and the storage writes them as a container in its place.
#include "wallet/WalletGreen.h"

#include <sstream>
#include <system_error>

#include "common/ScopeGuard.h"
#include "common/StringTools.h"
#include "wallet/LegacyWalletLoader.h"
#include "wallet/WalletErrors.h"

namespace Quorvane {

void WalletGreen::convertWalletFile() {
  // The load undoes the rest of a failed conversion; the view secret goes here.
  Common::ScopeGuard wipeOnFailure([this] { secureWipe(&viewSecretKey, sizeof(viewSecretKey)); });
  {
    LegacyWallet legacy;
    storage.readOldWalletFile(legacy);
    takeLegacyWallet(legacy);
  }
  storage.replaceOldWalletFile(viewPublicKey, viewSecretKey, walletRecords, cacheParts(), clock);
  wipeOnFailure.cancel();
}

void WalletGreen::takeLegacyWallet(LegacyWallet& legacy) {
  viewPublicKey = legacy.viewPublicKey;
  viewSecretKey = legacy.viewSecretKey;
  setLoggerCategory("WalletGreen/" + Common::toHex(&viewPublicKey, sizeof(viewPublicKey)).substr(0, 5));

  // Distinct placeholders keep the index by container unique until the subscriptions exist.
  auto& records = walletRecords.get<RandomAccessIndex>();
  uintptr_t placeholder = 0;
  for (const LegacyWalletEntry& entry : legacy.wallets) {
    WalletRecord record;
    record.spendPublicKey = entry.spendPublicKey;
    record.spendSecretKey = entry.spendSecretKey;
    record.container = reinterpret_cast<ITransfersContainer*>(placeholder++);
    record.pendingBalance = entry.pendingBalance;
    record.actualBalance = entry.actualBalance;
    record.creationTimestamp = entry.creationTimestamp;
    bool inserted = records.push_back(record).second;
    secureWipe(&record.spendSecretKey, sizeof(record.spendSecretKey));
    if (!inserted) {
      // The address indexes of the unlock jobs would name the wrong addresses after it.
      throw std::system_error(make_error_code(error::ADDRESS_ALREADY_EXISTS),
                              "Old wallet file holds address " + std::to_string(placeholder - 1) + " twice");
    }
  }

  subscribeWallets();

  if (!legacy.cache) {
    ledgerPart.restore(std::move(legacy.transactions), std::move(legacy.transfers));
    return;
  }

  actualBalance = legacy.actualBalance;
  pendingBalance = legacy.pendingBalance;
  std::stringstream synchronizerState(legacy.transfersSynchronizerState);
  transfersSynchronizer.load(synchronizerState);
  for (const LegacyUnlockJob& job : legacy.unlockJobs) {
    UnlockJob unlockJob;
    unlockJob.blockHeight = job.blockHeight;
    unlockJob.container = records[static_cast<size_t>(job.walletIndex)].container;
    unlockJob.transactionHash = job.transactionHash;
    unlockJobs.addHeightJob(unlockJob);
  }
  uncommittedTransactions.swap(legacy.uncommittedTransactions);

  if (legacy.details) {
    LegacyWalletLoader::markBaseTransactions(walletRecords, legacy.transactions);
  }
  ledgerPart.restore(std::move(legacy.transactions), std::move(legacy.transfers));
}

}
