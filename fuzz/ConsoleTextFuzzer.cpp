// Message text shown on a terminal or written to a file. What reaches the terminal must be
// well-formed UTF-8 holding no control character but line feed and tab, whatever the text;
// with colours only the colour sequences the tags make may add an escape.

#include <cstdint>
#include <string>

#include "FuzzRecords.h"
#include "logging/ColorTags.h"

using namespace Quorvane::Fuzz;

namespace {

// Checks the text is well-formed UTF-8 without C0 (but LF and TAB), DEL or C1 controls.
void checkShown(const std::string& shown) {
  for (size_t i = 0; i < shown.size();) {
    const auto lead = static_cast<unsigned char>(shown[i]);
    if (lead < 0x80) {
      check(lead >= 0x20 || lead == '\n' || lead == '\t', "no C0 control but line feed and tab");
      check(lead != 0x7F, "no DEL");
      ++i;
      continue;
    }
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    check(lead >= 0xC2 && lead <= 0xF4, "a well-formed lead byte");
    check(i + length <= shown.size(), "a whole character");
    for (size_t k = 1; k < length; ++k) {
      check((static_cast<unsigned char>(shown[i + k]) & 0xC0) == 0x80, "continuation bytes");
    }
    if (lead == 0xC2) {
      check(static_cast<unsigned char>(shown[i + 1]) >= 0xA0, "no C1 control");
    }
    i += length;
  }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  checkShown(Logging::renderConsoleText(text, false));

  // The escapes of the colour sequences are the only controls added.
  std::string colored = Logging::renderConsoleText(text, true);
  std::string withoutSequences;
  for (size_t i = 0; i < colored.size(); ++i) {
    if (colored[i] == '\x1b') {
      size_t end = colored.find('m', i);
      check(end != std::string::npos && colored[i + 1] == '[', "an escape begins a colour sequence");
      i = end;
      continue;
    }
    withoutSequences += colored[i];
  }
  checkShown(withoutSequences);

  const std::string stripped = Logging::stripColorTags(text);
  check(stripped.find(Logging::COLOR_DELIMITER) == std::string::npos, "no delimiter is left");
  check(stripped.size() <= text.size(), "stripping only removes");
  return 0;
}
