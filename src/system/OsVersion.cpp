#include "system/OsVersion.h"

#include <fstream>

#include <sys/utsname.h>

namespace Common {

namespace {

// os-release is a small file; a larger one is not what it claims to be.
constexpr size_t MAX_OS_RELEASE_LINES = 1000;
constexpr size_t MAX_VALUE_LENGTH = 256;

// The value as the shell would read it: quotes removed, backslash escapes resolved. Control
// characters are dropped, since the text ends up on the terminal.
std::string unquote(const std::string& raw) {
  std::string value;
  char quote = 0;
  size_t begin = 0;
  size_t end = raw.size();
  if (end >= 2 && (raw[0] == '"' || raw[0] == '\'') && raw[end - 1] == raw[0]) {
    quote = raw[0];
    begin = 1;
    --end;
  }

  for (size_t i = begin; i < end && value.size() < MAX_VALUE_LENGTH; ++i) {
    char character = raw[i];
    if (character == '\\' && quote != '\'' && i + 1 < end) {
      character = raw[++i];
    }

    unsigned char code = static_cast<unsigned char>(character);
    if (code < 0x20 || code == 0x7F) {
      continue;
    }

    value += character;
  }

  return value;
}

std::string prettyName() {
  std::ifstream file("/etc/os-release");
  std::string line;
  for (size_t count = 0; count < MAX_OS_RELEASE_LINES && std::getline(file, line); ++count) {
    const std::string key = "PRETTY_NAME=";
    if (line.compare(0, key.size(), key) == 0) {
      return unquote(line.substr(key.size()));
    }
  }

  return std::string();
}

std::string kernelName() {
  struct utsname names;
  if (uname(&names) != 0) {
    return std::string();
  }

  return std::string(names.sysname) + " " + names.release + " " + names.machine;
}

}

std::string osVersionString() {
  std::string distribution = prettyName();
  std::string kernel = kernelName();
  if (distribution.empty() || kernel.empty()) {
    return distribution + kernel;
  }

  return distribution + ", " + kernel;
}

}
