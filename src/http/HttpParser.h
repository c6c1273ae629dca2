#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

#include "http/HttpRequest.h"
#include "http/HttpResponse.h"

namespace Quorvane {

// What one message may hold. Both are checked as the bytes arrive, and nothing is allocated
// from a declared length, so a peer can make the reader hold at most these sizes.
struct HttpLimits {
  // The start line, the header lines and the empty line that ends them, CR LF included.
  std::size_t maxHeaderBytes = 16 * 1024;
  // The largest Content-Length accepted; a larger one is refused before any body byte is read.
  std::uint64_t maxBodyBytes = 16 * 1024 * 1024;
};

// A stream buffer that shows the parser the bytes it holds, so that a header line received
// whole is read in one piece rather than character by character. Optional: the parser reads
// any stream buffer.
class HttpBufferedInput {
public:
  // The bytes received and not yet taken.
  virtual std::string_view buffered() const = 0;
  // Takes that many of them, at most all.
  virtual void consume(std::size_t count) = 0;

protected:
  ~HttpBufferedInput() = default;
};

// Reads HTTP/1.1 messages of the system's subset from a stream: bodies delimited by
// "Content-Length" only, header names lower-cased. Keeps no state between calls, so one
// parser serves every message of a kept connection. Every failure is an exception:
// std::system_error of HttpParserErrorCategory, std::invalid_argument "invalid stoul
// argument" and std::out_of_range "stoul argument out of range" for the content length, and
// for responses std::runtime_error "Parser error: '\n' symbol is expected".
class HttpParser {
public:
  HttpParser() = default;
  explicit HttpParser(const HttpLimits& limits) : limits(limits) {}

  void receiveRequest(std::istream& stream, HttpRequest& request) const;
  // The two halves of receiveRequest, for a server that decides on the body before it reads
  // it: the start line and headers, returning the declared body length (checked against no
  // limit), then exactly that many body bytes. Whatever the request held before is replaced;
  // its memory is reused, so a request kept for a connection reads into it without allocating.
  // A caller that knows its stream's buffer to be an HttpBufferedInput may pass it, sparing
  // the look-up; it must be the stream's own buffer.
  std::uint64_t receiveRequestHead(std::istream& stream, HttpRequest& request,
                                   HttpBufferedInput* buffered = nullptr) const;
  void receiveRequestBody(std::istream& stream, HttpRequest& request, std::uint64_t length) const;
  void receiveResponse(std::istream& stream, HttpResponse& response) const;

  // Exact comparison: "200 OK" (also "200 Ok"), "404 Not Found", "500 Internal Server Error";
  // anything else throws std::system_error UnexpectedSymbol "Unknown HTTP status code is given".
  static HttpStatus statusFromText(const std::string& text);

private:
  HttpLimits limits;
};

}
