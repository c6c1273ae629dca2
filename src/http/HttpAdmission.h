#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "http/HttpBodyBudget.h"

namespace Quorvane {

struct HttpAdmissionLimits {
  // Connections served at once.
  std::size_t maxConnections = 512;
  // What one client address may hold of them.
  std::size_t maxConnectionsPerClient = 64;
  // Body bytes a second below which a body never counts as steady, whatever its length.
  std::uint64_t steadyBodyPace = 1024;
};

// Which connections an HTTP server keeps, and which bodies keep their bytes of the body budget,
// when clients want more than there is. Times are the caller's milliseconds, so that the rules
// run without a network or a clock. Used on the server's dispatcher thread only.
//
// A connection is kept while it is being served a request (its response for a second), or
// while its body arrives at a steady pace: fast enough to be done before its deadline, and no slower than the limits'
// floor. Every other connection may give way to a new one, but only to one whose address holds
// no more connections than its own does, so that a crowd from a few addresses cannot push out
// those of others; a steady body gives way only to a connection whose address holds fewer
// than its own. One address never holds more than its share of the connections: past it, its
// own connections give way to its new one. When the budget is full, a body that is steady or
// younger than a second takes the bytes of one that has been given a second and is not
// steady, or else of a body of an address that holds more of the budget than its own would;
// past its address's share, of a slow body of its own address.
class HttpAdmission {
public:
  class Connection;
  // Told of a connection chosen to give way, which must close at once; it is not counted any
  // more. Never told of the connection being admitted or charged.
  using GiveWay = std::function<void(Connection&)>;

  // What the admission knows of one connection, registered for the connection's life.
  class Connection {
  public:
    Connection(HttpAdmission& admission, std::uint32_t client, std::uint64_t now);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    std::uint32_t client() const { return address; }
    // Chosen to give way, or refused: it no longer counts and closes.
    bool closing() const { return leaving; }

    // Bytes came in from the client.
    void heard(std::uint64_t now);
    // Waiting for a request line and headers: a new connection or a kept-alive one.
    void awaitHead();
    // The headers are in, and the `length` bytes of the body are due by `deadline`; they are
    // charged to the reservation as they arrive unless it is null or empty.
    void beginBody(std::uint64_t now, std::uint64_t length, std::uint64_t deadline,
                   HttpBodyBudget::Reservation* reservation);
    // Body bytes arrived (after `heard`); those past the body's length are not its own. False
    // when they do not fit in the budget, also after the bodies that may give way have given
    // their bytes back.
    bool receiveBody(std::uint64_t now, std::uint64_t bytes);
    // Bytes of the body begun are still to come (false outside the body).
    bool bodyDue() const { return phase == Phase::Body && bodyLeft != 0; }
    // The request is processed; the connection is kept meanwhile.
    void serveRequest();
    // The response is being sent: kept for a second, after which a client that has not taken
    // it yet may give way like one that sends nothing, so that slow readers cannot hold every
    // connection for the response timeout.
    void sendResponse(std::uint64_t now);
    // Leaves without counting any more, as a refused connection does while its refusal goes.
    void close();

    // Whether its body arrives at a steady pace (false outside the body).
    bool steady(std::uint64_t now);

  private:
    friend class HttpAdmission;
    enum class Phase { Head, Body, Serving, Sending };

    // The body bytes of the last few seconds, counted by the second in which they arrived.
    class Pace {
    public:
      void restart(std::uint64_t now);
      void add(std::uint64_t now, std::uint64_t bytes);
      // Bytes a second over the last seconds, or over the body's age when it is younger, but
      // over one second at least, so that a body shows bytes before it is kept.
      std::uint64_t bytesPerSecond(std::uint64_t now);
      // The body's start, and its age.
      std::uint64_t began() const { return since; }
      std::uint64_t age(std::uint64_t now) const { return now > since ? now - since : 0; }

    private:
      static constexpr std::uint64_t Seconds = 4;

      std::array<std::uint64_t, Seconds> buckets{};
      std::uint64_t latestSecond = 0;
      std::uint64_t since = 0;

      void advance(std::uint64_t now);
    };

    HttpAdmission& admission;
    const std::uint32_t address;
    bool leaving = false;
    Phase phase = Phase::Head;
    // The time bytes last came in (or it was accepted), and the admission's count of arrivals
    // then, which orders the connections heard in the same millisecond.
    std::uint64_t heardAt;
    std::uint64_t heardOrder;
    std::uint64_t bodyLeft = 0;
    std::uint64_t bodyDeadline = 0;
    std::uint64_t sendBegan = 0;
    HttpBodyBudget::Reservation* reservation = nullptr;
    Pace pace;

    bool young(std::uint64_t now) const;
  };

  HttpAdmission(const HttpAdmissionLimits& limits, HttpBodyBudget& budget, GiveWay giveWay);
  HttpAdmission(const HttpAdmission&) = delete;
  HttpAdmission& operator=(const HttpAdmission&) = delete;

  // Decides on a connection just registered: true when it may be served, once the connection
  // that gives way for it, if one must, has been told to. When false it is left to be refused.
  bool admit(Connection& newcomer, std::uint64_t now);

  // The connections that count (not closing), all and of one address.
  std::size_t connectionCount() const { return counted; }
  std::size_t connectionsOf(std::uint32_t client) const;
  // Every connection registered, those closing too.
  std::size_t registeredCount() const { return connections.size(); }

private:
  const HttpAdmissionLimits limits;
  HttpBodyBudget& budget;
  GiveWay giveWay;
  std::unordered_set<Connection*> connections;
  // Only addresses with a connection that counts have an entry.
  std::unordered_map<std::uint32_t, std::size_t> perClient;
  std::size_t counted = 0;
  std::uint64_t arrivals = 0;

  void add(Connection& connection);
  void remove(Connection& connection);
  void stopCounting(Connection& connection);
  void sendAway(Connection& connection);
  // The connection that gives way to the newcomer, or null: its own address's when that is at
  // its share, anyone's that the fairness rule allows otherwise.
  Connection* chooseFor(Connection& newcomer, std::uint64_t now, bool ownAddressOnly);
  // A body holding bytes that gives them back for `bytes` of the one charging, or null; only a
  // slow one of the same address when the charging one is past its address's share.
  Connection* chooseBodyFor(const Connection& charging, std::uint64_t bytes, std::uint64_t now, bool ownAddressOnly);
};

}
