#include "http/HttpResponse.h"

#include <stdexcept>
#include <string_view>

namespace Quorvane {

HttpResponse::HttpResponse() : status(HttpStatus::Ok) {
  headers["Server"] = "Quorvane-based HTTP server";
}

std::string HttpResponse::statusText(HttpStatus status) {
  switch (status) {
  case HttpStatus::Ok:
    return "200 OK";
  case HttpStatus::NotFound:
    return "404 Not Found";
  case HttpStatus::InternalServerError:
    return "500 Internal Server Error";
  }

  throw std::runtime_error("Unknown HTTP status code is given");
}

std::string HttpResponse::standardBody(HttpStatus status) {
  switch (status) {
  case HttpStatus::NotFound:
    return "Requested url is not found\n";
  case HttpStatus::InternalServerError:
    return "Internal server error is occurred\n";
  default:
    throw std::runtime_error("Error body for given status is not available");
  }
}

void HttpResponse::setBody(const std::string& value) {
  body = value;
  setContentLength();
}

void HttpResponse::setBody(std::string&& value) {
  body = std::move(value);
  setContentLength();
}

void HttpResponse::setContentLength() {
  if (body.empty()) {
    headers.erase("Content-Length");
  } else {
    headers["Content-Length"] = std::to_string(body.size());
  }
}

void HttpResponse::setStatus(HttpStatus value) {
  status = value;
  if (status == HttpStatus::NotFound || status == HttpStatus::InternalServerError) {
    setBody(standardBody(status));
  }
}

void appendResponse(std::string& text, const HttpResponse& response) {
  static const std::string_view StatusLineStart = "HTTP/1.1 ";
  const std::string status = HttpResponse::statusText(response.getStatus());
  std::size_t size = StatusLineStart.size() + status.size() + 4 + response.getBody().size();
  for (const auto& header : response.getHeaders()) {
    size += header.first.size() + 2 + header.second.size() + 2;
  }

  // Sized once and filled in place: the reply is many short pieces.
  std::size_t at = text.size();
  text.resize(at + size);
  auto put = [&text, &at](std::string_view piece) {
    piece.copy(&text[at], piece.size());
    at += piece.size();
  };
  put(StatusLineStart);
  put(status);
  put("\r\n");
  for (const auto& header : response.getHeaders()) {
    put(header.first);
    put(": ");
    put(header.second);
    put("\r\n");
  }

  put("\r\n");
  put(response.getBody());
}

std::ostream& operator<<(std::ostream& stream, const HttpResponse& response) {
  std::string text;
  appendResponse(text, response);
  return stream.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}
