/*
 * Runs HttpParser over in-memory string streams and compares what it reads, or the exception it
 * throws, with expected text. Tables of raw messages go through failureOf, which turns the outcome
 * into one string, and headersOf, which flattens the headers so that a whole set compares in one
 * step. Other tests check what a single message cannot show: that reading stops exactly at the end
 * of a message, that a reused request object keeps nothing from earlier reads, and that size
 * limits hold to the byte.
 */
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "http/HttpParser.h"
#include "http/HttpParserErrorCategory.h"

using namespace Quorvane;

namespace {

// "" when the message was read, else the kind and the text of the failure.
template <typename Message> std::string failureOf(const HttpParser& parser, std::istream& stream, Message& message) {
  try {
    // The branch is chosen at compile time: the discarded one is not instantiated, so
    // receiveRequest is never asked to accept an HttpResponse, nor receiveResponse an HttpRequest.
    // A plain if would have to compile both calls for either type.
    if constexpr (std::is_same<Message, HttpRequest>::value) {
      parser.receiveRequest(stream, message);
    } else {
      parser.receiveResponse(stream, message);
    }
    return "";
  } catch (const std::system_error& error) {
    // std::system_error derives from std::runtime_error, so it has to be caught before it. With
    // the order reversed, the parser's own errors would be reported under the "runtime_error: "
    // prefix and the tables would no longer match.
    return std::string("system_error: ") + error.what();
  } catch (const std::invalid_argument& error) {
    return std::string("invalid_argument: ") + error.what();
  } catch (const std::out_of_range& error) {
    // std::invalid_argument and std::out_of_range come from std::logic_error, not
    // std::runtime_error, so each needs a handler of its own. An exception of some other type
    // leaves the function and fails the test.
    return std::string("out_of_range: ") + error.what();
  } catch (const std::runtime_error& error) {
    return std::string("runtime_error: ") + error.what();
  }
}

// Writes the pairs in the container's iteration order, and the expected strings depend on it: Host
// sent before Content-Length is still expected as [content-length=2][host=x].
std::string headersOf(const HttpRequest::Headers& headers) {
  std::string text;
  for (const auto& header : headers) {
    text += "[" + header.first + "=" + header.second + "]";
  }
  return text;
}

// One message and its expected outcome. The defaults let a failing row stop after the failure
// text, since the remaining fields are compared only when failure is empty.
struct RequestCase {
  const char* name;
  std::string bytes;
  const char* failure;
  const char* method = "";
  const char* url = "";
  const char* headers = "";
  const char* body = "";
};

TEST(HttpParserRequests, tableOfRequests) {
  // Content-Length is expected to convert as stoul does: leading blanks and a plus are skipped and
  // conversion ends at the first non-digit. So "3abc" reads three body bytes, "xyz", and leaves
  // "NEXT" in the stream, while "abc" has no number at all. 4294967296 is 2 to the power 32, the
  // first value a 32-bit length cannot hold.
  const RequestCase cases[] = {
      {"plain post", "POST /json_rpc HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}", "", "POST", "/json_rpc",
       "[content-length=2][host=x]", "{}"},
      {"names lower-cased, values kept", "GET /a?b=C HTTP/1.0\r\nX-Mixed-Case: VaLuE\r\n\r\n", "", "GET", "/a?b=C",
       "[x-mixed-case=VaLuE]", ""},
      {"no blank after the colon", "P / V\r\na:b c\r\n\r\n", "", "P", "/", "[a=b c]", ""},
      {"colon and blank inside the value", "P / V\r\na: x: y\r\n\r\n", "", "P", "/", "[a=x y]", ""},
      {"colon without blank inside the value", "P / V\r\na: x:y\r\n\r\n", "", "P", "/", "[a=x:y]", ""},
      {"two blanks keep one", "P / V\r\na:  b\r\n\r\n", "", "P", "/", "[a= b]", ""},
      {"repeated name keeps the last", "P / V\r\na: 1\r\nA: 2\r\n\r\n", "", "P", "/", "[a=2]", ""},
      {"no headers at all", "GET / HTTP/1.1\r\n\r\n", "", "GET", "/", "", ""},
      {"digits then letters", "P / V\r\nContent-Length: 3abc\r\n\r\nxyzNEXT", "", "P", "/", "[content-length=3abc]",
       "xyz"},
      {"blanks and plus before the digits", "P / V\r\nContent-Length:  +2\r\n\r\nxy", "", "P", "/",
       "[content-length= +2]", "xy"},
      {"header name empty", "P / V\r\n: x\r\n\r\n", "system_error: The header name is empty"},
      {"letters only length", "P / V\r\nContent-Length: abc\r\n\r\n", "invalid_argument: invalid stoul argument"},
      {"negative length", "P / V\r\nContent-Length: -1\r\n\r\n", "invalid_argument: invalid stoul argument"},
      {"length beyond 32 bits", "P / V\r\nContent-Length: 4294967296\r\n\r\n",
       "out_of_range: stoul argument out of range"},
      {"length far beyond 64 bits", "P / V\r\nContent-Length: 99999999999999999999999\r\n\r\n",
       "out_of_range: stoul argument out of range"},
      {"transfer encoding", "P / V\r\nTransfer-Encoding: chunked\r\n\r\n",
       "system_error: Transfer-Encoding is not supported"},
      {"closed inside a header line", "P / V\r\nHost: x", "system_error: The stream is ended"},
      {"closed inside the request line", "POST /a", "system_error: The stream is ended"},
      {"closed inside the body", "P / V\r\nContent-Length: 5\r\n\r\nab", "system_error: The stream is ended"},
      {"nothing at all", "", "system_error: The stream is ended"},
      {"CR without LF in the request line", "P / V\rX", "system_error: Unexpected symbol"},
      {"CR without LF after a header", "P / V\r\na: b\rX", "system_error: Unexpected symbol"},
      {"CR without LF in the empty line", "P / V\r\na: b\r\n\rX", "system_error: Unexpected symbol"},
      {"request line of two words", "GET /\r\nHost: x\r\n\r\n", "system_error: Unexpected symbol"},
      {"request line of four words", "GET / HTTP/1.1 extra\r\n\r\n", "system_error: Unexpected symbol"},
  };

  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream stream(c.bytes);
    HttpRequest request;
    EXPECT_EQ(c.failure, failureOf(HttpParser(), stream, request));
    // After a failure the request may be partly filled, so its contents are left unchecked.
    if (std::string(c.failure).empty()) {
      EXPECT_EQ(c.method, request.getMethod());
      EXPECT_EQ(c.url, request.getUrl());
      EXPECT_EQ(c.headers, headersOf(request.getHeaders()));
      EXPECT_EQ(c.body, request.getBody());
    }
  }
}

