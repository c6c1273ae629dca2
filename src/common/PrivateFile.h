#pragma once

#include <string>

namespace Common {

// Files that hold what only their owner may read (log files with addresses and amounts).

// Creates the file, empty and readable and writable by its owner only, when nothing is at
// the path; an existing file keeps its content and its mode. True when a file is there
// afterwards. Never throws.
bool createPrivateFile(const std::string& path);

// Whether the file exists and its group or other users may read it. Never throws.
bool readableByOthers(const std::string& path);

}
