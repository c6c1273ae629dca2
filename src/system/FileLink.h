#pragma once

#include <string>
#include <system_error>

namespace System {

// Gives the file at `existing` a second name, `newName`, that survives a crash: a hard link
// or, on a file system that refuses links, a copy written at `scratch` (a path the caller
// owns and may clean up), flushed to the disk and renamed to `newName`. The directory of
// `newName` is synced last. A file already at `newName` is an error (EEXIST) when the link
// is made. Reports failure through `ec` (the system category) and never throws.
void linkOrCopyFile(const std::string& existing, const std::string& newName, const std::string& scratch,
                    std::error_code& ec);

}
