/*
 * Checks directory lookup and creation, and the choice of the default data directory from
 * XDG_DATA_HOME and HOME, against a real temporary folder. The base fixture prepares one directory
 * and one file; a derived fixture also takes charge of the two environment variables and puts them
 * back afterwards. The environment belongs to the whole process, so these tests must not run in
 * parallel threads of one process.
 */
#include "common/DirectoryTools.h"

#include <cstdlib>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "support/TemporaryFolder.h"

namespace fs = boost::filesystem;

namespace {

// The shared temporary folder, with the paths in it written `folder / "name"`.
class TemporaryFolder : public Tests::TemporaryFolder {
public:
  TemporaryFolder() : Tests::TemporaryFolder("vastrelon-dir") {}

  // Returns a plain std::string, which the functions under test take, not a Boost path.
  std::string operator/(const std::string& relative) const { return pathOf(relative); }

  // The temporary stream closes at the end of the statement, so the file is complete on return.
  // The parent folder must exist already; a failure to open is not reported.
  void createFile(const std::string& relative) const { std::ofstream(*this / relative) << "x"; }
};

// Restores an environment variable when the test ends.
class EnvironmentVariable {
public:
  // Copies the value, since a later setenv may invalidate what getenv returned. The name is kept
  // as a pointer and must outlive the object, as a string literal does.
  explicit EnvironmentVariable(const char* name) : name(name) {
    const char* value = std::getenv(name);
    if (value != nullptr) {
      saved = value;
    }
  }

