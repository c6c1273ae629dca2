#pragma once

#include <cstdint>
#include <unordered_map>

namespace Quorvane {

// The request body bytes one server holds at once, and what each client address holds of
// them. A request charges its body as the bytes arrive, never by the length it declares, and
// gives everything back when it is done with, however it ended (served, refused, dropped, or
// its client gone). No address may hold more than its share, so that a few clients cannot
// keep the others' bodies out. Used on the server's dispatcher thread only.
class HttpBodyBudget {
public:
  // Holds bytes of the budget for one client while it lives; an empty reservation (its take
  // refused, or moved from) holds nothing.
  class Reservation {
  public:
    Reservation() = default;
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation();

    explicit operator bool() const { return budget != nullptr; }

    // Adds bytes that have arrived; false, with nothing added, when they would take the
    // budget past its capacity or the client past its share (or on an empty reservation).
    bool charge(std::uint64_t bytes);
    // Gives the bytes back at once; the reservation is empty afterwards.
    void release();

    std::uint64_t held() const { return bytes; }
    // What its client may still add under its share (0 on an empty reservation).
    std::uint64_t shareLeft() const;

  private:
    friend class HttpBodyBudget;
    Reservation(HttpBodyBudget& budget, std::uint32_t client, std::uint64_t allowance)
        : budget(&budget), client(client), allowance(allowance) {}

    HttpBodyBudget* budget = nullptr;
    std::uint32_t client = 0;
    // What the client may hold in all, counting this reservation's charges.
    std::uint64_t allowance = 0;
    std::uint64_t bytes = 0;
  };

  // One client address holds at most `clientShare` of the `capacity` (no more than all of it).
  HttpBodyBudget(std::uint64_t capacity, std::uint64_t clientShare);

  // A reservation of the client holding `bytes` at once; an empty reservation when they
  // would pass the capacity or the client's share. A request without a body always gets its
  // (empty) share. `largestBody`, the most the request may carry, widens the client's share
  // for this reservation's charges, so that one body of any size the limits allow fits while
  // the client holds nothing else.
  Reservation take(std::uint32_t client, std::uint64_t bytes, std::uint64_t largestBody = 0);

  std::uint64_t inUse() const { return used; }
  std::uint64_t available() const { return capacity - used; }

  std::uint64_t heldBy(std::uint32_t client) const;

private:
  const std::uint64_t capacity;
  const std::uint64_t clientShare;
  std::uint64_t used = 0;
  // Only clients that hold bytes have an entry, so the map never outgrows the requests in
  // progress.
  std::unordered_map<std::uint32_t, std::uint64_t> clients;

  bool add(std::uint32_t client, std::uint64_t bytes, std::uint64_t allowance);
  void giveBack(std::uint32_t client, std::uint64_t bytes);
};

}
