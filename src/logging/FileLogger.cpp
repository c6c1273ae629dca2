#include "logging/FileLogger.h"

#include "common/PrivateFile.h"

namespace Logging {

FileLogger::FileLogger(LogLevel levelLimit) : StreamLogger(levelLimit) {
}

bool FileLogger::open(const std::string& fileName) {
  try {
    if (fileStream.is_open()) {
      fileStream.close();
    }

    fileStream.clear();
    // The stream would create the file readable by everyone.
    Common::createPrivateFile(fileName);
    fileStream.open(fileName, std::ios::out | std::ios::app | std::ios::binary);
  } catch (const std::exception&) {
    fileStream.setstate(std::ios::failbit);
  }

  attachStream(fileStream);
  return fileStream.is_open() && fileStream.good();
}

std::string readableLogFileWarning(const std::string& fileName) {
  if (!Common::readableByOthers(fileName)) {
    return std::string();
  }
  return "The log file " + fileName + " can be read by other users of this computer; make it readable by its "
         "owner only (chmod 600).";
}

}
