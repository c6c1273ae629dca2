/*
 * Pins the exact bytes that requests and responses are written as, and the texts tied to statuses
 * and parser errors. Most tests build a message through its setters, write it to a string and
 * compare the whole, so header order, line ends and lengths all count. Setters affect each other:
 * a body brings its Content-Length, and an error status brings a body. Resetting a response must
 * undo all of that.
 */
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "http/HttpParserErrorCategory.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"

using namespace Quorvane;

namespace {

template <typename Message> std::string written(const Message& message) {
  std::ostringstream stream;
  stream << message;
  return stream.str();
}

TEST(HttpRequestWriter, alwaysWritesPostWithTheDefaultHostUnlessAnExactHostHeaderIsPresent) {
  HttpRequest request;
  request.setMethod("GET");
  request.setUrl("/getinfo?x=1");
  request.setBody("{}");
  EXPECT_EQ("POST /getinfo?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}", written(request));

  // Names are matched with their case here, so "host" does not replace the default Host. The
  // default is written ahead of the other headers, which follow in byte order: "Content-Length"
  // before "host".
  request.addHeader("host", "lower");
  EXPECT_EQ("POST /getinfo?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\nhost: lower\r\n\r\n{}",
            written(request));

  HttpRequest named;
  named.setUrl("/");
  named.addHeader("Host", "node:1");
  named.addHeader("Host", "node:2");
  EXPECT_EQ("POST / HTTP/1.1\r\nHost: node:2\r\n\r\n", written(named));
}

TEST(HttpRequestWriter, anEmptyBodyRemovesTheContentLength) {
  HttpRequest request;
  request.setUrl("/a");
  request.setBody("x");
  // The first setBody added a Content-Length of 1; the second must take it away, not leave it or
  // write 0.
  request.setBody("");
  EXPECT_EQ("POST /a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", written(request));
}

TEST(HttpResponseWriter, aFreshResponseIsThreeLines) {
  EXPECT_EQ("HTTP/1.1 200 OK\r\nServer: Quorvane-based HTTP server\r\n\r\n", written(HttpResponse()));
}

TEST(HttpResponseWriter, headersGoInByteOrderAndARepeatedNameKeepsTheLastValue) {
  HttpResponse response;
  response.addHeader("Content-Type", "application/json");
  response.addHeader("Access-Control-Allow-Origin", "a");
  response.addHeader("Access-Control-Allow-Origin", "b");
  // No length is set by hand: setBody adds it, and it sorts before Content-Type because "L" comes
  // before "T".
  response.setBody("{}");
  EXPECT_EQ(
      "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: b\r\nContent-Length: 2\r\nContent-Type: application/json\r\n"
      "Server: Quorvane-based HTTP server\r\n\r\n{}",
      written(response));
}

// A reset response is a new one, and what is built on it is written as on a new one, its
// copies too.
TEST(HttpResponse, aResetResponseIsWrittenAsANewOne) {
  // Sets the length explicitly after the body. This matters for an empty body: setBody("") leaves
  // no Content-Length, and the last line then adds one of "0".
  auto build = [](HttpResponse& response, const std::string& type, const std::string& body) {
    response.addHeader("Content-Type", type);
    response.addHeader("Access-Control-Allow-Origin", "origin");
    response.setBody(body);
    response.addHeader("Content-Length", std::to_string(response.getBody().size()));
  };

  HttpResponse response;
  build(response, "application/json", "{\"a\":1}");
  // Changes what a reset could miss: the value of a default header, an additional header, and a
  // status that brings its own body.
  response.addHeader("Server", "another");
  response.addHeader("X-Extra", "1");
  response.setStatus(HttpStatus::NotFound);
  response.reset();
  EXPECT_EQ(written(HttpResponse()), written(response));

  // Body sizes go 5, 0, 70000, 2, so bytes or a length left over from a longer reply would show in
  // the shorter one after it.
  const std::pair<std::string, std::string> replies[] = {{"text/plain", "first"},
                                                         {"application/json", ""},
                                                         {"application/octet-stream", std::string(70000, 'x')},
                                                         {"a", "{}"}};
  for (const auto& [type, body] : replies) {
    HttpResponse fresh;
    // The new response is the reference; the reused one gets the same calls and must give the same
    // bytes.
    build(fresh, type, body);
    build(response, type, body);
    EXPECT_EQ(written(fresh), written(response)) << type;
    // Taken while the response is filled, so the copy must carry its headers and body, and must
    // then stand a reset and rebuild of its own.
    HttpResponse copy = response;
    EXPECT_EQ(written(fresh), written(copy)) << type;
    copy.reset();
    build(copy, type, body);
    EXPECT_EQ(written(fresh), written(copy)) << type;
    response.reset();
    EXPECT_EQ(written(HttpResponse()), written(response)) << type;
  }

  response.setStatus(HttpStatus::InternalServerError);
  response.reset();
  EXPECT_EQ(HttpStatus::Ok, response.getStatus());
  EXPECT_EQ("", response.getBody());
}

TEST(HttpResponse, errorStatusesSetTheirStandardBodies) {
  struct Case {
    HttpStatus status;
    const char* text;
    const char* body;
    const char* length;
  };
  // The lengths count the final newline: the 404 text has 26 characters and the newline makes 27.
  const Case cases[] = {
      {HttpStatus::NotFound, "404 Not Found", "Requested url is not found\n", "27"},
      {HttpStatus::InternalServerError, "500 Internal Server Error", "Internal server error is occurred\n", "34"},
  };
  for (const Case& c : cases) {
    HttpResponse response;
    response.setStatus(c.status);
    EXPECT_EQ(c.body, response.getBody());
    EXPECT_EQ(c.length, response.getHeaders().at("Content-Length"));
    EXPECT_EQ(c.text, HttpResponse::statusText(c.status));
  }

  HttpResponse ok;
  ok.setBody("kept");
  // Only the error statuses tested above replace the body; setting Ok leaves the one already
  // there.
  ok.setStatus(HttpStatus::Ok);
  EXPECT_EQ("kept", ok.getBody());
}

TEST(HttpResponse, statusesOutsideTheTableAreRefused) {
  try {
    // The cast makes a value that is no listed status; the lookup must throw instead of returning
    // some default text.
    HttpResponse::statusText(static_cast<HttpStatus>(3));
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("Unknown HTTP status code is given", error.what());
  }

  try {
    // Ok has a status text but no standard body, so asking for one throws.
    HttpResponse::standardBody(HttpStatus::Ok);
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("Error body for given status is not available", error.what());
  }
}

TEST(HttpParserErrorCategory, namesAndMessages) {
  const error::HttpParserErrorCategory& category = error::HttpParserErrorCategory::instance();
  EXPECT_STREQ("HttpParserErrorCategory", category.name());
  // 0 and 99 lie on either side of the known codes 1 to 4 and share the fallback message.
  const std::pair<int, const char*> cases[] = {
      {1, "The stream is not good"},   {2, "The stream is ended"}, {3, "Unexpected symbol"},
      {4, "The header name is empty"}, {0, "Unknown error"},       {99, "Unknown error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.second, category.message(c.first));
  }

  // Built from the enum value alone, so this also checks that StreamEnded converts to an error
  // code of this category, with the message of code 2.
  EXPECT_STREQ("The stream is ended", std::system_error(error::HttpParserError::StreamEnded).what());
}

}
