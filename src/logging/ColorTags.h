#pragma once

#include <string>
#include <string_view>

#include "logging/ILogger.h"

namespace Logging {

// The colour of a whole tag, delimiters included; DEFAULT for a name that is not a colour.
TextColor colorFromTag(std::string_view tag);

// The text as the console shows it: tags become colour sequences when `withColors` is set
// and vanish otherwise, a tag that is never closed is dropped, and after any tag the colour
// is reset at the end. Control characters other than line feed and tab (C0, DEL and the C1
// range) are removed and every byte that is not part of well-formed UTF-8 becomes U+FFFD:
// message text may come from peers and clients and must not drive the terminal.
std::string renderConsoleText(std::string_view text, bool withColors);

// The text without its tags: every delimiter switches between text and tag.
std::string stripColorTags(std::string_view text);

}
