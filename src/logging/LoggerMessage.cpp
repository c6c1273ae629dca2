/*
 * Collects streamed text in one string and passes it to the logger on each sync, or from the
 * destructor when characters arrived after the last one.
 */
#include "logging/LoggerMessage.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace Logging {

LoggerMessage::LoggerMessage(ILogger& logger, const std::string& category, LogLevel level, std::string_view color)
    : std::ostream(static_cast<std::streambuf*>(this)), message(color), category(category), level(level),
      logger(logger), timestamp(boost::posix_time::microsec_clock::local_time()), textPending(false) {
}

LoggerMessage::~LoggerMessage() {
  // The flag decides, not the length of message, which holds a colour tag even before any text
  // arrives.
  if (!textPending) {
    return;
  }

  // A failing logger must not end the program from a destructor.
  try {
    message += '\n';
    send();
  } catch (...) {
  }
}

LoggerMessage::int_type LoggerMessage::overflow(int_type character) {
  if (traits_type::eq_int_type(character, traits_type::eof())) {
    return traits_type::not_eof(character);
  }

  message += traits_type::to_char_type(character);
  textPending = true;
  return 0;
}

std::streamsize LoggerMessage::xsputn(const char* characters, std::streamsize count) {
  if (count > 0) {
    message.append(characters, static_cast<size_t>(count));
    textPending = true;
  }

  return count;
}

int LoggerMessage::sync() {
  send();
  return 0;
}

void LoggerMessage::send() {
  // If the logger throws, the lines below are skipped: the text stays pending and the destructor
  // tries to send it once more.
  logger(category, level, timestamp, message);
  textPending = false;
  message.assign(DEFAULT);
}

}
