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
  Common::ScopeGuard wipeOnFailure([this] { secureWipe(&m_viewSecretKey, sizeof(m_viewSecretKey)); });
  {
    LegacyWallet legacy;
    m_storage.readOldWalletFile(legacy);
    takeLegacyWallet(legacy);
  }
  m_storage.replaceOldWalletFile(m_viewPublicKey, m_viewSecretKey, m_walletRecords, cacheParts(), m_clock);
  wipeOnFailure.cancel();
}

void WalletGreen::takeLegacyWallet(LegacyWallet& legacy) {
  m_viewPublicKey = legacy.viewPublicKey;
  m_viewSecretKey = legacy.viewSecretKey;
  setLoggerCategory("WalletGreen/" + Common::toHex(&m_viewPublicKey, sizeof(m_viewPublicKey)).substr(0, 5));

  // Distinct placeholders keep the index by container unique until the subscriptions exist.
  auto& records = m_walletRecords.get<RandomAccessIndex>();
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

  m_ledger.transactions().swap(legacy.transactions);
  m_ledger.transfers().swap(legacy.transfers);
  if (!legacy.cache) {
    return;
  }

  m_actualBalance = legacy.actualBalance;
  m_pendingBalance = legacy.pendingBalance;
  std::stringstream state(legacy.transfersSynchronizerState);
  m_transfersSynchronizer.load(state);
  for (const LegacyUnlockJob& job : legacy.unlockJobs) {
    UnlockJob unlockJob;
    unlockJob.blockHeight = job.blockHeight;
    unlockJob.container = records[static_cast<size_t>(job.walletIndex)].container;
    unlockJob.transactionHash = job.transactionHash;
    m_unlockJobs.addHeightJob(unlockJob);
  }
  m_uncommittedTransactions.swap(legacy.uncommittedTransactions);

  if (legacy.details) {
    LegacyWalletLoader::markBaseTransactions(m_walletRecords, m_ledger.transactions());
  }
}

}
