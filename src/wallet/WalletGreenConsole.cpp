// The engine members that only the console wallet uses.
#include "wallet/WalletGreen.h"

#include <stdexcept>

#include "chain/AccountAddressText.h"
#include "crypto/Keys.h"
#include "system/RemoteTask.h"

namespace Quorvane {

void WalletGreen::initializeViewOnly(const std::string& path, const std::string& password, const std::string& address,
                                     const Crypto::SecretKey& newViewSecretKey) {
  uint64_t prefix;
  AccountAddress parsed;
  if (!parseAccountAddressString(prefix, parsed, address)) {
    throw std::runtime_error("Failed to parse address!");
  }

  // A view key of another address would make a wallet that silently never sees a transfer.
  Crypto::PublicKey newViewPublicKey;
  if (Crypto::secretKeyToPublicKey(newViewSecretKey, newViewPublicKey) && newViewPublicKey != parsed.viewPublicKey) {
    throw std::runtime_error("The private view key does not belong to this address!");
  }

  initializeWithViewKey(path, password, newViewSecretKey);
  createAddress(parsed.spendPublicKey);
}

void WalletGreen::clearAndShutdown() {
  ensureInitialized();
  stopSynchronizing();
  clearCachedState(true, true);
  try {
    storage.saveWalletCache(WalletSaveLevel::SAVE_EVERYTHING, "", cacheParts());
  } catch (const std::exception& error) {
    // The engine is closed either way, so the caller's next load finds the file as it was.
    log(Logging::ERROR) << "Failed to save the cleared container: " << error.what();
    shutdown();
    throw;
  }

  dropWalletRecords();
  shutdown();
}

void WalletGreen::processQueuedEvents() {
  System::RemoteTask<void> task(dispatcher, [] {});
  task.get();
}

} // namespace Quorvane
