#pragma once

#include <cstddef>
#include <string>

namespace Common {

// A non-owning reference to text, copied by value. The text must outlive the span.
struct StringSpan {
  const char* data;
  size_t size;

  constexpr StringSpan() : data(""), size(0) {}

  constexpr StringSpan(const char* data, size_t size) : data(data), size(size) {}

  // Field names are mostly literals; taking their length from the array avoids a strlen.
  template <size_t N> constexpr StringSpan(const char (&literal)[N]) : data(literal), size(N - 1) {}

  StringSpan(const std::string& text) : data(text.data()), size(text.size()) {}

  std::string toString() const { return std::string(data, size); }

  bool isEmpty() const { return size == 0; }
};

} // namespace Common
