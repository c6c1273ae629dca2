/*
 * Checks osVersionString against a text put together separately from /etc/os-release and uname.
 */
#include "system/OsVersion.h"

#include <fstream>

#include <sys/utsname.h>

#include <gtest/gtest.h>

namespace {

// PRETTY_NAME as the shell reads a simple quoted value.
std::string prettyNameOfThisMachine() {
  std::ifstream file("/etc/os-release");
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind("PRETTY_NAME=", 0) == 0) {
      // The prefix "PRETTY_NAME=" is 12 characters long. The size test below keeps a lone quote
      // from being taken as both the opening and the closing one.
      std::string value = line.substr(12);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return value;
    }
  }
  // A missing file ends here too, and the test then expects the kernel part alone, without the ",
  // " separator.
  return std::string();
}

TEST(OsVersion, namesTheDistributionAndTheKernel) {
  std::string text = Common::osVersionString();
  std::string prettyName = prettyNameOfThisMachine();
  struct utsname names;
  ASSERT_EQ(0, uname(&names));
  std::string kernel = std::string(names.sysname) + " " + names.release + " " + names.machine;
  if (prettyName.empty()) {
    EXPECT_EQ(kernel, text);
  } else {
    EXPECT_EQ(prettyName + ", " + kernel, text);
  }
}

}
