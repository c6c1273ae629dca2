#pragma once

#include <map>
#include <ostream>
#include <string>
#include <utility>

namespace Quorvane {

enum class HttpStatus { Ok = 0, NotFound = 1, InternalServerError = 2 };

// One HTTP response. A new response has status Ok, an empty body and the header "Server".
// Headers are kept in byte-wise name order with one value per name. A plain value: used by
// one context at a time.
class HttpResponse {
public:
  using Headers = std::map<std::string, std::string>;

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
  void addHeader(std::string name, std::string value) { headers.insert_or_assign(std::move(name), std::move(value)); }
  // Sets "Content-Length" to the size of a non-empty body and removes it for an empty one.
  void setBody(const std::string& value);
  void setBody(std::string&& value);
  // NotFound and InternalServerError also set their standard body; Ok leaves the body.
  void setStatus(HttpStatus value);

private:
  HttpStatus status;
  Headers headers;
  std::string body;

  void setContentLength();
};

// Appends "HTTP/1.1 <status text>", the headers in map order, the empty line and the body.
void appendResponse(std::string& text, const HttpResponse& response);
// Writes the same bytes. Does not flush.
std::ostream& operator<<(std::ostream& stream, const HttpResponse& response);

}
