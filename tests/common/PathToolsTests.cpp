/*
 * Checks the path helpers as plain text functions and loadFileToText against real files. One table
 * runs each path through the three splitting functions, while LoadFileTest writes its inputs into
 * a temporary folder owned by the fixture. GoogleTest builds a new fixture for each test.
 */
#include "common/PathTools.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/TemporaryFolder.h"

namespace {

using namespace Common;

struct PathCase {
  std::string path;
  std::string directory;
  bool hasParent;
  std::string withoutExtension;
};

class PathText : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathText, splitsAtTheLastSlashAndDot) {
  const PathCase& c = GetParam();
  EXPECT_EQ(c.directory, getPathDirectory(c.path));
  EXPECT_EQ(c.hasParent, hasParentPath(c.path));
  EXPECT_EQ(c.withoutExtension, removeExtension(c.path));
}

// "/" and "c.exe" both have an empty directory, and only hasParentPath tells them apart. A dot in
// a folder name is no extension, but a leading dot is, which leaves nothing of ".hidden".
INSTANTIATE_TEST_SUITE_P(Paths, PathText,
                         ::testing::Values(PathCase{"a/b/c.exe", "a/b", true, "a/b/c"},
                                           PathCase{"c.exe", "", false, "c"},
                                           PathCase{"dir.d/file", "dir.d", true, "dir.d/file"},
                                           PathCase{"file.tar.gz", "", false, "file.tar"},
                                           PathCase{"/usr/bin/vastrelond", "/usr/bin", true, "/usr/bin/vastrelond"},
                                           PathCase{"/", "", true, "/"}, PathCase{"", "", false, ""},
                                           PathCase{"./node.", ".", true, "./node"},
                                           PathCase{".hidden", "", false, ""}));

TEST(PathTools, composesPaths) {
  // An empty directory still gets its slash, so the result is "/x.log" and not a relative path.
  EXPECT_EQ("/x.log", appendPath(getPathDirectory("c.exe"), "x.log"));
  EXPECT_EQ("a/b/x.log", appendPath("a/b", "x.log"));
  EXPECT_EQ("C:/bin/node.log", replaceExtension("C:/bin/node.exe", ".log"));
  EXPECT_EQ("/opt/vastrelond.log", replaceExtension("/opt/vastrelond", ".log"));
  EXPECT_EQ("C:/x/y", nativePathToGeneric("C:\\x\\y"));
  EXPECT_EQ("/already/generic", nativePathToGeneric("/already/generic"));
}

class LoadFileTest : public ::testing::Test {
protected:
  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = directory.pathOf(name);
    // The temporary stream closes the file at the end of this statement, before a test reads it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  Tests::TemporaryFolder directory{"vastrelon-path"};
};

TEST_F(LoadFileTest, readsEveryByte) {
  // The length 15 keeps the bytes after the NUL. The "stale" text shows that loading replaces the
  // target.
  std::string bytes("one\r\ntwo\0three\n", 15);
  std::string text = "stale";
  ASSERT_TRUE(loadFileToText(write("bytes", bytes), text));
  EXPECT_EQ(bytes, text);

  ASSERT_TRUE(loadFileToText(write("empty", ""), text));
  EXPECT_EQ("", text);
}

TEST_F(LoadFileTest, failsWithoutAReadableFile) {
  std::string text;
  EXPECT_FALSE(loadFileToText(directory.pathOf("missing"), text));
  // A folder exists but must not load as a file.
  EXPECT_FALSE(loadFileToText(directory.path, text));
}

}
