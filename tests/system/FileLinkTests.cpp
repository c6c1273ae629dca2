#include "system/FileLink.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace {

class FileLinkTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "link-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    directory = pattern;
  }

  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }

  std::string pathOf(const std::string& name) const {
    return (directory / name).string();
  }

  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::filesystem::path directory;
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

}
