/*
 * Compares the direct JSON text writer with the tree-based one, which serves as the reference. The
 * same walk is run through both by throughText and throughTree, and the resulting texts must
 * match, including the text of an exception. The direct writer also reports through takeText
 * whether its text is exact; one table lists walks where it must be, the other walks where it must
 * say it is not. Walks run more than once, so they create their values anew on each call.
 */
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "SerializerTestRecords.h"
#include "chain/JsonOutputStreamSerializer.h"
#include "chain/JsonTextOutputSerializer.h"

using namespace Quorvane;

namespace {

using Walk = std::function<void(ISerializer&)>;

// The tree's text, or the text of the exception its walk or its writer threw.
std::string throughTree(const Walk& walk) {
  try {
    JsonOutputStreamSerializer serializer;
    walk(serializer);
    return serializer.getValue().toString();
  } catch (const std::exception& error) {
    return std::string("error: ") + error.what();
  }
}

// The text is only meant to be compared with the tree's when exact is true.
struct Written {
  std::string text;
  bool exact;
};

Written throughText(const Walk& walk) {
  try {
    JsonTextOutputSerializer serializer;
    walk(serializer);
    Written written;
    written.exact = serializer.takeText(written.text);
    return written;
  } catch (const std::exception& error) {
    // A refusal counts as exact, because its message has to equal the one from the tree. A walk in
    // the NotExact table must therefore not throw, or its test would fail.
    return {std::string("error: ") + error.what(), true};
  }
}

// Opens an array with a declared size of 0 whatever is written afterwards. The "numbers" walk then
// puts three elements in, so the output must follow the elements and not this size.
void beginArray(ISerializer& s, const std::string& name) {
  size_t size = 0;
  s.beginArray(size, name);
}

struct TextCase {
  const char* name;
  Walk walk;
};

std::ostream& operator<<(std::ostream& out, const TextCase& item) {
  return out << item.name;
}

const TextCase SameAsTree[] = {
    {"every integer kind at its edges",
     [](ISerializer& s) {
       uint64_t u64 = std::numeric_limits<uint64_t>::max();
       int64_t i64 = std::numeric_limits<int64_t>::min();
       uint32_t u32 = std::numeric_limits<uint32_t>::max();
       int32_t i32 = std::numeric_limits<int32_t>::min();
       uint16_t u16 = 65535;
       int16_t i16 = -32768;
       uint8_t u8 = 255;
       bool yes = true;
       bool no = false;
       s(u64, "u64");
       s(i64, "i64");
       s(u32, "u32");
       s(i32, "i32");
       s(u16, "u16");
       s(i16, "i16");
       s(u8, "u8");
       s(yes, "yes");
       s(no, "no");
     }},
    {"reals in fixed and shortest forms",
     [](ISerializer& s) {
       // The fields are named "a" to "i" by position. No expected text is spelled out: what
       // matters is that both writers choose the same form, including for negative zero and for
       // very small and very large exponents.
       double values[] = {0.0, -0.0, 3.0, 0.1, 2.5e-12, 1e-300, 1e300, 123456789012.125, -7.75};
       for (size_t i = 0; i < std::size(values); ++i) {
         s(values[i], std::string(1, static_cast<char>('a' + i)));
       }
     }},
    {"strings with every kind of escape",
     [](ISerializer& s) {
       std::string quote = "say \"hi\" \\ back/slash";
       std::string controls("\b\f\n\r\t\x01\x1f\x7f", 8);
       // The explicit length is needed because construction from a plain literal stops at the zero
       // byte and would leave just "a".
       std::string zero("a\0b", 3);
       // One character each of two, three and four UTF-8 bytes.
       std::string utf8 = "\xc3\xa9\xe2\x82\xac\xf0\x9f\x92\xb0";
       std::string empty;
       s(quote, "quote");
       s(controls, "controls");
       s(zero, "zero");
       s(utf8, "utf8");
       s(empty, "empty");
     }},
    {"names that need escapes, and the empty name",
     [](ISerializer& s) {
       uint32_t one = 1;
       uint32_t two = 2;
       uint32_t three = 3;
       s(one, "tab\there");
       s(two, "");
       s(three, "\"quoted\"");
     }},
    {"names given out of order, at every depth",
     [](ISerializer& s) {
       uint32_t value = 7;
       std::string text = "t";
       // Names come out sorted whatever order the walk gives them in, so this order is
       // deliberately unsorted at each level. "2", "10" and "1" also tell text order from number
       // order: 1, 10, 2 against 1, 2, 10.
       s(value, "zeta");
       s.beginObject("middle");
       s(text, "y");
       s(value, "b");
       s.beginObject("inner");
       s(value, "2");
       s(value, "10");
       s(value, "1");
       s.endObject();
       s(value, "a");
       s.endObject();
       s(value, "alpha");
       s(value, "Zulu");
     }},
    {"names that differ only in a byte above 0x7f",
     [](ISerializer& s) {
       uint32_t value = 1;
       // The byte 0xc3 sorts after "z" when bytes are compared as unsigned but before "e" when
       // they are compared as signed char, so the two writers must agree on the comparison.
       s(value, "\xc3\xa9");
       s(value, "z");
       s(value, "e");
     }},
    {"arrays of values and of objects in their own order",
     [](ISerializer& s) {
       beginArray(s, "numbers");
       // Counts down so that sorted elements would show: the array must stay 3, 2, 1. The name
       // passed for an element has no effect inside an array.
       for (uint32_t i = 3; i > 0; --i) {
         s(i, "ignored");
       }
       s.endArray();
       beginArray(s, "objects");
       for (uint32_t i = 0; i < 3; ++i) {
         std::string label = "l" + std::to_string(i);
         s.beginObject("");
         s(label, "label");
         s(i, "index");
         s.endObject();
       }
       s.endArray();
       beginArray(s, "empty");
       s.endArray();
       s.beginObject("none");
       s.endObject();
     }},
    {"a record with every field kind",
     [](ISerializer& s) {
       Testing::Sample sample = Testing::makeSample();
       serialize(sample, s);
     }},
    {"hex of binary fields",
     [](ISerializer& s) {
       std::string blob("\x00\xff\x10\xab", 4);
       std::string none;
       uint8_t bytes[3] = {0x01, 0x23, 0xef};
       s.binary(blob, "blob");
       s.binary(none, "none");
       s.binary(bytes, sizeof(bytes), "bytes");
     }},
    {"an empty walk", [](ISerializer&) {}},
    {"an array directly inside an array is refused",
     [](ISerializer& s) {
       beginArray(s, "outer");
       beginArray(s, "inner");
     }},
    {"a real that is not finite is refused",
     [](ISerializer& s) {
       double value = std::nan("");
       s(value, "a");
     }},
};

class JsonTextSameAsTree : public testing::TestWithParam<TextCase> {};

// The flag is checked besides the text, since callers may only use the text when the writer calls
// it exact.
TEST_P(JsonTextSameAsTree, writesTheTreesText) {
  Written written = throughText(GetParam().walk);
  EXPECT_TRUE(written.exact);
  EXPECT_EQ(throughTree(GetParam().walk), written.text);
}

INSTANTIATE_TEST_SUITE_P(Walks, JsonTextSameAsTree, testing::ValuesIn(SameAsTree));

// Where the tree's rules for repeated names and stray closes apply, the writer says so and
// its caller writes through the tree instead.
const TextCase NotExact[] = {
    {"a value repeated next to itself",
     [](ISerializer& s) {
       uint32_t one = 1;
       uint32_t two = 2;
       s(one, "a");
       s(two, "a");
     }},
    {"a value repeated further on",
     [](ISerializer& s) {
       uint32_t one = 1;
       s(one, "b");
       s(one, "c");
       s(one, "a");
       s(one, "b");
     }},
    {"an object repeated, which the tree merges",
     [](ISerializer& s) {
       uint32_t one = 1;
       s.beginObject("o");
       s(one, "x");
       s.endObject();
       s.beginObject("o");
       s(one, "y");
       s.endObject();
     }},
    {"a repeat inside a nested object",
     [](ISerializer& s) {
       uint32_t one = 1;
       s.beginObject("o");
       s(one, "x");
       s(one, "x");
       s.endObject();
     }},
    {"a close without an open",
     [](ISerializer& s) {
       uint32_t one = 1;
       s(one, "x");
       s.endObject();
     }},
    {"an object left open",
     [](ISerializer& s) {
       uint32_t one = 1;
       s.beginObject("o");
       s(one, "x");
     }},
    {"an object closed as an array",
     [](ISerializer& s) {
       s.beginObject("o");
       s.endArray();
     }},
};

class JsonTextNotExact : public testing::TestWithParam<TextCase> {};

TEST_P(JsonTextNotExact, saysSo) {
  // Only the flag is checked; the text that comes with an inexact result is left unspecified.
  EXPECT_FALSE(throughText(GetParam().walk).exact);
}

INSTANTIATE_TEST_SUITE_P(Walks, JsonTextNotExact, testing::ValuesIn(NotExact));

// The same names in another object, or in an array's objects, are no repeat.
TEST(JsonTextOutputSerializer, namesRepeatOnlyWithinOneObject) {
  Walk walk = [](ISerializer& s) {
    uint32_t one = 1;
    s(one, "x");
    s.beginObject("o");
    s(one, "x");
    s.endObject();
    beginArray(s, "list");
    for (int i = 0; i < 2; ++i) {
      s.beginObject("");
      s(one, "x");
      s.endObject();
    }
    s.endArray();
  };
  Written written = throughText(walk);
  EXPECT_TRUE(written.exact);
  // The literal pins the sorted order independently of the tree: the walk gives x, o, list and the
  // text has list, o, x.
  EXPECT_EQ(R"({"list":[{"x":1},{"x":1}],"o":{"x":1},"x":1})", written.text);
  EXPECT_EQ(throughTree(walk), written.text);
}

}
