#pragma once

#include <cstdio>
#include <string>

namespace Tests {

// Text with every byte outside printable ASCII written as \xNN, for readable test names.
inline std::string escaped(const std::string& text) {
  std::string result;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '\\') {
      result += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof(hex), "\\x%02X", byte);
      result += hex;
    }
  }

  return result;
}

}
