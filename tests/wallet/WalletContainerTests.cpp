/*
 * Tests the encrypted wallet container: its byte layout, the suffix that holds the cache, the key
 * records, and how the file survives kills, a full disk and a failed flush. Helpers build keys and
 * caches from an index, so a test can recompute what it should read back. The IV counter in the
 * prefix runs through most of it: an IV is taken, the moved counter reaches the disk, and then the
 * IV encrypts something. An open container holds a lock, so the tests close one before they open
 * the same path again.
 */
#include "wallet/WalletContainer.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "WalletTestSupport.h"
#include "common/JsonValue.h"
#include "common/StringOutputStream.h"
#include "crypto/SlowHash.h"
#include "wallet/WalletCacheSerializer.h"

using namespace Quorvane;

namespace {

// The eight index bytes keep keys apart even where the fill byte repeats after 256 indexes. Index
// 4 gives a fill of 4 * 7 + 3 = 31 behind them.
Crypto::PublicKey publicKeyOf(uint64_t index) {
  Crypto::PublicKey key;
  std::memset(key.data, static_cast<int>(index * 7 + 3), sizeof(key.data));
  std::memcpy(key.data, &index, sizeof(index));
  return key;
}

// The index goes to bytes 8 to 15, not to the front as in publicKeyOf, so a reader that mixes up
// the two keys of a record gets a mismatch.
Crypto::SecretKey secretKeyOf(uint64_t index) {
  Crypto::SecretKey key;
  std::memset(key.data, static_cast<int>(index * 5 + 1), sizeof(key.data));
  std::memcpy(key.data + 8, &index, sizeof(index));
  return key;
}

// Appends address record `index` the way the engine must: the IV first, then the record.
uint64_t addRecord(ContainerFile& file, const ChaCha8Key& key, uint64_t index) {
  uint64_t iv = takeIvs(file);
  file.push_back(encryptKeyRecord(publicKeyOf(index), secretKeyOf(index), 1000 + index, key, iv));
  return iv;
}

std::string hexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

std::string hexOf(const uint8_t* data, size_t size) {
  return hexOf(std::string(reinterpret_cast<const char*>(data), size));
}

// The marker text turns a missing exception into a plain mismatch in EXPECT_EQ. Exceptions not
// derived from std::exception pass through to the test.
std::string thrownText(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(nothing thrown)";
}

// The plain bytes whose ciphertext under (key, iv) is `ciphertext`.
std::string plaintextFor(const std::string& ciphertext, const ChaCha8Key& key, uint64_t iv) {
  // ChaCha8 XORs its key stream onto the input, so running it over the wanted ciphertext yields
  // the plain bytes. The buffer needs its full size first because the cipher writes straight into
  // it.
  std::string plain(ciphertext.size(), '\0');
  Crypto::chacha8(ciphertext.data(), ciphertext.size(), key.key, numberToIv(iv), &plain[0]);
  return plain;
}

// Fills the place of the transfers state that WalletCacheSerializer is built with; it neither
// writes nor reads a byte.
struct NoTransfersState : IStreamSerializable {
  void save(std::ostream&) override {}
  void load(std::istream&) override {}
};

class WalletContainerTest : public ::testing::Test {
protected:
  WalletTest::TemporaryDirectory directory;
  std::string path = directory.pathOf("wallet");
  ChaCha8Key key = WalletTest::testKey();
};

// Compares the engine's writes with what a separate Python reader finds, so an error made alike in
// the engine's writing and reading cannot cancel out. Three states are read: a new file, one
// address with a cache, and a cache chosen for its ciphertext.
TEST_F(WalletContainerTest, independentReaderSeesTheLayoutIvsAndRecords) {
  ContainerFile file;
  WalletTest::createContainer(file, path, key);
  const uint64_t start = ivToNumber(containerPrefix(file).encryptedViewKeys.iv);
  EXPECT_EQ(905u, std::filesystem::file_size(path));
  EXPECT_EQ(start + 1, ivToNumber(containerPrefix(file).nextIv));

  std::string fresh = WalletTest::readWithIndependentReader(path, key);
  if (fresh.empty()) {
    GTEST_SKIP() << "python3 with python3-cryptography is not available";
  }
  Common::JsonValue newFile = Common::JsonValue::fromString(fresh);
  EXPECT_TRUE(newFile("chacha20_matches").getBool());
  EXPECT_EQ(905, newFile("file_size").getInteger());
  EXPECT_EQ(6, newFile("version").getInteger());
  EXPECT_EQ(10, newFile("capacity").getInteger());
  EXPECT_EQ(0, newFile("size").getInteger());
  EXPECT_EQ(0, newFile("suffix_size").getInteger());
  EXPECT_EQ(std::to_string(start), newFile("view")("iv").getString());
  EXPECT_EQ(hexOf(std::string(32, '\x09')), newFile("view")("public").getString());
  EXPECT_EQ(hexOf(std::string(32, '\x0a')), newFile("view")("secret").getString());
  EXPECT_EQ("1700000000", newFile("view")("timestamp").getString());

  // One address, then a save of its one-address SAVE_KEYS cache.
  EXPECT_EQ(start + 1, addRecord(file, key, 0));
  WalletRecordSet records;
  records.get<RandomAccessIndex>().push_back(WalletRecord{publicKeyOf(0), secretKeyOf(0), nullptr, 0, 0, 1000});
  uint64_t actual = 0;
  uint64_t pending = 0;
  NoTransfersState state;
  UnlockJobSet jobs;
  WalletTransactionSet transactions;
  WalletTransferList transfers;
  UncommittedTransactionMap uncommitted;
  std::string extra;
  WalletCacheSerializer serializer(actual, pending, records, state, jobs, transactions, transfers, uncommitted, extra);
  std::string cache;
  Common::StringOutputStream stream(cache);
  serializer.save(stream, WalletSaveLevel::SAVE_KEYS);
  // Two leading bytes, a public key of 32 and one closing byte make 35; the hex comparison further
  // down spells them out.
  ASSERT_EQ(35u, cache.size());
  saveContainerSuffix(file, key, cache);
  file.close();

  Common::JsonValue saved = Common::JsonValue::fromString(WalletTest::readWithIndependentReader(path, key));
  // Three IVs are spent by now: start for the view keys, start + 1 for the record and start + 2
  // for the suffix.
  EXPECT_EQ(std::to_string(start + 3), saved("next_iv").getString());
  ASSERT_EQ(1, saved("size").getInteger());
  const Common::JsonValue& record = saved("records")[0];
  EXPECT_EQ(std::to_string(start + 1), record("iv").getString());
  EXPECT_EQ(hexOf(publicKeyOf(0).data, 32), record("public").getString());
  EXPECT_EQ(hexOf(secretKeyOf(0).data, 32), record("secret").getString());
  EXPECT_EQ("1000", record("timestamp").getString());
  EXPECT_EQ(std::to_string(start + 2), saved("suffix_iv").getString());
  EXPECT_TRUE(saved("suffix_fully_read").getBool());
  EXPECT_EQ("0001" + hexOf(publicKeyOf(0).data, 32) + "00", saved("cache").getString());

  // A cache whose ciphertext is 7F 80 FF 00: one byte, two bytes, two bytes, one byte.
  ContainerFile reopened;
  openContainerFile(reopened, path);
  // The crafted plain bytes depend on the IV, so it is taken here and handed to the save, which
  // would otherwise take one of its own.
  uint64_t iv = takeIvs(reopened);
  std::string crafted = plaintextFor(std::string("\x7f\x80\xff\x00", 4), key, iv);
  saveContainerSuffix(reopened, key, crafted, iv);
  reopened.close();
  Common::JsonValue craftedFile = Common::JsonValue::fromString(WalletTest::readWithIndependentReader(path, key));
  std::string suffix = craftedFile("suffix_hex").getString();
  // The first 16 hex digits are the 8-byte IV. Then come the count 4 and each cipher byte as a
  // varint, seven bits at a time with the top bit set when more follow: 80 becomes 80 01 and ff
  // becomes ff 01, while 7f and 00 fit in one byte.
  EXPECT_EQ("04"
            "7f"
            "8001"
            "ff01"
            "00",
            suffix.substr(16));
  EXPECT_EQ(hexOf(crafted), craftedFile("cache").getString());
}

TEST_F(WalletContainerTest, suffixCodecRoundTripsAndRefusesMalformedSuffixes) {
  std::string cache = "some cache bytes with \x80\xff high ones";
  std::string suffix = encodeContainerSuffix(cache, key, 77);
  EXPECT_EQ(cache, decodeContainerSuffix(reinterpret_cast<const uint8_t*>(suffix.data()), suffix.size(), key));
  // An empty cache still has a suffix of 9 bytes: 8 for the IV and one for the count 0. The
  // temporary string lives until the whole call is done, so the pointer into it stays valid.
  EXPECT_EQ("",
            decodeContainerSuffix(reinterpret_cast<const uint8_t*>(encodeContainerSuffix("", key, 1).data()), 9, key));

  const std::string iv(8, '\x01');
  struct Case {
    const char* name;
    std::string suffix;
    const char* error;
  };
  // After the IV comes the count, then the values. 85 00 spells 5 in two bytes where 05 would do,
  // and 85 02 is 5 + 2 * 128 = 261, too large for a byte. The huge count is 2^64 - 1 and must end
  // as a failed read. Suffixes with a zero byte get an explicit length, since a plain literal
  // would stop there.
  const Case cases[] = {
      {"shorter than its IV", std::string(7, '\0'), "Failed to read from IInputStream"},
      {"no count", iv, "Failed to read from IInputStream"},
      {"count beyond the bytes", iv + "\x03\x01\x02", "Failed to read from IInputStream"},
      {"huge count", iv + std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 10),
       "Failed to read from IInputStream"},
      {"cut inside a byte", iv + "\x01\x80", "Failed to read from IInputStream"},
      {"redundant zero group", iv + std::string("\x01\x85\x00", 3), "readVarint, invalid value representation"},
      {"value above a byte", iv + "\x01\x85\x02", "readVarint, value overflow"},
      {"bytes after the end", iv + "\x01\x05\x05", "Wallet cache: 1 bytes follow the end of the container suffix"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(test.error, thrownText([&] {
                decodeContainerSuffix(reinterpret_cast<const uint8_t*>(test.suffix.data()), test.suffix.size(), key);
              }))
        << test.name;
  }
}

TEST_F(WalletContainerTest, keyRecordsRoundTripAndNeedTheirKey) {
  EncryptedWalletRecord record = encryptKeyRecord(publicKeyOf(4), secretKeyOf(4), 0x0102030405060708ull, key, 99);
  EXPECT_EQ(99u, ivToNumber(record.iv));
  KeyRecord keys = decryptKeyRecord(record, key);
  EXPECT_EQ(publicKeyOf(4), keys.publicKey);
  EXPECT_TRUE(secretKeyOf(4) == keys.secretKey);
  EXPECT_EQ(0x0102030405060708ull, keys.creationTimestamp);
  // Another key raises no error in decryptKeyRecord: it returns a different public key, so a
  // caller has to judge a password by comparing the result with something known.
  EXPECT_NE(publicKeyOf(4), decryptKeyRecord(record, WalletTest::testKey(2)).publicKey);

  // The password key is the slow hash of the password; the empty password has one too.
  ChaCha8Key empty = deriveContainerKey("");
  ChaCha8Key other = deriveContainerKey("x");
  EXPECT_NE(0, std::memcmp(empty.key.data, other.key.data, 32));
  Crypto::SlowHashContext context;
  Crypto::Hash hash;
  Crypto::slowHash(context, "x", 1, hash, 0, 0);
  EXPECT_EQ(0, std::memcmp(hash.data, other.key.data, 32));
}

// A counter that is not past every IV of the file (a file written by a crash-unsafe writer)
// is moved past them at open, counting from the view record's IV across the wrap.
TEST_F(WalletContainerTest, openMovesTheCounterPastEveryStoredIv) {
  // In strayIv and suffixIv 0 means absent, so an IV of 0 can be tried through recordIvs alone.
  struct Case {
    const char* name;
    uint64_t viewIv;
    std::vector<uint64_t> recordIvs;
    uint64_t strayIv;  // 0: none; else a record in the slot after the last element
    uint64_t suffixIv; // 0: no suffix
    uint64_t counter;
    uint64_t expected;
  };
  const uint64_t top = ~0ull;
  // Order is judged by distance from the view IV, modulo 2^64. In "across the wrap, behind" the
  // view IV is 2^64 - 2, the records lie at distances 1 and 2 and the counter at 1, so it must
  // move to distance 3, which is the value 1. A plain comparison would rank the record at 0
  // lowest.
  const Case cases[] = {
      {"already past", 100, {101, 102}, 0, 103, 104, 104},
      {"behind a record", 100, {101, 102}, 0, 0, 102, 103},
      {"behind the suffix", 100, {101}, 0, 105, 103, 106},
      {"at the view record", 100, {}, 0, 0, 100, 101},
      {"across the wrap, past", top - 1, {top, 0}, 0, 1, 2, 2},
      {"across the wrap, behind", top - 1, {top, 0}, 0, 0, top, 1},
      {"a stray record beyond the size", 100, {101}, 102, 0, 102, 103},
  };
  for (const Case& test : cases) {
    WalletTest::TemporaryDirectory scratch;
    std::string file = scratch.pathOf("w");
    {
      ContainerFile container;
      WalletTest::createContainer(container, file, key);
      ContainerPrefix& prefix = containerPrefix(container);
      prefix.encryptedViewKeys.iv = numberToIv(test.viewIv);
      for (size_t i = 0; i < test.recordIvs.size(); ++i) {
        container.push_back(encryptKeyRecord(publicKeyOf(i), secretKeyOf(i), 0, key, test.recordIvs[i]));
      }
      if (test.strayIv != 0) {
        container.push_back(encryptKeyRecord(publicKeyOf(9), secretKeyOf(9), 0, key, test.strayIv));
        // Lowers the stored size by one and leaves the record's bytes in their slot, so the file
        // holds a used IV that belongs to no counted element.
        uint64_t size = container.size() - 1;
        std::memcpy(container.prefix() + CONTAINER_PREFIX_SIZE + 8, &size, 8);
      }
      if (test.suffixIv != 0) {
        saveContainerSuffix(container, key, "cache", test.suffixIv);
      }
      // The prefix is looked up anew because the appends and the save may have replaced the
      // mapping that the reference above points into.
      containerPrefix(container).nextIv = numberToIv(test.counter);
      container.flush();
    }

    ContainerFile container;
    openContainerFile(container, file);
    EXPECT_EQ(test.expected, ivToNumber(containerPrefix(container).nextIv)) << test.name;
    container.close();
    ContainerFile again;
    openContainerFile(again, file);
    EXPECT_EQ(test.expected, ivToNumber(containerPrefix(again).nextIv)) << test.name << ": the move was flushed";
  }

  {
    ContainerFile exhausted;
    WalletTest::createContainer(exhausted, path, key);
    // The IV just before the view IV lies at the greatest distance, 2^64 - 1. With a view IV of
    // 100 it is 99, and the next one would be 100 again.
    exhausted.push_back(encryptKeyRecord(publicKeyOf(0), secretKeyOf(0), 0, key,
                                         ivToNumber(containerPrefix(exhausted).encryptedViewKeys.iv) - 1));
  }
  ContainerFile exhausted;
  EXPECT_EQ("Wallet container: its IVs leave no room for another",
            thrownText([&] { openContainerFile(exhausted, path); }));
  std::filesystem::remove(path);

  // The 905 bytes equal the size of an empty container, so it is the version byte and not the
  // length that gets refused.
  WalletTest::writeFile(path, std::string(1, '\x05') + std::string(904, '\0'));
  ContainerFile container;
  EXPECT_EQ("Wallet container: version 5 is not 6", thrownText([&] { openContainerFile(container, path); }));
}

// The cache of generation g: its number and a length that changes from one to the next.
std::string cacheOf(uint64_t generation) {
  std::string cache = "generation " + std::to_string(generation) + ";";
  // Generation 1 gets 7919 % 3000 = 1919 filler bytes and generation 2 gets 838, so saves both
  // grow and shrink the file. The filler lies between 80 and e3 hex, so each of these bytes is
  // above 7f.
  cache.append(static_cast<size_t>((generation * 7919) % 3000), static_cast<char>(0x80 + generation % 100));
  return cache;
}

uint64_t generationOf(const std::string& cache) {
  // The number ends at the semicolon. Building the cache again from it and comparing the whole
  // catches a cut cache or a mix of two, reported as all ones.
  uint64_t generation = std::strtoull(cache.c_str() + std::strlen("generation "), nullptr, 10);
  return cacheOf(generation) == cache ? generation : ~0ull;
}

unsigned crashRounds() {
  // A value without digits reads as 0 rounds, and then the growth check at the end of the crash
  // test fails. Fewer than 8 rounds contain no long life.
  const char* text = std::getenv("VASTRELON_CRASH_ROUNDS");
  return text != nullptr ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 40;
}

// A child saves in a loop and adds addresses past the capacity; it is killed at random
// instants, over and over. After each kill the file opens with the keys it had, the cache
// of the last finished save or of the interrupted one, and a counter above every IV the
// child took (it reports each IV after taking it, before using it).
TEST_F(WalletContainerTest, survivesKillsDuringSavesAndGrowth) {
  {
    ContainerFile file;
    WalletTest::createContainer(file, path, key);
    saveContainerSuffix(file, key, cacheOf(0));
  }

  // The generation the file holds, and the last one a child began to save.
  uint64_t onDisk = 0;
  // Kept apart from onDisk: the next child starts after the last number begun, even if that save
  // was lost, so a generation number is not used for two saves.
  uint64_t lastBegun = 0;
  uint64_t addresses = 0;
  unsigned seed = std::random_device()();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  unsigned rounds = crashRounds();
  for (unsigned round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Runs in the child process, whose changes to its variables do not reach the parent; the
    // parent knows of them through the reports. Their place matters: an IV is reported before its
    // use, "saving" before the save and "saved" after it.
    auto work = [&](WalletTest::Reporter& reporter) {
      ContainerFile file;
      openContainerFile(file, path);
      uint64_t count = file.size();
      for (uint64_t next = lastBegun + 1;; ++next) {
        if (next % 2 == 0) {
          uint64_t iv = takeIvs(file);
          reporter.report("iv " + std::to_string(iv));
          file.push_back(encryptKeyRecord(publicKeyOf(count), secretKeyOf(count), count, key, iv));
          ++count;
          // A kill between the append and this report leaves one record more than reported, which
          // the size check below allows for.
          reporter.report("added " + std::to_string(count));
        }
        uint64_t iv = takeIvs(file);
        reporter.report("iv " + std::to_string(iv));
        reporter.report("saving " + std::to_string(next));
        saveContainerSuffix(file, key, cacheOf(next), iv);
        reporter.report("saved " + std::to_string(next));
      }
    };
    // Mostly short lives; every eighth a long one, so the file also grows past its capacity.
    std::chrono::microseconds life(round % 8 == 7 ? 50000 + random() % 100000 : random() % 30000);
    WalletTest::ChildOutcome outcome = WalletTest::runChild(work, life);
    // The work loop has no end of its own, so a child that exited by itself has failed; its last
    // report is shown.
    ASSERT_FALSE(outcome.exited) << (outcome.reports.empty() ? "" : outcome.reports.back());

    std::vector<uint64_t> ivs;
    // These start from the last round's result because a child may die before its first report.
    uint64_t saved = onDisk;
    uint64_t saving = onDisk;
    uint64_t added = addresses;
    for (const std::string& line : outcome.reports) {
      uint64_t value = std::strtoull(line.c_str() + line.find(' ') + 1, nullptr, 10);
      if (line.rfind("iv ", 0) == 0) {
        ivs.push_back(value);
      } else if (line.rfind("saving ", 0) == 0) {
        saving = value;
        lastBegun = value;
      } else if (line.rfind("saved ", 0) == 0) {
        saved = value;
      } else if (line.rfind("added ", 0) == 0) {
        added = value;
      }
    }

    // The counter as it lies on disk, before an open could move it.
    ContainerFile raw;
    raw.openOrCreate(path, FileMappedVectorOpenMode::OPEN, CONTAINER_PREFIX_SIZE);
    // The open has run by now, and no temporary file of a killed save may be left.
    EXPECT_EQ((std::vector<std::string>{"wallet", "wallet.lock"}), directory.names());
    const uint64_t base = ivToNumber(containerPrefix(raw).encryptedViewKeys.iv);
    // Both sides of the comparison are distances from the view IV, so it holds even when the
    // counter has wrapped past 0.
    const uint64_t counter = ivToNumber(containerPrefix(raw).nextIv) - base;
    for (uint64_t iv : ivs) {
      ASSERT_GT(counter, iv - base) << "IV " << iv << " could be handed out again";
    }
    EXPECT_FALSE(advanceIvCounterPastFile(raw));

    ASSERT_GE(raw.size(), added);
    ASSERT_LE(raw.size(), added + 1);
    for (uint64_t i = 0; i < raw.size(); ++i) {
      KeyRecord keys = decryptKeyRecord(raw[i], key);
      ASSERT_EQ(publicKeyOf(i), keys.publicKey) << "record " << i;
      ASSERT_TRUE(secretKeyOf(i) == keys.secretKey) << "record " << i;
    }

    // A torn cache comes back from generationOf as all ones and matches neither number.
    uint64_t found = generationOf(loadContainerSuffix(raw, key));
    ASSERT_TRUE(found == saved || found == saving) << "cache of generation " << found << ", saved " << saved;
    onDisk = found;
    addresses = raw.size();
  }
  EXPECT_GT(addresses, 10u) << "the kills came too early to grow the file";
}

// A full disk: the child may not write more than a little beyond the file's size.
TEST_F(WalletContainerTest, fullDiskFailsTheSaveAndKeepsTheOldFile) {
  {
    ContainerFile file;
    WalletTest::createContainer(file, path, key);
    saveContainerSuffix(file, key, "old cache");
  }

  WalletTest::ChildOutcome outcome = WalletTest::runChild(
      [this](WalletTest::Reporter& reporter) {
        // The default action of SIGXFSZ ends the process. Ignored, going past the limit fails with
        // EFBIG instead, the "File too large" in the expected message.
        signal(SIGXFSZ, SIG_IGN);
        ContainerFile file;
        openContainerFile(file, path);
        // The limit is set in a child because an ordinary process cannot raise a lowered hard
        // limit again. Its 1000 bytes of room are far too few for a cache of 100000.
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = std::filesystem::file_size(path) + 1000;
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
          saveContainerSuffix(file, key, std::string(100000, 'n'));
          reporter.report("saved");
        } catch (const std::exception& error) {
          reporter.report(std::string("refused: ") + error.what());
        }
      },
      std::chrono::microseconds(-1));
  ASSERT_EQ(1u, outcome.reports.size());
  EXPECT_EQ("refused: MemoryMappedFile::create: File too large", outcome.reports[0]);

