/*
 * Checks that copyFilePrivately reproduces the content exactly, leaves the target with mode 0600
 * even when it replaces a wider one, and names the file in its errors.
 */
#include "system/PrivateFileCopy.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/TemporaryFolder.h"

namespace System {
namespace {

std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

mode_t permissionsOf(const std::string& path) {
  struct stat status;
  EXPECT_EQ(0, ::stat(path.c_str(), &status));
  return status.st_mode & 0777;
}

TEST(PrivateFileCopyTest, CopiesEveryByteIntoAFileOnlyItsOwnerReads) {
  Tests::TemporaryFolder folder("private-copy");
  const std::string from = folder.path + "/from";
  const std::string to = folder.path + "/to";
  std::string bytes(200000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    // 7 is odd, so i * 7 cut down to a byte goes through all 256 values before it repeats. Zero
    // bytes and line ends are therefore part of the content.
    bytes[i] = static_cast<char>(i * 7);
  }
  std::ofstream(from, std::ios::binary) << bytes;
  // A file already there is replaced, and loses its wider permissions.
  std::ofstream(to) << "older and longer than nothing";
  ::chmod(to.c_str(), 0644);

  copyFilePrivately(from, to);
  EXPECT_EQ(bytes, contentsOf(to));
  EXPECT_EQ(0600u, permissionsOf(to));
}

TEST(PrivateFileCopyTest, NamesTheFileItCannotReadOrCreate) {
  Tests::TemporaryFolder folder("private-copy");
  try {
    copyFilePrivately(folder.path + "/absent", folder.path + "/to");
    FAIL() << "an absent source must be refused";
  } catch (const std::runtime_error& error) {
    // The message for an unreadable source is compared as a whole.
    EXPECT_EQ("cannot read " + folder.path + "/absent", std::string(error.what()));
  }

  const std::string from = folder.path + "/from";
  std::ofstream(from) << "x";
  try {
    copyFilePrivately(from, folder.path + "/no/such/folder/to");
    FAIL() << "a target in a missing folder must be refused";
  } catch (const std::system_error& error) {
    // std::system_error adds the system's reason after the given text, so here the expected
    // message only has to stand at the start.
    EXPECT_EQ(0u, std::string(error.what()).find("cannot create " + folder.path + "/no/such/folder/to"));
  }
}

} // namespace
} // namespace System
