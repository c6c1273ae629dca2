#pragma once

#include <string>

#include "common/JsonValue.h"

namespace Quorvane {

// The node's logger document: a file logger at `logFilePath` with the default pattern and a
// console logger showing date, time and level, both letting everything through, so that
// `globalLevel` alone decides what is written.
Common::JsonValue buildLoggerConfiguration(int globalLevel, const std::string& logFilePath);

}
