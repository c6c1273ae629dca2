/*
 * Declares the abstract interface through which front ends drive the wallet engine, together with
 * the plain records that cross it. Data goes in as a path, a password or a TransferRequest and
 * comes back by value, so a caller holds copies rather than references into the engine.
 * Transactions are addressed by index or by hash, and what happens in between is reported through
 * the events that getEvent hands out. All operations are pure virtual and the interface keeps no
 * state of its own.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "chain/ChainRecords.h"
#include "crypto/CryptoTypes.h"
#include "wallet/WalletTypes.h"

namespace Quorvane {

// Tells a reader of WalletEvent which union member, if any, carries the payload. BALANCES_UNLOCKED
// and SYNC_DONE have no member of their own there.
enum class WalletEventKind : uint32_t {
  TRANSACTION_ADDED = 0,
  TRANSACTION_CHANGED = 1,
  BALANCES_UNLOCKED = 2,
  SYNC_PROGRESS = 3,
  SYNC_DONE = 4
};

struct WalletTransactionCreatedData {
  size_t transactionIndex;
};

struct WalletTransactionUpdatedData {
  size_t transactionIndex;
};

struct WalletSynchronizationProgressUpdated {
  uint32_t processedBlockCount;
  uint32_t totalBlockCount;
};

// A tagged union: nothing checks that the member read matches type, so the sender has to set both
// together and the reader must test type first. The three payloads are trivially copyable, which
// keeps the event copyable by default; the error code stays outside the union.
struct WalletEvent {
  WalletEventKind type = WalletEventKind::TRANSACTION_ADDED;
  union {
    WalletTransactionCreatedData transactionCreated;
    WalletTransactionUpdatedData transactionUpdated;
    WalletSynchronizationProgressUpdated synchronizationProgressUpdated;
  };

  // SYNC_DONE: how the pass ended (empty when it succeeded).
  std::error_code synchronizationError;

  // Starts the union member that fits the default type, so a fresh event is consistent and its
  // index is 0 rather than indeterminate.
  WalletEvent() : transactionCreated{0} {}
};

// One destination of a payment. The amount is unsigned, so a direction cannot be expressed here.
struct TransferOrder {
  std::string address;
  uint64_t amount = 0;
};

struct DonationSettings {
  // Empty (with threshold 0) for no donation.
  std::string address;
  uint64_t threshold = 0;
};

struct TransferRequest {
  // Empty: every address of the container may pay.
  std::vector<std::string> sourceAddresses;
  std::vector<TransferOrder> destinations;
  uint64_t fee = 0;
  uint16_t mixin = 0;
  std::string extra;
  uint64_t unlockTimestamp = 0;
  DonationSettings donation;
  std::string changeDestination;
};

struct TransactionAndTransfers {
  WalletTransaction transaction;
  std::vector<TransactionTransfer> transfers;
};

struct BlockTransactions {
  Crypto::Hash blockHash = {};
  std::vector<TransactionAndTransfers> transactions;
};

// The wallet engine as its front ends see it. Every failure is thrown, mostly as a
// std::system_error with a wallet error code (wallet/WalletErrors.h).
class IWallet {
public:
  // Virtual, so that an engine can be deleted through an IWallet pointer.
  virtual ~IWallet() {}

  virtual void initialize(const std::string& path, const std::string& password) = 0;
  virtual void initializeWithViewKey(const std::string& path, const std::string& password,
                                     const Crypto::SecretKey& viewSecretKey) = 0;
  virtual void load(const std::string& path, const std::string& password) = 0;
  // Here extra is an output, unlike in save and exportWallet, where it is passed in.
  virtual void load(const std::string& path, const std::string& password, std::string& extra) = 0;
  virtual void shutdown() = 0;

  virtual void changePassword(const std::string& oldPassword, const std::string& newPassword) = 0;
  // Default arguments are chosen by the static type of the caller's pointer, not by the override
  // that runs. An implementation that declares other defaults would behave differently when called
  // directly.
  virtual void save(WalletSaveLevel saveLevel = WalletSaveLevel::SAVE_EVERYTHING, const std::string& extra = "") = 0;
  virtual void exportWallet(const std::string& path, bool encrypt = true,
                            WalletSaveLevel saveLevel = WalletSaveLevel::SAVE_EVERYTHING,
                            const std::string& extra = "") = 0;

  virtual size_t getAddressCount() const = 0;
  virtual std::string getAddress(size_t index) const = 0;
  virtual KeyPair getAddressSpendKey(const std::string& address) const = 0;
  virtual KeyPair getAddressSpendKey(size_t index) const = 0;
  virtual KeyPair getViewKey() const = 0;
  virtual std::string createAddress(const Crypto::PublicKey& spendPublicKey) = 0;
  // Differs from the overload above only in the key type, so a caller has to pass a typed key: a
  // bare pair of braces would not tell the compiler which one is meant.
  virtual std::string createAddress(const Crypto::SecretKey& spendSecretKey) = 0;
  virtual std::string createAddress() = 0;
  virtual std::vector<std::string> createAddressList(const std::vector<Crypto::SecretKey>& spendSecretKeys) = 0;
  virtual void deleteAddress(const std::string& address) = 0;

  virtual uint64_t getActualBalance(const std::string& address) const = 0;
  virtual uint64_t getActualBalance() const = 0;
  virtual uint64_t getPendingBalance(const std::string& address) const = 0;
  virtual uint64_t getPendingBalance() const = 0;

  virtual size_t getTransactionCount() const = 0;
  virtual TransactionAndTransfers getTransaction(const Crypto::Hash& transactionHash) const = 0;
  // The index form returns the transaction alone, and its transfers are fetched one by one with
  // the two calls below. The hash form above returns both in one record.
  virtual WalletTransaction getTransaction(size_t transactionIndex) const = 0;
  virtual size_t getTransactionTransferCount(size_t transactionIndex) const = 0;
  virtual TransactionTransfer getTransactionTransfer(size_t transactionIndex, size_t transferIndex) const = 0;
  virtual std::vector<BlockTransactions> getTransactions(uint32_t blockIndex, size_t count) const = 0;
  virtual std::vector<BlockTransactions> getTransactions(const Crypto::Hash& blockHash, size_t count) const = 0;
  virtual std::vector<Crypto::Hash> getBlockHashes(uint32_t blockIndex, size_t count) const = 0;
  virtual uint32_t getBlockCount() const = 0;
  virtual std::vector<TransactionAndTransfers> getUnconfirmedTransactions() const = 0;
  virtual std::vector<size_t> getDelayedTransactionIds() const = 0;

  virtual size_t transfer(const TransferRequest& request) = 0;
  virtual size_t makeTransaction(const TransferRequest& request) = 0;
  virtual void commitTransaction(size_t transactionIndex) = 0;
  virtual void rollbackTransaction(size_t transactionIndex) = 0;

  virtual void start() = 0;
  virtual void stop() = 0;

  // Waits for the next event.
  virtual WalletEvent getEvent() = 0;
};

}