TEST(HttpParserRequests, requestsOnAKeptConnectionFollowOneAnother) {
  // Only the first and third requests carry a header, and only the third a body. The parser has to
  // stop right after the blank line, or after the four bytes of "body"; one byte too many or too
  // few would spoil the next request line.
  std::istringstream stream("GET /first HTTP/1.1\r\nA: 1\r\n\r\n"
                            "POST /second HTTP/1.1\r\n\r\n"
                            "POST /third HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody"
                            "POST /fourth HTTP/1.1\r\n\r\n");
  HttpParser parser;
  const char* urls[] = {"/first", "/second", "/third", "/fourth"};
  for (const char* url : urls) {
    HttpRequest request;
    parser.receiveRequest(stream, request);
    EXPECT_EQ(url, request.getUrl());
  }

  // The last request must consume its blank line completely, leaving nothing behind. The loop
  // alone would not notice leftovers after the fourth request.
  EXPECT_EQ(std::char_traits<char>::eof(), stream.peek());
}

// A request object kept for a connection, and read into again and again, holds exactly what a
// new one would hold after each read, whatever the requests before it held.
TEST(HttpParserRequests, aRequestReadIntoAgainHoldsWhatANewOneHolds) {
  std::string manyHeaders = "POST /many HTTP/1.1\r\n";
  // Produces X-0 to X-19, so the kept object holds many entries that the following short requests
  // have to drop.
  for (int i = 0; i < 20; ++i) {
    manyHeaders += "X-" + std::to_string(i) + ": value of some length " + std::to_string(i) + "\r\n";
  }
  manyHeaders += "Content-Length: 3\r\n\r\nabc";
  // The order matters. Large requests come before small ones to expose leftover headers or body,
  // repeated names test overwriting, and two failing messages precede a good one so that a
  // half-finished read must not show in the next. The last request reuses the name X-19 with
  // another value.
  const std::string requests[] = {
      manyHeaders,
      "GET /a HTTP/1.1\r\nHost: x\r\n\r\n",
      "POST /json_rpc HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Type: application/json\r\nContent-Length: "
      "2\r\n\r\n{}",
      "P / V\r\na: 1\r\nA: 2\r\nb: 3\r\na: 4\r\n\r\n",
      "GET / HTTP/1.1\r\n\r\n",
      manyHeaders,
      "P / V\r\nContent-Length: abc\r\n\r\n",
      "P / V\r\nHost: x",
      manyHeaders,
      "P / V\r\nX-19: other\r\nContent-Length: 1\r\n\r\nz",
  };
  HttpParser parser;
  HttpRequest kept;
  for (const std::string& bytes : requests) {
    SCOPED_TRACE(bytes);
    HttpRequest fresh;
    std::istringstream freshStream(bytes);
    // Each object gets its own stream over the same bytes, since reading moves the stream's
    // position.
    std::istringstream keptStream(bytes);
    const std::string failure = failureOf(parser, freshStream, fresh);
    // The kept object must fail in the same way as the new one. Contents are not compared after a
    // failure, but the next successful round shows whether anything was left over.
    EXPECT_EQ(failure, failureOf(parser, keptStream, kept));
    if (failure.empty()) {
      EXPECT_EQ(fresh.getMethod(), kept.getMethod());
      EXPECT_EQ(fresh.getUrl(), kept.getUrl());
      EXPECT_EQ(headersOf(fresh.getHeaders()), headersOf(kept.getHeaders()));
      EXPECT_EQ(fresh.getBody(), kept.getBody());
    }
  }
}

