#include "http/HttpAdmission.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace Quorvane {

namespace {

// A body younger than this has not been judged yet.
constexpr std::uint64_t JudgedAfter = 1000;

}

void HttpAdmission::Connection::Pace::restart(std::uint64_t now) {
  buckets.fill(0);
  latestSecond = now / 1000;
  since = now;
}

void HttpAdmission::Connection::Pace::add(std::uint64_t now, std::uint64_t bytes) {
  advance(now);
  buckets[latestSecond % Seconds] += bytes;
}

std::uint64_t HttpAdmission::Connection::Pace::bytesPerSecond(std::uint64_t now) {
  advance(now);
  std::uint64_t received = 0;
  for (std::uint64_t bytes : buckets) {
    received += bytes;
  }

  // The buckets cover the seconds before this one and this one so far; a measure over a
  // shorter span would let a burst count for more than it is.
  std::uint64_t covered = (Seconds - 1) * 1000 + now % 1000;
  std::uint64_t judged = std::min(std::max(age(now), JudgedAfter), covered);
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(received) * 1000 / judged);
}

void HttpAdmission::Connection::Pace::advance(std::uint64_t now) {
  std::uint64_t second = now / 1000;
  if (second < latestSecond) {
    return;
  }

  if (second - latestSecond >= Seconds) {
    buckets.fill(0);
    latestSecond = second;
  }

  while (latestSecond < second) {
    buckets[++latestSecond % Seconds] = 0;
  }
}

HttpAdmission::Connection::Connection(HttpAdmission& admission, std::uint32_t client, std::uint64_t now)
    : admission(admission), address(client), heardAt(now), heardOrder(++admission.arrivals) {
  admission.add(*this);
}

HttpAdmission::Connection::~Connection() {
  admission.remove(*this);
}

void HttpAdmission::Connection::heard(std::uint64_t now) {
  heardAt = now;
  heardOrder = ++admission.arrivals;
}

void HttpAdmission::Connection::awaitHead() {
  phase = Phase::Head;
  reservation = nullptr;
  bodyLeft = 0;
}

void HttpAdmission::Connection::beginBody(std::uint64_t now, std::uint64_t length, std::uint64_t deadline,
                                          HttpBodyBudget::Reservation* bodyReservation) {
  phase = Phase::Body;
  bodyLeft = length;
  bodyDeadline = deadline;
  reservation = bodyReservation;
  pace.restart(now);
}

bool HttpAdmission::Connection::receiveBody(std::uint64_t now, std::uint64_t bytes) {
  if (phase != Phase::Body) {
    return true;
  }

  // Told to give way while its bytes were on their way: it takes no more.
  if (leaving) {
    return false;
  }

  bytes = std::min(bytes, bodyLeft);
  bodyLeft -= bytes;
  pace.add(now, bytes);
  if (reservation == nullptr || bytes == 0) {
    return true;
  }

  if (reservation->charge(bytes)) {
    return true;
  }

  // Emptied by giving its bytes back, or neither steady nor young: nobody gives way for it.
  if (!*reservation || (!young(now) && !steady(now))) {
    return false;
  }

  do {
    // Past its address's share only that address's slow bodies make room.
    bool overShare = bytes > reservation->shareLeft();
    Connection* holder = admission.chooseBodyFor(*this, bytes, now, overShare);
    if (holder == nullptr) {
      return false;
    }

    holder->reservation->release();
    admission.sendAway(*holder);
  } while (!reservation->charge(bytes));

  return true;
}

void HttpAdmission::Connection::serveRequest() {
  phase = Phase::Serving;
}

void HttpAdmission::Connection::sendResponse(std::uint64_t now) {
  phase = Phase::Sending;
  sendBegan = now;
}

void HttpAdmission::Connection::close() {
  admission.stopCounting(*this);
}

bool HttpAdmission::Connection::steady(std::uint64_t now) {
  if (phase != Phase::Body) {
    return false;
  }

  std::uint64_t pacePerSecond = pace.bytesPerSecond(now);
  if (pacePerSecond < admission.limits.steadyBodyPace) {
    return false;
  }

  if (bodyLeft == 0) {
    return true;
  }

  // At this pace the rest must arrive before the deadline.
  if (now >= bodyDeadline) {
    return false;
  }

  return static_cast<unsigned __int128>(pacePerSecond) * (bodyDeadline - now) >=
         static_cast<unsigned __int128>(bodyLeft) * 1000;
}

bool HttpAdmission::Connection::young(std::uint64_t now) const {
  return phase == Phase::Body && pace.age(now) < JudgedAfter;
}

