/*
 * Creates files with owner-only permissions and tests the permission bits of existing ones through
 * POSIX calls.
 */
#include "common/PrivateFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Common {

bool createPrivateFile(const std::string& path) {
  int descriptor;
  do {
    // Without O_EXCL or O_TRUNC an existing file opens untouched; the mode applies only on
    // creation.
    descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, S_IRUSR | S_IWUSR);
  } while (descriptor == -1 && errno == EINTR);
  if (descriptor == -1) {
    return false;
  }
  ::close(descriptor);
  return true;
}

bool readableByOthers(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && (status.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

}
