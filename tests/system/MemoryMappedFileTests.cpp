/*
 * Exercises MemoryMappedFile on real files in a temporary folder, from create and open through
 * flush, rename and swap to close and destruction. The tests change bytes through the mapping with
 * put and read them back by path with readFile, so both the view and the file on disk are checked.
 * Calls given an error_code report failure through it and leave the test running; the forms
 * without one throw std::system_error. The parameterized suites reuse the same fixture for sizes
 * when overwriting and for the text of thrown errors.
 */
#include "system/MemoryMappedFile.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <system_error>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/TemporaryFolder.h"

using System::MemoryMappedFile;

namespace {

class MemoryMappedFileTest : public ::testing::Test {
protected:
  std::string pathOf(const std::string& name) const { return folder.pathOf(name); }

  // The stream is a temporary that is closed at the end of its statement, so the content is
  // written out before chmod runs. The separate chmod gives exactly the requested mode, whatever
  // the umask took away at creation.
  static void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << content;
    chmod(path.c_str(), mode);
  }

  // A missing file reads as an empty string, just like an empty one, so tests that care about
  // existence ask std::filesystem instead.
  static std::string readFile(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  }

  // The mask drops the file type bits and keeps the permissions together with the setuid, setgid
  // and sticky bits, so an unexpected special bit also fails a comparison.
  static mode_t permissionsOf(const std::string& path) {
    struct stat status;
    EXPECT_EQ(0, stat(path.c_str(), &status));
    return status.st_mode & 07777;
  }

  // Copies with no bounds check: the file must be open, and offset plus the length of bytes must
  // not exceed file.size().
  static void put(MemoryMappedFile& file, std::uint64_t offset, const std::string& bytes) {
    std::memcpy(file.data() + offset, bytes.data(), bytes.size());
  }

  // GoogleTest builds a new fixture for each test, so names such as "wallet" never meet between
  // tests. The mapped files are locals of the test bodies and are gone before this folder is
  // destroyed.
  Tests::TemporaryFolder folder{"mapped"};
};

