#include "payment_gate/WalletService.h"

#include <exception>
#include <memory>
#include <set>
#include <utility>

#include <boost/filesystem.hpp>

#include "chain/CoinParameters.h"
#include "common/StringTools.h"
#include "crypto/Keys.h"
#include "mnemonics/Mnemonics.h"
#include "payment_gate/NodeRpcStub.h"
#include "payment_gate/WalletServiceErrorCategory.h"
#include "system/EventGuard.h"
#include "system/InterruptedException.h"
#include "system/RemoteTask.h"
#include "wallet/WalletErrors.h"
#include "wallet/WalletGreen.h"

using namespace Logging;
using namespace Quorvane;

namespace PaymentService {

namespace {

// Exactly 64 hex digits of either case into a 32-byte key.
template <typename Key> bool parseKey(const std::string& text, Key& key) {
  size_t size = 0;
  return text.size() == 64 && Common::fromHex(text, &key, sizeof(key), size) && size == sizeof(key);
}

template <typename Pod> std::string hexOf(const Pod& value) {
  return Common::toHex(&value, sizeof(value));
}

void wipe(Crypto::SecretKey& key) {
  volatile unsigned char* bytes = reinterpret_cast<volatile unsigned char*>(&key);
  for (size_t i = 0; i < sizeof(key); ++i) {
    bytes[i] = 0;
  }
}

// Takes a bare file name only: nothing that names another folder, and nothing already there.
bool isBareNewFileName(const boost::filesystem::path& folder, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) {
    return false;
  }
  boost::system::error_code ec;
  boost::filesystem::file_status status = boost::filesystem::symlink_status(folder / name, ec);
  return status.type() == boost::filesystem::file_not_found;
}

} // namespace

WalletService::WalletService(const CoinParameters& coinParameters, System::Dispatcher& dispatcher, INode& node,
    IWallet& wallet, const WalletServiceSettings& settings, ILogger& logger)
    : currency(coinParameters), wallet(wallet), node(node), config(settings), inited(false),
      logger(logger, "WalletService"), dispatcher(dispatcher), readyEvent(dispatcher), refreshContext(dispatcher) {
  readyEvent.set();
}

WalletService::~WalletService() {
  if (inited) {
    wallet.stop();
    refreshContext.wait();
    wallet.shutdown();
  }
}

void WalletService::init() {
  logger(INFO, BRIGHT_WHITE) << "Loading wallet";
  wallet.load(config.containerFile, config.containerPassword);
  logger(INFO, BRIGHT_WHITE) << "Wallet loading is finished.";
  rebuildIndex();
  startRefresh();
  inited = true;
}

void WalletService::rebuildIndex() {
  transactionIdIndex.clear();
  for (size_t i = 0; i < wallet.getTransactionCount(); ++i) {
    transactionIdIndex.emplace(hexOf(wallet.getTransaction(i).hash), i);
  }
}

void WalletService::startRefresh() {
  refreshContext.spawn([this] { refresh(); });
}

void WalletService::refresh() {
  try {
    logger(DEBUG) << "Refresh is started";
    for (;;) {
      WalletEvent event = wallet.getEvent();
      if (event.type == WalletEventKind::TRANSACTION_ADDED) {
        size_t index = event.transactionCreated.transactionIndex;
        transactionIdIndex.emplace(hexOf(wallet.getTransaction(index).hash), index);
      }
    }
  } catch (const std::system_error& e) {
    logger(DEBUG) << "refresh is stopped: " << e.what();
  } catch (const std::exception& e) {
    logger(WARNING, BRIGHT_YELLOW) << "exception thrown in refresh(): " << e.what();
  }
}

bool WalletService::findTransaction(const std::string& hashText, size_t& transactionIndex) const {
  auto it = transactionIdIndex.find(hashText);
  if (it == transactionIdIndex.end()) {
    return false;
  }
  transactionIndex = it->second;
  return true;
}

void WalletService::teardown() {
  wallet.stop();
  wallet.shutdown();
  inited = false;
  refreshContext.wait();
}

// A reset or replacement that failed after its teardown: the container on disk is still the
// last good one, so serve it again rather than leaving the service dead until a restart.
void WalletService::reloadAfterFailure(const char* what) {
  logger(ERROR, BRIGHT_RED) << what << " failed, reloading the container";
  try {
    wallet.start();
    init();
  } catch (const std::exception& e) {
    logger(ERROR, BRIGHT_RED) << "Cannot reload the container: " << e.what();
  }
}

