#include "logging/ColorTags.h"

#include <cstdint>

namespace Logging {

namespace {

// Indexed by TextColor.
constexpr std::string_view COLOR_TAGS[] = {DEFAULT,    BLUE,          GREEN,        RED,         YELLOW,
                                           WHITE,      CYAN,          MAGENTA,      BRIGHT_BLUE, BRIGHT_GREEN,
                                           BRIGHT_RED, BRIGHT_YELLOW, BRIGHT_WHITE, BRIGHT_CYAN, BRIGHT_MAGENTA};

static_assert(sizeof(COLOR_TAGS) / sizeof(COLOR_TAGS[0]) == static_cast<size_t>(TextColor::BRIGHT_MAGENTA) + 1);

// U+FFFD, shown in place of a byte that is not part of a well-formed UTF-8 character.
constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 character at `index` (overlong forms, surrogates and
// code points above U+10FFFF are not well formed), or 0; its code point goes to `codePoint`.
size_t decodeCharacter(std::string_view text, size_t index, uint32_t& codePoint) {
  auto byteAt = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byteAt(index);
  size_t length;
  uint32_t minimum;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    minimum = 0x80;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    minimum = 0x800;
    codePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    minimum = 0x10000;
    codePoint = lead & 0x07;
  } else {
    return 0;
  }

  if (text.size() - index < length) {
    return 0;
  }

  for (size_t i = 1; i < length; ++i) {
    unsigned char next = byteAt(index + i);
    if ((next & 0xC0) != 0x80) {
      return 0;
    }

    codePoint = (codePoint << 6) | (next & 0x3F);
  }

  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return 0;
  }

  return length;
}

// C0 controls other than line feed and tab, DEL, and the C1 range (CSI and its kin).
bool isTerminalControl(uint32_t codePoint) {
  return (codePoint < 0x20 && codePoint != '\n' && codePoint != '\t') || (codePoint >= 0x7F && codePoint <= 0x9F);
}

}

TextColor colorFromTag(std::string_view tag) {
  for (size_t i = 0; i < sizeof(COLOR_TAGS) / sizeof(COLOR_TAGS[0]); ++i) {
    if (COLOR_TAGS[i] == tag) {
      return static_cast<TextColor>(i);
    }
  }

  return TextColor::DEFAULT;
}

std::string renderConsoleText(std::string_view text, bool withColors) {
  std::string shown;
  shown.reserve(text.size() + (withColors ? 16 : 0));
  bool insideTag = false;
  bool colorChanged = false;
  size_t tagStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == COLOR_DELIMITER) {
      if (insideTag) {
        if (withColors) {
          shown += Common::consoleColorSequence(colorFromTag(text.substr(tagStart, i + 1 - tagStart)));
        }

        colorChanged = true;
      } else {
        tagStart = i;
      }

      insideTag = !insideTag;
      continue;
    }

    if (insideTag) {
      continue;
    }

    // Whole characters only are copied, so what is removed can never join its neighbours
    // into a control: a byte outside a well-formed character is shown as U+FFFD.
    uint32_t codePoint = 0;
    size_t length = decodeCharacter(text, i, codePoint);
    if (length == 0) {
      shown += REPLACEMENT_CHARACTER;
      continue;
    }

    if (!isTerminalControl(codePoint)) {
      shown.append(text, i, length);
    }

    i += length - 1;
  }

  if (colorChanged && withColors) {
    shown += Common::consoleColorSequence(TextColor::DEFAULT);
  }

  return shown;
}

std::string stripColorTags(std::string_view text) {
  std::string stripped;
  stripped.reserve(text.size());
  bool insideTag = false;
  for (char c : text) {
    if (c == COLOR_DELIMITER) {
      insideTag = !insideTag;
    } else if (!insideTag) {
      stripped += c;
    }
  }

  return stripped;
}

}
