/*
 * Checks a call that gives an existing file a second name, by hard link within one file system and
 * by copying across two. The first test stays in one temporary folder and shows one file under two
 * names, then the errors that must leave the existing backup alone. The second needs two file
 * systems and skips itself without them; it shows that the copy is independent and that a file
 * already at the scratch path is kept.
 */
#include "system/FileLink.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/TemporaryFolder.h"

namespace {

class FileLinkTest : public ::testing::Test {
protected:
  std::string pathOf(const std::string& name) const { return folder.pathOf(name); }

  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  Tests::TemporaryFolder folder{"link"};
};

TEST_F(FileLinkTest, secondNameIsTheSameFileAndNeverReplacesOne) {
  const std::string original = pathOf("wallet");
  std::ofstream(original, std::ios::binary) << "old wallet bytes";

  std::error_code ec;
  System::linkOrCopyFile(original, pathOf("wallet.backup"), pathOf("scratch"), ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(std::filesystem::equivalent(original, pathOf("wallet.backup")));
  // The second name outlives the first.
  std::filesystem::remove(original);
  EXPECT_EQ("old wallet bytes", readFile(pathOf("wallet.backup")));
  EXPECT_FALSE(std::filesystem::exists(pathOf("scratch")));

  struct Case {
    const char* name;
    std::string existing;
    std::string newName;
    int error;
  };
  // The original name was removed above, so this creates a separate file. Writing through a name
  // still linked to the backup would have changed the backup too.
  std::ofstream(original, std::ios::binary) << "new bytes";
  const Case cases[] = {
      {"a file at the new name", original, pathOf("wallet.backup"), EEXIST},
      {"no file to name", pathOf("missing"), pathOf("other"), ENOENT},
      {"no folder for the new name", original, pathOf("missing/other"), ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    System::linkOrCopyFile(c.existing, c.newName, pathOf("scratch"), ec);
    EXPECT_EQ(std::error_code(c.error, std::system_category()), ec);
  }
  EXPECT_EQ("old wallet bytes", readFile(pathOf("wallet.backup")));
  EXPECT_FALSE(std::filesystem::exists(pathOf("other")));
  EXPECT_FALSE(std::filesystem::exists(pathOf("scratch")));
}

// A link cannot cross file systems (EXDEV): the second name is then a flushed copy. The
// memory file system is another file system than the test's temporary folder on most hosts.
TEST_F(FileLinkTest, acrossFileSystemsTheSecondNameIsAPrivateCopy) {
  std::string pattern = "/dev/shm/link-XXXXXX";
  // mkdtemp writes the generated name over the X characters, so it needs a writable string, and
  // pattern holds the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    GTEST_SKIP() << "no memory file system";
  }
  const std::filesystem::path other = pattern;
  // The destructor removes the folder on early returns too, such as a failed ASSERT or a skip. The
  // error_code overload keeps a failed removal from being thrown out of it.
  struct RemoveOther {
    std::filesystem::path path;
    ~RemoveOther() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } removeOther{other};
  struct stat here;
  struct stat there;
  ASSERT_EQ(0, ::stat(folder.path.c_str(), &here));
  ASSERT_EQ(0, ::stat(other.c_str(), &there));
  if (here.st_dev == there.st_dev) {
    GTEST_SKIP() << "one file system";
  }

  const std::string original = pathOf("wallet");
  std::string bytes(200000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Adding i / 251 keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
    // is 1792 + 1, cut to 1. Swapped neighbouring blocks would therefore show in the comparison.
    bytes[i] = static_cast<char>(i * 7 + i / 251);
  }
  std::ofstream(original, std::ios::binary) << bytes;
  const std::string copy = (other / "wallet.backup").string();
  const std::string scratch = (other / "scratch").string();

  // A file at the scratch path is not this call's: the copy fails and leaves it.
  std::ofstream(scratch, std::ios::binary) << "someone's file";
  std::error_code ec;
  System::linkOrCopyFile(original, copy, scratch, ec);
  EXPECT_EQ(std::error_code(EEXIST, std::system_category()), ec);
  EXPECT_EQ("someone's file", readFile(scratch));
  EXPECT_FALSE(std::filesystem::exists(copy));
  std::filesystem::remove(scratch);

  System::linkOrCopyFile(original, copy, scratch, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(bytes, readFile(copy));
  EXPECT_FALSE(std::filesystem::equivalent(original, copy));
  EXPECT_FALSE(std::filesystem::exists(scratch));
  struct stat copied;
  ASSERT_EQ(0, ::stat(copy.c_str(), &copied));
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(0600u, copied.st_mode & 0777u);
  std::filesystem::remove(original);
  EXPECT_EQ(bytes, readFile(copy));
}

}
