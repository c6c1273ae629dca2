/*
 * Tests a vector whose elements live in a memory-mapped file between a fixed prefix and a
 * resizable suffix. Changes of capacity or suffix size rewrite the whole file through a temporary
 * one, and the tests follow that path: content after a rewrite, recovery from one cut short,
 * injected faults, and the lock that keeps a second opener out. Most tests open a vector, give it
 * known content with fill and compare it with expectContent, often after a close and reopen. The
 * close matters, since the lock is held until then.
 */
#include "wallet/FileMappedVector.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "WalletTestSupport.h"

using Quorvane::FileMappedVectorOpenMode;

namespace {

// Made of bytes only, so its alignment is 1. That lets elements start right after a 5-byte prefix
// and a 16-byte header, at offset 21.
struct Element {
  uint8_t bytes[8];
};

using Vector = Quorvane::FileMappedVector<Element>;

constexpr uint64_t PREFIX_SIZE = 5;

Element elementOf(uint8_t value) {
  Element element;
  std::memset(element.bytes, value, sizeof(element.bytes));
  return element;
}

uint8_t valueOf(const Element& element) {
  return element.bytes[0];
}

// The 16 bytes are the capacity and size fields of 8 bytes each. For capacity 10 and no suffix the
// result is 5 + 16 + 80 = 101.
std::string fileSizeText(uint64_t capacity, uint64_t suffix) {
  return std::to_string(PREFIX_SIZE + 16 + capacity * sizeof(Element) + suffix);
}

// A vector with `count` elements valued 1, 2, ..., prefix "PREFX" and suffix "tail".
void fill(Vector& vector, int count) {
  std::memcpy(vector.prefix(), "PREFX", PREFIX_SIZE);
  for (int i = 1; i <= count; ++i) {
    vector.push_back(elementOf(static_cast<uint8_t>(i)));
  }
  // The suffix needs its size before it can be written. The pointer is taken after the resize
  // because a rewrite replaces the mapping.
  vector.resizeSuffix(4);
  std::memcpy(vector.suffix(), "tail", 4);
}

// Checks what fill wrote, so elements must run 1, 2, ... without a gap. A wrong size ends this
// helper but not the calling test.
void expectContent(const Vector& vector, int count, const std::string& suffix = "tail") {
  ASSERT_EQ(static_cast<uint64_t>(count), vector.size());
  EXPECT_EQ("PREFX", std::string(reinterpret_cast<const char*>(vector.prefix()), PREFIX_SIZE));
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(i + 1, valueOf(vector[i])) << "element " << i;
  }
  EXPECT_EQ(suffix, std::string(reinterpret_cast<const char*>(vector.suffix()), vector.suffixSize()));
}

// Turns an exception into its text, so that one comparison checks both that something was thrown
// and what it says. A missing throw shows up as a mismatch.
std::string thrownText(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(nothing thrown)";
}

class FileMappedVectorTest : public ::testing::Test {
protected:
  WalletTest::TemporaryDirectory directory;
  // Must stay below directory, whose pathOf it calls during construction.
  std::string path = directory.pathOf("wallet");
};

TEST_F(FileMappedVectorTest, newVectorHasCapacityTenAndNoSuffix) {
  Vector vector;
  vector.openOrCreate(path, FileMappedVectorOpenMode::OPEN_OR_CREATE, PREFIX_SIZE);
  EXPECT_EQ(10u, vector.capacity());
  EXPECT_EQ(0u, vector.size());
  EXPECT_EQ(0u, vector.suffixSize());
  EXPECT_EQ(fileSizeText(10, 0), std::to_string(std::filesystem::file_size(path)));
}

