/*
 * Copies a file's bytes into one that only its owner may read or write, and syncs it to the disk
 * before returning.
 */
#include "system/PrivateFileCopy.h"

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/ScopeGuard.h"

namespace System {

void copyFilePrivately(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  // Checked before the target is opened, since that open would already empty an existing file.
  if (!in) {
    throw std::runtime_error("cannot read " + from);
  }
  // The mode counts only for a new file; an existing one keeps its own, so fchmod narrows it
  // before the first byte is written.
  int descriptor = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot create " + to);
  }
  Common::ScopeGuard closeFile([descriptor] { ::close(descriptor); });
  ::fchmod(descriptor, 0600);
  char buffer[65536];
  while (in) {
    in.read(buffer, sizeof(buffer));
    // The last read usually falls short and ends the loop, but its bytes still count: 70000 bytes
    // arrive as 65536 and 4464.
    std::streamsize count = in.gcount();
    const char* data = buffer;
    while (count > 0) {
      ssize_t written = ::write(descriptor, data, static_cast<size_t>(count));
      if (written < 0) {
        if (errno == EINTR) {
          continue;
        }
        throw std::system_error(errno, std::generic_category(), "cannot write " + to);
      }
      // write may take less than it was given, so the rest is offered again.
      data += written;
      count -= written;
    }
  }
  if (::fsync(descriptor) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot flush " + to);
  }
}

} // namespace System
