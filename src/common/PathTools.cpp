/*
 * Edits paths purely as strings, cutting at the last slash or dot, and loads a whole file into a
 * string. A path with backslashes must pass through nativePathToGeneric first, because the other
 * path functions look for the forward slash alone.
 */
#include "common/PathTools.h"

#include <algorithm>
#include <fstream>

namespace Common {

std::string nativePathToGeneric(const std::string& path) {
  std::string generic = path;
  std::replace(generic.begin(), generic.end(), '\\', '/');
  return generic;
}

bool hasParentPath(const std::string& path) {
  return path.find('/') != std::string::npos;
}

std::string getPathDirectory(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return std::string();
  }

  return path.substr(0, slash);
}

std::string appendPath(const std::string& path, const std::string& name) {
  return path + "/" + name;
}

std::string removeExtension(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) {
    return path;
  }

  // A dot before the last slash belongs to a directory. In logs.d/node the dot is at 4 and the
  // slash at 6, so the path comes back whole.
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && dot < slash) {
    return path;
  }

  return path.substr(0, dot);
}

std::string replaceExtension(const std::string& path, const std::string& extension) {
  return removeExtension(path) + extension;
}

bool loadFileToText(const std::string& fileName, std::string& text) {
  try {
    std::ifstream file;
    // With these bits raising exceptions, a failed open, seek or short read ends in the catch
    // below.
    file.exceptions(std::ios::failbit | std::ios::badbit);
    // Opening at the end makes tellg return the file's size in bytes.
    file.open(fileName, std::ios::in | std::ios::binary | std::ios::ate);
    std::streamoff size = file.tellg();
    if (size < 0) {
      return false;
    }

    text.resize(static_cast<size_t>(size));
    if (size > 0) {
      file.seekg(0, std::ios::beg);
      file.read(&text[0], static_cast<std::streamsize>(size));
    }

    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}
