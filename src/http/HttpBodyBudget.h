#pragma once

#include <cstdint>

namespace Quorvane {

// The request body bytes one server holds at once. A request takes its declared length
// before its body is read, and gives it back when it is done with, however it ended (served,
// refused, dropped, or its client gone). Used on the server's dispatcher thread only.
class HttpBodyBudget {
public:
  // Holds bytes of the budget while it lives; an empty reservation (its take refused, or
  // moved from) holds nothing.
  class Reservation {
  public:
    Reservation() = default;
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation();

    explicit operator bool() const {
      return budget != nullptr;
    }

  private:
    friend class HttpBodyBudget;
    Reservation(HttpBodyBudget& budget, std::uint64_t bytes) : budget(&budget), bytes(bytes) {
    }

    void release();

    HttpBodyBudget* budget = nullptr;
    std::uint64_t bytes = 0;
  };

  explicit HttpBodyBudget(std::uint64_t capacity) : capacity(capacity) {
  }

  // An empty reservation when the bytes would take the budget past its capacity. A request
  // without a body always gets its (empty) share.
  Reservation take(std::uint64_t bytes);

  std::uint64_t inUse() const {
    return used;
  }

private:
  const std::uint64_t capacity;
  std::uint64_t used = 0;
};

}