void WalletService::saveWallet() {
  wallet.save(WalletSaveLevel::SAVE_EVERYTHING, "");
  logger(INFO, BRIGHT_WHITE) << "Wallet is saved";
}

std::error_code WalletService::saveWalletNoThrow() {
  try {
    System::EventGuard guard(readyEvent);
    logger(INFO, BRIGHT_WHITE) << "Saving wallet...";
    if (!inited) {
      logger(WARNING, BRIGHT_YELLOW) << "Save impossible: Wallet Service is not initialized";
      return make_error_code(error::NOT_INITIALIZED);
    }
    saveWallet();
  } catch (const std::system_error& e) {
    logger(WARNING, BRIGHT_YELLOW) << "Error while saving wallet: " << e.what();
    return e.code();
  } catch (const std::exception& e) {
    logger(WARNING, BRIGHT_YELLOW) << "Error while saving wallet: " << e.what();
    return make_error_code(error::INTERNAL_WALLET_ERROR);
  }
  return std::error_code();
}

std::error_code WalletService::exportWallet(const std::string& fileName) {
  try {
    System::EventGuard guard(readyEvent);
    if (!inited) {
      logger(WARNING, BRIGHT_YELLOW) << "Export impossible: Wallet Service is not initialized";
      return make_error_code(error::NOT_INITIALIZED);
    }
    boost::filesystem::path folder = boost::filesystem::path(config.containerFile).parent_path();
    if (!isBareNewFileName(folder, fileName)) {
      throw std::system_error(make_error_code(error::WalletServiceError::WRONG_FILE_NAME),
          "the export takes the bare name of a new file");
    }
    boost::filesystem::path target = folder / fileName;
    logger(INFO, BRIGHT_WHITE) << "Exporting wallet to " << target.string();
    wallet.exportWallet(target.string(), true, WalletSaveLevel::SAVE_EVERYTHING, "");
  } catch (const std::system_error& e) {
    logger(WARNING, BRIGHT_YELLOW) << "Error while exporting wallet: " << e.what();
    return e.code();
  } catch (const std::exception& e) {
    logger(WARNING, BRIGHT_YELLOW) << "Error while exporting wallet: " << e.what();
    return make_error_code(error::INTERNAL_WALLET_ERROR);
  }
  return std::error_code();
}

std::error_code WalletService::resetWallet() {
  bool tornDown = false;
  std::error_code result;
  try {
    System::EventGuard guard(readyEvent);
    try {
      logger(INFO, BRIGHT_WHITE) << "Reseting wallet";
      if (!inited) {
        logger(WARNING, BRIGHT_YELLOW) << "Reset impossible: Wallet Service is not initialized";
        return make_error_code(error::NOT_INITIALIZED);
      }
      wallet.save(WalletSaveLevel::SAVE_KEYS, "");
      tornDown = true;
      teardown();
      wallet.start();
      init();
      logger(INFO, BRIGHT_WHITE) << "Wallet has been reset";
      return std::error_code();
    } catch (const std::system_error& e) {
      logger(WARNING, BRIGHT_YELLOW) << "Error while reseting wallet: " << e.what();
      result = e.code();
    } catch (const std::exception& e) {
      logger(WARNING, BRIGHT_YELLOW) << "Error while reseting wallet: " << e.what();
      result = make_error_code(error::INTERNAL_WALLET_ERROR);
    }
    if (tornDown && !inited) {
      reloadAfterFailure("Reset");
    }
  } catch (const std::system_error& e) {
    logger(WARNING, BRIGHT_YELLOW) << "Error while reseting wallet: " << e.what();
    return e.code();
  } catch (const std::exception& e) {
    logger(WARNING, BRIGHT_YELLOW) << "Error while reseting wallet: " << e.what();
    return make_error_code(error::INTERNAL_WALLET_ERROR);
  }
  return result;
}