TEST_F(MemoryMappedFileTest, createMakesAZeroFilledOwnerOnlyFileOfTheSize) {
  MemoryMappedFile file;
  std::error_code ec;
  file.create(pathOf("new"), 10000, false, ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_NE(nullptr, file.data());
  EXPECT_EQ(10000u, file.size());
  EXPECT_EQ(pathOf("new"), file.path());
  EXPECT_EQ(std::string(10000, '\0'), std::string(file.data(), file.data() + file.size()));
  EXPECT_EQ(10000u, std::filesystem::file_size(pathOf("new")));
  EXPECT_EQ(0600u, permissionsOf(pathOf("new")));
}

TEST_F(MemoryMappedFileTest, createWithoutOverwriteLeavesAnExistingFileAlone) {
  writeFile(pathOf("wallet"), "precious");
  MemoryMappedFile file;
  std::error_code ec;
  file.create(pathOf("wallet"), 100, false, ec);
  EXPECT_EQ(std::error_code(EEXIST, std::system_category()), ec);
  EXPECT_EQ(nullptr, file.data());
  EXPECT_EQ("precious", readFile(pathOf("wallet")));
}

// One overwrite of a file of oldSize bytes by a mapping of newSize bytes; name only labels the
// case in the output.
struct OverwriteCase {
  const char* name;
  std::size_t oldSize;
  std::uint64_t newSize;
};

std::ostream& operator<<(std::ostream& stream, const OverwriteCase& test) {
  return stream << test.name;
}

class MemoryMappedFileOverwriteTest : public MemoryMappedFileTest,
                                      public ::testing::WithParamInterface<OverwriteCase> {};

TEST_P(MemoryMappedFileOverwriteTest, truncatesToExactlyTheSizeAndHidesTheFile) {
  // The old file is full of 'x' and readable by others, so a leftover byte or permission shows in
  // the checks below. In "shrink", 20000 bytes become 3 zeros; in "extend", 10 become 70000 zeros;
  // "same" shows that the content is cleared even when the size does not change.
  writeFile(pathOf("wallet"), std::string(GetParam().oldSize, 'x'), 0644);
  MemoryMappedFile file;
  file.create(pathOf("wallet"), GetParam().newSize, true);
  EXPECT_EQ(GetParam().newSize, file.size());
  EXPECT_EQ(std::string(GetParam().newSize, '\0'), std::string(file.data(), file.data() + file.size()));
  EXPECT_EQ(GetParam().newSize, std::filesystem::file_size(pathOf("wallet")));
  EXPECT_EQ(0600u, permissionsOf(pathOf("wallet")));
}

INSTANTIATE_TEST_SUITE_P(Sizes, MemoryMappedFileOverwriteTest,
                         ::testing::Values(OverwriteCase{"shrink", 20000, 3}, OverwriteCase{"extend", 10, 70000},
                                           OverwriteCase{"same", 4096, 4096}));

TEST_F(MemoryMappedFileTest, sizeZeroIsRefusedBeforeTheFileIsTouched) {
  writeFile(pathOf("wallet"), "precious");
  MemoryMappedFile file;
  std::error_code ec;
  // Overwriting is allowed here, so a create that truncated the file before it checked the size
  // would lose "precious".
  file.create(pathOf("wallet"), 0, true, ec);
  EXPECT_EQ(std::error_code(EINVAL, std::system_category()), ec);
  EXPECT_EQ("precious", readFile(pathOf("wallet")));
  // On a path that does not exist yet, the refusal must not leave a new empty file behind.
  file.create(pathOf("absent"), 0, false, ec);
  EXPECT_EQ(std::error_code(EINVAL, std::system_category()), ec);
  EXPECT_FALSE(std::filesystem::exists(pathOf("absent")));
}

TEST_F(MemoryMappedFileTest, openMapsAnExistingFileAndWritesReachIt) {
  writeFile(pathOf("wallet"), "0123456789");
  {
    MemoryMappedFile file;
    file.open(pathOf("wallet"));
    EXPECT_EQ(10u, file.size());
    EXPECT_EQ("0123456789", std::string(file.data(), file.data() + 10));
    // Two bytes at offset 2 turn "0123456789" into "01ab456789", which is read back by path after
    // the close.
    put(file, 2, "ab");
    std::error_code ec;
    // An explicit close lets the test see its error code. Afterwards data() is null, while size
    // and path still describe the file that was closed.
    file.close(ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(nullptr, file.data());
    EXPECT_EQ(10u, file.size());
    EXPECT_EQ(pathOf("wallet"), file.path());
  }

  EXPECT_EQ("01ab456789", readFile(pathOf("wallet")));
}

TEST_F(MemoryMappedFileTest, openOfAMissingOrEmptyFileFails) {
  MemoryMappedFile file;
  std::error_code ec;
  file.open(pathOf("missing"), ec);
  EXPECT_EQ(std::error_code(ENOENT, std::system_category()), ec);
  EXPECT_EQ(nullptr, file.data());
  // The file exists, but a mapping of length zero is not possible, so the result is EINVAL and not
  // ENOENT.
  writeFile(pathOf("empty"), "");
  file.open(pathOf("empty"), ec);
  EXPECT_EQ(std::error_code(EINVAL, std::system_category()), ec);
  // The folder itself is a directory. The test asks only for some error here, not for a particular
  // one.
  file.open(folder.path, ec);
  EXPECT_TRUE(ec);
  EXPECT_EQ(nullptr, file.data());
}

TEST_F(MemoryMappedFileTest, flushWritesARangeInsideTheViewOnly) {
  MemoryMappedFile file;
  // The size is 12388 bytes, so with pages of 4096 bytes the last page is only partly used. Offset
  // 5000 is then 904 bytes into the second page, which makes the flush below start away from a
  // page boundary.
  file.create(pathOf("wallet"), 3 * 4096 + 100, false);
  put(file, 5000, "range");
  file.flush(file.data() + 5000, 5);
  EXPECT_EQ("range", readFile(pathOf("wallet")).substr(5000, 5));
  // An empty range that starts exactly at the end still counts as inside the view. This is the
  // throwing form, so a refusal would fail the test.
  file.flush(file.data() + file.size(), 0);

  std::error_code ec;
  // Starts 4 bytes before the end and asks for 5, so the range passes the view by a single byte.
  file.flush(file.data() + file.size() - 4, 5, ec);
  EXPECT_EQ(std::error_code(EINVAL, std::system_category()), ec);
  file.flush(file.data() - 1, 1, ec);
  EXPECT_EQ(std::error_code(EINVAL, std::system_category()), ec);
  // Offset 1 plus UINT64_MAX wraps round to 0 in 64 bits. A bounds check that simply added the two
  // would accept this range.
  file.flush(file.data() + 1, UINT64_MAX, ec);
  EXPECT_EQ(std::error_code(EINVAL, std::system_category()), ec);

  file.close(ec);
  ASSERT_FALSE(ec);
  // After the close data() is null, so a local byte supplies a valid address. The expected error
  // is EBADF, for a file that is not open, and not EINVAL, for a bad range.
  std::uint8_t byte = 0;
  file.flush(&byte, 1, ec);
  EXPECT_EQ(std::error_code(EBADF, std::system_category()), ec);
}

TEST_F(MemoryMappedFileTest, renameReplacesTheTargetAndKeepsTheMapping) {
  writeFile(pathOf("wallet"), "old wallet");
  MemoryMappedFile file;
  file.create(pathOf("wallet.tmp"), 6, false);
  put(file, 0, "fresh!");
  file.rename(pathOf("wallet"));
  EXPECT_EQ(pathOf("wallet"), file.path());
  EXPECT_FALSE(std::filesystem::exists(pathOf("wallet.tmp")));
  // The mapping belongs to the file and not to its name, so a write after the rename must appear
  // under the new path. Five bytes over "fresh!" leave the sixth in place and give "again!".
  put(file, 0, "again");
  std::error_code ec;
  file.close(ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ("again!", readFile(pathOf("wallet")));
}

TEST_F(MemoryMappedFileTest, renameIntoAnotherDirectoryMovesTheFile) {
  std::filesystem::create_directory(pathOf("sub"));
  MemoryMappedFile file;
  file.create(pathOf("wallet"), 3, false);
  put(file, 0, "abc");
  file.rename(pathOf("sub/wallet"));
  EXPECT_EQ(pathOf("sub/wallet"), file.path());
  // Flushing after the move shows that the object still works on the file in its new directory.
  file.flush(file.data(), file.size());
  EXPECT_EQ("abc", readFile(pathOf("sub/wallet")));
}

TEST_F(MemoryMappedFileTest, failedRenameKeepsThePathAndTheMapping) {
  MemoryMappedFile file;
  file.create(pathOf("wallet"), 3, false);
  std::error_code ec;
  // The parent directory does not exist, so the rename fails with ENOENT. The object must go on as
  // before: the old path, a live mapping, and writes that still reach the old file.
  file.rename(pathOf("no/such/dir/wallet"), ec);
  EXPECT_EQ(std::error_code(ENOENT, std::system_category()), ec);
  EXPECT_EQ(pathOf("wallet"), file.path());
  ASSERT_NE(nullptr, file.data());
  put(file, 0, "xyz");
  file.flush(file.data(), 3);
  EXPECT_EQ("xyz", readFile(pathOf("wallet")));
}

TEST_F(MemoryMappedFileTest, createOnAnOpenObjectClosesTheFirstFileFirst) {
  MemoryMappedFile file;
  file.create(pathOf("first"), 5, false);
  put(file, 0, "first");
  // No close comes before this call: create itself has to finish with "first" before it takes on
  // "second".
  file.create(pathOf("second"), 6, false);
  EXPECT_EQ("first", readFile(pathOf("first")));
  EXPECT_EQ(pathOf("second"), file.path());
  EXPECT_EQ(6u, file.size());

  std::error_code ec;
  // "first" is still on disk, so this create fails with EEXIST. The object had "second" open until
  // then, and null data shows that a failed create does not go back to it.
  file.create(pathOf("first"), 5, false, ec);
  EXPECT_EQ(std::error_code(EEXIST, std::system_category()), ec);
  EXPECT_EQ(nullptr, file.data());
}

// Whatever makes the new file fail, the earlier one is flushed and closed, not kept open.
TEST_F(MemoryMappedFileTest, aRefusedCreateOnAnOpenObjectStillClosesTheFirstFile) {
  MemoryMappedFile file;
  file.create(pathOf("first"), 5, false);
  put(file, 0, "first");
  std::error_code ec;
  // Size zero is refused without creating "second", yet "first" must be closed with its bytes in
  // place.
  file.create(pathOf("second"), 0, false, ec);
  EXPECT_EQ(std::error_code(EINVAL, std::system_category()), ec);
  EXPECT_EQ(nullptr, file.data());
  EXPECT_EQ("first", readFile(pathOf("first")));
  EXPECT_FALSE(std::filesystem::exists(pathOf("second")));
}

TEST_F(MemoryMappedFileTest, destructorFlushesAnOpenFile) {
  {
    // The inner scope ends the object's life without a close, so only the destructor can finish
    // the file before it is read back.
    MemoryMappedFile file;
    file.create(pathOf("wallet"), 4, false);
    put(file, 0, "kept");
  }

  EXPECT_EQ("kept", readFile(pathOf("wallet")));
}

TEST_F(MemoryMappedFileTest, swapExchangesEverything) {
  MemoryMappedFile first;
  MemoryMappedFile second;
  first.create(pathOf("one"), 3, false);
  put(first, 0, "one");
  // One side is open and the other was never used, so first must end up with null data, an empty
  // path and size 0, while second takes over the live mapping with its bytes.
  first.swap(second);
  EXPECT_EQ(nullptr, first.data());
  EXPECT_EQ("", first.path());
  EXPECT_EQ(0u, first.size());
  ASSERT_NE(nullptr, second.data());
  EXPECT_EQ(pathOf("one"), second.path());
  EXPECT_EQ(3u, second.size());
  EXPECT_EQ("one", std::string(second.data(), second.data() + 3));

  // Now second holds "one", so create replaces it with "two", and the next swap hands "two" to
  // first. The closed state left by the first swap goes back to second.
  second.create(pathOf("two"), 4, false);
  first.swap(second);
  EXPECT_EQ(pathOf("two"), first.path());
  EXPECT_EQ(nullptr, second.data());
}

// One failing call, with the operation name its message must start with and the errno value it
// must carry. The call receives the directory as an argument because the table of cases is built
// before the folder of any test exists.
struct ThrowingCase {
  const char* operation;
  std::function<void(MemoryMappedFile&, const std::string& directory)> call;
  int error;
};

std::ostream& operator<<(std::ostream& stream, const ThrowingCase& test) {
  return stream << test.operation;
}

class MemoryMappedFileThrowTest : public MemoryMappedFileTest, public ::testing::WithParamInterface<ThrowingCase> {};

TEST_P(MemoryMappedFileThrowTest, namesTheOperationAndCarriesTheSystemError) {
  writeFile(pathOf("existing"), "data");
  MemoryMappedFile file;
  try {
    GetParam().call(file, folder.path);
    // Reached only when the call returned normally; without it, an operation that failed to throw
    // would pass unnoticed.
    FAIL() << "did not throw";
  } catch (const std::system_error& error) {
    EXPECT_EQ(std::error_code(GetParam().error, std::system_category()), error.code());
    // std::system_error adds the system's own message to the text it is given, so only the part up
    // to ": " is compared.
    std::string prefix = std::string(GetParam().operation) + ": ";
    EXPECT_EQ(prefix, std::string(error.what()).substr(0, prefix.size())) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, MemoryMappedFileThrowTest,
                         ::testing::Values(ThrowingCase{"MemoryMappedFile::create",
                                                        [](MemoryMappedFile& file, const std::string& directory) {
                                                          file.create(directory + "/existing", 8, false);
                                                        },
                                                        EEXIST},
                                           ThrowingCase{"MemoryMappedFile::open",
                                                        [](MemoryMappedFile& file, const std::string& directory) {
                                                          file.open(directory + "/missing");
                                                        },
                                                        ENOENT},
                                           ThrowingCase{"MemoryMappedFile::flush",
                                                        [](MemoryMappedFile& file, const std::string& directory) {
                                                          file.open(directory + "/existing");
                                                          // "existing" holds the 4 bytes of "data". Offset 2
                                                          // plus length 3 ends at 5, one byte past the view.
                                                          file.flush(file.data() + 2, 3);
                                                        },
                                                        EINVAL},
                                           ThrowingCase{"MemoryMappedFile::rename",
                                                        [](MemoryMappedFile& file, const std::string& directory) {
                                                          file.open(directory + "/existing");
                                                          // The source is open and valid; the ENOENT comes
                                                          // from the missing target directory.
                                                          file.rename(directory + "/missing/existing");
                                                        },
                                                        ENOENT}));

}
