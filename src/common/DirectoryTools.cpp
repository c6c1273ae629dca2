#include "common/DirectoryTools.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace Common {

namespace {

// An unset or empty variable counts as absent.
std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string applicationDataFolder() {
  // Relative values are invalid for this variable and must be ignored.
  std::string dataHome = environmentValue("XDG_DATA_HOME");
  if (!dataHome.empty() && dataHome.front() == '/') {
    return dataHome;
  }

  std::string home = environmentValue("HOME");
  if (home.empty()) {
    return std::string();
  }

  if (home.back() != '/') {
    home += '/';
  }

  return home + ".local/share";
}

}

bool directoryExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::path(path), ec);
}

bool createDirectories(const std::string& path) {
  std::filesystem::path directory(path);
  std::error_code ec;
  if (std::filesystem::is_directory(directory, ec)) {
    return true;
  }

  // Success is judged by the error alone: a directory that another process created in the
  // meantime is as good as one created here.
  std::filesystem::create_directories(directory, ec);
  return !ec;
}

std::string specialFolderPath(SpecialFolder folder, bool create) {
  std::string path;
  switch (folder) {
  case SpecialFolder::ApplicationData:
    path = applicationDataFolder();
    break;
  }

  if (path.empty() || (create && !createDirectories(path))) {
    return std::string();
  }

  return path;
}

std::string defaultDataDirectory() {
  std::string folder = specialFolderPath(SpecialFolder::ApplicationData, false);
  if (folder.empty()) {
    throw std::runtime_error("Cannot find the default data directory: neither XDG_DATA_HOME nor HOME is set");
  }

  // Only named here: the program that keeps its data there creates it when it starts, which
  // the nearest existing folder on the path must allow.
  std::filesystem::path existing(folder);
  std::error_code ec;
  while (!std::filesystem::exists(existing, ec) && existing.has_relative_path()) {
    existing = existing.parent_path();
  }
  if (!std::filesystem::is_directory(existing, ec)) {
    throw std::runtime_error("Cannot use " + folder + " for the default data directory: " + existing.string() +
                             " is not a folder");
  }

  return folder + "/Vastrelon";
}

}
