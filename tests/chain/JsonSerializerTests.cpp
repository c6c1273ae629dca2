/*
 * Exercises the JSON serializers in both directions through the common ISerializer interface. A
 * test passes a walk, a function that names fields in order; jsonOf runs it against the writer and
 * returns the text, while readJson runs it against a reader built from given text. readError wraps
 * the reading side and turns an exception into its message, so refusals can be compared as
 * strings. The tables cover integer ranges and fixed-size hex, and the single tests cover absent
 * fields, nesting, wrong kinds and repeated names.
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
#include "chain/JsonInputValueSerializer.h"
#include "chain/JsonOutputStreamSerializer.h"
#include "common/JsonValue.h"

using namespace Quorvane;
using Common::JsonValue;

namespace {

std::string jsonOf(const std::function<void(ISerializer&)>& walk) {
  JsonOutputStreamSerializer serializer;
  walk(serializer);
  return serializer.getValue().toString();
}

void readJson(const std::string& text, const std::function<void(ISerializer&)>& walk) {
  JsonInputValueSerializer serializer(JsonValue::fromString(text));
  walk(serializer);
}

// Parsing the text and constructing the reader also happen inside the try, so their messages are
// returned just like those thrown by the walk.
std::string readError(const std::string& text, const std::function<void(ISerializer&)>& walk) {
  try {
    readJson(text, walk);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

TEST(JsonSerializer, writesIntegersAndHex) {
  EXPECT_EQ(R"({"a":5,"b":"ab01"})", jsonOf([](ISerializer& s) {
              uint64_t a = 5;
              uint8_t b[2] = {0xAB, 0x01};
              s(a, "a");
              s.binary(b, sizeof(b), "b");
            }));
}

// JSON integers are carried as signed 64-bit values, so 18446744073709551615, with all its bits
// set, is written as -1 and reading -1 into a uint64_t restores it.
TEST(JsonSerializer, uint64TravelsAsItsPattern) {
  EXPECT_EQ(R"({"a":-1})", jsonOf([](ISerializer& s) {
              uint64_t a = std::numeric_limits<uint64_t>::max();
              s(a, "a");
            }));
  readJson(R"({"a":-1})", [](ISerializer& s) {
    uint64_t a = 0;
    EXPECT_TRUE(s(a, "a"));
    EXPECT_EQ(std::numeric_limits<uint64_t>::max(), a);
  });
}

TEST(JsonSerializer, signedAndSmallIntegersAreExtended) {
  // Widening follows the signedness of the field's own type: the 16 set bits of b stay 65535 and
  // do not become -1, while c keeps its sign.
  EXPECT_EQ(R"({"a":-2,"b":65535,"c":-32768,"d":255})", jsonOf([](ISerializer& s) {
              int32_t a = -2;
              uint16_t b = 65535;
              int16_t c = -32768;
              uint8_t d = 255;
              s(a, "a");
              s(b, "b");
              s(c, "c");
              s(d, "d");
            }));
}

// Integers that the field's type cannot hold are refused instead of being cut.
struct RangeCase {
  const char* kind;
  const char* text;
  bool accepted;
};

void PrintTo(const RangeCase& c, std::ostream* out) {
  *out << c.kind << " " << c.text;
}

class JsonIntegerRange : public testing::TestWithParam<RangeCase> {};

// Reads number into a T and compares it as text, so a value cut to fit is reported: 300 cut to a
// uint8_t would print as 44. "-1" is exempt because a uint64_t takes it and prints
// 18446744073709551615. A refused number throws out of the walk before the comparison.
template <typename T> std::string readAs(const std::string& number) {
  return readError(std::string(R"({"v":)") + number + "}", [&](ISerializer& s) {
    T value = 0;
    EXPECT_TRUE(s(value, "v"));
    if (std::to_string(value) != number && number != "-1") {
      ADD_FAILURE() << "read " << std::to_string(value) << " from " << number;
    }
  });
}

TEST_P(JsonIntegerRange, fitsOrIsRefused) {
  const RangeCase& c = GetParam();
  std::string kind = c.kind, error;
  if (kind == "u8")
    error = readAs<uint8_t>(c.text);
  else if (kind == "u16")
    error = readAs<uint16_t>(c.text);
  else if (kind == "i16")
    error = readAs<int16_t>(c.text);
  else if (kind == "u32")
    error = readAs<uint32_t>(c.text);
  else if (kind == "i32")
    error = readAs<int32_t>(c.text);
  else if (kind == "i64")
    error = readAs<int64_t>(c.text);
  else if (kind == "u64")
    error = readAs<uint64_t>(c.text);
  // A kind that matches no branch leaves error empty, which equals neither expected text, so a
  // mistyped table row fails instead of passing unnoticed.
  EXPECT_EQ(c.accepted ? "no error" : "Integer value is out of range", error);
}

// The rows sit on the edges of the types, such as 65535 and 65536 for u16. "-1" is refused for u8
// and u32 but accepted for u64, where it stands for the full bit pattern.
INSTANTIATE_TEST_SUITE_P(Cases, JsonIntegerRange,
                         testing::Values(RangeCase{"u8", "255", true}, RangeCase{"u8", "300", false},
                                         RangeCase{"u8", "-1", false}, RangeCase{"u16", "65535", true},
                                         RangeCase{"u16", "65536", false}, RangeCase{"i16", "-32768", true},
                                         RangeCase{"i16", "32768", false}, RangeCase{"i16", "-32769", false},
                                         RangeCase{"u32", "4294967295", true}, RangeCase{"u32", "4294967296", false},
                                         RangeCase{"u32", "-1", false}, RangeCase{"i32", "-2147483648", true},
                                         RangeCase{"i32", "2147483648", false},
                                         RangeCase{"i64", "-9223372036854775808", true}, RangeCase{"u64", "-1", true}));

TEST(JsonSerializer, doubleReadsRealsAndIntegers) {
  EXPECT_EQ(R"({"d":2.5})", jsonOf([](ISerializer& s) {
              double d = 2.5;
              s(d, "d");
            }));
  readJson(R"({"a":2.5,"b":3})", [](ISerializer& s) {
    double a = 0, b = 0;
    EXPECT_TRUE(s(a, "a"));
    EXPECT_TRUE(s(b, "b"));
    EXPECT_EQ(2.5, a);
    EXPECT_EQ(3.0, b);
  });
  // The message names INTEGER although the field is a double, since a double field also takes
  // integers, as b does above.
  EXPECT_EQ("JsonValue type is not INTEGER", readError(R"({"d":"x"})", [](ISerializer& s) {
              double d;
              s(d, "d");
            }));
}

struct HexCase {
  const char* text;
  const char* error;
};

void PrintTo(const HexCase& c, std::ostream* out) {
  *out << c.error;
}

class JsonFixedSizeHex : public testing::TestWithParam<HexCase> {};

TEST_P(JsonFixedSizeHex, needsExactlyTwoDigitsPerByteAndKeepsFieldOnError) {
  const HexCase& c = GetParam();
  // The hash starts with a known pattern, so the final comparison shows that a failed read has
  // left no partly decoded bytes in it.
  Crypto::Hash hash = Testing::patternHash(9);
  EXPECT_EQ(c.error,
            readError(std::string(R"({"h":")") + c.text + "\"}", [&](ISerializer& s) { serialize(hash, "h", s); }));
  EXPECT_EQ(Testing::patternHash(9), hash);
}

// Empty text counts as a block of zero bytes and is a size mismatch, just like the two bytes of
// "00ff"; it is not read as an empty hash.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonFixedSizeHex,
    testing::Values(
        HexCase{"00ff", "Binary block size mismatch"}, HexCase{"", "Binary block size mismatch"},
        HexCase{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "fromHex: invalid buffer size"},
        HexCase{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "fromHex: invalid string size"},
        HexCase{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaag", "fromHex: invalid character"}));

TEST(JsonSerializer, fixedSizeHexIsCaseInsensitive) {
  readJson(R"({"h":"00FFaB"})", [](ISerializer& s) {
    uint8_t bytes[3] = {};
    EXPECT_TRUE(s.binary(bytes, sizeof(bytes), "h"));
    EXPECT_EQ(0x00, bytes[0]);
    EXPECT_EQ(0xFF, bytes[1]);
    EXPECT_EQ(0xAB, bytes[2]);
  });
}

// The variables start with values other than their defaults, so keeping and clearing can be told
// apart: scalars and strings stay as they were, while vectors and the array size are reset.
TEST(JsonSerializer, absentFieldsKeepValuesAndAbsentArraysClearVectors) {
  readJson(R"({"other":1})", [](ISerializer& s) {
    uint32_t value = 7;
    std::string text = "kept";
    std::vector<uint32_t> list = {1, 2};
    BinaryArray blob = {1};
    size_t size = 5;
    EXPECT_FALSE(s(value, "value"));
    EXPECT_FALSE(s(text, "text"));
    // A false result means no array was opened, so no endArray follows, and size goes from 5 to 0
    // so that a caller looping on it does nothing. The beginObject below is likewise left without
    // a close.
    EXPECT_FALSE(s.beginArray(size, "list"));
    EXPECT_EQ(0u, size);
    EXPECT_FALSE(serialize(list, "list", s));
    EXPECT_FALSE(serializeAsBinary(blob, "blob", s));
    EXPECT_FALSE(s.beginObject("object"));
    EXPECT_EQ(7u, value);
    EXPECT_EQ("kept", text);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(blob.empty());
  });
}

TEST(JsonSerializer, objectsInsideArrayAreReadByPosition) {
  readJson(R"({"v":[{"index":1,"label":"a"},{"index":2}]})", [](ISerializer& s) {
    std::vector<Testing::Leaf> leaves;
    EXPECT_TRUE(serialize(leaves, "v", s));
    ASSERT_EQ(2u, leaves.size());
    EXPECT_EQ((Testing::Leaf{1, "a"}), leaves[0]);
    // The second element has no label, and the empty string shows that "a" from the element before
    // it is not carried over.
    EXPECT_EQ((Testing::Leaf{2, ""}), leaves[1]);
  });
}

TEST(JsonSerializer, inputRootMustBeObject) {
  for (const char* text : {"[]", "1", "\"x\""}) {
    try {
      JsonInputValueSerializer serializer(JsonValue::fromString(text));
      FAIL() << text;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ("Serializer doesn't support this type of serialization: Object expected.", error.what());
    }
  }
  JsonValue array(JsonValue::ARRAY);
  EXPECT_THROW(JsonInputValueSerializer serializer(array), std::runtime_error);
}

// The inner BinaryArray is itself a vector, so serializing the outer one opens an array where an
// array element is expected. Reader and writer must refuse this with the same message.
TEST(JsonSerializer, arrayInsideArrayIsRefusedBothWays) {
  std::vector<BinaryArray> nested = {{1}};
  EXPECT_EQ("JsonValue type is not OBJECT",
            readError(R"({"v":[[1]]})", [&](ISerializer& s) { serialize(nested, "v", s); }));
  JsonOutputStreamSerializer output;
  try {
    serialize(nested, "v", output);
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("JsonValue type is not OBJECT", error.what());
  }
}

TEST(JsonSerializer, kindMismatchesPassThrough) {
  EXPECT_EQ("JsonValue type is not STRING", readError(R"({"v":1})", [](ISerializer& s) {
              std::string text;
              s(text, "v");
            }));
  EXPECT_EQ("JsonValue type is not BOOL", readError(R"({"v":1})", [](ISerializer& s) {
              bool flag;
              s(flag, "v");
            }));
  EXPECT_EQ("JsonValue type is not ARRAY or OBJECT", readError(R"({"v":1})", [](ISerializer& s) {
              std::vector<uint32_t> list;
              serialize(list, "v", s);
            }));
  // A named object field must hold an object itself. An array whose first element is a fitting
  // object is refused as well, so arrays are not unwrapped.
  for (const char* text : {R"({"v":1})", R"({"v":[{"index":1}]})", R"({"v":[1]})"}) {
    EXPECT_EQ("JsonValue type is not OBJECT", readError(text,
                                                        [](ISerializer& s) {
                                                          Testing::Leaf leaf;
                                                          serialize(leaf, "v", s);
                                                        }))
        << text;
  }
}

TEST(JsonSerializer, repeatedOutputNameKeepsFirstValue) {
  EXPECT_EQ(R"({"a":1})", jsonOf([](ISerializer& s) {
              uint8_t first = 1, second = 2;
              s(first, "a");
              s(second, "a");
            }));
}

} // namespace