std::error_code WalletService::replaceWithNewWallet(const std::string& viewSecretKeyText) {
  bool tornDown = false;
  bool renamed = false;
  bool created = false;
  std::string backup;
  std::error_code result;
  try {
    System::EventGuard guard(readyEvent);
    Crypto::SecretKey viewSecretKey;
    try {
      if (!parseKey(viewSecretKeyText, viewSecretKey)) {
        logger(WARNING, BRIGHT_YELLOW) << "Cannot restore view secret key: ";
        return make_error_code(error::WalletServiceError::WRONG_KEY_FORMAT);
      }
      Crypto::PublicKey viewPublicKey;
      if (!Crypto::secretKeyToPublicKey(viewSecretKey, viewPublicKey)) {
        wipe(viewSecretKey);
        logger(WARNING, BRIGHT_YELLOW) << "Cannot derive view public key, wrong secret key: ";
        return make_error_code(error::WalletServiceError::WRONG_KEY_FORMAT);
      }

      tornDown = true;
      if (inited) {
        wallet.stop();
        wallet.shutdown();
        inited = false;
      }
      refreshContext.wait();
      transactionIdIndex.clear();

      backup = config.containerFile + ".backup";
      for (size_t n = 1;; ++n) {
        boost::filesystem::file_status status = boost::filesystem::status(backup);
        if (status.type() == boost::filesystem::file_not_found) {
          break;
        }
        backup = config.containerFile + ".backup." + std::to_string(n);
      }
      boost::filesystem::rename(config.containerFile, backup);
      renamed = true;
      logger(DEBUG) << "Wallet file '" << config.containerFile << "' backed up to '" << backup << "'";

      wallet.start();
      wallet.initializeWithViewKey(config.containerFile, config.containerPassword, viewSecretKey);
      wipe(viewSecretKey);
      created = true;
      rebuildIndex();
      startRefresh();
      inited = true;
      logger(INFO, BRIGHT_WHITE) << "The container has been replaced";
      return std::error_code();
    } catch (const std::system_error& e) {
      wipe(viewSecretKey);
      logger(WARNING, BRIGHT_YELLOW) << "Error while replacing container: " << e.what();
      result = e.code();
    } catch (const std::exception& e) {
      wipe(viewSecretKey);
      logger(WARNING, BRIGHT_YELLOW) << "Error while replacing container: " << e.what();
      result = make_error_code(error::INTERNAL_WALLET_ERROR);
    }
    if (tornDown && !inited) {
      if (created) {
        // The new container exists and is sound; only its service state failed.
        logger(ERROR, BRIGHT_RED) << "Replacement failed after the new container was made";
        try {
          wallet.stop();
          wallet.shutdown();
        } catch (const std::exception&) {
        }
        refreshContext.wait();
      } else if (renamed) {
        boost::system::error_code ec;
        boost::filesystem::rename(backup, config.containerFile, ec);
        if (ec) {
          logger(ERROR, BRIGHT_RED) << "Cannot move '" << backup << "' back: " << ec.message();
        }
      }
      reloadAfterFailure("Replacement");
    }
  } catch (const std::system_error& e) {
    logger(WARNING, BRIGHT_YELLOW) << "Error while replacing container: " << e.what();
    return e.code();
  } catch (const std::exception& e) {
    logger(WARNING, BRIGHT_YELLOW) << "Error while replacing container: " << e.what();
    return make_error_code(error::INTERNAL_WALLET_ERROR);
  }
  return result;
}

std::error_code WalletService::changePassword(const std::string& oldPassword, const std::string& newPassword,
    std::string& status) {
  System::EventGuard guard(readyEvent);
  if (!inited) {
    logger(WARNING, BRIGHT_YELLOW) << "Password change impossible: Wallet Service is not initialized";
    return make_error_code(error::NOT_INITIALIZED);
  }
  bool changed = false;
  try {
    wallet.changePassword(oldPassword, newPassword);
    changed = true;
    wallet.save(WalletSaveLevel::SAVE_EVERYTHING, "");
    status = "OK";
    logger(INFO, BRIGHT_WHITE) << "Wallet password was changed successfully";
    return std::error_code();
  } catch (const std::exception& e) {
    // The engine took the new password but the file may still carry the old one: go back, so
    // that file and memory agree, and answer the failure's own code.
    if (changed) {
      try {
        wallet.changePassword(newPassword, oldPassword);
      } catch (const std::exception& back) {
        logger(ERROR, BRIGHT_RED) << "Cannot restore the old password: " << back.what();
      }
    }
    status = e.what();
    if (const auto* systemError = dynamic_cast<const std::system_error*>(&e)) {
      logger(WARNING, BRIGHT_YELLOW) << "Error while changing password: " << e.what();
      return systemError->code();
    }
    logger(INFO, BRIGHT_WHITE) << "Error while changing password: " << e.what();
    return make_error_code(changed ? error::INTERNAL_WALLET_ERROR : error::WRONG_PASSWORD);
  }
}

