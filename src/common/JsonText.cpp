/*
 * Appends JSON scalars to the end of a caller's string and keeps no state between calls. Strings
 * are copied in runs broken only at bytes that need an escape, and numbers are formatted in a
 * stack buffer first. A real is tried in fixed form, read back, and written in its shortest form
 * if the trial lost precision.
 */
#include "common/JsonText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

namespace Common {

namespace {

const char HexDigits[] = "0123456789abcdef";

}

void appendJsonString(std::string& text, std::string_view value) {
  text += '"';
  // Start of the run not copied yet. Plain bytes are only counted, then appended in one piece when
  // an escape or the end is met.
  std::size_t plainStart = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      continue;
    }

    text.append(value, plainStart, i - plainStart);
    plainStart = i + 1;
    switch (c) {
    case '"':
      text += "\\\"";
      break;
    case '\\':
      text += "\\\\";
      break;
    case '\b':
      text += "\\b";
      break;
    case '\f':
      text += "\\f";
      break;
    case '\n':
      text += "\\n";
      break;
    case '\r':
      text += "\\r";
      break;
    case '\t':
      text += "\\t";
      break;
    default:
      text += "\\u00";
      text += HexDigits[c >> 4];
      text += HexDigits[c & 0x0F];
    }
  }

  text.append(value, plainStart, std::string_view::npos);
  text += '"';
}

void appendJsonInteger(std::string& text, std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters.
  char buffer[24];
  text.append(buffer, std::to_chars(buffer, buffer + sizeof(buffer), value).ptr);
}

// Trailing zeros of the fixed form are cut, but one digit is kept after the point. The
// shortest exact form gets a point before any exponent, so that a reader takes it as REAL.
void appendJsonReal(std::string& text, double value) {
  if (!std::isfinite(value)) {
    throw std::runtime_error("JsonValue real is not finite");
  }

  // Room for the largest double in fixed form: a sign, 309 digits, the point and 11 decimals.
  char buffer[400];
  char* end = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 11).ptr;
  // 0.5 is printed as 0.50000000000 and cut to 0.5, while 2 stops at 2.0.
  while (end - buffer >= 2 && end[-1] == '0' && end[-2] != '.') {
    --end;
  }

  double readBack;
  auto parsed = std::from_chars(buffer, end, readBack);
  if (parsed.ec == std::errc() && readBack == value) {
    text.append(buffer, end);
    return;
  }

  // 1e-12 gets here, because its fixed form 0.0 reads back as zero. The shortest form 1e-12 has no
  // point, so it is written as 1.0e-12.
  end = std::to_chars(buffer, buffer + sizeof(buffer), value).ptr;
  std::string_view shortest(buffer, static_cast<std::size_t>(end - buffer));
  std::size_t mantissaEnd = std::min(shortest.find('e'), shortest.size());
  text.append(shortest.substr(0, mantissaEnd));
  if (shortest.substr(0, mantissaEnd).find('.') == std::string_view::npos) {
    text += ".0";
  }

  text.append(shortest.substr(mantissaEnd));
}

void appendJsonHex(std::string& text, const void* data, std::size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  std::size_t at = text.size();
  // Sized once for two digits per byte and both quotes, then filled in place.
  text.resize(at + 2 * size + 2);
  text[at++] = '"';
  for (std::size_t i = 0; i < size; ++i) {
    text[at++] = HexDigits[bytes[i] >> 4];
    text[at++] = HexDigits[bytes[i] & 0x0F];
  }

  text[at] = '"';
}

}
