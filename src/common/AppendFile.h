#pragma once

#include <cstddef>
#include <string>
#include <system_error>

namespace Common {

// A file written at its end only, straight through to the system without a buffer of its
// own: a write the system refuses is known at once, with its reason and the bytes that went,
// and a later write tries again from where the file ends. Not thread-safe.
class AppendFile {
public:
  AppendFile() = default;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // Opens the file for appending, creating it readable and writable by its owner only when
  // missing (an open file is closed first). The system's error when it cannot be opened.
  std::error_code open(const std::string& path);
  bool isOpen() const;
  void close();

  // Appends all the bytes, or stops at the first write the system refuses and returns its
  // error; `written` tells how many went either way.
  std::error_code append(const char* data, size_t size, size_t& written);

private:
  int descriptor = -1;
};

}
