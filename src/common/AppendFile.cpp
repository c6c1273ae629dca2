/*
 * Wraps one descriptor, -1 while closed, so that open and append hand the system's errors back as
 * codes and the destructor leaves no file open.
 */
#include "common/AppendFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Common {

AppendFile::~AppendFile() {
  close();
}

std::error_code AppendFile::open(const std::string& path) {
  close();
  do {
    descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, S_IRUSR | S_IWUSR);
  } while (descriptor == -1 && errno == EINTR);
  return descriptor == -1 ? std::error_code(errno, std::system_category()) : std::error_code();
}

bool AppendFile::isOpen() const {
  return descriptor != -1;
}

void AppendFile::close() {
  if (descriptor != -1) {
    ::close(descriptor);
    descriptor = -1;
  }
}

std::error_code AppendFile::append(const char* data, size_t size, size_t& written) {
  written = 0;
  if (descriptor == -1) {
    return std::make_error_code(std::errc::bad_file_descriptor);
  }
  // A write may take only part of the data: of 10 bytes, 4 may go first, and the next call starts
  // at data + 4.
  while (written < size) {
    ssize_t count = ::write(descriptor, data + written, size - written);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::error_code(errno, std::system_category());
    }
    // A count of 0 makes no progress, so treating it as an error keeps the loop from running
    // forever.
    if (count == 0) {
      return std::make_error_code(std::errc::no_space_on_device);
    }
    written += static_cast<size_t>(count);
  }
  return std::error_code();
}

}
