/*
 * Gives a file a second name by hard link, falling back to a copy when the link is refused for one
 * of a few reasons. The copy is written and flushed under the scratch name and only then renamed,
 * so the new name never shows a partly written file. Both routes end by syncing the directory that
 * holds the new name. Errors travel as error codes, taken from errno before any cleanup call can
 * overwrite it.
 */
#include "system/FileLink.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace System {

namespace {

std::error_code lastError() {
  return std::error_code(errno, std::system_category());
}

// "a/b/c" gives "a/b", "/c" gives "/" and a bare "c" gives ".", so the result can be opened as a
// directory.
std::string directoryOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// File systems without hard links (or with too many on the file) say so with these.
bool linksRefused(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == ENOSYS || error == EXDEV;
}

std::error_code syncDirectory(const std::string& directory) {
  int handle = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle == -1) {
    return lastError();
  }
  std::error_code ec;
  if (::fsync(handle) == -1) {
    ec = lastError();
  }
  ::close(handle);
  return ec;
}

// Closes its descriptor on every return path; -1 stands for a failed open and is left alone.
class Descriptor {
public:
  explicit Descriptor(int value) : value(value) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (value != -1) {
      ::close(value);
    }
  }
  int get() const { return value; }

private:
  int value;
};

std::error_code writeCopy(int in, int out) {
  char buffer[65536];
  for (;;) {
    ssize_t count = ::read(in, buffer, sizeof(buffer));
    if (count == -1) {
      if (errno == EINTR) {
        continue;
      }
      return lastError();
    }
    if (count == 0) {
      break;
    }
    const char* data = buffer;
    // write may take fewer bytes than asked: if 4096 of 65536 go out, data moves on by 4096 and
    // 61440 remain for the next pass.
    while (count > 0) {
      ssize_t written = ::write(out, data, static_cast<size_t>(count));
      if (written == -1) {
        if (errno == EINTR) {
          continue;
        }
        return lastError();
      }
      data += written;
      count -= written;
    }
  }
  // The data must reach the disk before the caller renames the copy, or a crash could leave the
  // new name on incomplete contents.
  if (::fsync(out) == -1) {
    return lastError();
  }
  return std::error_code();
}

std::error_code copyFlushed(const std::string& from, const std::string& to) {
  Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() == -1) {
    return lastError();
  }
  // O_EXCL makes an existing file at this path an error, so nothing is overwritten.
  Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.get() == -1) {
    return lastError();
  }
  std::error_code ec = writeCopy(in.get(), out.get());
  if (ec) {
    // Only a copy this call made goes; a file that was already at `to` is not ours.
    ::unlink(to.c_str());
  }
  return ec;
}

}

void linkOrCopyFile(const std::string& existing, const std::string& newName, const std::string& scratch,
                    std::error_code& ec) {
  ec.clear();
  if (::link(existing.c_str(), newName.c_str()) == -1) {
    if (!linksRefused(errno)) {
      ec = lastError();
      return;
    }
    ec = copyFlushed(existing, scratch);
    if (ec) {
      return;
    }
    if (::rename(scratch.c_str(), newName.c_str()) == -1) {
      ec = lastError();
      ::unlink(scratch.c_str());
      return;
    }
  }
  // An error here is reported although the new name is already in place.
  ec = syncDirectory(directoryOf(newName));
}

}
