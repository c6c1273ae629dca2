#pragma once

#include <string>
#include <system_error>

namespace Quorvane {
namespace error {

// Why an HTTP message could not be read. The last three are refusals of the receive limits
// and of the transfer codings the system does not speak.
enum class HttpParserError {
  StreamNotGood = 1,
  StreamEnded = 2,
  UnexpectedSymbol = 3,
  EmptyHeaderName = 4,
  HeaderTooLarge = 5,
  BodyTooLarge = 6,
  TransferEncodingNotSupported = 7
};

// The one instance lives for the whole program; codes compare by its address.
class HttpParserErrorCategory : public std::error_category {
public:
  static const HttpParserErrorCategory& instance();

  const char* name() const noexcept override;
  // Values outside the enumeration read "Unknown error".
  std::string message(int value) const override;

private:
  HttpParserErrorCategory() = default;
};

std::error_code make_error_code(HttpParserError code);

} // namespace error
} // namespace Quorvane

namespace std {

template <> struct is_error_code_enum<Quorvane::error::HttpParserError> : true_type {};

} // namespace std
