/*
 * Implements the whole engine interface so that a test's subclass overrides just the calls its
 * command needs. Calls without an answer end in one throwing helper, whose template parameter
 * matches the return type of the method. A few members do work: the size limit, the comparison
 * against it, the dispatcher, and event processing that does nothing. The comparison goes through
 * the virtual size methods, so it follows whatever a subclass scripts for them.
 */
#pragma once

// The console wallet's engine with nothing behind it, for tests that only drive commands:
// every call a test has not scripted in a subclass throws, naming itself, so that a command
// reaching for an answer the test never gave fails loudly instead of reading a default.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "wallet/IConsoleWalletEngine.h"

namespace Quorvane {
namespace CliTesting {

class FakeConsoleWalletEngine : public IConsoleWalletEngine {
public:
  // Keeps a reference, so the dispatcher must outlive the engine. In the initializer the outer
  // name is the member and the inner one the parameter.
  explicit FakeConsoleWalletEngine(System::Dispatcher& dispatcher) : dispatcher(dispatcher) {}

  void initialize(const std::string&, const std::string&) override { unscripted("initialize"); }
  void initializeWithViewKey(const std::string&, const std::string&, const Crypto::SecretKey&) override {
    unscripted("initializeWithViewKey");
  }
  // Both overloads report the same name, so the message alone does not tell which one was called;
  // the same holds for the other overloaded methods below.
  void load(const std::string&, const std::string&) override { unscripted("load"); }
  void load(const std::string&, const std::string&, std::string&) override { unscripted("load"); }
  void shutdown() override { unscripted("shutdown"); }
  void changePassword(const std::string&, const std::string&) override { unscripted("changePassword"); }
  void save(WalletSaveLevel, const std::string&) override { unscripted("save"); }
  void exportWallet(const std::string&, bool, WalletSaveLevel, const std::string&) override {
    unscripted("exportWallet");
  }

  // Methods with a result name their type explicitly, as it can't be deduced from the text
  // argument. The return statement satisfies the compiler although no value is ever produced.
  size_t getAddressCount() const override { return unscripted<size_t>("getAddressCount"); }
  std::string getAddress(size_t) const override { return unscripted<std::string>("getAddress"); }
  KeyPair getAddressSpendKey(const std::string&) const override { return unscripted<KeyPair>("getAddressSpendKey"); }
  KeyPair getAddressSpendKey(size_t) const override { return unscripted<KeyPair>("getAddressSpendKey"); }
  KeyPair getViewKey() const override { return unscripted<KeyPair>("getViewKey"); }
  std::string createAddress(const Crypto::PublicKey&) override { return unscripted<std::string>("createAddress"); }
  std::string createAddress(const Crypto::SecretKey&) override { return unscripted<std::string>("createAddress"); }
  // The three overloads are independent: scripting this one leaves the two that take a key
  // throwing. A subclass that overrides one also hides the others when called through the subclass
  // type, though not through the interface.
  std::string createAddress() override { return unscripted<std::string>("createAddress"); }
  std::vector<std::string> createAddressList(const std::vector<Crypto::SecretKey>&) override {
    return unscripted<std::vector<std::string>>("createAddressList");
  }
  void deleteAddress(const std::string&) override { unscripted("deleteAddress"); }

  uint64_t getActualBalance(const std::string&) const override { return unscripted<uint64_t>("getActualBalance"); }
  // The total is not summed from the per-address balances, so a test whose command reads both must
  // script both.
  uint64_t getActualBalance() const override { return unscripted<uint64_t>("getActualBalance"); }
  uint64_t getPendingBalance(const std::string&) const override { return unscripted<uint64_t>("getPendingBalance"); }
  uint64_t getPendingBalance() const override { return unscripted<uint64_t>("getPendingBalance"); }