std::error_code WalletService::createAddress(std::string& address) {
  try {
    System::EventGuard guard(readyEvent);
    logger(DEBUG) << "Creating address";
    address = wallet.createAddress();
  } catch (const std::system_error& e) {
    logger(WARNING, BRIGHT_YELLOW) << "Error while creating address: " << e.what();
    return e.code();
  }
  logger(DEBUG) << "Created address " << address;
  return std::error_code();
}

std::error_code WalletService::createAddress(const std::string& spendSecretKeyText, std::string& address) {
  try {
    System::EventGuard guard(readyEvent);
    logger(DEBUG) << "Creating address";
    Crypto::SecretKey key;
    if (!parseKey(spendSecretKeyText, key)) {
      logger(WARNING, BRIGHT_YELLOW) << "Wrong key format: ";
      return make_error_code(error::WalletServiceError::WRONG_KEY_FORMAT);
    }
    try {
      address = wallet.createAddress(key);
    } catch (...) {
      wipe(key);
      throw;
    }
    wipe(key);
  } catch (const std::system_error& e) {
    logger(WARNING, BRIGHT_YELLOW) << "Error while creating address: " << e.what();
    return e.code();
  }
  logger(DEBUG) << "Created address " << address;
  return std::error_code();
}

std::error_code WalletService::createTrackingAddress(const std::string& spendPublicKeyText, std::string& address) {
  try {
    System::EventGuard guard(readyEvent);
    logger(DEBUG) << "Creating tracking address";
    Crypto::PublicKey key;
    if (!parseKey(spendPublicKeyText, key)) {
      logger(WARNING, BRIGHT_YELLOW) << "Wrong key format: " << spendPublicKeyText;
      return make_error_code(error::WalletServiceError::WRONG_KEY_FORMAT);
    }
    address = wallet.createAddress(key);
  } catch (const std::system_error& e) {
    logger(WARNING, BRIGHT_YELLOW) << "Error while creating tracking address: " << e.what();
    return e.code();
  }
  logger(DEBUG) << "Created address " << address;
  return std::error_code();
}

std::error_code WalletService::createAddressList(const std::vector<std::string>& spendSecretKeyTexts,
    std::vector<std::string>& addresses) {
  std::vector<Crypto::SecretKey> keys;
  auto wipeAll = [&keys] {
    for (auto& key : keys) {
      wipe(key);
    }
  };
  try {
    System::EventGuard guard(readyEvent);
    logger(DEBUG) << "Creating " << spendSecretKeyTexts.size() << " addresses...";
    std::set<std::string> seen;
    keys.reserve(spendSecretKeyTexts.size());
    for (const auto& text : spendSecretKeyTexts) {
      if (!seen.insert(text).second) {
        wipeAll();
        logger(WARNING, BRIGHT_YELLOW) << "Not unique key";
        return make_error_code(error::WalletServiceError::DUPLICATE_KEY);
      }
      Crypto::SecretKey key;
      if (!parseKey(text, key)) {
        wipeAll();
        logger(WARNING, BRIGHT_YELLOW) << "Wrong key format: ";
        return make_error_code(error::WalletServiceError::WRONG_KEY_FORMAT);
      }
      keys.push_back(key);
      wipe(key);
    }
    addresses = wallet.createAddressList(keys);
    wipeAll();
  } catch (const std::system_error& e) {
    wipeAll();
    logger(WARNING, BRIGHT_YELLOW) << "Error while creating addresses: " << e.what();
    return e.code();
  }
  logger(DEBUG) << "Created " << addresses.size() << " addresses";
  return std::error_code();
}

std::error_code WalletService::deleteAddress(const std::string& address) {
  try {
    System::EventGuard guard(readyEvent);
    logger(DEBUG) << "Delete address request came";
    wallet.deleteAddress(address);
  } catch (const std::system_error& e) {
    logger(WARNING, BRIGHT_YELLOW) << "Error while deleting address: " << e.what();
    return e.code();
  }
  logger(DEBUG) << "Address " << address << " successfully deleted";
  return std::error_code();
}

std::error_code WalletService::getSpendKeys(const std::string& address, std::string& publicSpendKeyText,
    std::string& secretSpendKeyText) {
  try {
    System::EventGuard guard(readyEvent);
    KeyPair pair = wallet.getAddressSpendKey(address);
    publicSpendKeyText = hexOf(pair.publicKey);
    secretSpendKeyText = hexOf(pair.secretKey);
    wipe(pair.secretKey);
  } catch (const std::system_error& e) {
    logger(WARNING, BRIGHT_YELLOW) << "Error while getting spend key: " << e.what();
    return e.code();
  }
  return std::error_code();
}

