/*
 * Checks the stream adapters over memory, standard streams, strings and vectors, and the
 * StringSpan view. A source reports how many bytes it delivered and a sink how many it took, with
 * 0 once nothing more is possible. The read and write functions on top turn a short count into an
 * exception.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/MemoryInputStream.h"
#include "common/StdInputStream.h"
#include "common/StdOutputStream.h"
#include "common/StreamTools.h"
#include "common/StringOutputStream.h"
#include "common/StringSpan.h"
#include "common/VectorOutputStream.h"

namespace {

TEST(MemoryInputStreamTest, returnsWhatIsLeftThenNothing) {
  const uint8_t data[3] = {1, 2, 3};
  Common::MemoryInputStream in(data, sizeof(data));
  uint8_t buffer[5] = {};
  EXPECT_FALSE(in.endOfStream());
  EXPECT_EQ(3u, in.readSome(buffer, 5));
  EXPECT_EQ(3, buffer[2]);
  EXPECT_TRUE(in.endOfStream());
  EXPECT_EQ(0u, in.readSome(buffer, 5));
}

TEST(MemoryInputStreamTest, advancesAcrossReads) {
  const char data[] = "abcdef";
  Common::MemoryInputStream in(data, 6);
  char buffer[4] = {};
  EXPECT_EQ(2u, in.readSome(buffer, 2));
  EXPECT_EQ(4u, in.readSome(buffer, 4));
  EXPECT_EQ("cdef", std::string(buffer, 4));
}

// A null buffer of size 0 is a valid source that is already at its end, so reading from it throws.
TEST(MemoryInputStreamTest, emptyBufferIsAtEnd) {
  Common::MemoryInputStream in(nullptr, 0);
  EXPECT_TRUE(in.endOfStream());
  uint8_t byte;
  EXPECT_THROW(Common::read(in, byte), std::runtime_error);
}

// Asking for more than is left is no error: 3 of 8 bytes are delivered, and the next call gives 0.
TEST(StdInputStreamTest, reportsDeliveredCount) {
  std::istringstream source("xyz");
  Common::StdInputStream in(source);
  char buffer[8] = {};
  EXPECT_EQ(3u, in.readSome(buffer, 8));
  EXPECT_EQ("xyz", std::string(buffer, 3));
  EXPECT_EQ(0u, in.readSome(buffer, 8));
}

TEST(StdOutputStreamTest, writesToGoodStream) {
  std::ostringstream sink;
  Common::StdOutputStream out(sink);
  Common::write(out, "hello", 5);
  Common::writeVarint(out, 300);
  EXPECT_EQ("hello\xAC\x02", sink.str());
}

TEST(StdOutputStreamTest, failedStreamTakesNothing) {
  // Both bits are tried because either makes fail() true, while only badbit makes bad() true.
  for (auto state : {std::ios::badbit, std::ios::failbit}) {
    std::ostringstream sink;
    sink.setstate(state);
    Common::StdOutputStream out(sink);
    EXPECT_EQ(0u, out.writeSome("a", 1));
    try {
      Common::write(out, "abc", 3);
      FAIL() << "write to a failed stream must throw";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ("Failed to write to IOutputStream", error.what());
    }
  }
}

TEST(AppendingStreamsTest, appendAfterExistingContent) {
  std::string text = "ab";
  Common::StringOutputStream stringOut(text);
  EXPECT_EQ(2u, stringOut.writeSome("cd", 2));
  EXPECT_EQ("abcd", text);

  std::vector<uint8_t> bytes = {9};
  Common::VectorOutputStream vectorOut(bytes);
  Common::writeVarint(vectorOut, 128);
  // 128 takes two bytes, 80 01, which follow the 9 that was there before.
  EXPECT_EQ((std::vector<uint8_t>{9, 0x80, 0x01}), bytes);
}

// The span points at the characters of name itself, so name must outlive it and stay unmodified
// while the span is in use.
TEST(StringSpanTest, referencesWithoutCopying) {
  std::string name = "amount";
  Common::StringSpan span(name);
  EXPECT_EQ(name.data(), span.data);
  EXPECT_EQ(6u, span.size);
  EXPECT_EQ("amount", span.toString());
  EXPECT_FALSE(span.isEmpty());

  Common::StringSpan literal("a\0b");
  EXPECT_EQ(3u, literal.size) << "a literal's length comes from its array, not its first NUL";
  EXPECT_TRUE(Common::StringSpan().isEmpty());
  EXPECT_TRUE(Common::StringSpan("").isEmpty());
}

} // namespace