  ~EnvironmentVariable() {
    // A variable that was unset is removed again, not left behind as an empty one.
    if (saved) {
      ::setenv(name, saved->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  // No value removes the variable, while an empty string sets it to empty. The cases below need
  // both states.
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

private:
  const char* name;
  std::optional<std::string> saved;
};

class DirectoryToolsTest : public ::testing::Test {
protected:
  DirectoryToolsTest() {
    fs::create_directory(folder / "existing");
    folder.createFile("file");
  }

  TemporaryFolder folder;
};

TEST_F(DirectoryToolsTest, directoryExistsOnlyForDirectories) {
  EXPECT_TRUE(Common::directoryExists(folder / "existing"));
  EXPECT_TRUE(Common::directoryExists(folder / "existing/"));
  EXPECT_FALSE(Common::directoryExists(folder / "file"));
  EXPECT_FALSE(Common::directoryExists(folder / "missing"));
  EXPECT_FALSE(Common::directoryExists(folder / "file/below"));
  EXPECT_FALSE(Common::directoryExists(""));
}

struct CreateCase {
  // Path inside the temporary folder.
  const char* relative;
  // Expected both as the returned result and as the existence of the directory afterwards.
  bool created;
};

void PrintTo(const CreateCase& c, std::ostream* out) {
  *out << c.relative;
}

class CreateDirectoriesTest : public DirectoryToolsTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CreateDirectoriesTest, createsMissingParentsAndRefusesFiles) {
  std::string path = folder / GetParam().relative;
  EXPECT_EQ(Common::createDirectories(path), GetParam().created) << path;
  EXPECT_EQ(Common::directoryExists(path), GetParam().created) << path;
  // The fixture's file must survive even the attempts to create a directory in its place or below
  // it.
  EXPECT_TRUE(fs::is_regular_file(folder / "file"));
}

INSTANTIATE_TEST_SUITE_P(Paths, CreateDirectoriesTest,
                         ::testing::Values(CreateCase{"existing", true}, CreateCase{"new", true},
                                           CreateCase{"a/b/c", true}, CreateCase{"trailing/slash/", true},
                                           CreateCase{"existing/child", true}, CreateCase{"file", false},
                                           CreateCase{"file/child", false}));

TEST_F(DirectoryToolsTest, createDirectoriesOfAnExistingDirectoryLeavesItAlone) {
  folder.createFile("existing/keep");
  EXPECT_TRUE(Common::createDirectories(folder / "existing"));
  EXPECT_TRUE(fs::is_regular_file(folder / "existing/keep"));
}

TEST_F(DirectoryToolsTest, createDirectoriesOfNothingFails) {
  EXPECT_FALSE(Common::createDirectories(""));
}

// One environment and the directory it must lead to. The name becomes the suffix of the test's
// name, so it must be unique and hold only letters, digits and underscores.
struct DataDirectoryCase {
  const char* name;
  std::optional<std::string> dataHome; // relative to the temporary folder unless it is "relative"
  std::optional<std::string> home;
  std::string expected; // relative to the temporary folder; empty: refused
};

void PrintTo(const DataDirectoryCase& c, std::ostream* out) {
  *out << c.name;
}

class DefaultDataDirectoryTest : public DirectoryToolsTest, public ::testing::WithParamInterface<DataDirectoryCase> {
protected:
  // Saves both variables before a test changes them. As members of the derived class they are
  // restored before the temporary folder is destroyed.
  DefaultDataDirectoryTest() : dataHome("XDG_DATA_HOME"), home("HOME") {}

  // Moves absolute values into the temporary folder, so "/xdg" becomes its "xdg". Missing, empty
  // and relative values pass unchanged, because those states are themselves under test.
  std::optional<std::string> inFolder(const std::optional<std::string>& value) const {
    if (!value || value->empty() || value->front() != '/') {
      return value;
    }

    return folder / value->substr(1);
  }

  EnvironmentVariable dataHome;
  EnvironmentVariable home;
};

TEST_P(DefaultDataDirectoryTest, followsTheUserDataFolder) {
  const DataDirectoryCase& c = GetParam();
  dataHome.set(inFolder(c.dataHome));
  home.set(inFolder(c.home));
  if (c.expected.empty()) {
    EXPECT_THROW(Common::defaultDataDirectory(), std::runtime_error);
    return;
  }

  std::string expected = folder / c.expected;
  EXPECT_EQ(Common::defaultDataDirectory(), expected);
  // Named only: the folders are left to the program that keeps its data there.
  EXPECT_FALSE(Common::directoryExists(expected.substr(0, expected.size() - std::string("/Vastrelon").size())));
  EXPECT_FALSE(Common::directoryExists(expected));
}

// An empty or relative XDG_DATA_HOME is passed over in favour of HOME. One that names a file is
// refused outright, even though HOME would be usable; "/file" is the file made by the fixture.
INSTANTIATE_TEST_SUITE_P(
    Environments, DefaultDataDirectoryTest,
    ::testing::Values(
        DataDirectoryCase{"dataHome", std::string("/xdg"), std::string("/home"), "xdg/Vastrelon"},
        DataDirectoryCase{"home", std::nullopt, std::string("/home"), "home/.local/share/Vastrelon"},
        DataDirectoryCase{"homeWithSlash", std::nullopt, std::string("/home/"), "home/.local/share/Vastrelon"},
        DataDirectoryCase{"emptyDataHome", std::string(""), std::string("/home"), "home/.local/share/Vastrelon"},
        DataDirectoryCase{"relativeDataHome", std::string("relative"), std::string("/home"),
                          "home/.local/share/Vastrelon"},
        DataDirectoryCase{"noHome", std::nullopt, std::nullopt, ""},
        DataDirectoryCase{"emptyHome", std::nullopt, std::string(""), ""},
        DataDirectoryCase{"onlyRelativeDataHome", std::string("relative"), std::nullopt, ""},
        DataDirectoryCase{"homeIsAFile", std::nullopt, std::string("/file"), ""},
        DataDirectoryCase{"dataHomeIsAFile", std::string("/file"), std::string("/home"), ""}),
    [](const ::testing::TestParamInfo<DataDirectoryCase>& info) { return std::string(info.param.name); });

TEST_F(DefaultDataDirectoryTest, refusalSaysWhatIsMissing) {
  dataHome.set(std::nullopt);
  home.set(std::nullopt);
  try {
    Common::defaultDataDirectory();
    FAIL() << "no home, yet a data directory";
  } catch (const std::runtime_error& error) {
    // Only the mention of HOME is required, so the rest of the wording may change.
    EXPECT_NE(std::string(error.what()).find("HOME"), std::string::npos) << error.what();
  }
}

// The call with false must come first, as the one with true leaves the directory behind.
TEST_F(DefaultDataDirectoryTest, specialFolderIsCreatedOnlyOnRequest) {
  dataHome.set(folder / "xdg");
  EXPECT_EQ(Common::specialFolderPath(Common::SpecialFolder::ApplicationData, false), folder / "xdg");
  EXPECT_FALSE(Common::directoryExists(folder / "xdg"));
  EXPECT_EQ(Common::specialFolderPath(Common::SpecialFolder::ApplicationData, true), folder / "xdg");
  EXPECT_TRUE(Common::directoryExists(folder / "xdg"));
}

// Here a missing home gives an empty string, with creation requested or not, where
// defaultDataDirectory throws.
TEST_F(DefaultDataDirectoryTest, specialFolderIsEmptyWithoutHome) {
  dataHome.set(std::nullopt);
  home.set(std::nullopt);
  EXPECT_EQ(Common::specialFolderPath(Common::SpecialFolder::ApplicationData, false), "");
  EXPECT_EQ(Common::specialFolderPath(Common::SpecialFolder::ApplicationData, true), "");
}

}
