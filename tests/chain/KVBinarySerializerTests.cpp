/*
 * Pins the key-value binary storage format byte by byte and checks that the reader undoes what the
 * writer does. Storages are written as hex: storageOf turns a walk over ISerializer into hex, and
 * readStorage parses hex and runs a walk on the result. The reader parses the whole storage in its
 * constructor, so malformed input is refused before a field is asked for, whether or not the total
 * size was given. Tables cover the value types, packed sizes and broken storages, while single
 * tests cover limits on names, nesting and memory. The memory test uses raw bytes instead of hex,
 * through helpers of its own.
 */
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SerializerTestRecords.h"
#include "chain/KVBinaryFormat.h"
#include "chain/KVBinaryInputStreamSerializer.h"
#include "chain/KVBinaryOutputStreamSerializer.h"
#include "common/MemoryInputStream.h"
#include "common/StringOutputStream.h"
#include "common/StringTools.h"

using namespace Quorvane;

namespace {

// Nine bytes: two signatures of four bytes each, then one version byte. The broken-storage table
// alters one byte in each of these three parts.
const std::string HEADER = "011101010101020101";

// The storage a walk writes, in hex.
std::string storageOf(const std::function<void(ISerializer&)>& walk) {
  // The serializer gets the stream only after the walk has ended, so it has to hold the fields
  // until then; a section begins with its entry count, which is not known earlier.
  KVBinaryOutputStreamSerializer serializer;
  walk(serializer);
  std::string bytes;
  Common::StringOutputStream stream(bytes);
  serializer.writeStorage(stream);
  return Common::toHex(bytes.data(), bytes.size());
}

// Whether the reader is told how many bytes the storage has. Both ways of constructing it must
// give the same verdict on a storage.
enum class Size { KNOWN, UNKNOWN };

void readStorage(const std::string& hex, Size size, const std::function<void(ISerializer&)>& walk) {
  // The stream reads from this vector's memory, so the vector must stay alive and unchanged while
  // the serializer is being built.
  std::vector<uint8_t> bytes = Common::fromHex(hex);
  Common::MemoryInputStream stream(bytes.data(), bytes.size());
  if (size == Size::KNOWN) {
    KVBinaryInputStreamSerializer serializer(stream, bytes.size());
    walk(serializer);
  } else {
    KVBinaryInputStreamSerializer serializer(stream);
    walk(serializer);
  }
}

// Without a walk only the constructor is tested. The check before the call is needed because
// calling an empty std::function throws bad_function_call, which is not a runtime_error and would
// escape the catch.
std::string readError(const std::string& hex, Size size, const std::function<void(ISerializer&)>& walk = {}) {
  try {
    readStorage(hex, size, [&](ISerializer& s) {
      if (walk)
        walk(s);
    });
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no error";
}

TEST(KVBinarySerializer, emptyRecordIsHeaderAndZeroCount) {
  EXPECT_EQ(HEADER + "00", storageOf([](ISerializer&) {}));
  readStorage(HEADER + "00", Size::KNOWN, [](ISerializer& s) {
    uint64_t value = 9;
    EXPECT_FALSE(s(value, "a"));
    // The 9 must survive, since a field that is absent from the storage leaves its variable alone.
    EXPECT_EQ(9u, value);
  });
}

// One field named "v" of each value type, and the entry it makes after the header and
// the root count of 1.
struct TypeCase {
  const char* kind;
  std::function<void(ISerializer&)> walk;
  std::string entry;
};

void PrintTo(const TypeCase& c, std::ostream* out) {
  *out << c.kind;
}

class KVBinaryTypeCode : public testing::TestWithParam<TypeCase> {};

// One walk serves both directions and holds its own checks for reading, so nothing is compared
// after readStorage. In the expected bytes, "04" is the entry count 1 in packed form, "01" the
// length of the name and "76" the letter v.
TEST_P(KVBinaryTypeCode, writesTaggedEntryThatReadsBackTheSame) {
  const TypeCase& c = GetParam();
  std::string storage = storageOf(c.walk);
  EXPECT_EQ(HEADER + "04" + "0176" + c.entry, storage);
  readStorage(storage, Size::KNOWN, c.walk);
}

// Writes value under "v" on output; on input reads "v" and expects value back.
template <typename T> std::function<void(ISerializer&)> field(T value) {
  return [value](ISerializer& s) {
    // On input the copy starts as a default value and not as the expected one, so a read that
    // stores nothing is noticed for values other than the default.
    T copy = s.type() == SerializerType::OUTPUT ? value : T{};
    EXPECT_TRUE(serialize(copy, "v", s));
    if (s.type() == SerializerType::INPUT) {
      EXPECT_EQ(value, copy);
    }
  };
}

std::function<void(ISerializer&)> rawField(std::vector<uint8_t> value) {
  return [value](ISerializer& s) {
    // The buffer for reading needs exactly the size of the value, because binary takes a fixed
    // length and refuses a stored block of another size.
    std::vector<uint8_t> copy = s.type() == SerializerType::OUTPUT ? value : std::vector<uint8_t>(value.size());
    EXPECT_TRUE(s.binary(copy.data(), copy.size(), "v"));
    EXPECT_EQ(value, copy);
  };
}

// An entry is a type byte followed by the value, with numbers in little-endian order: 0x1234 as
// uint16 is 07, 34, 12. A string has a packed length first, so "ab" is 0a, 08, 61, 62. An object
// holds a packed field count and then its named entries; its 08 means two. An array sets the top
// bit of the element type, 06 becoming 86, and its elements follow the packed count without type
// bytes of their own.
INSTANTIATE_TEST_SUITE_P(Cases, KVBinaryTypeCode,
                         testing::Values(TypeCase{"int64", field<int64_t>(-1), "01ffffffffffffffff"},
                                         TypeCase{"int32", field<int32_t>(-2), "02feffffff"},
                                         TypeCase{"int16", field<int16_t>(-3), "03fdff"},
                                         TypeCase{"uint64", field<uint64_t>(0x0102030405060708), "050807060504030201"},
                                         TypeCase{"uint32", field<uint32_t>(0xA0B0C0D0), "06d0c0b0a0"},
                                         TypeCase{"uint16", field<uint16_t>(0x1234), "073412"},
                                         TypeCase{"uint8", field<uint8_t>(0xFE), "08fe"},
                                         TypeCase{"double", field<double>(1.5), "09000000000000f83f"},
                                         TypeCase{"string", field<std::string>("ab"), "0a086162"},
                                         TypeCase{"bool", field<bool>(true), "0b01"},
                                         TypeCase{"object", field(Testing::Leaf{1, ""}),
                                                  "0c08"
                                                  "05696e646578"
                                                  "0601000000"
                                                  "056c6162656c"
                                                  "0a00"},
                                         TypeCase{"binary", rawField({0xAB, 0x01}), "0a08ab01"},
                                         TypeCase{"uint32 array", field(std::vector<uint32_t>{1, 2, 3}),
                                                  "860c"
                                                  "01000000"
                                                  "02000000"
                                                  "03000000"},
                                         TypeCase{"object array", field(std::vector<Testing::Leaf>{{1, "a"}, {2, ""}}),
                                                  "8c08"
                                                  "08"
                                                  "05696e646578"
                                                  "0601000000"
                                                  "056c6162656c"
                                                  "0a0461"
                                                  "08"
                                                  "05696e646578"
                                                  "0602000000"
                                                  "056c6162656c"
                                                  "0a00"}));

struct PackedCase {
  uint64_t value;
  std::string hex;
};

void PrintTo(const PackedCase& c, std::ostream* out) {
  *out << c.value;
}

class KVBinaryPackedSize : public testing::TestWithParam<PackedCase> {};

// The size is multiplied by four and the two low bits hold a mark for the width: 0 for one byte, 1
// for two, 2 for four and 3 for eight. For 200 that is 800 + 1 = 801, or 0x0321, stored as 21 03.
TEST_P(KVBinaryPackedSize, packsValueTimesFourWithWidthMark) {
  const PackedCase& c = GetParam();
  BinaryArray packed;
  KVBinary::writePackedSize(packed, c.value);
  EXPECT_EQ(c.hex, Common::toHex(packed));
  Common::MemoryInputStream stream(packed.data(), packed.size());
  EXPECT_EQ(c.value, KVBinary::readPackedSize(stream));
  // The reader must take exactly the bytes that were written; one too few or too many would shift
  // whatever follows the size.
  EXPECT_TRUE(stream.endOfStream());
}

// The values lie on both sides of each change of width: 63 is the last to fit one byte, 16383 two
// and 1073741823 four. 64 gives 64 * 4 + 1 = 257, stored as 01 01.
INSTANTIATE_TEST_SUITE_P(Cases, KVBinaryPackedSize,
                         testing::Values(PackedCase{0, "00"}, PackedCase{63, "fc"}, PackedCase{64, "0101"},
                                         PackedCase{200, "2103"}, PackedCase{16383, "fdff"},
                                         PackedCase{16384, "02000100"}, PackedCase{1073741823, "feffffff"},
                                         PackedCase{1073741824, "0300000001000000"},
                                         PackedCase{4611686018427387903ull, "ffffffffffffffff"}));

// This is 2 to the power 62. Times four it no longer fits 64 bits, so the largest size that can be
// packed is one less.
TEST(KVBinarySerializer, sizeAbovePackedRangeIsRefused) {
  BinaryArray packed;
  try {
    KVBinary::writePackedSize(packed, 4611686018427387904ull);
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("failed to pack varint - too big amount", error.what());
  }
}

TEST(KVBinarySerializer, uint64FieldNamedA) {
  EXPECT_EQ(HEADER + "04"
                     "0161050100000000000000",
            storageOf([](ISerializer& s) {
              uint64_t a = 1;
              s(a, "a");
            }));
}

// Empty containers are not written at all, so a reader cannot tell them from absent fields. That
// is why reading reports false for the vector and still has to clear the stale contents.
TEST(KVBinarySerializer, emptyArrayAndEmptyBlobLeaveNoEntryAndReadBackEmpty) {
  std::string storage = storageOf([](ISerializer& s) {
    std::vector<uint32_t> none;
    BinaryArray blob;
    serialize(none, "v", s);
    serializeAsBinary(blob, "b", s);
  });
  EXPECT_EQ(HEADER + "00", storage);
  readStorage(storage, Size::KNOWN, [](ISerializer& s) {
    std::vector<uint32_t> stale = {5};
    BinaryArray blob = {1};
    EXPECT_FALSE(serialize(stale, "v", s));
    EXPECT_TRUE(stale.empty());
    serializeAsBinary(blob, "b", s);
    EXPECT_TRUE(blob.empty());
  });
}

// The 12 hex digits after the header are six bytes: the count, two for the name, the type and the
// two-byte length 21 03. The x characters that follow are left out of the comparison.
TEST(KVBinarySerializer, longStringHasTwoBytePackedLength) {
  std::string storage = storageOf(field<std::string>(std::string(200, 'x')));
  EXPECT_EQ(HEADER + "04"
                     "0176"
                     "0a"
                     "2103",
            storage.substr(0, HEADER.size() + 12));
}

// A hash is stored as a string of 32 bytes, and 32 * 4 = 128 gives the length byte 80.
TEST(KVBinarySerializer, fixedSizeFieldIsStringOfExactLength) {
  Crypto::Hash hash = Testing::patternHash(3);
  std::string storage = storageOf([&](ISerializer& s) { serialize(hash, "h", s); });
  EXPECT_EQ(HEADER +
                "04"
                "0168"
                "0a80" +
                Common::toHex(hash.data, 32),
            storage);

  readStorage(storage, Size::KNOWN, [&](ISerializer& s) {
    Crypto::Hash read = {};
    EXPECT_TRUE(serialize(read, "h", s));
    EXPECT_EQ(hash, read);
  });
  // The stored string is shorter than a signature, and it must be refused instead of filling only
  // part of the field.
  EXPECT_EQ("Binary block size mismatch", readError(storage, Size::KNOWN, [](ISerializer& s) {
              Crypto::Signature tooLarge;
              serialize(tooLarge, "h", s);
            }));
}

TEST(KVBinarySerializer, doubleReadsBack) {
  std::string storage = storageOf(field<double>(-0.25));
  readStorage(storage, Size::KNOWN, [](ISerializer& s) {
    double value = 0;
    EXPECT_TRUE(s(value, "v"));
    EXPECT_EQ(-0.25, value);
  });
}

struct BadStorageCase {
  const char* what;
  std::string hex;
  const char* error;
};

void PrintTo(const BadStorageCase& c, std::ostream* out) {
  *out << c.what;
}

class KVBinaryBadStorage : public testing::TestWithParam<BadStorageCase> {};

// No walk is passed to readError, so the message can only come from the constructor, and it has to
// be the same with and without a known size.
TEST_P(KVBinaryBadStorage, isRefusedAtConstruction) {
  const BadStorageCase& c = GetParam();
  for (Size size : {Size::KNOWN, Size::UNKNOWN}) {
    EXPECT_EQ(c.error, readError(c.hex, size)) << c.what;
  }
}

// The huge cases announce far more than they contain: ffffffffffffffff unpacks to
// 4611686018427387903, and only a few bytes follow. They must end in an ordinary read error, not
// in an attempt to reserve that much memory. In the last case one outer array holds an inner count
// of 1073741823 and then the storage ends. The cut value gives two of the eight bytes that a
// uint64 needs.
INSTANTIATE_TEST_SUITE_P(Cases, KVBinaryBadStorage,
                         testing::Values(BadStorageCase{"first signature",
                                                        "011101020101020101"
                                                        "00",
                                                        "Invalid binary storage signature"},
                                         BadStorageCase{"second signature",
                                                        "011101010101020201"
                                                        "00",
                                                        "Invalid binary storage signature"},
                                         BadStorageCase{"version 2",
                                                        "011101010101020102"
                                                        "00",
                                                        "Unknown binary storage format version"},
                                         BadStorageCase{"short header", "0111010101010201",
                                                        "Failed to read from IInputStream"},
                                         BadStorageCase{"no root", HEADER, "Failed to read from IInputStream"},
                                         BadStorageCase{"type 0",
                                                        HEADER + "04"
                                                                 "0176"
                                                                 "00",
                                                        "Unknown data type"},
                                         BadStorageCase{"type 14",
                                                        HEADER + "04"
                                                                 "0176"
                                                                 "0e",
                                                        "Unknown data type"},
                                         BadStorageCase{"array of type 14",
                                                        HEADER + "04"
                                                                 "0176"
                                                                 "8e"
                                                                 "04"
                                                                 "00",
                                                        "Unknown data type"},
                                         BadStorageCase{"cut value",
                                                        HEADER + "04"
                                                                 "0176"
                                                                 "05"
                                                                 "0100",
                                                        "Failed to read from IInputStream"},
                                         BadStorageCase{"huge string",
                                                        HEADER + "04"
                                                                 "0176"
                                                                 "0a"
                                                                 "ffffffffffffffff"
                                                                 "6162",
                                                        "Failed to read from IInputStream"},
                                         BadStorageCase{"huge array",
                                                        HEADER + "04"
                                                                 "0176"
                                                                 "86"
                                                                 "ffffffffffffffff"
                                                                 "01000000",
                                                        "Failed to read from IInputStream"},
                                         BadStorageCase{"huge section",
                                                        HEADER + "ffffffffffffffff"
                                                                 "0176"
                                                                 "0801",
                                                        "Failed to read from IInputStream"},
                                         BadStorageCase{"huge nested arrays",
                                                        HEADER + "04"
                                                                 "0176"
                                                                 "8d"
                                                                 "04"
                                                                 "feffffff",
                                                        "Failed to read from IInputStream"}));

// Field a is an array whose element type 20 is not among the known ones, which is accepted as its
// count is 0; the table above refuses type 14 with a count of 1. Field b has type 8d, an array of
// arrays, with two elements: an empty array (00) and an array holding one empty array (04 00).
TEST(KVBinarySerializer, emptyArrayOfAnyTypeAndNestedArraysAreAccepted) {
  readStorage(HEADER + "08"
                       "0161"
                       "a0"
                       "00"
                       "0162"
                       "8d"
                       "08"
                       "00"
                       "04"
                       "00",
              Size::KNOWN, [](ISerializer& s) {
                size_t size = 9;
                EXPECT_TRUE(s.beginArray(size, "a"));
                EXPECT_EQ(0u, size);
                s.endArray();
                EXPECT_TRUE(s.beginArray(size, "b"));
                EXPECT_EQ(2u, size);
                s.endArray();
              });
}

// The byte ff of type 04 must become -1 in a wider field, not 255. The second storage holds a
// uint32 of 256, bytes 00 01 00 00, which is one more than a uint8_t can take.
TEST(KVBinarySerializer, int8IsSignExtendedAndFieldRangesHold) {
  readStorage(HEADER + "04"
                       "0176"
                       "04ff",
              Size::KNOWN, [](ISerializer& s) {
                int32_t value = 0;
                EXPECT_TRUE(s(value, "v"));
                EXPECT_EQ(-1, value);
              });
  EXPECT_EQ("Integer value is out of range", readError(HEADER + "04"
                                                                "0176"
                                                                "060001"
                                                                "0000",
                                                       Size::KNOWN, [](ISerializer& s) {
                                                         uint8_t value = 0;
                                                         s(value, "v");
                                                       }));
}

// A repeated name is no parse error: both entries are read, and a lookup finds the 1 that came
// first.
TEST(KVBinarySerializer, repeatedNameKeepsFirstValue) {
  readStorage(HEADER + "08"
                       "0176"
                       "0801"
                       "0176"
                       "0802",
              Size::KNOWN, [](ISerializer& s) {
                uint8_t value = 0;
                EXPECT_TRUE(s(value, "v"));
                EXPECT_EQ(1, value);
              });
}

// Nested objects, depth counted from the root section as 1.
std::string nestedObjects(unsigned depth) {
  // Starts from the innermost object, which is empty, and wraps it from the inside out. For depth
  // 2 the result is the header, 04, 01 76, 0c and then 00.
  std::string inner = "00";
  for (unsigned level = 1; level < depth; ++level) {
    inner = "04"
            "0176"
            "0c" +
            inner;
  }
  return HEADER + inner;
}

// The limit itself is still allowed and one level more is not. The cap keeps a small input from
// driving the nested parsing arbitrarily deep.
TEST(KVBinarySerializer, nestingIsCapped) {
  EXPECT_EQ("no error", readError(nestedObjects(KVBinaryInputStreamSerializer::MAX_NESTING), Size::KNOWN));
  EXPECT_EQ("Storage nesting is too deep",
            readError(nestedObjects(KVBinaryInputStreamSerializer::MAX_NESTING + 1), Size::UNKNOWN));

  std::string arrays = "00";
  // Each pass puts a packed count of 1 in front, so 1001 bytes describe arrays nested a thousand
  // deep. This shows that the cap holds for arrays as well as for objects.
  for (int level = 0; level < 1000; ++level) {
    arrays = "04" + arrays;
  }
  EXPECT_EQ("Storage nesting is too deep", readError(HEADER +
                                                         "04"
                                                         "0176"
                                                         "8d" +
                                                         arrays,
                                                     Size::KNOWN));
}

TEST(KVBinarySerializer, writerHandlesDeepRecords) {
  // A walk as deep as the reader accepts writes and reads back.
  std::function<void(ISerializer&, unsigned)> nest = [&](ISerializer& s, unsigned depth) {
    // Ends the recursion and leaves the innermost object without fields, which the storage holds
    // as a count of 00.
    if (depth == 0)
      return;
    s.beginObject("v");
    nest(s, depth - 1);
    s.endObject();
  };
  // The root already counts as level 1, so one nested object fewer than MAX_NESTING reaches the
  // limit exactly.
  std::string storage = storageOf([&](ISerializer& s) { nest(s, KVBinaryInputStreamSerializer::MAX_NESTING - 1); });
  // The written bytes equal the string that nestingIsCapped gives the reader, so what the writer
  // produces at this depth is known to parse.
  EXPECT_EQ(nestedObjects(KVBinaryInputStreamSerializer::MAX_NESTING), storage);
}

// An empty name is stored as the length byte 00 with no characters after it. If that byte were
// missing, the reader would take the type 08 for a name length and lose its place before reaching
// b.
TEST(KVBinarySerializer, unnamedEntryKeepsStorageReadable) {
  std::string storage = storageOf([](ISerializer& s) {
    uint8_t first = 1, second = 2;
    s(first, "");
    s(second, "b");
  });
  EXPECT_EQ(HEADER + "08"
                     "00"
                     "0801"
                     "0162"
                     "0802",
            storage);
  readStorage(storage, Size::KNOWN, [](ISerializer& s) {
    uint8_t value = 0;
    EXPECT_TRUE(s(value, "b"));
    EXPECT_EQ(2, value);
  });
}

// The length of a name is stored in a single byte, so 255 is the most it can express; 256 would
// wrap to 0 and make the rest of the entry unreadable.
TEST(KVBinarySerializer, nameOf256BytesIsRefused) {
  KVBinaryOutputStreamSerializer serializer;
  uint8_t value = 0;
  std::string name255(255, 'n');
  EXPECT_NO_THROW(serializer(value, name255));
  std::string name256(256, 'n');
  try {
    serializer(value, name256);
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("Element name is too long", error.what());
  }
}

// The writer refuses here what the reader accepts: nested arrays can be parsed from a storage, but
// a walk cannot produce them.
TEST(KVBinarySerializer, arrayInsideArrayIsRefused) {
  KVBinaryOutputStreamSerializer serializer;
  std::vector<BinaryArray> nested = {{1}};
  EXPECT_THROW(serialize(nested, "v", serializer), std::runtime_error);
}

} // namespace

namespace {

// A storage whose root holds one entry "v" of the given type byte, then the value's bytes.
std::string storageWithEntry(uint8_t type, const std::string& value) {
  std::vector<uint8_t> header = Common::fromHex(HEADER);
  std::string bytes(header.begin(), header.end());
  bytes += '\x04'; // one entry
  // The escape ends at v because v is not a hex digit, so this is the length byte 1 followed by
  // the name.
  bytes += "\x01v";
  bytes += static_cast<char>(type);
  return bytes + value;
}

// The packed size as a string, so that it can be joined to raw bytes when a value is built.
std::string packedSize(uint64_t value) {
  BinaryArray packed;
  KVBinary::writePackedSize(packed, value);
  return std::string(packed.begin(), packed.end());
}

// Takes raw bytes, unlike readError, and only constructs the reader. It returns at the first mode
// that throws, so "no error" means that both modes accepted the storage.
std::string parseError(const std::string& bytes) {
  for (Size size : {Size::KNOWN, Size::UNKNOWN}) {
    try {
      Common::MemoryInputStream stream(bytes.data(), bytes.size());
      if (size == Size::KNOWN) {
        KVBinaryInputStreamSerializer serializer(stream, bytes.size());
      } else {
        KVBinaryInputStreamSerializer serializer(stream);
      }
    } catch (const std::runtime_error& error) {
      return error.what();
    }
  }
  return "no error";
}

// Tiny values would take dozens of times their bytes once parsed; large ones take about their
// bytes, and both kinds of storage of a few megabytes stay within a few times their size.
TEST(KVBinarySerializer, memoryStaysProportionalToTheBytes) {
  // About four million, used both as a number of elements and as a number of bytes, so the
  // storages compared below have nearly the same size.
  constexpr uint64_t COUNT = 4 * 1024 * 1024;
  const std::string refused = "Binary storage holds too many small values for its size";
  EXPECT_EQ(refused, parseError(storageWithEntry(KVBinary::TYPE_UINT8 | KVBinary::ARRAY_FLAG,
                                                 packedSize(COUNT) + std::string(COUNT, '\x07'))));
  // A zero byte is a complete element in this case and the next: an empty string, or an object
  // without fields. One byte of input would therefore cost a whole parsed value.
  EXPECT_EQ(refused, parseError(storageWithEntry(KVBinary::TYPE_STRING | KVBinary::ARRAY_FLAG,
                                                 packedSize(COUNT) + std::string(COUNT, '\x00'))));
  EXPECT_EQ(refused, parseError(storageWithEntry(KVBinary::TYPE_OBJECT | KVBinary::ARRAY_FLAG,
                                                 packedSize(COUNT) + std::string(COUNT, '\x00'))));

  // The same number of bytes as one string is accepted, so it is the number of small values that
  // leads to refusal and not the size of the storage.
  EXPECT_EQ("no error",
            parseError(storageWithEntry(KVBinary::TYPE_STRING, packedSize(COUNT) + std::string(COUNT, 'b'))));
  std::string blobs;
  // 65536 strings of 64 bytes each, one for the packed length and 63 for the text, again make 4
  // MiB. Arrays of strings are thus not refused as such when their elements are large enough.
  for (uint64_t i = 0; i < COUNT / 64; ++i) {
    blobs += packedSize(63) + std::string(63, 'c');
  }
  EXPECT_EQ("no error",
            parseError(storageWithEntry(KVBinary::TYPE_STRING | KVBinary::ARRAY_FLAG, packedSize(COUNT / 64) + blobs)));
}

} // namespace
