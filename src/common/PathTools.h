#pragma once

#include <string>

namespace Common {

// Text operations on paths that use "/" as their only separator. None of them looks at the
// file system.

// The path with every "\" turned into "/".
std::string nativePathToGeneric(const std::string& path);

// Whether the path holds a "/" anywhere.
bool hasParentPath(const std::string& path);

// The text before the last "/"; empty when there is none.
std::string getPathDirectory(const std::string& path);

// path + "/" + name, with no check of either part: an empty path gives a name at the root.
std::string appendPath(const std::string& path, const std::string& name);

// The path without the extension of its last component; a dot inside a directory name is
// not an extension.
std::string removeExtension(const std::string& path);

// removeExtension(path) + extension; the extension includes its dot (".log").
std::string replaceExtension(const std::string& path, const std::string& extension);

// Reads the whole file into text. False on any failure, after which text holds nothing useful.
bool loadFileToText(const std::string& fileName, std::string& text);

}
