/*
 * Multiplies the blocks that statvfs reports as available to unprivileged users by the fragment
 * size, the unit they are counted in.
 */
#include "system/DiskSpace.h"

#include <cerrno>

#include <sys/statvfs.h>

namespace System {

uint64_t availableDiskSpace(const std::string& path, std::error_code& error) {
  struct statvfs status {};
  if (statvfs(path.c_str(), &status) != 0) {
    error = std::error_code(errno, std::system_category());
    return 0;
  }

  error.clear();
  return uint64_t{status.f_bavail} * uint64_t{status.f_frsize};
}

}
