/*
 * Strips the colour tags from a text and writes the rest to the attached stream, one mutex
 * guarding both the stream pointer and the output.
 */
#include "logging/StreamLogger.h"

#include <ostream>

#include "logging/ColorTags.h"

namespace Logging {

StreamLogger::StreamLogger(LogLevel levelLimit) : CommonLogger(levelLimit), stream(nullptr) {
}

void StreamLogger::attachStream(std::ostream& stream) {
  std::lock_guard<std::mutex> lock(mutex);
  this->stream = &stream;
}

void StreamLogger::writeText(const std::string& text) {
  // Done before the lock is taken, so other threads wait only for the output.
  std::string stripped = stripColorTags(text);
  std::lock_guard<std::mutex> lock(mutex);
  if (stream == nullptr || !stream->good()) {
    return;
  }

  stream->write(stripped.data(), static_cast<std::streamsize>(stripped.size()));
  stream->flush();
}

}
