#include "logging/FileLogger.h"

namespace Logging {

FileLogger::FileLogger(LogLevel levelLimit) : StreamLogger(levelLimit) {
}

bool FileLogger::open(const std::string& fileName) {
  try {
    if (fileStream.is_open()) {
      fileStream.close();
    }

    fileStream.clear();
    fileStream.open(fileName, std::ios::out | std::ios::app | std::ios::binary);
  } catch (const std::exception&) {
    fileStream.setstate(std::ios::failbit);
  }

  attachStream(fileStream);
  return fileStream.is_open() && fileStream.good();
}

}
