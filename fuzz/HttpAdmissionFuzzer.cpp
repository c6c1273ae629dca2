// The HTTP server's admission of connections and of body bytes, driven as the server drives
// it: connections of a few client addresses arrive, send headers and bodies at any pace, are
// served, go idle or close, while time passes, under small limits the input chooses. After
// every step the connections counted and the bytes held match what is open, no address holds
// more than its share, nobody is pushed out for a newcomer of an address holding more, and a
// request being served never gives way. When all is closed nothing is held.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzInput.h"
#include "FuzzRecords.h"
#include "http/HttpAdmission.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;

namespace {

const std::size_t MostConnections = 64;
// A body longer than this tries to reserve from the budget before it begins; one of 64 bytes or
// fewer asks for nothing.
const std::uint64_t SmallBody = 64;

// Held by pointer in the client list, so its address stays fixed when the list grows or closes up.
// That matters because beginBody is handed a pointer to the reservation inside it.
struct Client {
  std::uint32_t address = 0;
  std::unique_ptr<HttpAdmission::Connection> connection;
  HttpBodyBudget::Reservation reservation;
  bool serving = false;
  // Its answer is being sent, since then.
  bool sending = false;
  std::uint64_t sendingSince = 0;
  bool inBody = false;
  // Told to give way or refused: the server closes it at its next turn.
  bool gone = false;
};

// Simulates the server's side of admission against a clock of its own. Each turn of play first
// drops the clients marked gone, then runs one operation from the input, then compares the totals
// with the client list. The admission can call back into toldToGiveWay in the middle of an
// operation, and that only marks the victim, which is dropped on the next turn.
class Run {
public:
  // The members are initialised in the order they are declared, which also fixes the order the
  // input is read: limits, then capacity, then the share per client. The callback captures this,
  // so a Run must stay where it was built.
  explicit Run(InputReader& input)
      : input(input), limits(readLimits(input)), capacity(input.word() % 5000), budget(capacity, input.word() % 5000),
        admission(limits, budget, [this](HttpAdmission::Connection& connection) { toldToGiveWay(connection); }) {}

  void play() {
    while (!input.empty()) {
      closeGone();
      std::uint8_t operation = input.byte();
      // The low three bits choose the operation and the upper five are left as its argument. A
      // byte of 48 gives 48 % 8 = 0, a connect, with 48 >> 3 = 6 as the address choice.
      switch (operation % 8) {
      case 0:
        connect(operation >> 3);
        break;
      case 1:
        // Time moves only here and never backwards, so the differences taken from it cannot wrap.
        now += input.word() % 4000;
        break;
      case 2:
        withClient([&](Client& client) {
          client.serving = false;
          client.sending = false;
          client.inBody = true;
          std::uint64_t length = input.word();
          std::uint64_t deadline = now + input.word() % 8000;
          if (length > SmallBody) {
            client.reservation = budget.take(client.address, 0, input.word() % 3000);
          }
          // The reservation is tested rather than the length, so a body that holds no bytes passes
          // null whether it was short or take gave it nothing.
          client.connection->beginBody(now, length, deadline, client.reservation ? &client.reservation : nullptr);
        });
        break;
      case 3:
        withClient([&](Client& client) {
          std::uint64_t bytes = input.word() % 1500;
          client.connection->heard(now);
          // Set only around receiveBody, so that the callback can tell a charge for body bytes
          // from an admission.
          charging = client.connection.get();
          bool fits = client.connection->receiveBody(now, bytes);
          charging = nullptr;
          if (!fits) {
            // Refused as the server refuses: the reservation goes with the request.
            client.reservation.release();
            client.connection->close();
            client.gone = true;
          }
        });
        break;
      case 4:
        withClient([&](Client& client) {
          client.inBody = false;
          client.connection->serveRequest();
          // A spare bit of the operation: the request is processed, or its answer sent.
          client.sending = (operation >> 3) % 2 != 0;
          client.serving = !client.sending;
          if (client.sending) {
            client.sendingSince = now;
            client.connection->sendResponse(now);
          }
        });
        break;
      case 5:
        withClient([&](Client& client) {
          client.reservation.release();
          client.inBody = false;
          client.serving = false;
          client.sending = false;
          client.connection->awaitHead();
        });
        break;
      case 6:
        // The client goes away: the server ends the connection at once.
        withClient([&](Client& client) {
          client.reservation.release();
          client.connection.reset();
          // The entry stays in the list until the next turn, so checkCounts needs this mark to
          // leave it out of the open connections.
          client.gone = true;
        });
        break;
      default:
        withClient([&](Client& client) { client.connection->heard(now); });
        break;
      }

      checkCounts();
    }

    for (std::unique_ptr<Client>& client : clients) {
      client->gone = true;
    }
    closeGone();
    check(admission.connectionCount() == 0, "nothing is counted once every connection closed");
    check(budget.inUse() == 0, "nothing is held once every connection closed");
  }

private:
  InputReader& input;
  HttpAdmissionLimits limits;
  std::uint64_t capacity;
  HttpBodyBudget budget;
  HttpAdmission admission;
  std::vector<std::unique_ptr<Client>> clients;
  std::uint64_t now = 0;
  // At most one of these two is set, and only during the call to admit or receiveBody that may
  // push somebody out. The callback reads them to learn on whose behalf it was called.
  HttpAdmission::Connection* newcomer = nullptr;
  HttpAdmission::Connection* charging = nullptr;

