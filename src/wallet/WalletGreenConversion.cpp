#include "wallet/WalletGreen.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/ScopeGuard.h"
#include "common/StdInputStream.h"
#include "common/StringTools.h"
#include "system/FileLink.h"
#include "wallet/LegacyWalletLoader.h"
#include "wallet/WalletErrors.h"

namespace Quorvane {

namespace {

const char BACKUP_SUFFIX[] = ".backup";
// Files of this version and below are old wallet files.
constexpr int HIGHEST_LEGACY_VERSION = 5;

// A path as the file-system library writes one to a stream: in double quotes, with every
// double quote and ampersand inside preceded by an ampersand.
std::string quotedPath(const std::string& path) {
  std::string text = "\"";
  for (char c : path) {
    if (c == '"' || c == '&') {
      text += '&';
    }
    text += c;
  }
  return text + "\"";
}

bool sameBytes(const std::string& first, const std::string& second) {
  std::ifstream a(first, std::ios::binary);
  std::ifstream b(second, std::ios::binary);
  if (!a || !b) {
    return false;
  }
  char bufferA[65536];
  char bufferB[65536];
  for (;;) {
    a.read(bufferA, sizeof(bufferA));
    b.read(bufferB, sizeof(bufferB));
    if (a.gcount() != b.gcount() || !std::equal(bufferA, bufferA + a.gcount(), bufferB)) {
      return false;
    }
    if (a.gcount() == 0) {
      return a.eof() && b.eof();
    }
  }
}

// True when the file at the backup path is the old file itself: the second name (or the
// flushed copy) that an interrupted conversion of this file made before it could move the
// new container into place. Anything else there is the user's and stops the conversion.
bool isLeftoverBackup(const std::string& path, const std::string& backupPath) {
  if (std::filesystem::symlink_status(backupPath).type() != std::filesystem::file_type::regular) {
    return false;
  }
  std::error_code ec;
  if (std::filesystem::equivalent(path, backupPath, ec)) {
    return true;
  }
  return !ec && std::filesystem::file_size(path, ec) == std::filesystem::file_size(backupPath, ec) && !ec &&
         sameBytes(path, backupPath);
}

}

void WalletGreen::convertWalletFile(const std::string& path, std::ifstream& file) {
  file.seekg(0, std::ios::end);
  std::streamoff end = file.tellg();
  file.seekg(0, std::ios::beg);
  uint64_t size = end < 0 ? LegacyWalletLoader::UNKNOWN_SIZE : static_cast<uint64_t>(end);
  // The load undoes the rest of a failed conversion; the view secret goes here.
  Common::ScopeGuard wipeOnFailure([this] { secureWipe(&m_viewSecretKey, sizeof(m_viewSecretKey)); });
  {
    LegacyWallet legacy;
    Common::StdInputStream stream(file);
    LegacyWalletLoader::load(m_key, stream, legacy, size);
    file.close();
    takeLegacyWallet(legacy);
  }

  const std::string backupPath = path + BACKUP_SUFFIX;
  const std::string temporaryPath = FileMappedVectorDetail::temporaryPath(path);
  bool leftover = false;
  if (std::filesystem::symlink_status(backupPath).type() != std::filesystem::file_type::not_found) {
    leftover = isLeftoverBackup(path, backupPath);
    if (!leftover) {
      throw std::system_error(std::make_error_code(std::errc::file_exists), ".backup file already exists");
    }
    log(Logging::WARNING) << "Found " << quotedPath(backupPath)
                          << " from an interrupted conversion of this file; converting again";
  }

  Common::ScopeGuard removeTemporary([&temporaryPath] {
    std::error_code ignored;
    std::filesystem::remove(temporaryPath, ignored);
  });

  // Created under the lock of the old path, which the engine's load holds: the new file is
  // built aside, and a crash before the move leaves a temporary name that the recovery of
  // the path removes.
  const uint64_t addressCount = m_walletRecords.size();
  m_containerFile.createAside(temporaryPath, std::max<uint64_t>(addressCount, ContainerFile::INITIAL_CAPACITY),
      CONTAINER_PREFIX_SIZE, 0);
  writeContainerPrefix(m_containerFile, m_key, m_viewPublicKey, m_viewSecretKey, m_clock());
  if (addressCount != 0) {
    m_containerFile.setAutoFlush(false);
    Common::ScopeGuard restoreFlush([this] { m_containerFile.setAutoFlush(true); });
    uint64_t iv = takeIvs(m_containerFile, addressCount);
    for (const WalletRecord& record : m_walletRecords.get<RandomAccessIndex>()) {
      m_containerFile.push_back(
          encryptKeyRecord(record.spendPublicKey, record.spendSecretKey, record.creationTimestamp, m_key, iv++));
    }
    m_containerFile.flush();
  }
  saveWalletCache(m_containerFile, m_key, WalletSaveLevel::SAVE_EVERYTHING, "");

  // The old file gets its second name before the new container replaces it, so the path
  // names a complete wallet at every moment: the old file until the move, the new one after.
  if (!leftover) {
    std::error_code ec;
    System::linkOrCopyFile(path, backupPath, FileMappedVectorDetail::temporaryPath(path), ec);
    if (ec) {
      throw std::system_error(ec, "Failed to keep the old wallet file as " + backupPath);
    }
  }

  std::error_code ec;
  m_containerFile.moveTo(path, ec);
  if (ec) {
    log(Logging::ERROR) << "Failed to rename " << quotedPath(temporaryPath) << " to " << path;
    if (m_containerFile.path() != path) {
      // The old file is still at the path; its second name goes again.
      std::error_code ignored;
      std::filesystem::remove(backupPath, ignored);
    }
    throw std::system_error(ec, "Failed to replace wallet file");
  }

  removeTemporary.cancel();
  wipeOnFailure.cancel();
  log(Logging::INFO) << "Wallet file converted! Previous version: " << quotedPath(backupPath);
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

  if (!legacy.cache) {
    m_ledger.restore(std::move(legacy.transactions), std::move(legacy.transfers));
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
    LegacyWalletLoader::markBaseTransactions(m_walletRecords, legacy.transactions);
  }
  m_ledger.restore(std::move(legacy.transactions), std::move(legacy.transfers));
}

void WalletGreen::warnOfKeptOldWalletFile() const {
  const std::string backupPath = m_path + BACKUP_SUFFIX;
  std::ifstream backup(backupPath, std::ios::binary);
  int version = backup ? backup.peek() : std::char_traits<char>::eof();
  if (version == std::char_traits<char>::eof() || version > HIGHEST_LEGACY_VERSION) {
    return;
  }
  log(Logging::WARNING) << "The old wallet file " << backupPath
                        << " kept by the conversion still opens with the old password; delete it when it is no "
                           "longer needed";
}

}
