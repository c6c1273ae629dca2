#include "http/HttpResponse.h"

#include <stdexcept>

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

std::ostream& operator<<(std::ostream& stream, const HttpResponse& response) {
  stream << "HTTP/1.1 " << HttpResponse::statusText(response.getStatus()) << "\r\n";
  for (const auto& header : response.getHeaders()) {
    stream << header.first << ": " << header.second << "\r\n";
  }

  stream << "\r\n";
  if (!response.getBody().empty()) {
    stream << response.getBody();
  }

  return stream;
}

}
