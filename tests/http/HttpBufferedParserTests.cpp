#include <algorithm>
#include <istream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "http/HttpParser.h"

using namespace Quorvane;

namespace {

// Serves the text in pieces of a given size, showing the parser what it holds, as the
// server's connection buffer does.
class PiecesBuffer : public std::streambuf, public HttpBufferedInput {
public:
  PiecesBuffer(std::string text, std::size_t piece) : text(std::move(text)), piece(piece), served(0) {
    setg(nullptr, nullptr, nullptr);
  }

  std::string_view buffered() const override {
    return std::string_view(gptr(), static_cast<std::size_t>(egptr() - gptr()));
  }

  void consume(std::size_t count) override { gbump(static_cast<int>(std::min(count, buffered().size()))); }

private:
  std::string text;
  std::size_t piece;
  std::size_t served;

  int_type underflow() override {
    if (served == text.size()) {
      return traits_type::eof();
    }

    std::size_t size = std::min(piece, text.size() - served);
    char* begin = &text[served];
    setg(begin, begin, begin + size);
    served += size;
    return traits_type::to_int_type(*begin);
  }
};

// What reading one request gave: its parts or the failure, and the bytes left behind.
std::string outcome(std::streambuf& buffer, const HttpLimits& limits) {
  std::istream stream(&buffer);
  HttpRequest request;
  std::string result;
  try {
    // As the server does before each request, so that the first piece is there to be shown.
    stream.peek();
    HttpParser(limits).receiveRequest(stream, request);
    result = request.getMethod() + " " + request.getUrl() + " ";
    for (const auto& header : request.getHeaders()) {
      result += "[" + header.first + "=" + header.second + "]";
    }
    result += " body=" + request.getBody();
  } catch (const std::exception& error) {
    result = std::string("failed: ") + error.what();
  }

  stream.clear();
  std::ostringstream rest;
  rest << stream.rdbuf();
  return result + " | rest=" + rest.str();
}

struct BufferedCase {
  const char* name;
  std::string text;
  std::size_t maxHeaderBytes;
};

std::ostream& operator<<(std::ostream& out, const BufferedCase& item) {
  return out << item.name;
}

const std::string Ordinary = "POST /json_rpc HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 5\r\n"
                             "Content-Type: application/json\r\n\r\nhello"
                             "GET /next HTTP/1.1\r\n";

const BufferedCase Cases[] = {
    {"an ordinary request and the start of the next", Ordinary, 16 * 1024},
    {"colons and blanks in names and values",
     "GET / HTTP/1.1\r\nA:b\r\nB:  two\r\nC: x: y:z :: w:\r\nD:\r\nNo-Colon-Here\r\nMiXeD-CaSe: KeEp\r\n\r\n",
     16 * 1024},
    {"a repeated name keeps its last value", "GET / HTTP/1.1\r\nX: 1\r\nx: 2\r\n\r\n", 16 * 1024},
    {"a line beginning with a colon", "GET / HTTP/1.1\r\nGood: 1\r\n: bad\r\n\r\n", 16 * 1024},
    {"a CR without LF", "GET / HTTP/1.1\r\nA: 1\rB: 2\r\n\r\n", 16 * 1024},
    {"a line that ends the stream", "GET / HTTP/1.1\r\nA: 1\r\nB: 2", 16 * 1024},
    {"a CR that ends the stream", "GET / HTTP/1.1\r\nA: 1\r", 16 * 1024},
    {"bytes that are no text", std::string("GET / HTTP/1.1\r\nA: \0\x01\xff\r\n\r\n", 26), 16 * 1024},
    {"the head exactly at its limit", Ordinary, 100},
    {"the head a byte past its limit", Ordinary, 99},
    {"the limit inside a header line", Ordinary, 60},
    {"the limit before a line's CR", Ordinary, 45},
    {"the limit before a line's LF", Ordinary, 46},
    {"the limit just after a line", Ordinary, 47},
    {"two blanks give an empty url", "GET  HTTP/1.1\r\nA: 1\r\n\r\n", 16 * 1024},
    {"a request line of two words", "GET /\r\nA: 1\r\n\r\n", 16 * 1024},
    {"a request line of four words", "GET / HTTP/1.1 extra\r\nA: 1\r\n\r\n", 16 * 1024},
    {"a request line of one word", "GET\r\n\r\n", 16 * 1024},
    {"a request line ending in a blank", "GET / HTTP/1.1 \r\n\r\n", 16 * 1024},
    {"a CR without LF in the request line", "GET / HTTP/1.1\rA: 1\r\n\r\n", 16 * 1024},
    {"the limit inside the request line", Ordinary, 10},
    {"transfer-encoding is refused", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 16 * 1024},
};

class HttpBufferedParser : public testing::TestWithParam<BufferedCase> {};

// Lines held whole are read in one piece: the request, the failure and what is left of the
// stream are those of reading character by character, however the bytes arrive.
TEST_P(HttpBufferedParser, readsAsCharacterByCharacter) {
  HttpLimits limits;
  limits.maxHeaderBytes = GetParam().maxHeaderBytes;
  std::stringbuf plain(GetParam().text);
  const std::string expected = outcome(plain, limits);
  for (std::size_t piece : {1, 2, 7, 20, 4096}) {
    PiecesBuffer shown(GetParam().text, piece);
    EXPECT_EQ(expected, outcome(shown, limits)) << "pieces of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(Requests, HttpBufferedParser, testing::ValuesIn(Cases));

// The head of the ordinary request is 100 bytes with its empty line, so the table's limits
// fall on both sides of it.
TEST(HttpBufferedParser, limitCasesFallOnBothSides) {
  for (std::size_t limit : {100, 99}) {
    HttpLimits limits;
    limits.maxHeaderBytes = limit;
    PiecesBuffer shown(Ordinary, 4096);
    EXPECT_EQ(limit == 100, outcome(shown, limits).rfind("POST", 0) == 0) << limit;
  }
}

}
