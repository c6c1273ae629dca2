#include "logging/ColorTags.h"

namespace Logging {

namespace {

// Indexed by TextColor.
constexpr std::string_view COLOR_TAGS[] = {
  DEFAULT, BLUE, GREEN, RED, YELLOW, WHITE, CYAN, MAGENTA,
  BRIGHT_BLUE, BRIGHT_GREEN, BRIGHT_RED, BRIGHT_YELLOW, BRIGHT_WHITE, BRIGHT_CYAN, BRIGHT_MAGENTA
};

static_assert(sizeof(COLOR_TAGS) / sizeof(COLOR_TAGS[0]) == static_cast<size_t>(TextColor::BRIGHT_MAGENTA) + 1);

bool isTerminalControl(std::string_view text, size_t index, size_t& length) {
  auto byte = static_cast<unsigned char>(text[index]);
  if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) {
    length = 1;
    return true;
  }

  // U+0080..U+009F: CSI and its kin in their 8-bit form.
  if (byte == 0xC2 && index + 1 < text.size()) {
    auto next = static_cast<unsigned char>(text[index + 1]);
    if (next >= 0x80 && next <= 0x9F) {
      length = 2;
      return true;
    }
  }

  return false;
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

    size_t length = 0;
    if (isTerminalControl(text, i, length)) {
      i += length - 1;
      continue;
    }

    shown += text[i];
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