HttpAdmission::HttpAdmission(const HttpAdmissionLimits& limits, HttpBodyBudget& budget, GiveWay giveWay)
    : limits(limits), budget(budget), giveWay(std::move(giveWay)) {
}

std::size_t HttpAdmission::connectionsOf(std::uint32_t client) const {
  auto entry = perClient.find(client);
  return entry == perClient.end() ? 0 : entry->second;
}

bool HttpAdmission::admit(Connection& newcomer, std::uint64_t now) {
  if (newcomer.leaving) {
    return false;
  }

  if (connectionsOf(newcomer.address) > limits.maxConnectionsPerClient) {
    Connection* own = chooseFor(newcomer, now, true);
    if (own == nullptr) {
      return false;
    }

    sendAway(*own);
  }

  if (counted > limits.maxConnections) {
    Connection* other = chooseFor(newcomer, now, false);
    if (other == nullptr) {
      return false;
    }

    sendAway(*other);
  }

  return true;
}

void HttpAdmission::add(Connection& connection) {
  connections.insert(&connection);
  ++perClient[connection.address];
  ++counted;
}

void HttpAdmission::remove(Connection& connection) {
  stopCounting(connection);
  connections.erase(&connection);
}

void HttpAdmission::stopCounting(Connection& connection) {
  if (connection.leaving) {
    return;
  }

  connection.leaving = true;
  --counted;
  auto entry = perClient.find(connection.address);
  if (--entry->second == 0) {
    perClient.erase(entry);
  }
}

void HttpAdmission::sendAway(Connection& connection) {
  stopCounting(connection);
  giveWay(connection);
}

HttpAdmission::Connection* HttpAdmission::chooseFor(Connection& newcomer, std::uint64_t now, bool ownAddressOnly) {
  std::size_t newcomerCount = connectionsOf(newcomer.address);
  Connection* first = nullptr;
  // Ordered so that the smallest goes first: connections that are not kept before steady
  // bodies, those of the address holding most, then for the first a connection without its
  // headers before one sending its body and the one silent longest, for the others the body
  // begun last.
  std::tuple<bool, std::size_t, bool, std::uint64_t, std::uint64_t> firstRank{};
  for (Connection* connection : connections) {
    bool served =
        connection->phase == Connection::Phase::Serving ||
        (connection->phase == Connection::Phase::Sending && now - std::min(now, connection->sendBegan) < JudgedAfter);
    if (connection == &newcomer || connection->leaving || served ||
        (ownAddressOnly && connection->address != newcomer.address)) {
      continue;
    }

    std::size_t count = connectionsOf(connection->address);
    bool kept = connection->steady(now);
    // Never to an address that would hold more than this one: a steady body only to one that
    // then holds no more than its own.
    if (kept ? ownAddressOnly || count <= newcomerCount : count < newcomerCount) {
      continue;
    }

    bool sendingBody = connection->phase == Connection::Phase::Body;
    auto rank = kept ? std::make_tuple(true, ~count, false, ~connection->pace.began(), ~connection->heardOrder)
                     : std::make_tuple(false, ~count, sendingBody, connection->heardAt, connection->heardOrder);
    if (first == nullptr || rank < firstRank) {
      first = connection;
      firstRank = rank;
    }
  }

  return first;
}

HttpAdmission::Connection* HttpAdmission::chooseBodyFor(const Connection& charging, std::uint64_t bytes,
                                                        std::uint64_t now, bool ownAddressOnly) {
  // What the charging body's address would hold: an address holding more gives way whatever
  // the pace of its bodies, since bursts renewed every few seconds would otherwise keep the
  // budget full of bodies that look steady.
  std::uint64_t chargingHolds = budget.heldBy(charging.address) + bytes;
  Connection* first = nullptr;
  // Bodies that are not steady first, then the address holding most, the body holding most,
  // the one silent longest.
  std::tuple<bool, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t> firstRank{};
  for (Connection* connection : connections) {
    if (connection == &charging || connection->leaving || connection->phase != Connection::Phase::Body ||
        connection->reservation == nullptr || connection->reservation->held() == 0 ||
        (ownAddressOnly && connection->address != charging.address)) {
      continue;
    }

    std::uint64_t addressHolds = budget.heldBy(connection->address);
    bool slow = !connection->young(now) && !connection->steady(now);
    if (!slow && (ownAddressOnly || connection->address == charging.address || addressHolds <= chargingHolds)) {
      continue;
    }

    auto rank = std::make_tuple(!slow, ~addressHolds, ~connection->reservation->held(), connection->heardAt,
                                connection->heardOrder);
    if (first == nullptr || rank < firstRank) {
      first = connection;
      firstRank = rank;
    }
  }

  return first;
}

}