std::error_code WalletService::getViewKey(std::string& viewSecretKeyText) {
  try {
    System::EventGuard guard(readyEvent);
    KeyPair pair = wallet.getViewKey();
    viewSecretKeyText = hexOf(pair.secretKey);
    wipe(pair.secretKey);
  } catch (const std::system_error& e) {
    logger(WARNING, BRIGHT_YELLOW) << "Error while getting view key: " << e.what();
    return e.code();
  }
  return std::error_code();
}

std::error_code WalletService::getMnemonicSeed(const std::string& address, std::string& mnemonicSeed) {
  try {
    System::EventGuard guard(readyEvent);
    KeyPair spend = wallet.getAddressSpendKey(address);
    KeyPair view = wallet.getViewKey();
    Crypto::SecretKey derived;
    Crypto::generateDeterministicKeys(spend.secretKey, derived);
    bool deterministic = derived == view.secretKey;
    wipe(derived);
    wipe(view.secretKey);
    if (!deterministic) {
      wipe(spend.secretKey);
      logger(WARNING, BRIGHT_YELLOW) << "Your private keys are not deterministic and so a mnemonic seed cannot be generated!";
      return make_error_code(error::WalletServiceError::KEYS_NOT_DETERMINISTIC);
    }
    Mnemonics::bytesToWords(spend.secretKey, mnemonicSeed, "English");
    wipe(spend.secretKey);
  } catch (const std::system_error& e) {
    logger(WARNING, BRIGHT_YELLOW) << "Error while getting mnemonic seed: " << e.what();
    return e.code();
  }
  return std::error_code();
}

std::error_code WalletService::getBalance(uint64_t& availableBalance, uint64_t& lockedAmount) {
  try {
    System::EventGuard guard(readyEvent);
    logger(DEBUG) << "Getting wallet balance";
    availableBalance = wallet.getActualBalance();
    lockedAmount = wallet.getPendingBalance();
  } catch (const std::system_error& e) {
    logger(WARNING, BRIGHT_YELLOW) << "Error while getting balance: " << e.what();
    return e.code();
  }
  logger(DEBUG) << "Wallet actual balance: " << availableBalance << ", pending: " << lockedAmount;
  return std::error_code();
}

std::error_code WalletService::getBalance(const std::string& address, uint64_t& availableBalance,
    uint64_t& lockedAmount) {
  try {
    System::EventGuard guard(readyEvent);
    logger(DEBUG) << "Getting balance for address " << address;
    availableBalance = wallet.getActualBalance(address);
    lockedAmount = wallet.getPendingBalance(address);
  } catch (const std::system_error& e) {
    logger(WARNING, BRIGHT_YELLOW) << "Error while getting balance: " << e.what();
    return e.code();
  }
  logger(DEBUG) << address << " actual balance: " << availableBalance << ", pending: " << lockedAmount;
  return std::error_code();
}

std::error_code WalletService::getBlockHashes(uint32_t firstBlockIndex, uint32_t blockCount,
    std::vector<std::string>& blockHashes) {
  try {
    System::EventGuard guard(readyEvent);
    std::vector<Crypto::Hash> hashes = wallet.getBlockHashes(firstBlockIndex, blockCount);
    blockHashes.clear();
    blockHashes.reserve(hashes.size());
    for (const auto& hash : hashes) {
      blockHashes.push_back(hexOf(hash));
    }
  } catch (const std::system_error& e) {
    logger(WARNING, BRIGHT_YELLOW) << "Error while getting block hashes: " << e.what();
    return e.code();
  }
  return std::error_code();
}