TEST_F(FileMappedVectorTest, growthRewritesWithTheSameContent) {
  Vector vector;
  vector.openOrCreate(path, FileMappedVectorOpenMode::CREATE, PREFIX_SIZE);
  // Ten elements just fit the first capacity; the eleventh forces the rewrite, which has to carry
  // prefix, elements and suffix along.
  fill(vector, 10);
  EXPECT_EQ(10u, vector.capacity());
  vector.push_back(elementOf(11));
  EXPECT_EQ(16u, vector.capacity());
  expectContent(vector, 11);

  // Capacity grows 16, 25, 38, 58.
  std::vector<uint64_t> capacities;
  // The steps fit old capacity times 3/2, rounded down, plus one: 16 gives 24 + 1 = 25, 25 gives
  // 37 + 1 = 38 and 38 gives 57 + 1 = 58. The changes come at elements 17, 26 and 39.
  for (int i = 12; i <= 40; ++i) {
    vector.push_back(elementOf(static_cast<uint8_t>(i)));
    if (capacities.empty() || capacities.back() != vector.capacity()) {
      capacities.push_back(vector.capacity());
    }
  }
  EXPECT_EQ((std::vector<uint64_t>{16, 25, 38, 58}), capacities);
  vector.close();

  Vector reopened;
  reopened.openOrCreate(path, FileMappedVectorOpenMode::OPEN, PREFIX_SIZE);
  expectContent(reopened, 40);
  // No temporary or .bak file outlives the rewrites, while the lock file stays beside the vector.
  EXPECT_EQ((std::vector<std::string>{"wallet", "wallet.lock"}), directory.names());
}

TEST_F(FileMappedVectorTest, reserveAndResizeSuffixRewriteOnlyWhenTheShapeChanges) {
  Vector vector;
  vector.openOrCreate(path, FileMappedVectorOpenMode::CREATE, PREFIX_SIZE);
  fill(vector, 3);
  // Nothing to do: no rewrite (the mapping stays the same).
  const uint8_t* before = vector.prefix();
  // Neither call asks for more than the 10 slots present; a smaller request does not shrink the
  // vector.
  vector.reserve(10);
  vector.reserve(2);
  vector.resizeSuffix(4);
  EXPECT_EQ(before, vector.prefix());
  EXPECT_EQ(10u, vector.capacity());

  // An explicit reserve gives exactly the capacity asked for, without the step used by push_back.
  vector.reserve(11);
  EXPECT_EQ(11u, vector.capacity());
  expectContent(vector, 3);

  vector.resizeSuffix(2);
  expectContent(vector, 3, "ta");
  // Growing again adds zero bytes. The "il" cut off by the resize to 2 does not come back.
  vector.resizeSuffix(5);
  EXPECT_EQ(std::string("ta\0\0\0", 5), std::string(reinterpret_cast<const char*>(vector.suffix()), 5));
  EXPECT_EQ(fileSizeText(11, 5), std::to_string(std::filesystem::file_size(path)));
}

TEST_F(FileMappedVectorTest, eraseClosesTheGapAndKeepsTheCapacity) {
  // The range is half open: erasing 1 to 3 from the values 1, 2, 3, 4 removes 2 and 3 and leaves 1
  // and 4. With first equal to last nothing is removed.
  struct Case {
    uint64_t first;
    uint64_t last;
    std::vector<uint8_t> left;
  };
  const Case cases[] = {
      {0, 1, {2, 3, 4}}, {1, 3, {1, 4}}, {3, 4, {1, 2, 3}}, {0, 4, {}}, {2, 2, {1, 2, 3, 4}},
  };
  for (const Case& test : cases) {
    // A new directory for each case, because CREATE refuses a file that exists.
    WalletTest::TemporaryDirectory scratch;
    Vector vector;
    vector.openOrCreate(scratch.pathOf("v"), FileMappedVectorOpenMode::CREATE, PREFIX_SIZE);
    fill(vector, 4);
    vector.erase(test.first, test.last);
    std::vector<uint8_t> left;
    for (const Element& element : vector) {
      left.push_back(valueOf(element));
    }
    EXPECT_EQ(test.left, left) << test.first << ".." << test.last;
    EXPECT_EQ(10u, vector.capacity());
    EXPECT_EQ("tail", std::string(reinterpret_cast<const char*>(vector.suffix()), vector.suffixSize()));
  }

  Vector vector;
  vector.openOrCreate(path, FileMappedVectorOpenMode::CREATE, PREFIX_SIZE);
  fill(vector, 2);
  // With two elements, the first call ends past the size and the second has its bounds in the
  // wrong order. Both must throw.
  EXPECT_THROW(vector.erase(1, 3), std::out_of_range);
  EXPECT_THROW(vector.erase(2, 1), std::out_of_range);
}

