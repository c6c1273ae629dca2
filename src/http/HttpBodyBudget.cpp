/*
 * Keeps the running total and each client's count of body bytes in step: add raises both once its
 * checks pass, and giveBack lowers both. A Reservation records what it added, so that release or
 * its destructor returns exactly that amount. Reservations point back at the budget and must be
 * gone before it is.
 */
#include "http/HttpBodyBudget.h"

#include <algorithm>
#include <utility>

namespace Quorvane {

HttpBodyBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget(std::exchange(other.budget, nullptr)), client(other.client), allowance(other.allowance),
      bytes(std::exchange(other.bytes, 0)) {
}

HttpBodyBudget::Reservation& HttpBodyBudget::Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    release();
    budget = std::exchange(other.budget, nullptr);
    client = other.client;
    allowance = other.allowance;
    bytes = std::exchange(other.bytes, 0);
  }

  return *this;
}

HttpBodyBudget::Reservation::~Reservation() {
  release();
}

bool HttpBodyBudget::Reservation::charge(std::uint64_t more) {
  if (budget == nullptr || !budget->add(client, more, allowance)) {
    return false;
  }

  bytes += more;
  return true;
}

std::uint64_t HttpBodyBudget::Reservation::shareLeft() const {
  if (budget == nullptr) {
    return 0;
  }

  std::uint64_t clientHolds = budget->heldBy(client);
  return clientHolds < allowance ? allowance - clientHolds : 0;
}

void HttpBodyBudget::Reservation::release() {
  if (budget != nullptr) {
    budget->giveBack(client, bytes);
    budget = nullptr;
    bytes = 0;
  }
}

HttpBodyBudget::HttpBodyBudget(std::uint64_t capacity, std::uint64_t clientShare)
    : capacity(capacity), clientShare(std::min(clientShare, capacity)) {
}

HttpBodyBudget::Reservation HttpBodyBudget::take(std::uint32_t client, std::uint64_t bytes, std::uint64_t largestBody) {
  // With a capacity of 1000 and a share of 100, a largest body of 300 allows 300, and one of 5000
  // allows 1000.
  std::uint64_t allowance = std::min(std::max(clientShare, largestBody), capacity);
  if (!add(client, bytes, allowance)) {
    return Reservation();
  }

  Reservation reservation(*this, client, allowance);
  // Already counted by add above; calling charge here would count them twice.
  reservation.bytes = bytes;
  return reservation;
}

std::uint64_t HttpBodyBudget::heldBy(std::uint32_t client) const {
  auto entry = clients.find(client);
  return entry == clients.end() ? 0 : entry->second;
}

bool HttpBodyBudget::add(std::uint32_t client, std::uint64_t bytes, std::uint64_t allowance) {
  if (bytes == 0) {
    return true;
  }

  // Compared without adding, so that no length can wrap a sum.
  std::uint64_t held = heldBy(client);
  // A client may hold more than this allowance through a reservation with a wider one: holding 250
  // against 100 is refused here, where 100 - 250 would wrap to a huge remainder.
  if (bytes > capacity - used || held > allowance || bytes > allowance - held) {
    return false;
  }

  used += bytes;
  clients[client] = held + bytes;
  return true;
}

void HttpBodyBudget::giveBack(std::uint32_t client, std::uint64_t bytes) {
  // A client without bytes may have no entry, and the lookup below relies on one.
  if (bytes == 0) {
    return;
  }

  used -= bytes;
  auto entry = clients.find(client);
  entry->second -= bytes;
  if (entry->second == 0) {
    clients.erase(entry);
  }
}
}
