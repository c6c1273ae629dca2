/*
 * Supports the vector's crash-safe rewrites with file naming, locking and cleanup. A rewrite
 * builds its new file under a temporaryPath name, and recover later deletes leftovers that
 * isTemporaryName accepts, so the two must keep the same pattern. lockPath has to succeed before
 * recover runs, or the sweep could delete a file another process is still writing.
 */
#include "wallet/FileMappedVector.h"

#include <cctype>
#include <cstdint>

#include "crypto/Random.h"

namespace Quorvane {

namespace FileMappedVectorDetail {

namespace {

// The caller guarantees that offset + count stays within text; uppercase digits are refused.
bool isHexDigits(const std::string& text, size_t offset, size_t count) {
  for (size_t i = offset; i < offset + count; ++i) {
    char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}

bool isTemporaryName(const std::string& name, const std::string& base) {
  const std::string marker = base + ".tmp.";
  // The 9 covers four digits, the dash and four digits, so the fixed positions read below exist:
  // base "w" needs at least 15 characters.
  if (name.size() < marker.size() + 9 || name.compare(0, marker.size(), marker) != 0) {
    return false;
  }

  size_t offset = marker.size();
  return isHexDigits(name, offset, 4) && name[offset + 4] == '-' && isHexDigits(name, offset + 5, 4) &&
         (name.size() == offset + 9 || name[offset + 9] == '.');
}

std::string temporaryPath(const std::string& path) {
  // Eight random hexadecimal digits in two groups of four, the form isTemporaryName knows.
  static const char HEX_DIGITS[] = "0123456789abcdef";
  uint64_t random = Crypto::randomUint64();
  std::string name = path + ".tmp.";
  // Takes the lowest four bits first, so low bits 0x12345678 give "8765-4321".
  for (int digit = 0; digit < 8; ++digit, random >>= 4) {
    if (digit == 4) {
      name += '-';
    }
    name += HEX_DIGITS[random & 0xF];
  }
  return name;
}

void lockPath(System::FileLock& lock, const std::string& path) {
  std::string lockFile = path + ".lock";
  if (lock.isLocked() && lock.path() == lockFile) {
    return;
  }

  std::error_code ec;
  lock.lock(lockFile, ec);
  if (ec) {
    throw std::system_error(ec, "MemoryMappedFile::open");
  }
}

void recover(const std::string& path) {
  std::string backupPath = path + ".bak";
  if (std::filesystem::exists(path)) {
    // The rewrite that left the ".bak" had put its new file in place.
    if (std::filesystem::exists(backupPath)) {
      std::filesystem::remove(backupPath);
    }
  } else if (std::filesystem::exists(backupPath)) {
    // The rewrite was interrupted after the old file had been moved aside.
    std::filesystem::rename(backupPath, path);
  }

  std::filesystem::path file(path);
  // A bare file name has an empty parent path, which cannot be listed.
  std::filesystem::path directory = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  std::string base = file.filename().string();
  std::error_code ec;
  // A listing error ends the sweep quietly, whereas a failure in the ".bak" step above throws.
  for (std::filesystem::directory_iterator entry(directory, ec), end; !ec && entry != end; entry.increment(ec)) {
    if (isTemporaryName(entry->path().filename().string(), base)) {
      std::error_code ignored;
      std::filesystem::remove(entry->path(), ignored);
    }
  }
}

}

}
