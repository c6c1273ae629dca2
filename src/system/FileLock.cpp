/*
 * Takes an exclusive flock on a file without waiting and keeps the open descriptor as the proof of
 * ownership. A descriptor of -1 means nothing is held, and lock stores the descriptor and path
 * only after flock succeeds. A lock held elsewhere is reported through a separate error category,
 * other failures through the system one.
 */
#include "system/FileLock.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace System {

namespace {

class FileErrorCategory : public std::error_category {
public:
  const char* name() const noexcept override { return "System::FileError"; }

  // The wallet front ends compare this text to tell a wallet open elsewhere.
  std::string message(int value) const override {
    if (value == static_cast<int>(FileError::SHARING_VIOLATION)) {
      return "The process cannot access the file because it is being used by another process.";
    }

    return "Unknown error";
  }
};

}

const std::error_category& fileErrorCategory() {
  // Error categories compare by address, so every code must refer to this single instance.
  static const FileErrorCategory category;
  return category;
}

std::error_code make_error_code(FileError error) {
  return std::error_code(static_cast<int>(error), fileErrorCategory());
}

FileLock::FileLock() : descriptor(-1) {
}

FileLock::~FileLock() {
  unlock();
}

void FileLock::lock(const std::string& path, std::error_code& ec) {
  // The old lock goes before the new one is tried, so a failed call leaves this object holding
  // nothing.
  unlock();
  int handle = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (handle == -1) {
    ec = std::error_code(errno, std::system_category());
    return;
  }

  int result;
  do {
    result = flock(handle, LOCK_EX | LOCK_NB);
  } while (result == -1 && errno == EINTR);

  if (result == -1) {
    // Saved first because close may change errno.
    int number = errno;
    ::close(handle);
    ec = number == EWOULDBLOCK ? make_error_code(FileError::SHARING_VIOLATION)
                               : std::error_code(number, std::system_category());
    return;
  }

  descriptor = handle;
  lockPath = path;
  ec.clear();
}

void FileLock::unlock() {
  if (descriptor != -1) {
    // Closing the only descriptor of the open file releases the lock.
    ::close(descriptor);
    descriptor = -1;
    lockPath.clear();
  }
}

// Exchanges ownership without releasing either lock, since both descriptors stay open.
void FileLock::swap(FileLock& other) {
  std::swap(descriptor, other.descriptor);
  lockPath.swap(other.lockPath);
}

}