  ContainerFile file;
  openContainerFile(file, path);
  EXPECT_EQ("old cache", loadContainerSuffix(file, key));
  EXPECT_EQ((std::vector<std::string>{"wallet", "wallet.lock"}), directory.names());
}

// Returns the errno to fail with, or 0 to let the step go on. Names with ".tmp." are spared, so
// the flush that fails is that of the live file, where the counter lies.
int failCounterFlush(System::MemoryMappedFile::Step step, const std::string& path) {
  return step == System::MemoryMappedFile::Step::MSYNC && path.find(".tmp.") == std::string::npos ? EIO : 0;
}

TEST_F(WalletContainerTest, unflushableCounterFailsTheSaveBeforeTheIvIsUsed) {
  ContainerFile file;
  WalletTest::createContainer(file, path, key);
  saveContainerSuffix(file, key, "old cache");
  System::MemoryMappedFile::setFaultInjector(failCounterFlush);
  EXPECT_EQ("MemoryMappedFile::flush: Input/output error", thrownText([&] { saveContainerSuffix(file, key, "new"); }));
  // Cleared before the close, since the injector would hit later flushes as well.
  System::MemoryMappedFile::setFaultInjector(nullptr);
  file.close();

  openContainerFile(file, path);
  EXPECT_EQ("old cache", loadContainerSuffix(file, key));
  saveContainerSuffix(file, key, "new");
  EXPECT_EQ("new", loadContainerSuffix(file, key));
}

}

