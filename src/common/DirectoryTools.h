#pragma once

#include <string>

namespace Common {

// Folders that the system keeps per user.
enum class SpecialFolder {
  // Where applications keep their per-user data: $XDG_DATA_HOME, else $HOME/.local/share.
  ApplicationData
};

// Whether the path names an existing directory. Never throws.
bool directoryExists(const std::string& path);

// Creates the directory and every missing parent. True when the directory exists afterwards
// (including when it existed before); false on any failure, for example when the path names
// a regular file. Never throws.
bool createDirectories(const std::string& path);

// The path of the special folder, created first when `create` is set; empty when the
// folder cannot be found or created.
std::string specialFolderPath(SpecialFolder folder, bool create);

// The application-data folder followed by "/Vastrelon", named without creating anything (a
// program that only prints its help or version leaves the disk as it was). Throws
// std::runtime_error when the user has no home folder or the application-data folder is a file:
// falling back to a folder at the root of the file system would scatter the chain where nobody
// expects it.
std::string defaultDataDirectory();

}
