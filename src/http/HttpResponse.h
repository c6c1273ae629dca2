#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Quorvane {

enum class HttpStatus { Ok = 0, NotFound = 1, InternalServerError = 2 };

// One HTTP response. A new response has status Ok, an empty body and the header "Server".
// Headers are kept in byte-wise name order with one value per name. A plain value: used by
// one context at a time.
class HttpResponse {
public:
  using Headers = std::map<std::string, std::string, std::less<>>;

  HttpResponse();

  // "200 OK", "404 Not Found", "500 Internal Server Error"; any other value throws
  // std::runtime_error "Unknown HTTP status code is given".
  static std::string statusText(HttpStatus status);
  // The body of NotFound and InternalServerError; any other value throws std::runtime_error
  // "Error body for given status is not available".
  static std::string standardBody(HttpStatus status);

  HttpStatus getStatus() const { return status; }
  const Headers& getHeaders() const { return headers; }
  const std::string& getBody() const { return body; }

  // A second value for the same name replaces the first.
  void addHeader(std::string_view name, std::string_view value);
  // Sets "Content-Length" to the size of a non-empty body and removes it for an empty one.
  void setBody(const std::string& value);
  void setBody(std::string&& value);
  // NotFound and InternalServerError also set their standard body; Ok leaves the body.
  void setStatus(HttpStatus value);
  // Back to the state of a new response. The memory of its headers (and of a body up to
  // 64 KiB) is kept for the next one, so that a server answering one request after another
  // on a connection does not allocate it anew for each.
  void reset();

private:
  // Header entries of earlier responses, reused by addHeader. A copy starts without any.
  class SpareHeaders {
  public:
    SpareHeaders() = default;
    SpareHeaders(const SpareHeaders&) {}
    SpareHeaders(SpareHeaders&&) = default;
    SpareHeaders& operator=(const SpareHeaders&) { return *this; }
    SpareHeaders& operator=(SpareHeaders&&) = default;

    std::vector<Headers::node_type> entries;
  };

  HttpStatus status;
  Headers headers;
  std::string body;
  SpareHeaders spare;

  void setContentLength();
};

// Appends "HTTP/1.1 <status text>", the headers in map order, the empty line and the body.
void appendResponse(std::string& text, const HttpResponse& response);
// Writes the same bytes. Does not flush.
std::ostream& operator<<(std::ostream& stream, const HttpResponse& response);

}
