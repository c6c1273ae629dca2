/*
 * Gives the parser's failure values their std::error_code form and the texts that go with them.
 */
#include "http/HttpParserErrorCategory.h"

namespace Quorvane {
namespace error {

const HttpParserErrorCategory& HttpParserErrorCategory::instance() {
  // Built on the first call, so it is ready even for code that runs during static initialisation.
  static const HttpParserErrorCategory category;
  return category;
}

const char* HttpParserErrorCategory::name() const noexcept {
  return "HttpParserErrorCategory";
}

std::string HttpParserErrorCategory::message(int value) const {
  switch (static_cast<HttpParserError>(value)) {
  case HttpParserError::StreamNotGood:
    return "The stream is not good";
  case HttpParserError::StreamEnded:
    return "The stream is ended";
  case HttpParserError::UnexpectedSymbol:
    return "Unexpected symbol";
  case HttpParserError::EmptyHeaderName:
    return "The header name is empty";
  case HttpParserError::HeaderTooLarge:
    return "The request line and headers are too large";
  case HttpParserError::BodyTooLarge:
    return "The body is too large";
  case HttpParserError::TransferEncodingNotSupported:
    return "Transfer-Encoding is not supported";
  }

  // Reached by a number matching no enumerator, such as 0.
  return "Unknown error";
}

std::error_code make_error_code(HttpParserError code) {
  // Found by argument-dependent lookup when an HttpParserError converts to std::error_code, so it
  // must stay in the enumeration's namespace.
  return std::error_code(static_cast<int>(code), HttpParserErrorCategory::instance());
}

} // namespace error
} // namespace Quorvane