std::error_code WalletService::getStatus(uint32_t& blockCount, uint32_t& knownBlockCount, std::string& lastBlockHash,
    uint32_t& peerCount) {
  try {
    System::EventGuard guard(readyEvent);
    System::RemoteTask<std::pair<uint32_t, uint32_t>> task(dispatcher, [this] {
      uint32_t known = node.getKnownBlockCount();
      uint32_t peers = static_cast<uint32_t>(node.getPeerCount());
      return std::make_pair(known, peers);
    });
    std::pair<uint32_t, uint32_t> counts = task.get();
    knownBlockCount = counts.first;
    peerCount = counts.second;
    blockCount = wallet.getBlockCount();
    // A wallet that knows no block yet has no last hash to show.
    lastBlockHash.clear();
    if (blockCount != 0) {
      std::vector<Crypto::Hash> hashes = wallet.getBlockHashes(blockCount - 1, 1);
      if (!hashes.empty()) {
        lastBlockHash = hexOf(hashes.back());
      }
    }
  } catch (const std::system_error& e) {
    logger(WARNING, BRIGHT_YELLOW) << "Error while getting status: " << e.what();
    return e.code();
  } catch (const std::exception& e) {
    logger(WARNING, BRIGHT_YELLOW) << "Error while getting status: " << e.what();
    return make_error_code(error::INTERNAL_WALLET_ERROR);
  }
  return std::error_code();
}

std::error_code WalletService::getAddresses(std::vector<std::string>& addresses) {
  try {
    System::EventGuard guard(readyEvent);
    addresses.clear();
    addresses.reserve(wallet.getAddressCount());
    for (size_t i = 0; i < wallet.getAddressCount(); ++i) {
      addresses.push_back(wallet.getAddress(i));
    }
  } catch (const std::exception& e) {
    logger(WARNING, BRIGHT_YELLOW) << "Can't get addresses: " << e.what();
    return make_error_code(error::INTERNAL_WALLET_ERROR);
  }
  return std::error_code();
}

bool generateNewWallet(const CoinParameters& coinParameters, const WalletServiceSettings& settings, ILogger& logger,
    System::Dispatcher& dispatcher) {
  LogChannel log(logger, "generateNewWallet");
  NodeRpcStub stubNode;
  WalletGreen wallet(dispatcher, coinParameters, stubNode, logger, 1);

  bool spendGiven = !settings.secretSpendKey.empty();
  bool viewGiven = !settings.secretViewKey.empty();
  bool seedGiven = !settings.mnemonicSeed.empty();
  Crypto::SecretKey spendSecretKey;
  Crypto::SecretKey viewSecretKey;
  struct Wipe {
    Crypto::SecretKey& a;
    Crypto::SecretKey& b;
    ~Wipe() {
      wipe(a);
      wipe(b);
    }
  } wipeKeys{spendSecretKey, viewSecretKey};
  std::string successLine;

  if (seedGiven) {
    log(INFO, BRIGHT_WHITE) << "Attempting to import wallet from mnemonic seed";
    if (!Mnemonics::validateEnglishSeed(settings.mnemonicSeed, spendSecretKey)) {
      // The check has told the user why on standard output; this line is what the log keeps.
      log(ERROR, BRIGHT_RED) << "Invalid mnemonic seed";
      return false;
    }
    Crypto::generateDeterministicKeys(spendSecretKey, viewSecretKey);
    successLine = "Imported wallet successfully.";
  } else if (spendGiven && viewGiven) {
    log(INFO, BRIGHT_WHITE) << "Attemping to import wallet from keys";
    if (!parseKey(settings.secretSpendKey, spendSecretKey)) {
      log(ERROR, BRIGHT_RED) << "Invalid spend key";
      return false;
    }
    if (!parseKey(settings.secretViewKey, viewSecretKey)) {
      log(ERROR, BRIGHT_RED) << "Invalid view key";
      return false;
    }
    successLine = "Imported wallet successfully.";
  } else if (spendGiven || viewGiven) {
    log(ERROR, BRIGHT_RED) << "Need both secret spend key and secret view key.";
    return false;
  } else {
    log(INFO, BRIGHT_WHITE) << "Generating new wallet";
    Crypto::PublicKey spendPublicKey;
    Crypto::generateKeys(spendPublicKey, spendSecretKey);
    Crypto::generateDeterministicKeys(spendSecretKey, viewSecretKey);
  }

  wallet.initializeWithViewKey(settings.containerFile, settings.containerPassword, viewSecretKey);
  std::string address = wallet.createAddress(spendSecretKey);
  if (successLine.empty()) {
    log(INFO, BRIGHT_WHITE) << "New wallet is generated. Address: " << address;
  } else {
    log(INFO, BRIGHT_WHITE) << successLine;
  }
  wallet.save(WalletSaveLevel::SAVE_KEYS, "");
  log(INFO, BRIGHT_WHITE) << "Wallet is saved";
  wallet.shutdown();
  return true;
}

} // namespace PaymentService