TEST(HttpParserRequests, aBadStreamIsNotGood) {
  std::istringstream stream("P / V\r\n\r\n");
  // The bytes form a valid request, so the expected failure can come only from the state of the
  // stream.
  stream.setstate(std::ios::badbit);
  HttpRequest request;
  EXPECT_EQ("system_error: The stream is not good", failureOf(HttpParser(), stream, request));
}

// The limits hold at their value and refuse one byte more.
TEST(HttpParserRequests, limitsAtTheirValueAndOneAbove) {
  HttpLimits limits;
  limits.maxHeaderBytes = 64;
  limits.maxBodyBytes = 10;
  HttpParser parser(limits);

  const std::string start = "POST / HTTP/1.1\r\nX: ";
  const std::string end = "\r\n\r\n";
  // The start is 20 bytes and the end 4, which leaves 64 - 24 = 40 letters. Request line, header
  // and blank line together then make exactly 64 bytes, and one more letter makes 65.
  std::string filler(limits.maxHeaderBytes - start.size() - end.size(), 'a');
  struct Case {
    std::string bytes;
    const char* failure;
  };
  // The body limit is judged on the declared length: 11 is refused although no body byte follows.
  // 4294967295 still fits 32 bits, so it passes the number conversion and is refused as too large
  // rather than as out of range.
  const Case cases[] = {
      {start + filler + end, ""},
      {start + filler + "a" + end, "system_error: The request line and headers are too large"},
      {"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789", ""},
      {"POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\n", "system_error: The body is too large"},
      {"POST / HTTP/1.1\r\nContent-Length: 4294967295\r\n\r\n", "system_error: The body is too large"},
      // An endless header line is cut at the limit, not read to its end.
      {"POST / HTTP/1.1\r\nX: " + std::string(100000, 'a'), "system_error: The request line and headers are too large"},
  };
  for (const Case& c : cases) {
    // The trace is cut to 60 characters, because one case holds 100000 letters and would flood the
    // failure output.
    SCOPED_TRACE(c.bytes.substr(0, 60));
    std::istringstream stream(c.bytes);
    HttpRequest request;
    EXPECT_EQ(c.failure, failureOf(parser, stream, request));
  }
}

