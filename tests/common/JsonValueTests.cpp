/*
 * Exercises JsonValue from the outside: reading, writing, copying, moving and refusing values.
 * Tables of ReadCase rows feed one parameterized body that compares either the text written back
 * or the message of the thrown error, and a second table sends doubles out and back in. The
 * remaining tests build values by hand to check access errors, assignment and the stream
 * operators. No test changes state that another one sees, so their order does not matter.
 */
#include "common/JsonValue.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {

using Common::JsonValue;

// Whole messages are compared, so a wrong character and input that ends too early stay distinct
// outcomes.
const char* const PARSE = "Unable to parse";
const char* const END = "Unable to parse: unexpected end of stream";

// Turns the outcome of a parse into a string, so one comparison catches both a wrong message and a
// missing failure. Only std::runtime_error is caught; another exception type escapes and fails the
// calling test.
std::string parseError(const std::string& text) {
  try {
    JsonValue::fromString(text);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no error";
}

struct ReadCase {
  std::string text;
  std::string written; // the value written back, when error is null
  // Null marks a text that must parse; otherwise this is the exact what() text and written is left
  // empty.
  const char* error;
};

class JsonReadTest : public ::testing::TestWithParam<ReadCase> {};

// Accepted rows are compared through toString, so they check reader and writer together.
// parseError returns a std::string, which makes the comparison with c.error one of characters, not
// of pointers.
TEST_P(JsonReadTest, readsOrRefuses) {
  const ReadCase& c = GetParam();
  if (c.error == nullptr) {
    EXPECT_EQ(c.written, JsonValue::fromString(c.text).toString()) << c.text;
  } else {
    EXPECT_EQ(c.error, parseError(c.text)) << c.text;
  }
}

// Accepted rows show what is not preserved: blanks go, members come out in key order, and the
// later of two equal keys wins. Text after the first complete value is ignored, so "{} trailing
// text" passes. Among refused rows a wrong character gives PARSE and running out of input gives
// END, but a keyword cut short, such as "tru", counts as PARSE.
INSTANTIATE_TEST_SUITE_P(
    Syntax, JsonReadTest,
    ::testing::Values(ReadCase{"true", "true", nullptr}, ReadCase{"false", "false", nullptr},
                      ReadCase{"null", "null", nullptr},
                      ReadCase{" \t\r\n\v\f[ 1 , true ,null ] ", "[1,true,null]", nullptr},
                      ReadCase{"[   ]", "[]", nullptr}, ReadCase{"{}", "{}", nullptr},
                      ReadCase{"{ \"b\" : 1 , \"a\" : [] }", "{\"a\":[],\"b\":1}", nullptr},
                      ReadCase{"{\"a\":1,\"a\":2}", "{\"a\":2}", nullptr}, ReadCase{"{} trailing text", "{}", nullptr},
                      ReadCase{"tru", "", PARSE}, ReadCase{"nul", "", PARSE}, ReadCase{"nulL", "", PARSE},
                      ReadCase{"t rue", "", PARSE}, ReadCase{"[1,]", "", PARSE}, ReadCase{"[1 2]", "", PARSE},
                      ReadCase{"[,1]", "", PARSE}, ReadCase{"{\"a\":1,}", "", PARSE}, ReadCase{"{\"a\" 1}", "", PARSE},
                      ReadCase{"{a:1}", "", PARSE}, ReadCase{"{\"a\":1 \"b\":2}", "", PARSE}, ReadCase{"]", "", PARSE},
                      ReadCase{"'a'", "", PARSE}, ReadCase{"", "", END}, ReadCase{"   ", "", END},
                      ReadCase{"[1,", "", END}, ReadCase{"{\"a\"", "", END}, ReadCase{"\"abc", "", END}));

// Integers must fit a signed 64-bit value; one past either limit is refused, not wrapped. An
// exponent needs a lowercase e and a fraction before it: 1.5e3 is 1500.0, while 1e3 stops after 1
// and 1.5E3 after 1.5. At top level the leftover is ignored, but in [1e3] it stands where a comma
// or bracket is due, so the array fails. Leading zeros are refused in integers (007) yet accepted
// with a fraction (01.5).
INSTANTIATE_TEST_SUITE_P(
    Numbers, JsonReadTest,
    ::testing::Values(ReadCase{"0", "0", nullptr}, ReadCase{"-12", "-12", nullptr},
                      ReadCase{"9223372036854775807", "9223372036854775807", nullptr},
                      ReadCase{"-9223372036854775808", "-9223372036854775808", nullptr},
                      ReadCase{"9223372036854775808", "", PARSE}, ReadCase{"-9223372036854775809", "", PARSE},
                      ReadCase{"99999999999999999999999", "", PARSE}, ReadCase{"-", "", PARSE},
                      ReadCase{"[-]", "", PARSE}, ReadCase{"-.", "", PARSE}, ReadCase{"007", "", PARSE},
                      ReadCase{"-0", "", PARSE}, ReadCase{"-012", "", PARSE}, ReadCase{"1.5e3", "1500.0", nullptr},
                      ReadCase{"1.5e+3", "1500.0", nullptr}, ReadCase{"1.5e-1", "0.15", nullptr},
                      ReadCase{"1.5E3", "1.5", nullptr}, ReadCase{"[1.5E3]", "", PARSE}, ReadCase{"1e3", "1", nullptr},
                      ReadCase{"[1e3]", "", PARSE}, ReadCase{"1.5e", "", PARSE}, ReadCase{"1.5e+", "", PARSE},
                      ReadCase{"1.2.3", "", PARSE}, ReadCase{"01.5", "1.5", nullptr}, ReadCase{"-.5", "-0.5", nullptr},
                      ReadCase{"5.", "5.0", nullptr}, ReadCase{"1.0e999", "", PARSE}));

INSTANTIATE_TEST_SUITE_P(
    Strings, JsonReadTest,
    ::testing::Values(ReadCase{"\"a b\"", "\"a b\"", nullptr}, ReadCase{"\"a\\nb\"", "\"a\\nb\"", nullptr},
                      ReadCase{"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\\"\\\\/\\b\\f\\n\\r\\t\"", nullptr},
                      ReadCase{"\"\\u0041\\u00e9\"", "\"A\xC3\xA9\"", nullptr},
                      ReadCase{"\"\\u0001\"", "\"\\u0001\"", nullptr},
                      ReadCase{"\"\\u20AC\"", "\"\xE2\x82\xAC\"", nullptr},
                      ReadCase{"\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\"", nullptr},
                      ReadCase{"\"\\ud83d\"", "", PARSE}, ReadCase{"\"\\ud83dx\"", "", PARSE},
                      ReadCase{"\"\\ud83d\\u0041\"", "", PARSE}, ReadCase{"\"\\ude00\"", "", PARSE},
                      ReadCase{"\"\\u00g0\"", "", PARSE}, ReadCase{"\"\\u00", "", END}, ReadCase{"\"\\x\"", "", PARSE},
                      ReadCase{"\"\\", "", END}, ReadCase{"{\"k\\u0022\":1}", "{\"k\\\"\":1}", nullptr}));

TEST(JsonReadTest, decodesEscapesIntoText) {
  EXPECT_EQ("a\nb", JsonValue::fromString("\"a\\nb\"").getString());
  // The explicit length is needed because a std::string built from the bare literal would end at
  // the NUL.
  EXPECT_EQ(std::string("x\0y", 3), JsonValue::fromString("\"x\\u0000y\"").getString());
  EXPECT_EQ("a b", JsonValue::fromString("\"a b\"").getString());
}

// Spelling decides the kind: 3 and 3.0 are the same number but read as INTEGER and REAL.
TEST(JsonReadTest, numbersKeepTheirKind) {
  EXPECT_EQ(JsonValue::INTEGER, JsonValue::fromString("3").getType());
  EXPECT_EQ(JsonValue::REAL, JsonValue::fromString("3.0").getType());
  EXPECT_DOUBLE_EQ(1500.0, JsonValue::fromString("1.5e3").getReal());
}

// nested(2, "[", "]") gives "[[]]". For objects inner must be a value, since a key without one is
// not JSON.
std::string nested(size_t depth, const char* open, const char* close, const char* inner = "") {
  std::string text;
  for (size_t i = 0; i < depth; ++i) {
    text += open;
  }
  text += inner;
  for (size_t i = 0; i < depth; ++i) {
    text += close;
  }
  return text;
}

// The cap is inclusive: MAX_DEPTH levels parse and one more is refused. The unterminated text
// would report an unexpected end if it were read to its last byte, so PARSE shows that the cap is
// met first.
TEST(JsonReadTest, nestingIsCapped) {
  EXPECT_NO_THROW(JsonValue::fromString(nested(JsonValue::MAX_DEPTH, "[", "]")));
  EXPECT_NO_THROW(JsonValue::fromString(nested(JsonValue::MAX_DEPTH, "{\"a\":", "}", "1")));
  EXPECT_EQ(PARSE, parseError(nested(JsonValue::MAX_DEPTH + 1, "[", "]")));
  EXPECT_EQ(PARSE, parseError(nested(JsonValue::MAX_DEPTH + 1, "{\"a\":", "}", "1")));
  // A short hostile request: deep but unterminated.
  EXPECT_EQ(PARSE, parseError(std::string(1000000, '[')));
}

// count values of the text each, joined by commas and padded to width bytes, in brackets.
std::string arrayOf(size_t count, const std::string& each, size_t width = 0) {
  std::string element = each;
  // max keeps a small width from cutting the value: with 0 the element stays as it is, with 16 a
  // "0" gets 15 blanks after it.
  element.resize(std::max(width, each.size()), ' ');
  std::string text = "[";
  for (size_t i = 0; i < count; ++i) {
    text += i == 0 ? "" : ",";
    text += element;
  }
  return text + "]";
}

// Keys are the indexes, hence distinct, so no member replaces another: objectOf(2) gives
// {"0":0,"1":0}.
std::string objectOf(size_t count) {
  std::string text = "{";
  for (size_t i = 0; i < count; ++i) {
    text += (i == 0 ? "\"" : ",\"") + std::to_string(i) + "\":0";
  }
  return text + "}";
}

// The parsed form may take about 8 bytes per byte read beyond 1 MiB: tiny values packed
// tight pass that once there are enough of them, the same values with room around them
// never do, and long strings are close to their text.
TEST(JsonReadTest, manyTinyValuesAreRefusedForTheirMemory) {
  // The fixed 1 MiB alone leaves about 209 bytes for each of these 5000 values.
  EXPECT_EQ(5000u, JsonValue::fromString(arrayOf(5000, "0")).size());
  // This text is 400001 bytes long, so the allowance is about 1048576 + 8 * 400001 = 4248584
  // bytes, some 21 per value.
  EXPECT_EQ(PARSE, parseError(arrayOf(200000, "0")));
  EXPECT_EQ(PARSE, parseError(arrayOf(200000, "[]")));
  EXPECT_EQ(PARSE, parseError(objectOf(200000)));
  // With padding the text is 3400001 bytes long, which lifts the allowance to about 28 million
  // bytes, some 141 for each of the same values.
  EXPECT_EQ(200000u, JsonValue::fromString(arrayOf(200000, "0", 16)).size());
  EXPECT_EQ(4000u, JsonValue::fromString(arrayOf(4000, "\"" + std::string(1000, 'x') + "\"")).size());

  // The stream reader counts the same way.
  std::istringstream tight(arrayOf(200000, "0"));
  JsonValue value;
  EXPECT_THROW(tight >> value, std::runtime_error);
  std::istringstream padded(arrayOf(200000, "0", 16));
  padded >> value;
  EXPECT_EQ(200000u, value.size());
}

// Reading has to stop in front of the first character that cannot continue the number. Consuming
// one character too many would lose the E from the rest of the line.
TEST(JsonStreamTest, readsOneValueAndLeavesTheRest) {
  std::istringstream in("1.5E3 [2]");
  JsonValue first;
  in >> first;
  EXPECT_DOUBLE_EQ(1.5, first.getReal());
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ("E3 [2]", rest);
}

// The input ends after two elements were read, so a reader that filled the target in place would
// already have destroyed "kept".
TEST(JsonStreamTest, failedReadKeepsTarget) {
  std::istringstream in("[1, 2");
  JsonValue target("kept");
  EXPECT_THROW(in >> target, std::runtime_error);
  EXPECT_EQ("kept", target.getString());
}

TEST(JsonStreamTest, writesCompactText) {
  JsonValue value(JsonValue::OBJECT);
  value.set("x", JsonValue("y"));
  std::ostringstream out;
  out << value;
  EXPECT_EQ("{\"x\":\"y\"}", out.str());
}

// b is inserted before a, so the expected order cannot come from the order of insertion.
TEST(JsonWriteTest, objectMembersInKeyOrder) {
  JsonValue array(JsonValue::ARRAY);
  array.pushBack(JsonValue(true));
  array.pushBack(JsonValue());
  array.pushBack(JsonValue("x"));
  JsonValue object(JsonValue::OBJECT);
  object.insert("b", JsonValue(JsonValue::Integer(1)));
  object.insert("a", array);
  EXPECT_EQ("{\"a\":[true,null,\"x\"],\"b\":1}", object.toString());
}

struct RealCase {
  double value;
  const char* text;
};

class JsonRealTest : public ::testing::TestWithParam<RealCase> {};

// The text must be readable and still restore the same double, which is why the last comparison is
// exact and not within a tolerance. Whole numbers need their ".0": "2" would come back as INTEGER.
TEST_P(JsonRealTest, writesReadableText) {
  const RealCase& c = GetParam();
  std::string text = JsonValue(c.value).toString();
  EXPECT_EQ(c.text, text);
  JsonValue back = JsonValue::fromString(text);
  ASSERT_EQ(JsonValue::REAL, back.getType()) << text;
  EXPECT_EQ(c.value, back.getReal()) << text;
}

// Large values are written in full and tiny ones with an exponent. The mantissa keeps its ".0", as
// in 1.0e-12, because the reader takes an exponent only after a fraction.
INSTANTIATE_TEST_SUITE_P(Cases, JsonRealTest,
                         ::testing::Values(RealCase{1.5, "1.5"}, RealCase{2.0, "2.0"}, RealCase{0.1, "0.1"},
                                           RealCase{100.0, "100.0"}, RealCase{3.0, "3.0"}, RealCase{0.25, "0.25"},
                                           RealCase{-7.125, "-7.125"}, RealCase{0.0, "0.0"}, RealCase{1e-12, "1.0e-12"},
                                           RealCase{-2.5e-15, "-2.5e-15"}, RealCase{1.0 / 3.0, "0.3333333333333333"},
                                           RealCase{1e20, "100000000000000000000.0"}, RealCase{5e-324, "5.0e-324"}));

// JSON has no spelling for NaN or infinity. Building and storing such a value must work; the error
// belongs to the write, and it has to come out of the enclosing array too.
TEST(JsonRealTest, refusesNonFinite) {
  for (double real :
       {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    JsonValue array(JsonValue::ARRAY);
    array.pushBack(JsonValue(real));
    EXPECT_THROW(array.toString(), std::runtime_error);
  }
}

// Sends every byte value through both a key and a value. The bytes from 0x80 up, in this order,
// are not valid UTF-8, so both directions must pass them on unchanged.
TEST(JsonWriteTest, anyTextRoundTrips) {
  std::string text;
  for (int c = 0; c < 256; ++c) {
    text += static_cast<char>(c);
  }
  text += "\"}]\\\"";
  JsonValue object(JsonValue::OBJECT);
  object.set(text, JsonValue(text));
  std::string written = object.toString();
  JsonValue back = JsonValue::fromString(written);
  // Asserted first because begin() of an empty object must not be dereferenced on the next line.
  ASSERT_EQ(1u, back.size());
  EXPECT_EQ(text, back.getObject().begin()->first);
  EXPECT_EQ(text, back(text).getString());
  EXPECT_EQ(written, back.toString());
}

// Written without escaping, the quotes in this text would close the string early and add an
// "admin" member.
TEST(JsonWriteTest, textCannotBreakOutOfItsString) {
  JsonValue object(JsonValue::OBJECT);
  object.set("name", JsonValue("\",\"admin\":true,\"x\":\""));
  JsonValue back = JsonValue::fromString(object.toString());
  EXPECT_EQ(1u, back.size());
  EXPECT_FALSE(back.contains("admin"));
}

TEST(JsonValueTest, constructorsFromTag) {
  EXPECT_TRUE(JsonValue(JsonValue::ARRAY).isArray());
  EXPECT_TRUE(JsonValue(JsonValue::OBJECT).isObject());
  EXPECT_TRUE(JsonValue(JsonValue::STRING).isString());
  EXPECT_EQ(JsonValue::NIL, JsonValue(JsonValue::NIL).getType());
  for (int tag : {1, 2, 5, 7, -1}) {
    try {
      JsonValue value(static_cast<JsonValue::Type>(tag));
      // FAIL returns from the test, so the first tag that is wrongly accepted ends the loop.
      FAIL() << tag;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ("Invalid JsonValue type for constructor", error.what());
    }
  }
}

TEST(JsonValueTest, wrongKindAccessThrowsItsMessage) {
  JsonValue nil;
  JsonValue array(JsonValue::ARRAY);
  // The lambdas capture by reference, so the calls share the same two values, and the checks after
  // the loop can show that no refused call changed them.
  const std::pair<std::function<void()>, const char*> cases[] = {
      {[&] { nil.getBool(); }, "JsonValue type is not BOOL"},
      {[&] { nil.getInteger(); }, "JsonValue type is not INTEGER"},
      {[&] { nil.getString(); }, "JsonValue type is not STRING"},
      {[&] { nil.getObject(); }, "JsonValue type is not OBJECT"},
      {[&] { nil[0]; }, "JsonValue type is not ARRAY"},
      {[&] { nil.pushBack(JsonValue()); }, "JsonValue type is not ARRAY"},
      {[&] { nil.size(); }, "JsonValue type is not ARRAY or OBJECT"},
      {[&] { array("k"); }, "JsonValue type is not OBJECT"},
      {[&] { array.contains("k"); }, "JsonValue type is not OBJECT"},
      {[&] { array.insert("k", JsonValue()); }, "JsonValue type is not OBJECT"},
      {[&] { array.set("k", JsonValue()); }, "JsonValue type is not OBJECT"},
  };
  for (const auto& [call, message] : cases) {
    try {
      call();
      // Unlike FAIL, ADD_FAILURE lets the loop go on to the remaining cases.
      ADD_FAILURE() << message;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(message, error.what());
    }
  }
  EXPECT_EQ(JsonValue::NIL, nil.getType());
  EXPECT_EQ(0u, array.size());
}

// std::out_of_range is a std::logic_error, so a handler for the std::runtime_error of a wrong kind
// does not catch it.
TEST(JsonValueTest, missingMembersAndElementsAreOutOfRange) {
  JsonValue object(JsonValue::OBJECT);
  EXPECT_THROW(object("missing"), std::out_of_range);
  JsonValue array(JsonValue::ARRAY);
  array.pushBack(JsonValue(true));
  EXPECT_TRUE(array[0].getBool());
  EXPECT_THROW(array[1], std::out_of_range);
}

// insert returns the member that ends up under the key, so a second insert hands back "old" and
// drops the new value. set overwrites and returns the object, which allows the chained call.
TEST(JsonValueTest, insertKeepsAndSetReplaces) {
  JsonValue object(JsonValue::OBJECT);
  object.insert("k", JsonValue("old"));
  EXPECT_EQ("old", object.insert("k", JsonValue("new")).getString());
  EXPECT_EQ("old", object("k").getString());
  object.set("k", JsonValue("new")).set("j", JsonValue());
  EXPECT_EQ("new", object("k").getString());
  EXPECT_EQ(2u, object.size());
}

// NIL after a move is a firm result here, for construction and for assignment, not just some valid
// state. The assignment also has to turn an ARRAY into a STRING.
TEST(JsonValueTest, moveLeavesSourceNil) {
  JsonValue source("text");
  JsonValue target(std::move(source));
  EXPECT_EQ(JsonValue::NIL, source.getType());
  EXPECT_EQ("text", target.getString());

  JsonValue other(JsonValue::ARRAY);
  other = std::move(target);
  EXPECT_EQ(JsonValue::NIL, target.getType());
  EXPECT_EQ("text", other.getString());
}

// The change is made inside an object within an array, so a copy that shared nested containers
// would show it in the original.
TEST(JsonValueTest, copiesAreDeep) {
  JsonValue original = JsonValue::fromString("{\"a\":[1,{\"b\":\"c\"}]}");
  JsonValue copy = original;
  copy("a")[1].set("b", JsonValue("changed"));
  EXPECT_EQ("c", original("a")[1]("b").getString());
  EXPECT_EQ("changed", copy("a")[1]("b").getString());
}

// The right side lives inside the target, so clearing the target first would destroy the source
// before it is read. The first assignment copies the child and the second moves it.
TEST(JsonValueTest, assignFromOwnChild) {
  JsonValue value = JsonValue::fromString("{\"a\":{\"b\":[1,2]}}");
  value = value("a");
  EXPECT_EQ("{\"b\":[1,2]}", value.toString());
  value = std::move(value("b"));
  EXPECT_EQ("[1,2]", value.toString());
}

TEST(JsonValueTest, assignmentChangesKind) {
  JsonValue value(JsonValue::OBJECT);
  value = JsonValue::Integer(5);
  EXPECT_EQ(5, value.getInteger());
  value = 2.5;
  EXPECT_EQ(2.5, value.getReal());
  // A string literal converts to bool more readily than to std::string, so this checks that it is
  // taken as text.
  value = "literal";
  EXPECT_EQ("literal", value.getString());
  value = std::string("string");
  EXPECT_EQ("string", value.getString());
}

} // namespace
