/*
 * Writes messages without their colour tags to an appended file and keeps count of those it
 * refuses. One mutex covers opening, writing and the outage state; writeWhole reports a failure,
 * while writeText does the counting and, before the next message, tries to write the notice.
 */
#include "logging/FileLogger.h"

#include <iostream>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "common/PrivateFile.h"
#include "logging/ColorTags.h"

namespace Logging {

FileLogger::FileLogger(LogLevel levelLimit) : StreamLogger(levelLimit) {
}

bool FileLogger::open(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex);
  fileName = name;
  lostLines = 0;
  lineCut = false;
  try {
    return !file.open(name);
  } catch (const std::exception&) {
    file.close();
    return false;
  }
}

bool FileLogger::writeWhole(const std::string& text) {
  size_t written = 0;
  std::error_code error = file.append(text.data(), text.size(), written);
  if (!error) {
    lineCut = false;
    return true;
  }

  if (written != 0) {
    lineCut = true;
  }
  // The caller raises the count only after this returns, so zero marks the first failure of an
  // outage.
  if (lostLines == 0) {
    lostReason = error.message();
    std::cerr << "Cannot write to the log file " << fileName << ": " << lostReason
              << "; its lines are counted until it can be written again" << std::endl;
  }
  return false;
}

void FileLogger::writeText(const std::string& text) {
  std::string stripped = stripColorTags(text);
  std::lock_guard<std::mutex> lock(mutex);
  if (!file.isOpen()) {
    return;
  }

  if (lostLines != 0) {
    std::string notice =
        std::to_string(lostLines) + " log lines were lost while " + fileName + " could not be written: " + lostReason;
    std::string line = prefixed("logging", WARNING, boost::posix_time::microsec_clock::local_time(), notice) + "\n";
    // A line break in front ends the fragment a refused write left. If the notice fails too, the
    // current message is counted without being tried: 3 lost become 4.
    if (!writeWhole((lineCut ? "\n" : "") + line)) {
      ++lostLines;
      return;
    }
    lostLines = 0;
    std::cerr << notice << std::endl;
  }

  if (!writeWhole(stripped)) {
    ++lostLines;
  }
}

std::string readableLogFileWarning(const std::string& fileName) {
  if (!Common::readableByOthers(fileName)) {
    return std::string();
  }
  return "The log file " + fileName +
         " can be read by other users of this computer; make it readable by its "
         "owner only (chmod 600).";
}

}