TEST(HttpParserRequests, theDefaultLimitsAre16KiBOfHeadersAnd16MiBOfBody) {
  HttpLimits limits;
  // Pins the defaults at 16384 and 16777216 bytes, so changing either one also means changing this
  // test.
  EXPECT_EQ(16u * 1024, limits.maxHeaderBytes);
  EXPECT_EQ(16u * 1024 * 1024, limits.maxBodyBytes);
}

// Like RequestCase, but with a status. Its default of Ok is only a filler for failing rows, where
// status is not compared.
struct ResponseCase {
  const char* name;
  std::string bytes;
  const char* failure;
  HttpStatus status = HttpStatus::Ok;
  const char* headers = "";
  const char* body = "";
};

TEST(HttpParserResponses, tableOfResponses) {
  // The expected headers mix two sources. Received names are lower-cased, while Server, and
  // Content-Length when there is a body, appear capitalised without being taken from the message
  // under that spelling. Both spellings of the length therefore stand side by side, the
  // capitalised ones first. A bare CR in the status line is expected as a plain runtime_error,
  // unlike in a request.
  const ResponseCase cases[] = {
      {"ok with body", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", "", HttpStatus::Ok,
       "[Content-Length=2][Server=Quorvane-based HTTP server][content-length=2]", "{}"},
      {"200 Ok", "HTTP/1.1 200 Ok\r\nA: b\r\n\r\n", "", HttpStatus::Ok, "[Server=Quorvane-based HTTP server][a=b]", ""},
      {"404 keeps the received body", "HTTP/1.1 404 Not Found\r\nContent-Length: 1\r\n\r\nx", "", HttpStatus::NotFound,
       "[Content-Length=1][Server=Quorvane-based HTTP server][content-length=1]", "x"},
      {"500 without body", "HTTP/1.1 500 Internal Server Error\r\nA: b\r\n\r\n", "", HttpStatus::InternalServerError,
       "[Server=Quorvane-based HTTP server][a=b]", ""},
      {"no headers", "HTTP/1.1 200 OK\r\n\r\n", "", HttpStatus::Ok, "[Server=Quorvane-based HTTP server]", ""},
      {"lower case status", "HTTP/1.1 200 ok\r\n\r\n",
       "system_error: Unknown HTTP status code is given: Unexpected symbol"},
      {"201", "HTTP/1.1 201 Created\r\n\r\n", "system_error: Unknown HTTP status code is given: Unexpected symbol"},
      {"refusal of the server", "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\n\r\n",
       "system_error: Unknown HTTP status code is given: Unexpected symbol"},
      {"CR without LF in the status line", "HTTP/1.1 200 OK\rX",
       "runtime_error: Parser error: '\\n' symbol is expected"},
      {"closed in the body", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", "system_error: The stream is ended"},
      {"letters only length", "HTTP/1.1 200 OK\r\nContent-Length: z\r\n\r\n",
       "invalid_argument: invalid stoul argument"},
  };

  for (const ResponseCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream stream(c.bytes);
    HttpResponse response;
    EXPECT_EQ(c.failure, failureOf(HttpParser(), stream, response));
    if (std::string(c.failure).empty()) {
      EXPECT_EQ(c.status, response.getStatus());
      EXPECT_EQ(c.headers, headersOf(response.getHeaders()));
      EXPECT_EQ(c.body, response.getBody());
    }
  }
}

TEST(HttpParserResponses, theUnknownStatusCarriesTheParserCategory) {
  std::istringstream stream("HTTP/1.1 201 Created\r\n\r\n");
  HttpResponse response;
  try {
    HttpParser().receiveResponse(stream, response);
    // Reached only when no exception was thrown; without it the test would pass silently in that
    // case.
    FAIL();
  } catch (const std::system_error& error) {
    // Compares the code, not the text: the value and the category both have to match, so an equal
    // number from another category would fail.
    EXPECT_EQ(std::error_code(error::HttpParserError::UnexpectedSymbol), error.code());
  }
}

}
