#pragma once

#include <cstddef>
#include <string>

#include "crypto/CryptoTypes.h"
#include "wallet/IFusionManager.h"
#include "wallet/IWallet.h"

namespace System {
class Dispatcher;
}

namespace Quorvane {

// The wallet engine as the console wallet sees it: the wallet and its fusion transactions,
// and the few calls beyond them that only the console makes. Not thread-safe: every call runs
// on the engine's dispatcher.
class IConsoleWalletEngine : public IWallet, public IFusionManager {
public:
  // A new container tracking the address: its view key must be the given private view key,
  // and the address's spend key is added without its secret. A text that does not decode, or a
  // key that does not belong to the address, is refused before any file is touched.
  virtual void initializeViewOnly(const std::string& path, const std::string& password, const std::string& address,
                                  const Crypto::SecretKey& viewSecretKey) = 0;
  // Drops everything learned from the chain, saves the container with its keys and an empty
  // cache, and shuts down; a load of the same file then synchronizes from the start.
  virtual void clearAndShutdown() = 0;
  // Drops the transactions and transfers, and with resetState the synchronization state too;
  // the scan starts a wallet converted from an older file over with it.
  virtual void clearCachedState(bool clearTransactions, bool resetState) = 0;

  // The length of the transaction a transfer of the request would build now (signed, with its
  // rings), without storing or sending it; throws what the transfer would throw.
  virtual size_t estimateTransactionSize(const TransferRequest& request) = 0;
  // True when that length exceeds the largest transaction the wallet sends.
  virtual bool isTransactionTooLarge(const TransferRequest& request) = 0;
  // The largest transaction the wallet sends, in bytes.
  virtual size_t getMaxTransactionSize() const = 0;

  // Lets the dispatcher run every context that is ready, so the notifications the synchronizer
  // threads queued before the call are applied when it returns.
  virtual void processQueuedEvents() = 0;
  // The dispatcher the engine runs on; the console's waits between its steps sleep on it, so
  // that work handed to the main thread meanwhile (a stop request) still runs.
  virtual System::Dispatcher& getDispatcher() const = 0;
};

}