  static HttpAdmissionLimits readLimits(InputReader& input) {
    HttpAdmissionLimits limits;
    // Gives 1 to 16 connections, and the share per client is then drawn from 1 up to that total.
    // Bytes 20 and 7 give 1 + 20 % 16 = 5 connections and 1 + 7 % 5 = 3 per client.
    limits.maxConnections = 1 + input.byte() % 16u;
    limits.maxConnectionsPerClient = 1 + input.byte() % limits.maxConnections;
    limits.steadyBodyPace = input.word() % 3000;
    return limits;
  }

  Client* find(const HttpAdmission::Connection& connection) {
    for (std::unique_ptr<Client>& client : clients) {
      if (client->connection.get() == &connection) {
        return client.get();
      }
    }

    return nullptr;
  }

  // Uses up one input byte to pick a client, or none when the list is empty. A client marked gone
  // skips the step, so whatever the step would have read is left for the next operation.
  template <typename Step> void withClient(Step&& step) {
    if (clients.empty()) {
      return;
    }

    Client& client = *clients[input.byte() % clients.size()];
    if (!client.gone) {
      step(client);
    }
  }

  void connect(std::uint8_t address) {
    if (clients.size() >= MostConnections) {
      return;
    }

    clients.push_back(std::make_unique<Client>());
    Client& client = *clients.back();
    // Only five addresses exist, so connections soon compete for one address's share. An argument
    // of 6 gives 6 % 5 = 1, the second address.
    client.address = 0x7F000001 + address % 5;
    client.connection = std::make_unique<HttpAdmission::Connection>(admission, client.address, now);
    newcomer = client.connection.get();
    bool admitted = admission.admit(*client.connection, now);
    newcomer = nullptr;
    if (!admitted) {
      client.connection->close();
      client.gone = true;
      return;
    }

    check(admission.connectionCount() <= limits.maxConnections, "an admission keeps the connection limit");
    check(admission.connectionsOf(client.address) <= limits.maxConnectionsPerClient,
          "an admission keeps the address's share");
  }

  // Runs inside admit or receiveBody, so it must not destroy the connection or change the list;
  // closeGone does both later.
  void toldToGiveWay(HttpAdmission::Connection& connection) {
    Client* client = find(connection);
    check(client != nullptr && !client->gone, "only an open connection is told to give way");
    check(&connection != newcomer && &connection != charging, "nobody gives way to itself");
    check(connection.closing(), "a connection told to give way no longer counts");
    check(!client->serving, "a request being served never gives way");
    check(!client->sending || now - client->sendingSince >= 1000, "an answer is sent for a second at least");
    if (newcomer != nullptr) {
      // Counted before it stopped counting.
      std::size_t held = admission.connectionsOf(client->address) + 1;
      // When both share an address the two lookups return the same count, so held is one higher
      // and the next check passes.
      std::size_t newcomerHolds = admission.connectionsOf(newcomer->client());
      check(held >= newcomerHolds, "no connection gives way to an address holding more");
      // With the check after it, a steady body may go only to another address that holds strictly
      // fewer. If the newcomer's address holds 2, a victim's address holding 2 can lose an
      // unsteady connection, but a steady one only from 3.
      check(!connection.steady(now) || client->address == newcomer->client() || held > newcomerHolds,
            "a steady body gives way only to an address holding fewer");
      check(!connection.steady(now) || client->address != newcomer->client(),
            "a steady body never gives way to its own address");
    } else {
      check(charging != nullptr && client->inBody, "only a body gives its bytes back, and only for a charge");
      check(!client->reservation, "a body that gives way has given its bytes back");
    }

    client->gone = true;
  }

  void closeGone() {
    clients.erase(std::remove_if(clients.begin(), clients.end(),
                                 [](std::unique_ptr<Client>& client) {
                                   if (!client->gone) {
                                     return false;
                                   }
                                   client->reservation.release();
                                   client->connection.reset();
                                   return true;
                                 }),
                  clients.end());
  }

  void checkCounts() {
    std::size_t open = 0;
    std::uint64_t held = 0;
    for (const std::unique_ptr<Client>& client : clients) {
      open += client->gone ? 0 : 1;
      // Clients marked gone are included, since a reservation not yet released still counts
      // against the budget until closeGone.
      held += client->reservation.held();
      if (!client->gone) {
        check(admission.connectionsOf(client->address) <= limits.maxConnectionsPerClient,
              "no address holds more than its share of the connections");
      }
    }

    check(admission.connectionCount() == open, "the connections counted are those open");
    check(admission.connectionCount() <= limits.maxConnections, "the connection limit holds");
    check(budget.inUse() == held, "the budget holds what the reservations hold");
    check(budget.inUse() <= capacity && budget.available() == capacity - budget.inUse(),
          "the budget never holds more than its capacity");
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputReader input(data, size);
  // Each input gets a fresh Run, so no clients, limits or held bytes carry over to the next.
  Run(input).play();
  return 0;
}
