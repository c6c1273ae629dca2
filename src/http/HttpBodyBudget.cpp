#include "http/HttpBodyBudget.h"

#include <utility>

namespace Quorvane {

HttpBodyBudget::Reservation::Reservation(Reservation&& other) noexcept :
    budget(std::exchange(other.budget, nullptr)), bytes(std::exchange(other.bytes, 0)) {
}

HttpBodyBudget::Reservation& HttpBodyBudget::Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    release();
    budget = std::exchange(other.budget, nullptr);
    bytes = std::exchange(other.bytes, 0);
  }

  return *this;
}

HttpBodyBudget::Reservation::~Reservation() {
  release();
}

void HttpBodyBudget::Reservation::release() {
  if (budget != nullptr) {
    budget->used -= bytes;
    budget = nullptr;
    bytes = 0;
  }
}

HttpBodyBudget::Reservation HttpBodyBudget::take(std::uint64_t bytes) {
  // Compared without adding, so that no declared length can wrap the sum.
  if (bytes > capacity - used) {
    return Reservation();
  }

  used += bytes;
  return Reservation(*this, bytes);
}

}
