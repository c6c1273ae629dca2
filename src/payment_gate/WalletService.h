#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "logging/ILogger.h"
#include "logging/LogChannel.h"
#include "node_access/INode.h"
#include "payment_gate/GateSettings.h"
#include "payment_gate/PaymentServiceJsonRpcMessages.h"
#include "system/Dispatcher.h"
#include "system/Event.h"
#include "system/SpawnGroup.h"
#include "wallet/IFusionManager.h"
#include "wallet/IWallet.h"

namespace Quorvane {
class CoinParameters;
}

namespace PaymentService {

// Stands between the API and the wallet engine: admits one operation at a time (the ready
// event is a cooperative lock, since engine calls may suspend the caller), turns the engine's
// exceptions into error codes, and keeps an index from transaction hash to wallet index.
// Runs on the dispatcher's thread only.
class WalletService {
public:
  WalletService(const Quorvane::CoinParameters& coinParameters, System::Dispatcher& dispatcher, Quorvane::INode& node,
                Quorvane::IWallet& wallet, Quorvane::IFusionManager& fusionManager,
                const WalletServiceSettings& settings, Logging::ILogger& logger);
  WalletService(const WalletService&) = delete;
  WalletService& operator=(const WalletService&) = delete;
  virtual ~WalletService();

  // Throws whatever loading throws; the service then stays not initialized.
  void init();
  void saveWallet();
  std::error_code saveWalletNoThrow();
  // Only a bare file name is taken: the export lands beside the container and replaces nothing.
  std::error_code exportWallet(const std::string& fileName);
  std::error_code resetWallet();
  std::error_code replaceWithNewWallet(const std::string& viewSecretKeyText);

  std::error_code changePassword(const std::string& oldPassword, const std::string& newPassword, std::string& status);
  std::error_code createAddress(std::string& address);
  std::error_code createAddress(const std::string& spendSecretKeyText, std::string& address);
  std::error_code createTrackingAddress(const std::string& spendPublicKeyText, std::string& address);
  std::error_code createAddressList(const std::vector<std::string>& spendSecretKeyTexts,
                                    std::vector<std::string>& addresses);
  std::error_code deleteAddress(const std::string& address);
  std::error_code getSpendKeys(const std::string& address, std::string& publicSpendKeyText,
                               std::string& secretSpendKeyText);
  std::error_code getViewKey(std::string& viewSecretKeyText);
  std::error_code getMnemonicSeed(const std::string& address, std::string& mnemonicSeed);
  std::error_code getBalance(uint64_t& availableBalance, uint64_t& lockedAmount);
  std::error_code getBalance(const std::string& address, uint64_t& availableBalance, uint64_t& lockedAmount);
  std::error_code getBlockHashes(uint32_t firstBlockIndex, uint32_t blockCount, std::vector<std::string>& blockHashes);
  std::error_code getStatus(uint32_t& blockCount, uint32_t& knownBlockCount, std::string& lastBlockHash,
                            uint32_t& peerCount);
  std::error_code getAddresses(std::vector<std::string>& addresses);

  // Transactions of a block range, optionally only those touching one of the addresses and
  // carrying the payment id; the range is the block hash form or the first-index form.
  std::error_code getTransactionHashes(const std::vector<std::string>& addresses, const std::string& blockHash,
                                       uint32_t blockCount, const std::string& paymentId,
                                       std::vector<RpcBlockTransactionHashes>& transactionHashes);
  std::error_code getTransactionHashes(const std::vector<std::string>& addresses, uint32_t firstBlockIndex,
                                       uint32_t blockCount, const std::string& paymentId,
                                       std::vector<RpcBlockTransactionHashes>& transactionHashes);
  std::error_code getTransactions(const std::vector<std::string>& addresses, const std::string& blockHash,
                                  uint32_t blockCount, const std::string& paymentId,
                                  std::vector<RpcBlockTransactions>& transactions);
  std::error_code getTransactions(const std::vector<std::string>& addresses, uint32_t firstBlockIndex,
                                  uint32_t blockCount, const std::string& paymentId,
                                  std::vector<RpcBlockTransactions>& transactions);
  std::error_code getUnconfirmedTransactionHashes(const std::vector<std::string>& addresses,
                                                  std::vector<std::string>& transactionHashes);
  std::error_code getTransaction(const std::string& transactionHash, RpcTransactionRecord& transaction);
  std::error_code getDelayedTransactionHashes(std::vector<std::string>& transactionHashes);

  std::error_code sendTransaction(const SendTransactionRequest& request, std::string& transactionHash);
  // Built and signed now, kept unsent until sendDelayedTransaction or deleteDelayedTransaction.
  std::error_code createDelayedTransaction(const SendTransactionRequest& request, std::string& transactionHash);
  std::error_code sendDelayedTransaction(const std::string& transactionHash);
  std::error_code deleteDelayedTransaction(const std::string& transactionHash);
  std::error_code sendFusionTransaction(uint64_t threshold, uint32_t anonymity,
                                        const std::vector<std::string>& addresses,
                                        const std::string& destinationAddress, std::string& transactionHash);
  std::error_code estimateFusion(uint64_t threshold, const std::vector<std::string>& addresses,
                                 uint32_t& fusionReadyCount, uint32_t& totalOutputCount);

  // Wallet index of a transaction by the hex text of its hash, compared byte for byte.
  bool findTransaction(const std::string& hashText, size_t& transactionIndex) const;

private:
  void refresh();
  void rebuildIndex();
  void startRefresh();
  void teardown();
  void reloadAfterFailure(const char* what);
  // Which failures of a call become its error answer; the others go on to the caller.
  enum class Failures { SystemErrorsOnly, Any };
  // Runs one call under the ready event. A failure it answers is logged as `failure` followed by
  // its text and answered with its own code (a system error) or INTERNAL_WALLET_ERROR.
  std::error_code runGuarded(const char* failure, Failures answered, const std::function<std::error_code()>& call);
  // Runs one listing of the transaction queries under the ready event, with their error answers.
  std::error_code listTransactions(const std::function<void()>& listing);
  std::vector<Quorvane::BlockTransactions> blocksOf(const std::vector<std::string>& addresses,
                                                    const std::string* blockHash, uint32_t firstBlockIndex,
                                                    uint32_t blockCount, const std::string& paymentId);
  Quorvane::TransferRequest transferRequestOf(const SendTransactionRequest& request) const;
  std::string hashTextOf(size_t transactionIndex) const;

  const Quorvane::CoinParameters& currency;
  Quorvane::IWallet& wallet;
  Quorvane::IFusionManager& fusionManager;
  Quorvane::INode& node;
  const WalletServiceSettings& config;
  // The password the container has now: the configured one until "changePassword" changes
  // it, and the one every reload (reset, replacement) opens or makes the container with.
  std::string containerPassword;
  bool inited;
  Logging::LogChannel logger;
  System::Dispatcher& dispatcher;
  System::Event readyEvent;
  System::SpawnGroup refreshContext;
  std::map<std::string, size_t> transactionIdIndex;
};

// Makes a new container for the generate-container run mode. Returns true when a container
// was made, false on a refusal (already logged), so the caller can end with a failure code.
// Throws whatever the wallet engine throws.
bool generateNewWallet(const Quorvane::CoinParameters& coinParameters, const WalletServiceSettings& settings,
                       Logging::ILogger& logger, System::Dispatcher& dispatcher);

} // namespace PaymentService