  size_t getTransactionCount() const override { return unscripted<size_t>("getTransactionCount"); }
  TransactionAndTransfers getTransaction(const Crypto::Hash&) const override {
    return unscripted<TransactionAndTransfers>("getTransaction");
  }
  WalletTransaction getTransaction(size_t) const override { return unscripted<WalletTransaction>("getTransaction"); }
  size_t getTransactionTransferCount(size_t) const override {
    return unscripted<size_t>("getTransactionTransferCount");
  }
  TransactionTransfer getTransactionTransfer(size_t, size_t) const override {
    return unscripted<TransactionTransfer>("getTransactionTransfer");
  }
  std::vector<BlockTransactions> getTransactions(uint32_t, size_t) const override {
    return unscripted<std::vector<BlockTransactions>>("getTransactions");
  }
  std::vector<BlockTransactions> getTransactions(const Crypto::Hash&, size_t) const override {
    return unscripted<std::vector<BlockTransactions>>("getTransactions");
  }
  std::vector<Crypto::Hash> getBlockHashes(uint32_t, size_t) const override {
    return unscripted<std::vector<Crypto::Hash>>("getBlockHashes");
  }
  uint32_t getBlockCount() const override { return unscripted<uint32_t>("getBlockCount"); }
  std::vector<TransactionAndTransfers> getUnconfirmedTransactions() const override {
    return unscripted<std::vector<TransactionAndTransfers>>("getUnconfirmedTransactions");
  }
  std::vector<size_t> getDelayedTransactionIds() const override {
    return unscripted<std::vector<size_t>>("getDelayedTransactionIds");
  }

  // Does not pass through makeTransaction and commitTransaction; a command that sends in one step
  // needs this one scripted.
  size_t transfer(const TransferRequest&) override { return unscripted<size_t>("transfer"); }
  size_t makeTransaction(const TransferRequest&) override { return unscripted<size_t>("makeTransaction"); }
  void commitTransaction(size_t) override { unscripted("commitTransaction"); }
  void rollbackTransaction(size_t) override { unscripted("rollbackTransaction"); }
  void start() override { unscripted("start"); }
  void stop() override { unscripted("stop"); }
  WalletEvent getEvent() override { return unscripted<WalletEvent>("getEvent"); }

  size_t createFusionTransaction(uint64_t, uint16_t, const std::vector<std::string>&, const std::string&) override {
    return unscripted<size_t>("createFusionTransaction");
  }
  bool isFusionTransaction(size_t) const override { return unscripted<bool>("isFusionTransaction"); }
  FusionEstimate estimate(uint64_t, const std::vector<std::string>&) const override {
    return unscripted<FusionEstimate>("estimate");
  }

  void initializeViewOnly(const std::string&, const std::string&, const std::string&,
                          const Crypto::SecretKey&) override {
    unscripted("initializeViewOnly");
  }
  void clearAndShutdown() override { unscripted("clearAndShutdown"); }
  void clearCachedState(bool, bool) override { unscripted("clearCachedState"); }

  size_t estimateTransactionSize(const TransferRequest&) override {
    return unscripted<size_t>("estimateTransactionSize");
  }
  // As the engine decides it: above the largest size a transaction may have.
  bool isTransactionTooLarge(const TransferRequest& request) override {
    // Strictly greater, so at the default limit a size of 115000 still fits and 115001 is too
    // large. A test scripts estimateTransactionSize alone to steer this; without it the call
    // throws under that method's name.
    return estimateTransactionSize(request) > getMaxTransactionSize();
  }
  size_t getMaxTransactionSize() const override { return maxTransactionSize; }
  // Nothing is queued behind a fake.
  void processQueuedEvents() override {}
  // A const method can hand out a mutable dispatcher because the member is a reference, and
  // constness does not extend to what it refers to.
  System::Dispatcher& getDispatcher() const override { return dispatcher; }

  // The engine's own limit.
  size_t maxTransactionSize = 115000;

private:
  // Static, so const and non-const methods can share it. The default of void serves the methods
  // without a result.
  template <typename T = void> static T unscripted(const char* name) {
    // Derives from std::exception, so a command that catches that type would handle it as an
    // ordinary failure; the text then shows which call was missing.
    throw std::logic_error(std::string("FakeConsoleWalletEngine: ") + name + " is not scripted");
  }

  // Private, so subclasses reach it through getDispatcher().
  System::Dispatcher& dispatcher;
};

} // namespace CliTesting
} // namespace Quorvane
