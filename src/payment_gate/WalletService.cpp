/*
 * Runs the payment gate's wallet operations on a wallet engine and answers them as error codes,
 * with hashes and keys as hex text. init loads the container, fills transactionIdIndex and starts
 * refresh, which keeps adding new transactions to the index until the engine is stopped. Client
 * operations hold readyEvent while they work, either through runGuarded or with a guard of their
 * own. Reset and replacement take the engine down and up again under that guard, and inited tells
 * whether a container is being served. generateNewWallet stands apart: it makes a container file
 * with an engine of its own.
 */
#include "payment_gate/WalletService.h"

#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <set>
#include <unordered_set>
#include <utility>

#include "chain/CoinParameters.h"
#include "chain/TransactionExtra.h"
#include "common/ScopeGuard.h"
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
#include "wallet/WalletUtils.h"

using namespace Logging;
using namespace Quorvane;

namespace PaymentService {

namespace {

// Exactly 64 hex digits of either case into a 32-byte key.
template <typename Key> bool parseKey(const std::string& text, Key& key) {
  // The length is tested before decoding, so a text of 63 or 66 digits is refused without touching
  // the key. After false the key holds nothing usable, and callers leave without using it.
  size_t size = 0;
  return text.size() == 64 && Common::fromHex(text, &key, sizeof(key), size) && size == sizeof(key);
}

// Reads the raw bytes of the object, so Pod must be a plain type without padding or pointers. The
// 32-byte hashes and keys used here give 64 digits.
template <typename Pod> std::string hexOf(const Pod& value) {
  return Common::toHex(&value, sizeof(value));
}

// Writes through a volatile pointer, because the compiler may drop ordinary stores to an object
// that is about to die, and the key would then stay in memory.
void wipe(Crypto::SecretKey& key) {
  volatile unsigned char* bytes = reinterpret_cast<volatile unsigned char*>(&key);
  for (size_t i = 0; i < sizeof(key); ++i) {
    bytes[i] = 0;
  }
}

// Takes a bare file name only: nothing that names another folder, and nothing already there.
bool isBareNewFileName(const std::filesystem::path& folder, const std::string& name) {
  // A zero byte is refused along with the slashes, since a system call would end the name there
  // and work on a shorter one than was checked.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) {
    return false;
  }
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link counts as something already there,
  // where status would follow it and report not_found. A lookup that fails for another reason,
  // such as missing permission, gives a type other than not_found and refuses the name too.
  std::filesystem::file_status status = std::filesystem::symlink_status(folder / name, ec);
  return status.type() == std::filesystem::file_type::not_found;
}

// Throws at the first bad address, so callers run it where a wallet error is turned into a code.
// An empty list passes; for the queries it means no restriction by address.
void validateAddresses(const std::vector<std::string>& addresses, const CoinParameters& currency,
                       const LogChannel& logger) {
  for (const auto& address : addresses) {
    if (!isValidAddress(address, currency)) {
      logger(WARNING, BRIGHT_YELLOW) << "Can't validate address " << address;
      error::throwWalletError(error::BAD_ADDRESS);
    }
  }
}

// Judges the text alone and decodes nothing.
bool isPaymentIdText(const std::string& text) {
  if (text.size() != 64) {
    return false;
  }
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// Throws the same code as parsePaymentId but also leaves the offending text in the log, which is
// why blocksOf runs it first.
void validatePaymentId(const std::string& paymentId, const LogChannel& logger) {
  if (!isPaymentIdText(paymentId)) {
    logger(WARNING, BRIGHT_YELLOW) << "Can't validate payment id: " << paymentId;
    throw std::system_error(make_error_code(error::WalletServiceError::WRONG_PAYMENT_ID_FORMAT));
  }
}

// Tests the text again, so it does not depend on validatePaymentId having run, and throws instead
// of returning a half-decoded hash.
Crypto::Hash parsePaymentId(const std::string& paymentId) {
  Crypto::Hash hash;
  if (!isPaymentIdText(paymentId) || !parseKey(paymentId, hash)) {
    throw std::system_error(make_error_code(error::WalletServiceError::WRONG_PAYMENT_ID_FORMAT));
  }
  return hash;
}

// The throw becomes the answered code in runGuarded. The calls for delayed transactions use this
// function for its check alone and drop the hash.
Crypto::Hash parseHash(const std::string& hashText, const LogChannel& logger) {
  Crypto::Hash hash;
  if (!parseKey(hashText, hash)) {
    logger(WARNING, BRIGHT_YELLOW) << "Can't parse hash string " << hashText;
    throw std::system_error(make_error_code(error::WalletServiceError::WRONG_HASH_FORMAT));
  }
  return hash;
}

// Transaction records carry "extra" as a string, while extractPaymentId takes bytes. The
// conversion is modulo 256, so a char of -1 becomes 255.
std::vector<uint8_t> bytesOf(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Which transactions a query keeps: those carrying the payment id (when one is asked for)
// and touching one of the addresses (when any are given).
class TransactionFilter {
public:
  // Inside the parentheses the names mean the parameters, outside them the members. The addresses
  // are copied into a set, so the filter does not depend on the caller's list, repeated addresses
  // collapse, and each transfer costs one lookup.
  TransactionFilter(const std::vector<std::string>& addresses, bool hasPaymentId, const Crypto::Hash& paymentId)
      : addresses(addresses.begin(), addresses.end()), hasPaymentId(hasPaymentId), paymentId(paymentId) {}

  // The two conditions are joined by "and", the addresses among themselves by "or". Asked for
  // addresses A and B, a transaction with a single transfer to B passes. Asked for a payment id as
  // well, the same transaction fails if its extra carries none or a different one.
  bool checkTransaction(const TransactionAndTransfers& item) const {
    if (hasPaymentId) {
      Crypto::Hash found;
      if (!extractPaymentId(bytesOf(item.transaction.extra), found) || found != paymentId) {
        return false;
      }
    }
    if (addresses.empty()) {
      return true;
    }
    // One matching transfer is enough, whatever its type or amount.
    for (const auto& transfer : item.transfers) {
      if (addresses.count(transfer.address) != 0) {
        return true;
      }
    }
    return false;
  }

private:
  std::unordered_set<std::string> addresses;
  bool hasPaymentId;
  Crypto::Hash paymentId;
};

// A block with at least one transaction of the container stays listed even when the filter
// keeps none of them; deleted transactions are never shown.
std::vector<BlockTransactions> filterTransactions(const std::vector<BlockTransactions>& blocks,
                                                  const TransactionFilter& filter) {
  std::vector<BlockTransactions> result;
  for (const auto& block : blocks) {
    // Only blocks that come in empty are dropped. From blocks with 0, 2 and 1 transactions, and a
    // filter that keeps one of the second block's, the result has two blocks, holding 1 and 0.
    if (block.transactions.empty()) {
      continue;
    }
    BlockTransactions kept;
    kept.blockHash = block.blockHash;
    for (const auto& item : block.transactions) {
      if (item.transaction.state != WalletTransactionState::DELETED && filter.checkTransaction(item)) {
        kept.transactions.push_back(item);
      }
    }
    result.push_back(std::move(kept));
  }
  return result;
}

// Gives an empty text both when there is no payment id and when parsing throws. One transaction
// with an odd extra must not make a whole listing fail, so the exception ends here.
std::string paymentIdTextOf(const std::string& extra) {
  try {
    Crypto::Hash paymentId;
    if (extractPaymentId(bytesOf(extra), paymentId)) {
      return hexOf(paymentId);
    }
  } catch (const std::exception&) {
  }
  return std::string();
}

// State and transfer type travel as the numeric values of their enumerators, so renumbering either
// enum changes what clients read. The payment id is worked out from extra each time, and extra
// itself goes out as hex because it may hold any byte.
RpcTransactionRecord toRpcTransactionRecord(const TransactionAndTransfers& item) {
  const WalletTransaction& transaction = item.transaction;
  RpcTransactionRecord record;
  record.state = static_cast<uint8_t>(transaction.state);
  record.transactionHash = hexOf(transaction.hash);
  record.blockIndex = transaction.blockHeight;
  record.timestamp = transaction.timestamp;
  record.isBase = transaction.isBase;
  record.unlockTime = transaction.unlockTime;
  record.amount = transaction.totalAmount;
  record.fee = transaction.fee;
  record.extra = Common::toHex(transaction.extra.data(), transaction.extra.size());
  record.paymentId = paymentIdTextOf(transaction.extra);
  record.transfers.reserve(item.transfers.size());
  for (const auto& transfer : item.transfers) {
    RpcTransferRecord rpcTransfer;
    rpcTransfer.type = static_cast<uint8_t>(transfer.type);
    rpcTransfer.address = transfer.address;
    rpcTransfer.amount = transfer.amount;
    record.transfers.push_back(std::move(rpcTransfer));
  }
  return record;
}

// Keeps the order of blocks and of the transactions in them. A block whose transactions were all
// filtered out yields its hash with an empty list.
std::vector<RpcBlockTransactionHashes> toHashBlocks(const std::vector<BlockTransactions>& blocks) {
  std::vector<RpcBlockTransactionHashes> result;
  result.reserve(blocks.size());
  for (const auto& block : blocks) {
    RpcBlockTransactionHashes item;
    item.blockHash = hexOf(block.blockHash);
    for (const auto& transaction : block.transactions) {
      item.transactionHashes.push_back(hexOf(transaction.transaction.hash));
    }
    result.push_back(std::move(item));
  }
  return result;
}

// Walks the blocks as toHashBlocks does, but gives the full record of each transaction in place of
// its hash.
std::vector<RpcBlockTransactions> toRecordBlocks(const std::vector<BlockTransactions>& blocks) {
  std::vector<RpcBlockTransactions> result;
  result.reserve(blocks.size());
  for (const auto& block : blocks) {
    RpcBlockTransactions item;
    item.blockHash = hexOf(block.blockHash);
    for (const auto& transaction : block.transactions) {
      item.transactions.push_back(toRpcTransactionRecord(transaction));
    }
    result.push_back(std::move(item));
  }
  return result;
}

// Cutting a larger count to 16 bits would send with far fewer decoys than asked.
uint16_t mixinOf(uint32_t anonymity) {
  // 65535 is the largest count that passes. A bare cast would turn 65536 into 0 and 65537 into 1.
  if (anonymity > std::numeric_limits<uint16_t>::max()) {
    error::throwWalletError(error::MIXIN_COUNT_TOO_BIG);
  }
  return static_cast<uint16_t>(anonymity);
}

// Changes the ASCII letters alone and asks no locale, so "AB9f" becomes "ab9f". It works on its
// own copy, which leaves the caller's text as the client wrote it for the log.
std::string lowerCase(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// Deriving the public key serves as the test, and the derived key is dropped. parseKey checks only
// the form of the text, so the import paths need this as well.
bool isSecretKey(const Crypto::SecretKey& key) {
  Crypto::PublicKey publicKey;
  return Crypto::secretKeyToPublicKey(key, publicKey);
}

// Shuts the engine down and removes the container file it has just made, with its lock and
// any ".bak" a rewrite left.
void removeNewContainer(WalletGreen& wallet, const std::string& path, const LogChannel& logger) {
  // The engine is closed first, so that it no longer works on files about to be deleted. A failure
  // to close is only logged, because the files have to go in either case.
  try {
    wallet.shutdown();
  } catch (const std::exception& e) {
    logger(WARNING, BRIGHT_YELLOW) << "Cannot close the new container: " << e.what();
  }
  // For "w.bin" this removes "w.bin", "w.bin.bak" and "w.bin.lock". A file that does not exist is
  // no error to remove, so a missing ".bak" passes silently, and trouble with one name does not
  // stop the others.
  for (const std::string& name : {path, path + ".bak", path + ".lock"}) {
    std::error_code ec;
    std::filesystem::remove(name, ec);
    if (ec) {
      logger(ERROR, BRIGHT_RED) << "Cannot remove '" << name << "': " << ec.message();
    }
  }
}

} // namespace

// Loads nothing yet; that is left to init. containerPassword is a copy apart from the settings,
// because changePassword replaces it and a later reload has to open the file with the current
// password.
WalletService::WalletService(const CoinParameters& coinParameters, System::Dispatcher& dispatcher, INode& node,
                             IWallet& wallet, IFusionManager& fusionManager, const WalletServiceSettings& settings,
                             ILogger& logger)
    : currency(coinParameters), wallet(wallet), fusionManager(fusionManager), node(node), config(settings),
      containerPassword(settings.containerPassword), inited(false), logger(logger, "WalletService"),
      dispatcher(dispatcher), readyEvent(dispatcher), refreshContext(dispatcher) {
  // A set event means the service is free. Left unset, it would keep the first guarded operation
  // waiting.
  readyEvent.set();
}

// The order matters: stop makes refresh end, wait lets its context finish while this object still
// exists, and only then is the engine shut down. Without the stop, nothing would end the wait.
WalletService::~WalletService() {
  if (inited) {
    wallet.stop();
    refreshContext.wait();
    wallet.shutdown();
  }
}

// Takes no guard, because resetWallet and reloadAfterFailure call it while one is held. It does
// not start the engine either: after a shutdown the caller must run wallet.start() first. The flag
// is set last, so a throw on the way leaves inited false.
void WalletService::init() {
  logger(INFO, BRIGHT_WHITE) << "Loading wallet";
  wallet.load(config.containerFile, containerPassword);
  logger(INFO, BRIGHT_WHITE) << "Wallet loading is finished.";
  rebuildIndex();
  startRefresh();
  inited = true;
}

// Maps the hash text of each transaction to its position in the engine. The old entries go first,
// since positions from an earlier load mean nothing for the container loaded now.
void WalletService::rebuildIndex() {
  transactionIdIndex.clear();
  for (size_t i = 0; i < wallet.getTransactionCount(); ++i) {
    transactionIdIndex.emplace(hexOf(wallet.getTransaction(i).hash), i);
  }
}

// The spawned context uses this object, so whoever ends the service or starts refresh again must
// first wait on refreshContext.
void WalletService::startRefresh() {
  refreshContext.spawn([this] { refresh(); });
}

// Body of the background context. The loop has no exit of its own: an exception out of getEvent
// ends it, and the waits after wallet.stop() count on that. A system_error is logged as a plain
// stop, other exceptions as a warning, and neither leaves this method. Once it has ended, new
// transactions are not indexed until startRefresh runs again.
void WalletService::refresh() {
  try {
    logger(DEBUG) << "Refresh is started";
    for (;;) {
      WalletEvent event = wallet.getEvent();
      // Events of other kinds are taken and dropped.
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

// Compares text exactly, so the caller has to pass the hash in lower case. On false
// transactionIndex keeps its former value.
bool WalletService::findTransaction(const std::string& hashText, size_t& transactionIndex) const {
  auto it = transactionIdIndex.find(hashText);
  if (it == transactionIdIndex.end()) {
    return false;
  }
  transactionIndex = it->second;
  return true;
}

// The engine is stopped before the wait, as refresh would not end otherwise. inited turns false
// only after both engine calls have returned, and resetWallet reads it to decide about a reload.
void WalletService::teardown() {
  wallet.stop();
  wallet.shutdown();
  inited = false;
  refreshContext.wait();
}

// A reset or replacement that failed after its teardown: the container on disk is still the
// last good one, so serve it again rather than leaving the service dead until a restart.
void WalletService::reloadAfterFailure(const char* what) {
  // Runs under the guard of the caller. If the reload fails too, the exception is only logged, so
  // the client still gets the code of the first failure. inited then stays false, and operations
  // that test it answer NOT_INITIALIZED.
  logger(ERROR, BRIGHT_RED) << what << " failed, reloading the container";
  try {
    wallet.start();
    init();
  } catch (const std::exception& e) {
    logger(ERROR, BRIGHT_RED) << "Cannot reload the container: " << e.what();
  }
}

// Takes no guard and lets exceptions through; the caller provides both the guard and the handling.
void WalletService::saveWallet() {
  wallet.save(WalletSaveLevel::SAVE_EVERYTHING, "");
  logger(INFO, BRIGHT_WHITE) << "Wallet is saved";
}

// Common frame of the client operations. The guard lives inside the try, so a failure while taking
// it is answered as well, and it is released before a catch block runs. A code returned by the
// call passes unchanged and unlogged, and a system_error gives its own code. The call itself must
// stick to helpers that take no guard, since the event is already held.
std::error_code WalletService::runGuarded(const char* failure, Failures answered,
                                          const std::function<std::error_code()>& call) {
  try {
    System::EventGuard guard(readyEvent);
    return call();
  } catch (const std::system_error& e) {
    logger(WARNING, BRIGHT_YELLOW) << failure << e.what();
    return e.code();
  } catch (const std::exception& e) {
    // With SystemErrorsOnly an exception of another kind, std::bad_alloc for instance, goes on to
    // the caller of the operation; with Any it is answered as INTERNAL_WALLET_ERROR.
    if (answered == Failures::SystemErrorsOnly) {
      throw;
    }
    logger(WARNING, BRIGHT_YELLOW) << failure << e.what();
    return make_error_code(error::INTERNAL_WALLET_ERROR);
  }
}

std::error_code WalletService::saveWalletNoThrow() {
  return runGuarded("Error while saving wallet: ", Failures::Any, [&]() -> std::error_code {
    logger(INFO, BRIGHT_WHITE) << "Saving wallet...";
    // Tested under the guard, because inited is false for a while during a reset, and a test made
    // earlier could see that passing state.
    if (!inited) {
      logger(WARNING, BRIGHT_YELLOW) << "Save impossible: Wallet Service is not initialized";
      return make_error_code(error::NOT_INITIALIZED);
    }
    saveWallet();
    return std::error_code();
  });
}

std::error_code WalletService::exportWallet(const std::string& fileName) {
  return runGuarded("Error while exporting wallet: ", Failures::Any, [&]() -> std::error_code {
    if (!inited) {
      logger(WARNING, BRIGHT_YELLOW) << "Export impossible: Wallet Service is not initialized";
      return make_error_code(error::NOT_INITIALIZED);
    }
    // The client picks a name but not a place: the copy lands beside the container. With
    // "/data/w.bin" the name "copy.bin" gives "/data/copy.bin". A container path without a folder
    // has an empty parent, and the name is then relative to the working directory.
    std::filesystem::path folder = std::filesystem::path(config.containerFile).parent_path();
    if (!isBareNewFileName(folder, fileName)) {
      // Thrown instead of returned, so that runGuarded logs the explanation and answers the code.
      throw std::system_error(make_error_code(error::WalletServiceError::WRONG_FILE_NAME),
                              "the export takes the bare name of a new file");
    }
    std::filesystem::path target = folder / fileName;
    logger(INFO, BRIGHT_WHITE) << "Exporting wallet to " << target.string();
    wallet.exportWallet(target.string(), true, WalletSaveLevel::SAVE_EVERYTHING, "");
    return std::error_code();
  });
}

// Writes the container with SAVE_KEYS, takes the engine down and loads the file again. It does not
// use runGuarded, because there the guard is gone before an error is handled. The inner try
// catches the failure while the guard is still held, so no other operation gets in before the
// reload; the outer one covers the guard and the recovery.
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
      // Must come before the teardown, while the engine still has the container open. If it
      // throws, tornDown is still false and the running engine goes on serving.
      wallet.save(WalletSaveLevel::SAVE_KEYS, "");
      // Set ahead of the call, so that a teardown that fails halfway counts as begun.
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
    // A reload is due only if the teardown was begun and the service is really down. A failed save
    // meets neither condition.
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
  // Reached only after a failure caught by the inner try, so result holds an error code here.
  return result;
}

// Moves the container file aside and makes a new one from the given view key. The three flags
// record how far the work has come, and the recovery picks its steps by them. There is no
// NOT_INITIALIZED answer: with nothing being served the engine calls are skipped, so the call can
// also be used after a failed reload.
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
      // Both key checks come before anything is touched, so a bad key leaves the running container
      // as it was.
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
      // refresh writes to the index, so it must have ended before the index is cleared.
      refreshContext.wait();
      transactionIdIndex.clear();

      // Looks for the first free name, so earlier backups stay. For "w.bin" it tries
      // "w.bin.backup", then "w.bin.backup.1", then "w.bin.backup.2" and so on.
      backup = config.containerFile + ".backup";
      for (size_t n = 1;; ++n) {
        // The throwing form is used on purpose of the loop: a lookup error ends the search in the
        // catch blocks, where an unknown status would only lead to the next name.
        std::filesystem::file_status status = std::filesystem::status(backup);
        if (status.type() == std::filesystem::file_type::not_found) {
          break;
        }
        backup = config.containerFile + ".backup." + std::to_string(n);
      }
      // Keeps the old container whole under the backup name and frees its path for the new one.
      std::filesystem::rename(config.containerFile, backup);
      renamed = true;
      logger(DEBUG) << "Wallet file '" << config.containerFile << "' backed up to '" << backup << "'";

      wallet.start();
      // The new container takes the password in force now, so the client's password does not
      // change with the replacement.
      wallet.initializeWithViewKey(config.containerFile, containerPassword, viewSecretKey);
      wipe(viewSecretKey);
      // From here on the new file stays, and a later failure reloads it instead of bringing the
      // backup back.
      created = true;
      // The same steps that init takes after loading. init itself is not called, because the
      // engine already holds the new container and has nothing to load.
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
    // Three cases follow from the flags. With created set, the engine is closed again and the new
    // file reloaded. With only renamed set, the backup goes back first. With neither, the old file
    // never left its place and is simply loaded.
    if (tornDown && !inited) {
      if (created) {
        // The new container exists and is sound; only its service state failed.
        logger(ERROR, BRIGHT_RED) << "Replacement failed after the new container was made";
        // Errors are ignored here, because the reload below is tried whatever state the engine is
        // in.
        try {
          wallet.stop();
          wallet.shutdown();
        } catch (const std::exception&) {
        }
        refreshContext.wait();
      } else if (renamed) {
        std::error_code ec;
        // If a new file was already begun at this path, the rename replaces it with the old
        // container. The form with an error code is used so that a failure is logged and the
        // reload still gets its turn.
        std::filesystem::rename(backup, config.containerFile, ec);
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

// Has its own frame because status must carry a text for the client and a late failure needs an
// undo. On success status is "OK", on an exception the exception's text; when nothing is loaded it
// is left as it came.
std::error_code WalletService::changePassword(const std::string& oldPassword, const std::string& newPassword,
                                              std::string& status) {
  System::EventGuard guard(readyEvent);
  if (!inited) {
    logger(WARNING, BRIGHT_YELLOW) << "Password change impossible: Wallet Service is not initialized";
    return make_error_code(error::NOT_INITIALIZED);
  }
  // Tells a refusal by the engine from a failure of the save after it, which decides both the undo
  // and the code below.
  bool changed = false;
  try {
    wallet.changePassword(oldPassword, newPassword);
    changed = true;
    wallet.save(WalletSaveLevel::SAVE_EVERYTHING, "");
    // Replaced only after the save, since init opens the file with this password and the file
    // carries the new one only then.
    containerPassword = newPassword;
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
    // A system_error keeps its own code. Any other exception means WRONG_PASSWORD if the engine
    // refused the change, and INTERNAL_WALLET_ERROR if the change was made but the save failed.
    if (const auto* systemError = dynamic_cast<const std::system_error*>(&e)) {
      logger(WARNING, BRIGHT_YELLOW) << "Error while changing password: " << e.what();
      return systemError->code();
    }
    logger(INFO, BRIGHT_WHITE) << "Error while changing password: " << e.what();
    return make_error_code(changed ? error::INTERNAL_WALLET_ERROR : error::WRONG_PASSWORD);
  }
}

std::error_code WalletService::createAddress(std::string& address) {
  return runGuarded("Error while creating address: ", Failures::SystemErrorsOnly, [&]() -> std::error_code {
    logger(DEBUG) << "Creating address";
    address = wallet.createAddress();
    logger(DEBUG) << "Created address " << address;
    return std::error_code();
  });
}

// Decodes the secret key into a local that is wiped whether the engine accepts it or throws.
std::error_code WalletService::createAddress(const std::string& spendSecretKeyText, std::string& address) {
  return runGuarded("Error while creating address: ", Failures::SystemErrorsOnly, [&]() -> std::error_code {
    logger(DEBUG) << "Creating address";
    Crypto::SecretKey key;
    if (!parseKey(spendSecretKeyText, key)) {
      // The text is left out of the log because it may be a mistyped secret key.
      logger(WARNING, BRIGHT_YELLOW) << "Wrong key format: ";
      return make_error_code(error::WalletServiceError::WRONG_KEY_FORMAT);
    }
    try {
      address = wallet.createAddress(key);
    } catch (...) {
      // Catches every exception type just to wipe the key, then hands the exception on to
      // runGuarded.
      wipe(key);
      throw;
    }
    wipe(key);
    logger(DEBUG) << "Created address " << address;
    return std::error_code();
  });
}

std::error_code WalletService::createTrackingAddress(const std::string& spendPublicKeyText, std::string& address) {
  return runGuarded("Error while creating tracking address: ", Failures::SystemErrorsOnly, [&]() -> std::error_code {
    logger(DEBUG) << "Creating tracking address";
    Crypto::PublicKey key;
    if (!parseKey(spendPublicKeyText, key)) {
      logger(WARNING, BRIGHT_YELLOW) << "Wrong key format: " << spendPublicKeyText;
      return make_error_code(error::WalletServiceError::WRONG_KEY_FORMAT);
    }
    // The type of the key picks the overload of the engine: a PublicKey here, a SecretKey in the
    // method above. That is why the local must be declared with the right type.
    address = wallet.createAddress(key);
    logger(DEBUG) << "Created address " << address;
    return std::error_code();
  });
}

// Checks the whole list before the engine sees any key, so one bad entry creates no address at
// all. With three texts of which the third repeats the first, the answer is DUPLICATE_KEY and the
// first two are not created either.
std::error_code WalletService::createAddressList(const std::vector<std::string>& spendSecretKeyTexts,
                                                 std::vector<std::string>& addresses) {
  std::vector<Crypto::SecretKey> keys;
  // Declared outside the try, together with the keys, so that the catch block can still reach
  // them.
  auto wipeAll = [&keys] {
    for (auto& key : keys) {
      wipe(key);
    }
  };
  try {
    System::EventGuard guard(readyEvent);
    logger(DEBUG) << "Creating " << spendSecretKeyTexts.size() << " addresses...";
    std::set<std::string> seen;
    // Reserving the full size keeps the vector from growing. Growth would copy the keys to new
    // storage and release the old storage unwiped.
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
      // The vector has its own copy by now, so the local one is cleared on each turn.
      wipe(key);
    }
    // The output list is assigned only when the engine has succeeded.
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
  return runGuarded("Error while deleting address: ", Failures::SystemErrorsOnly, [&]() -> std::error_code {
    logger(DEBUG) << "Delete address request came";
    wallet.deleteAddress(address);
    logger(DEBUG) << "Address " << address << " successfully deleted";
    return std::error_code();
  });
}

// The hex texts are the answer and stay with the caller; the binary secret key is a local copy and
// is wiped once converted.
std::error_code WalletService::getSpendKeys(const std::string& address, std::string& publicSpendKeyText,
                                            std::string& secretSpendKeyText) {
  return runGuarded("Error while getting spend key: ", Failures::SystemErrorsOnly, [&]() -> std::error_code {
    KeyPair pair = wallet.getAddressSpendKey(address);
    publicSpendKeyText = hexOf(pair.publicKey);
    secretSpendKeyText = hexOf(pair.secretKey);
    wipe(pair.secretKey);
    return std::error_code();
  });
}

std::error_code WalletService::getViewKey(std::string& viewSecretKeyText) {
  return runGuarded("Error while getting view key: ", Failures::SystemErrorsOnly, [&]() -> std::error_code {
    KeyPair pair = wallet.getViewKey();
    viewSecretKeyText = hexOf(pair.secretKey);
    wipe(pair.secretKey);
    return std::error_code();
  });
}

// The words carry the spend key alone, so they can restore the wallet only if its view key follows
// from that spend key. The method derives the view key again and compares. A container imported
// from two unrelated keys answers KEYS_NOT_DETERMINISTIC.
std::error_code WalletService::getMnemonicSeed(const std::string& address, std::string& mnemonicSeed) {
  return runGuarded("Error while getting mnemonic seed: ", Failures::SystemErrorsOnly,
                    [&]() -> std::error_code {
                      KeyPair spend = wallet.getAddressSpendKey(address);
                      KeyPair view = wallet.getViewKey();
                      Crypto::SecretKey derived;
                      Crypto::generateDeterministicKeys(spend.secretKey, derived);
                      bool deterministic = derived == view.secretKey;
                      // Wiped before the branch, so that both outcomes leave no copy of these two
                      // keys behind.
                      wipe(derived);
                      wipe(view.secretKey);
                      if (!deterministic) {
                        wipe(spend.secretKey);
                        logger(WARNING, BRIGHT_YELLOW)
                            << "Your private keys are not deterministic and so a mnemonic seed cannot be generated!";
                        return make_error_code(error::WalletServiceError::KEYS_NOT_DETERMINISTIC);
                      }
                      Mnemonics::bytesToWords(spend.secretKey, mnemonicSeed, "English");
                      wipe(spend.secretKey);
                      return std::error_code();
                    });
}

// Sums up the whole container, whereas the overload below asks for one address. Both amounts are
// read under one guard, so no other guarded operation comes between them.
std::error_code WalletService::getBalance(uint64_t& availableBalance, uint64_t& lockedAmount) {
  return runGuarded("Error while getting balance: ", Failures::SystemErrorsOnly, [&]() -> std::error_code {
    logger(DEBUG) << "Getting wallet balance";
    availableBalance = wallet.getActualBalance();
    lockedAmount = wallet.getPendingBalance();
    logger(DEBUG) << "Wallet actual balance: " << availableBalance << ", pending: " << lockedAmount;
    return std::error_code();
  });
}

std::error_code WalletService::getBalance(const std::string& address, uint64_t& availableBalance,
                                          uint64_t& lockedAmount) {
  return runGuarded("Error while getting balance: ", Failures::SystemErrorsOnly, [&]() -> std::error_code {
    logger(DEBUG) << "Getting balance for address " << address;
    availableBalance = wallet.getActualBalance(address);
    lockedAmount = wallet.getPendingBalance(address);
    logger(DEBUG) << address << " actual balance: " << availableBalance << ", pending: " << lockedAmount;
    return std::error_code();
  });
}

std::error_code WalletService::getBlockHashes(uint32_t firstBlockIndex, uint32_t blockCount,
                                              std::vector<std::string>& blockHashes) {
  return runGuarded("Error while getting block hashes: ", Failures::SystemErrorsOnly, [&]() -> std::error_code {
    std::vector<Crypto::Hash> hashes = wallet.getBlockHashes(firstBlockIndex, blockCount);
    // Cleared only after the engine has answered, so a failed call leaves the caller's list as it
    // was. The list gets as many entries as the engine returned, which need not be the count asked
    // for.
    blockHashes.clear();
    blockHashes.reserve(hashes.size());
    for (const auto& hash : hashes) {
      blockHashes.push_back(hexOf(hash));
    }
    return std::error_code();
  });
}

std::error_code WalletService::getStatus(uint32_t& blockCount, uint32_t& knownBlockCount, std::string& lastBlockHash,
                                         uint32_t& peerCount) {
  return runGuarded("Error while getting status: ", Failures::Any, [&]() -> std::error_code {
    // The task gathers both node figures into one pair and does not touch the output parameters;
    // they are written here after get() has returned. The wallet is asked outside the task.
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
      // Blocks are counted from 0, so with 10 blocks the last one has index 9. Without the test
      // above, a count of 0 would wrap round to index 4294967295.
      std::vector<Crypto::Hash> hashes = wallet.getBlockHashes(blockCount - 1, 1);
      if (!hashes.empty()) {
        lastBlockHash = hexOf(hashes.back());
      }
    }
    return std::error_code();
  });
}

// Answers INTERNAL_WALLET_ERROR for every exception derived from std::exception, even a
// system_error, whose own code runGuarded would have kept. After a failure the list may be partly
// filled.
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

// The engine names a new transaction by its index, but clients know transactions only by hash, so
// the sending methods translate the index with this.
std::string WalletService::hashTextOf(size_t transactionIndex) const {
  return hexOf(wallet.getTransaction(transactionIndex).hash);
}

// Shared by the four listings. A blockHash that is not null sets the start of the range, and
// firstBlockIndex is then ignored. Input is checked in the order addresses, payment id, block
// hash, and faults are thrown, so it has to run inside listTransactions.
std::vector<BlockTransactions> WalletService::blocksOf(const std::vector<std::string>& addresses,
                                                       const std::string* blockHash, uint32_t firstBlockIndex,
                                                       uint32_t blockCount, const std::string& paymentId) {
  validateAddresses(addresses, currency, logger);
  if (!paymentId.empty()) {
    validatePaymentId(paymentId, logger);
  }
  Crypto::Hash paymentIdHash = {};
  if (!paymentId.empty()) {
    paymentIdHash = parsePaymentId(paymentId);
  }
  TransactionFilter filter(addresses, !paymentId.empty(), paymentIdHash);
  Crypto::Hash hash = {};
  if (blockHash != nullptr) {
    hash = parseHash(*blockHash, logger);
  }
  // The engine refuses a count of 0 as a bad parameter; for a client it is an empty range.
  std::vector<BlockTransactions> blocks;
  if (blockCount != 0) {
    blocks = blockHash != nullptr ? wallet.getTransactions(hash, blockCount)
                                  : wallet.getTransactions(firstBlockIndex, blockCount);
  }
  // Tested before the filter: a range the engine does not know gives OBJECT_NOT_FOUND, while known
  // blocks whose transactions are all filtered out are a success. A count of 0 leaves the list
  // empty and so ends here too.
  if (blocks.empty()) {
    throw std::system_error(make_error_code(error::WalletServiceError::OBJECT_NOT_FOUND));
  }
  return filterTransactions(blocks, filter);
}

// The listing stores its result through its captures, so nothing needs to be returned. As the
// assignment comes last, a throw leaves the caller's list unchanged.
std::error_code WalletService::listTransactions(const std::function<void()>& listing) {
  return runGuarded("Error while getting transactions: ", Failures::Any, [&]() -> std::error_code {
    listing();
    return std::error_code();
  });
}

// Starts the range at a block hash; the 0 passed on is a filler for the unused index.
std::error_code WalletService::getTransactionHashes(const std::vector<std::string>& addresses,
                                                    const std::string& blockHash, uint32_t blockCount,
                                                    const std::string& paymentId,
                                                    std::vector<RpcBlockTransactionHashes>& transactionHashes) {
  return listTransactions(
      [&] { transactionHashes = toHashBlocks(blocksOf(addresses, &blockHash, 0, blockCount, paymentId)); });
}

// The null pointer makes blocksOf start from the index.
std::error_code WalletService::getTransactionHashes(const std::vector<std::string>& addresses, uint32_t firstBlockIndex,
                                                    uint32_t blockCount, const std::string& paymentId,
                                                    std::vector<RpcBlockTransactionHashes>& transactionHashes) {
  return listTransactions(
      [&] { transactionHashes = toHashBlocks(blocksOf(addresses, nullptr, firstBlockIndex, blockCount, paymentId)); });
}

std::error_code WalletService::getTransactions(const std::vector<std::string>& addresses, const std::string& blockHash,
                                               uint32_t blockCount, const std::string& paymentId,
                                               std::vector<RpcBlockTransactions>& transactions) {
  return listTransactions(
      [&] { transactions = toRecordBlocks(blocksOf(addresses, &blockHash, 0, blockCount, paymentId)); });
}

std::error_code WalletService::getTransactions(const std::vector<std::string>& addresses, uint32_t firstBlockIndex,
                                               uint32_t blockCount, const std::string& paymentId,
                                               std::vector<RpcBlockTransactions>& transactions) {
  return listTransactions(
      [&] { transactions = toRecordBlocks(blocksOf(addresses, nullptr, firstBlockIndex, blockCount, paymentId)); });
}

std::error_code WalletService::getUnconfirmedTransactionHashes(const std::vector<std::string>& addresses,
                                                               std::vector<std::string>& transactionHashes) {
  return runGuarded("Error while getting unconfirmed transaction hashes: ", Failures::Any, [&]() -> std::error_code {
    validateAddresses(addresses, currency, logger);
    std::vector<TransactionAndTransfers> unconfirmed = wallet.getUnconfirmedTransactions();
    // No payment id can be asked for here, so the hash is a filler that the filter does not read.
    // Without addresses every unconfirmed transaction is listed.
    TransactionFilter filter(addresses, false, Crypto::Hash());
    transactionHashes.clear();
    for (const auto& item : unconfirmed) {
      if (filter.checkTransaction(item)) {
        transactionHashes.push_back(hexOf(item.transaction.hash));
      }
    }
    return std::error_code();
  });
}

std::error_code WalletService::getTransaction(const std::string& transactionHash, RpcTransactionRecord& transaction) {
  return runGuarded("Error while getting transaction: ", Failures::Any, [&]() -> std::error_code {
    // The engine is asked with the decoded hash instead of the text index, so the case of the
    // digits does not matter here.
    Crypto::Hash hash = parseHash(transactionHash, logger);
    TransactionAndTransfers item = wallet.getTransaction(hash);
    // Reported as missing, in line with the block listings, which leave deleted transactions out.
    if (item.transaction.state == WalletTransactionState::DELETED) {
      logger(WARNING, BRIGHT_YELLOW) << "Transaction " << transactionHash << " is deleted";
      return make_error_code(error::OBJECT_NOT_FOUND);
    }
    transaction = toRpcTransactionRecord(item);
    return std::error_code();
  });
}

std::error_code WalletService::getDelayedTransactionHashes(std::vector<std::string>& transactionHashes) {
  return runGuarded("Error while getting delayed transaction hashes: ", Failures::Any, [&]() -> std::error_code {
    std::vector<size_t> indexes = wallet.getDelayedTransactionIds();
    transactionHashes.clear();
    transactionHashes.reserve(indexes.size());
    for (size_t index : indexes) {
      // Gives the hash texts that sendDelayedTransaction and deleteDelayedTransaction take back.
      transactionHashes.push_back(hashTextOf(index));
    }
    return std::error_code();
  });
}

// Checks run in a fixed order (sources, destinations, change address, payment id or extra,
// anonymity), since the first fault decides the code a client sees.
TransferRequest WalletService::transferRequestOf(const SendTransactionRequest& request) const {
  validateAddresses(request.addresses, currency, logger);
  std::vector<std::string> destinations;
  destinations.reserve(request.transfers.size());
  for (const auto& order : request.transfers) {
    destinations.push_back(order.address);
  }
  validateAddresses(destinations, currency, logger);
  // An empty change address is allowed and reaches the engine as it is; only a given one is
  // checked.
  if (!request.changeAddress.empty()) {
    validateAddresses({request.changeAddress}, currency, logger);
  }

  std::vector<uint8_t> extra;
  // A payment id takes precedence: when one is given, request.extra is neither decoded nor used.
  if (!request.paymentId.empty()) {
    if (!createPaymentIdExtra(request.paymentId, extra)) {
      error::throwWalletError(error::BAD_PAYMENT_ID);
    }
  } else if (!Common::fromHex(request.extra, extra)) {
    error::throwWalletError(error::BAD_TRANSACTION_EXTRA);
  }

  uint16_t mixin = mixinOf(request.anonymity);

  TransferRequest transfer;
  transfer.sourceAddresses = request.addresses;
  transfer.destinations.reserve(request.transfers.size());
  for (const auto& order : request.transfers) {
    TransferOrder destination;
    destination.address = order.address;
    destination.amount = order.amount;
    transfer.destinations.push_back(std::move(destination));
  }
  transfer.fee = request.fee;
  transfer.mixin = mixin;
  // Copied by iterators, so zero bytes within extra are kept.
  transfer.extra.assign(extra.begin(), extra.end());
  transfer.unlockTimestamp = request.unlockTime;
  transfer.changeDestination = request.changeAddress;
  return transfer;
}

// The checks in transferRequestOf throw before the engine is called, so a faulty request sends
// nothing.
std::error_code WalletService::sendTransaction(const SendTransactionRequest& request, std::string& transactionHash) {
  return runGuarded("Error while sending transaction: ", Failures::Any, [&]() -> std::error_code {
    TransferRequest transfer = transferRequestOf(request);
    size_t index = wallet.transfer(transfer);
    transactionHash = hashTextOf(index);
    logger(DEBUG) << "Transaction " << transactionHash << " has been sent";
    return std::error_code();
  });
}

std::error_code WalletService::createDelayedTransaction(const SendTransactionRequest& request,
                                                        std::string& transactionHash) {
  return runGuarded("Error while creating delayed transaction: ", Failures::Any, [&]() -> std::error_code {
    TransferRequest transfer = transferRequestOf(request);
    // Builds the transaction from the same request as sendTransaction, but through
    // makeTransaction; the client later sends or cancels it by the hash answered here.
    size_t index = wallet.makeTransaction(transfer);
    transactionHash = hashTextOf(index);
    logger(DEBUG) << "Delayed transaction " << transactionHash << " has been created";
    return std::error_code();
  });
}

// The index keys are lower-case hex, and a hash in upper case names the same transaction.
std::error_code WalletService::sendDelayedTransaction(const std::string& transactionHash) {
  return runGuarded("Error while sending delayed transaction hashes: ", Failures::Any, [&]() -> std::error_code {
    // Called for its check alone: a malformed hash answers WRONG_HASH_FORMAT, a well-formed but
    // unknown one OBJECT_NOT_FOUND.
    parseHash(transactionHash, logger);
    size_t index = 0;
    // Entries come only from rebuildIndex and refresh, so a transaction is found once one of them
    // has seen it.
    if (!findTransaction(lowerCase(transactionHash), index)) {
      return make_error_code(error::WalletServiceError::OBJECT_NOT_FOUND);
    }
    wallet.commitTransaction(index);
    logger(DEBUG) << "Delayed transaction " << transactionHash << " has been sent";
    return std::error_code();
  });
}

// Looks the transaction up just as sendDelayedTransaction does and rolls it back instead of
// committing it.
std::error_code WalletService::deleteDelayedTransaction(const std::string& transactionHash) {
  return runGuarded("Error while deleting delayed transaction hashes: ", Failures::Any, [&]() -> std::error_code {
    parseHash(transactionHash, logger);
    size_t index = 0;
    if (!findTransaction(lowerCase(transactionHash), index)) {
      return make_error_code(error::WalletServiceError::OBJECT_NOT_FOUND);
    }
    wallet.rollbackTransaction(index);
    logger(DEBUG) << "Delayed transaction " << transactionHash << " has been canceled";
    return std::error_code();
  });
}

std::error_code WalletService::sendFusionTransaction(uint64_t threshold, uint32_t anonymity,
                                                     const std::vector<std::string>& addresses,
                                                     const std::string& destinationAddress,
                                                     std::string& transactionHash) {
  return runGuarded("Error while sending fusion transaction: ", Failures::Any, [&]() -> std::error_code {
    validateAddresses(addresses, currency, logger);
    // The destination may be left out, and the empty text is then passed on to the fusion manager.
    if (!destinationAddress.empty()) {
      validateAddresses({destinationAddress}, currency, logger);
    }
    uint16_t mixin = mixinOf(anonymity);
    size_t index = fusionManager.createFusionTransaction(threshold, mixin, addresses, destinationAddress);
    transactionHash = hashTextOf(index);
    logger(DEBUG) << "Fusion transaction " << transactionHash << " has been sent";
    return std::error_code();
  });
}

std::error_code WalletService::estimateFusion(uint64_t threshold, const std::vector<std::string>& addresses,
                                              uint32_t& fusionReadyCount, uint32_t& totalOutputCount) {
  return runGuarded("Failed to estimate number of fusion outputs: ", Failures::Any, [&]() -> std::error_code {
    // Checked as in sendFusionTransaction, so a bad address gets the same code from the estimate
    // as from the sending.
    validateAddresses(addresses, currency, logger);
    FusionEstimate estimate = fusionManager.estimate(threshold, addresses);
    fusionReadyCount = static_cast<uint32_t>(estimate.fusionReadyCount);
    totalOutputCount = static_cast<uint32_t>(estimate.totalOutputCount);
    return std::error_code();
  });
}

// Makes the container file from a mnemonic seed, from a pair of secret keys, or from fresh keys. A
// seed is looked at first and wins over keys given beside it. Bad input returns false before any
// file is made, whereas engine failures come out as exceptions.
bool generateNewWallet(const CoinParameters& coinParameters, const WalletServiceSettings& settings, ILogger& logger,
                       System::Dispatcher& dispatcher) {
  LogChannel log(logger, "generateNewWallet");
  // The engine has to be given a node, and this one lets a container be made without connecting to
  // a real one.
  NodeRpcStub stubNode;
  WalletGreen wallet(dispatcher, coinParameters, stubNode, logger, 1);

  bool spendGiven = !settings.secretSpendKey.empty();
  bool viewGiven = !settings.secretViewKey.empty();
  bool seedGiven = !settings.mnemonicSeed.empty();
  Crypto::SecretKey spendSecretKey;
  Crypto::SecretKey viewSecretKey;
  // Declared after the two keys, so its destructor runs while they still exist, on every return
  // and on every exception.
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
    // 25 words can carry 32 bytes that are no secret key at all.
    if (!isSecretKey(spendSecretKey)) {
      log(ERROR, BRIGHT_RED) << "Invalid mnemonic seed: its key is not a valid secret key";
      return false;
    }
    // As the view key follows from the spend key, getMnemonicSeed can later give the words for
    // this container.
    Crypto::generateDeterministicKeys(spendSecretKey, viewSecretKey);
    successLine = "Imported wallet successfully.";
  } else if (spendGiven && viewGiven) {
    log(INFO, BRIGHT_WHITE) << "Attemping to import wallet from keys";
    // parseKey comes first, so isSecretKey is not asked about a key that was never decoded. The
    // two keys are checked one by one and need not belong together.
    if (!parseKey(settings.secretSpendKey, spendSecretKey) || !isSecretKey(spendSecretKey)) {
      log(ERROR, BRIGHT_RED) << "Invalid spend key";
      return false;
    }
    if (!parseKey(settings.secretViewKey, viewSecretKey) || !isSecretKey(viewSecretKey)) {
      log(ERROR, BRIGHT_RED) << "Invalid view key";
      return false;
    }
    successLine = "Imported wallet successfully.";
  } else if (spendGiven || viewGiven) {
    // One key alone is refused, since this path does not derive the other from it.
    log(ERROR, BRIGHT_RED) << "Need both secret spend key and secret view key.";
    return false;
  } else {
    log(INFO, BRIGHT_WHITE) << "Generating new wallet";
    Crypto::PublicKey spendPublicKey;
    Crypto::generateKeys(spendPublicKey, spendSecretKey);
    Crypto::generateDeterministicKeys(spendSecretKey, viewSecretKey);
  }

  // The cleanup below is armed only after this call. If it throws, for instance over a file
  // already at that path, nothing is deleted here.
  wallet.initializeWithViewKey(settings.containerFile, settings.containerPassword, viewSecretKey);
  // A container that holds the view key alone is no wallet: whatever fails from here on
  // takes the new file away again.
  Common::ScopeGuard removeContainer([&] { removeNewContainer(wallet, settings.containerFile, log); });
  // The container has held only the view key until now; this adds the spend key and yields the
  // address for the log.
  std::string address = wallet.createAddress(spendSecretKey);
  // Only the two import branches fill successLine, so an empty one marks freshly generated keys.
  if (successLine.empty()) {
    log(INFO, BRIGHT_WHITE) << "New wallet is generated. Address: " << address;
  } else {
    log(INFO, BRIGHT_WHITE) << successLine;
  }
  wallet.save(WalletSaveLevel::SAVE_KEYS, "");
  log(INFO, BRIGHT_WHITE) << "Wallet is saved";
  wallet.shutdown();
  // Comes after the shutdown, so that a failed save or shutdown still removes the files.
  removeContainer.cancel();
  return true;
}

} // namespace PaymentService