TEST_F(FileMappedVectorTest, popBackWipesTheFreedSlot) {
  Vector vector;
  vector.openOrCreate(path, FileMappedVectorOpenMode::CREATE, PREFIX_SIZE);
  fill(vector, 2);
  vector.pop_back();
  EXPECT_EQ(1u, vector.size());
  // The slot lies past the new end but inside the ten mapped ones, so it can still be read through
  // the iterator.
  const Element& freed = *(vector.begin() + 1);
  EXPECT_EQ(std::string(8, '\0'), std::string(reinterpret_cast<const char*>(freed.bytes), 8));
  vector.pop_back();
  EXPECT_THROW(vector.pop_back(), std::out_of_range);
  vector.close();
  // Read after the close, from the file itself: eight bytes of value 1, the first element, must
  // not be found anywhere in it.
  std::string bytes = WalletTest::readFile(path);
  EXPECT_EQ(std::string::npos, bytes.find(std::string(8, '\x01')));
}

TEST_F(FileMappedVectorTest, openRefusesDamagedHeaders) {
  // Builds the prefix and the two header fields, capacity before size, each with its lowest byte
  // first.
  auto header = [](uint64_t capacity, uint64_t size) {
    std::string bytes(PREFIX_SIZE, 'p');
    for (uint64_t field : {capacity, size}) {
      for (int i = 0; i < 8; ++i) {
        bytes += static_cast<char>(field >> (8 * i));
      }
    }
    return bytes;
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  // The smallest file is 5 + 16 = 21 bytes, so 20 is one short. Three slots need 24 bytes where 23
  // are given. Capacity 0x2000000000000001 times 8 is 2^64 + 8, which wraps to 8 in 64 bits. An
  // empty file fails sooner, in the mapping itself, which cannot have length zero.
  const Case cases[] = {
      {"prefix plus 15 bytes", std::string(PREFIX_SIZE + 15, '\0'), "FileMappedVector::open() file is too small"},
      {"size above capacity", header(1, 2) + std::string(8, 'e'),
       "FileMappedVector::open() vector size is greater than capacity"},
      {"shorter than its slots", header(3, 1) + std::string(23, 'e'), "FileMappedVector::open() invalid file size"},
      {"capacity that wraps", header(0x2000000000000001ull, 0), "FileMappedVector::open() invalid file size"},
      {"empty file", std::string(), "MemoryMappedFile::open: Invalid argument"},
  };
  for (const Case& test : cases) {
    WalletTest::writeFile(path, test.bytes);
    Vector vector;
    EXPECT_EQ(test.error, thrownText([&] { vector.openOrCreate(path, FileMappedVectorOpenMode::OPEN, PREFIX_SIZE); }))
        << test.name;
    EXPECT_FALSE(vector.isOpened()) << test.name;
  }

  Vector vector;
  // The header has no field for the suffix size: it is what remains after the slots, here the 3
  // bytes of "xyz".
  WalletTest::writeFile(path, header(3, 1) + std::string(24, 'e') + "xyz");
  vector.openOrCreate(path, FileMappedVectorOpenMode::OPEN, PREFIX_SIZE);
  EXPECT_EQ(3u, vector.suffixSize());
}

TEST_F(FileMappedVectorTest, openModes) {
  Vector vector;
  EXPECT_EQ("MemoryMappedFile::open: No such file or directory",
            thrownText([&] { vector.openOrCreate(path, FileMappedVectorOpenMode::OPEN, PREFIX_SIZE); }));
  EXPECT_EQ("FileMappedVector: Unsupported open mode: 3",
            thrownText([&] { vector.openOrCreate(path, static_cast<FileMappedVectorOpenMode>(3), PREFIX_SIZE); }));
  vector.openOrCreate(path, FileMappedVectorOpenMode::OPEN_OR_CREATE, PREFIX_SIZE);
  fill(vector, 1);
  vector.close();
  EXPECT_EQ("MemoryMappedFile::create: File exists",
            thrownText([&] { vector.openOrCreate(path, FileMappedVectorOpenMode::CREATE, PREFIX_SIZE); }));
  // The same object opens again after a failed attempt, and OPEN_OR_CREATE keeps the content of an
  // existing file.
  vector.openOrCreate(path, FileMappedVectorOpenMode::OPEN_OR_CREATE, PREFIX_SIZE);
  expectContent(vector, 1);
}

// A rewrite interrupted at each of its stages: what lies on disk and what an open shows.
TEST_F(FileMappedVectorTest, recoveryFromInterruptedRewrites) {
  // The old file has one element and the new one two, so the element count after recovery tells
  // which of them was used.
  std::string oldFile;
  std::string newFile;
  {
    Vector vector;
    vector.openOrCreate(path, FileMappedVectorOpenMode::CREATE, PREFIX_SIZE);
    fill(vector, 1);
    vector.close();
    oldFile = WalletTest::readFile(path);
    vector.openOrCreate(path, FileMappedVectorOpenMode::OPEN, PREFIX_SIZE);
    vector.push_back(elementOf(2));
    vector.close();
    newFile = WalletTest::readFile(path);
  }

  struct Case {
    const char* name;
    bool file;
    bool backup;
    std::vector<std::string> temporaries;
    int expectedCount;
  };
  // A lone .bak is the state between the two renames, with the old file moved away and the new one
  // not yet in place; it is brought back, giving count 1. Where the file itself is present it
  // wins, giving count 2, and the .bak is removed.
  const Case cases[] = {
      {"lone .bak", false, true, {}, 1},
      {".bak beside the file", true, true, {}, 2},
      {"temporary files left",
       true,
       false,
       {"wallet.tmp.0a1b-2c3d", "wallet.tmp.ffff-0000.bak", "wallet.tmp.1234-abcd.tmp.9999-aaaa"},
       2},
      {"temporary beside a lone .bak", false, true, {"wallet.tmp.0000-0000"}, 1},
  };
  for (const Case& test : cases) {
    std::filesystem::remove(path);
    // These two names resemble the vector's own files but must survive the cleanup in every case.
    WalletTest::writeFile(path + ".keep", "user file");
    WalletTest::writeFile(path + ".tmp.notours", "user file");
    if (test.file) {
      WalletTest::writeFile(path, newFile);
    }
    if (test.backup) {
      WalletTest::writeFile(path + ".bak", oldFile);
    }
    for (const std::string& name : test.temporaries) {
      WalletTest::writeFile(directory.pathOf(name), newFile);
    }

    Vector vector;
    vector.openOrCreate(path, FileMappedVectorOpenMode::OPEN, PREFIX_SIZE);
    expectContent(vector, test.expectedCount);
    EXPECT_EQ((std::vector<std::string>{"wallet", "wallet.keep", "wallet.lock", "wallet.tmp.notours"}),
              directory.names())
        << test.name;
  }

  // CREATE restores the .bak too and then refuses the existing file.
  std::filesystem::rename(path, path + ".bak");
  // The loop's last vector is gone by now, so its lock does not stand in the way of this open.
  Vector vector;
  EXPECT_EQ("MemoryMappedFile::create: File exists",
            thrownText([&] { vector.openOrCreate(path, FileMappedVectorOpenMode::CREATE, PREFIX_SIZE); }));
  EXPECT_TRUE(std::filesystem::exists(path));
}

const char* const SHARING_TEXT =
    "MemoryMappedFile::open: The process cannot access the file because it is being used by another process.";

TEST_F(FileMappedVectorTest, secondOpenerGetsTheSharingText) {
  Vector first;
  first.openOrCreate(path, FileMappedVectorOpenMode::CREATE, PREFIX_SIZE);
  fill(first, 1);

  // In this process.
  Vector second;
  // A second open must fail within one process too, which a POSIX record lock alone would not
  // achieve, as such locks do not conflict inside their own process.
  EXPECT_EQ(SHARING_TEXT, thrownText([&] { second.openOrCreate(path, FileMappedVectorOpenMode::OPEN, PREFIX_SIZE); }));

  // In another process; a .bak planted meanwhile is not touched without the lock.
  WalletTest::writeFile(path + ".bak", "stale");
  // The child sends its result back as a report, because a failed check there would not reach this
  // process's test result.
  WalletTest::ChildOutcome outcome = WalletTest::runChild(
      [this](WalletTest::Reporter& reporter) {
        Vector other;
        reporter.report(thrownText([&] { other.openOrCreate(path, FileMappedVectorOpenMode::OPEN, PREFIX_SIZE); }));
      },
      std::chrono::microseconds(-1));
  ASSERT_EQ(1u, outcome.reports.size());
  EXPECT_EQ(SHARING_TEXT, outcome.reports[0]);
  EXPECT_TRUE(std::filesystem::exists(path + ".bak"));

  // After close it opens.
  first.close();
  second.openOrCreate(path, FileMappedVectorOpenMode::OPEN, PREFIX_SIZE);
  // The stale .bak did not replace the content, since the file itself was there.
  expectContent(second, 1);
}

TEST_F(FileMappedVectorTest, killedHolderReleasesTheLock) {
  {
    // Closed before the fork, so the child does not inherit an open vector and has to take the
    // lock itself.
    Vector vector;
    vector.openOrCreate(path, FileMappedVectorOpenMode::CREATE, PREFIX_SIZE);
    fill(vector, 1);
  }

  // The child writes one byte once it holds the lock, and the parent waits for that byte; without
  // it the parent could try too early.
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  pid_t holder = fork();
  ASSERT_NE(-1, holder);
  if (holder == 0) {
    Vector vector;
    vector.openOrCreate(path, FileMappedVectorOpenMode::OPEN, PREFIX_SIZE);
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) {
      _exit(1);
    }
    // Holds the lock until the signal comes. Leaving by _exit keeps the child from running the
    // rest of the test program.
    pause();
    _exit(0);
  }

  ::close(ready[1]);
  // The parent's write end is already closed, so if the child dies early the read returns 0 and
  // fails the check instead of waiting forever.
  char byte = 0;
  ASSERT_EQ(1, read(ready[0], &byte, 1));
  ::close(ready[0]);
  Vector vector;
  EXPECT_EQ(SHARING_TEXT, thrownText([&] { vector.openOrCreate(path, FileMappedVectorOpenMode::OPEN, PREFIX_SIZE); }));
  // SIGKILL leaves no chance for destructors to run, so the release has to come from the system.
  // The wait makes sure the process is gone before the next open.
  kill(holder, SIGKILL);
  int status;
  waitpid(holder, &status, 0);
  vector.openOrCreate(path, FileMappedVectorOpenMode::OPEN, PREFIX_SIZE);
  expectContent(vector, 1);
}

