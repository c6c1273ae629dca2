// The storage's part of opening an old wallet file: reading it, and replacing it by a
// container while keeping it beside.
#include "wallet/WalletContainerStorage.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/ScopeGuard.h"
#include "common/StdInputStream.h"
#include "system/FileLink.h"
#include "wallet/LegacyWalletLoader.h"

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

void WalletContainerStorage::readOldWalletFile(LegacyWallet& legacy) {
  Common::ScopeGuard closeFile([this] { oldWalletFile.close(); });
  oldWalletFile.seekg(0, std::ios::end);
  std::streamoff end = oldWalletFile.tellg();
  oldWalletFile.seekg(0, std::ios::beg);
  uint64_t size = end < 0 ? LegacyWalletLoader::UNKNOWN_SIZE : static_cast<uint64_t>(end);
  Common::StdInputStream stream(oldWalletFile);
  LegacyWalletLoader::load(key, stream, legacy, size);
}

void WalletContainerStorage::replaceOldWalletFile(const Crypto::PublicKey& viewPublicKey,
                                                  const Crypto::SecretKey& viewSecretKey,
                                                  const WalletRecordSet& records, const WalletCacheParts& parts,
                                                  const std::function<uint64_t()>& clock) {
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

  // Created under the lock of the old path, which open took: the new file is built aside,
  // and a crash before the move leaves a temporary name that the recovery of the path removes.
  const uint64_t addressCount = records.size();
  containerFile.createAside(temporaryPath, std::max<uint64_t>(addressCount, ContainerFile::INITIAL_CAPACITY),
                            CONTAINER_PREFIX_SIZE, 0);
  writeContainerPrefix(containerFile, key, viewPublicKey, viewSecretKey, clock());
  if (addressCount != 0) {
    containerFile.setAutoFlush(false);
    Common::ScopeGuard restoreFlush([this] { containerFile.setAutoFlush(true); });
    uint64_t iv = takeIvs(containerFile, addressCount);
    for (const WalletRecord& record : records.get<RandomAccessIndex>()) {
      containerFile.push_back(
          encryptKeyRecord(record.spendPublicKey, record.spendSecretKey, record.creationTimestamp, key, iv++));
    }
    containerFile.flush();
  }
  saveWalletCache(WalletSaveLevel::SAVE_EVERYTHING, "", parts);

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
  containerFile.moveTo(path, ec);
  if (ec) {
    log(Logging::ERROR) << "Failed to rename " << quotedPath(temporaryPath) << " to " << path;
    if (containerFile.path() != path) {
      // The old file is still at the path; its second name goes again.
      std::error_code ignored;
      std::filesystem::remove(backupPath, ignored);
    }
    throw std::system_error(ec, "Failed to replace wallet file");
  }

  removeTemporary.cancel();
  log(Logging::INFO) << "Wallet file converted! Previous version: " << quotedPath(backupPath);
}

void WalletContainerStorage::warnOfKeptOldWalletFile() const {
  const std::string backupPath = path + BACKUP_SUFFIX;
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