namespace {

ino_t inodeOf(const std::string& path) {
  struct stat status;
  EXPECT_EQ(0, stat(path.c_str(), &status));
  return status.st_ino;
}

// A save builds a new file and renames it over the path, also when the suffix keeps its
// length: the live file is never written in place.
TEST_F(WalletContainerTest, everySaveReplacesTheFile) {
  ContainerFile file;
  WalletTest::createContainer(file, path, key);
  saveContainerSuffix(file, key, "first cache");
  // The old and the new file exist side by side until the rename, so the new one cannot get the
  // old inode number. Both caches are 11 bytes long.
  ino_t before = inodeOf(path);
  saveContainerSuffix(file, key, "other cache");
  EXPECT_NE(before, inodeOf(path));
  EXPECT_EQ("other cache", loadContainerSuffix(file, key));
  EXPECT_EQ((std::vector<std::string>{"wallet", "wallet.lock"}), directory.names());
}

// The engine looks at an old file's version before it knows the format: the lock and the
// recovery come first, and a wallet left only as its ".bak" is back under its name.
TEST_F(WalletContainerTest, lockAndRecoverRestoresALoneBackupBeforeAnyOpen) {
  {
    ContainerFile file;
    WalletTest::createContainer(file, path, key);
  }
  std::filesystem::rename(path, path + ".bak");
  ContainerFile file;
  // Takes the lock and puts the backup back under its name but opens nothing, so the file can be
  // read as plain bytes while another container is kept out.
  file.lockAndRecover(path);
  EXPECT_FALSE(file.isOpened());
  EXPECT_EQ(6, WalletTest::readFile(path).at(0));
  ContainerFile other;
  EXPECT_EQ("MemoryMappedFile::open: The process cannot access the file because it is being used by another process.",
            thrownText([&] { openContainerFile(other, path); }));
  // Goes on under the lock already held; the close gives it up, and then the other container can
  // open.
  file.open(path, CONTAINER_PREFIX_SIZE);
  EXPECT_EQ(WALLET_CONTAINER_VERSION, containerPrefix(file).version);
  file.close();
  openContainerFile(other, path);
}

}