// Faults of the file layer during a rewrite: the rewrite fails visibly, the file and the
// vector stay as they were, and no temporary file is left.
struct Fault {
  System::MemoryMappedFile::Step step;
  bool onTemporary;
};

// The injector receives just a step and a path, so the test passes its choice through these two
// globals. Both must be set before the injector is installed.
Fault activeFault;
std::string faultLivePath;

// Returns the error number the step should fail with, or 0 to let it go ahead. Temporary files are
// known by ".tmp." in the path, while the live file must match exactly.
int injectFault(System::MemoryMappedFile::Step step, const std::string& path) {
  bool temporary = path.find(".tmp.") != std::string::npos;
  bool matches = activeFault.onTemporary ? temporary : path == faultLivePath;
  return step == activeFault.step && matches ? EIO : 0;
}

TEST_F(FileMappedVectorTest, failingRewriteStepsLeaveTheOldFile) {
  using Step = System::MemoryMappedFile::Step;
  struct Case {
    Fault fault;
    const char* error;
  };
  // The first two fail before any rename. The third fails while the old file is moved aside. The
  // fourth fails when the temporary should take its place, so the old file has to be moved back.
  const Case cases[] = {
      {{Step::MSYNC, true}, "MemoryMappedFile::flush: Input/output error"},
      {{Step::FSYNC, true}, "MemoryMappedFile::flush: Input/output error"},
      {{Step::RENAME, false}, "MemoryMappedFile::rename: Input/output error"},
      {{Step::RENAME, true}, "Failed to swap temporary and vector files: Input/output error"},
  };
  Vector vector;
  vector.openOrCreate(path, FileMappedVectorOpenMode::CREATE, PREFIX_SIZE);
  fill(vector, 3);
  faultLivePath = path;
  for (const Case& test : cases) {
    activeFault = test.fault;
    System::MemoryMappedFile::setFaultInjector(injectFault);
    // Going from 4 to 9 suffix bytes forces a rewrite. As each one fails, the suffix stays at 4
    // and the next case starts from the same state.
    EXPECT_EQ(test.error, thrownText([&] { vector.resizeSuffix(9); }));
    // Taken out before the checks, so that later operations run without faults.
    System::MemoryMappedFile::setFaultInjector(nullptr);
    expectContent(vector, 3);
    EXPECT_EQ((std::vector<std::string>{"wallet", "wallet.lock"}), directory.names()) << test.error;
  }

  // The vector is still whole: it grows, and the file opens with the new content.
  vector.resizeSuffix(2);
  vector.close();
  vector.openOrCreate(path, FileMappedVectorOpenMode::OPEN, PREFIX_SIZE);
  expectContent(vector, 3, "ta");
}

}
