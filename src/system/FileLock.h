#pragma once

#include <string>
#include <system_error>

namespace System {

// Errors of the file layer that have no errno of their own.
enum class FileError {
  // Another process (or another open of this one) holds the file.
  SHARING_VIOLATION = 32
};

const std::error_category& fileErrorCategory();
std::error_code make_error_code(FileError error);

// An exclusive advisory lock (flock) on a lock file of its own, held until unlock or
// destruction. The lock file is not removed on unlock: removing it would let a second
// process lock a fresh inode while a third still waits on the old one. A killed holder
// releases the lock with its descriptor. The descriptor is not inherited by child
// processes. One object is used by one thread at a time.
class FileLock {
public:
  FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Creates the lock file (owner read and write only) when it is missing and locks it
  // without waiting. A lock already held elsewhere gives FileError::SHARING_VIOLATION.
  // A held lock of this object is released first.
  void lock(const std::string& lockPath, std::error_code& ec);
  void unlock();

  bool isLocked() const { return descriptor != -1; }
  const std::string& path() const { return lockPath; }

  void swap(FileLock& other);

private:
  int descriptor;
  std::string lockPath;
};

}

namespace std {
template <> struct is_error_code_enum<System::FileError> : true_type {};
}
