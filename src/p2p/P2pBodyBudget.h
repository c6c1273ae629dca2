#pragma once

#include <cstdint>

namespace Quorvane {

// The memory for the unfinished packet bodies of all connections together. A body takes
// bytes as its buffer grows and gives them all back when it is whole or its reader ends
// (the peer closed, the connection was dropped or interrupted).
//
// Answers to the node's own requests and small bodies may fill the whole budget; other
// large bodies (blocks and transactions nobody asked for) only half of it, so that peers
// flooding the node can never take the room a download from an honest peer needs.
//
// A connection reads one packet at a time, so one body is what one peer holds: no body may
// take more than a share of the limit (a quarter on the node), and an answer to our own
// request up to the answer floor is granted whatever the others hold. Peers that hold their
// shares with answers they never finish thus cannot refuse an honest peer's answers; the
// floors of all connections together stay bounded by the number of connections.
// Used on the node server's dispatcher thread only.
class P2pBodyBudget {
public:
  enum Kind { UNSOLICITED, REQUESTED };

  // One body's part of the budget, given back when it is destroyed.
  class Share {
  public:
    // No budget: every growth is granted and nothing is counted.
    Share(P2pBodyBudget* budget, Kind kind) : budget(budget), kind(kind), held(0) {}
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share() { release(); }

    // Takes what the body needs beyond what it holds for a buffer of the size; false (and
    // nothing taken) when that would pass the budget.
    bool growTo(uint64_t bytes);
    void release();
    uint64_t bytes() const { return held; }

  private:
    P2pBodyBudget* budget;
    Kind kind;
    uint64_t held;
  };

  // One body may hold at most the limit divided by the peer shares.
  explicit P2pBodyBudget(uint64_t limit = 0, uint32_t shares = 1)
      : limitValue(limit), peerShares(shares != 0 ? shares : 1), floorValue(0), usedTotal(0), usedUnsolicited(0) {}
  P2pBodyBudget(const P2pBodyBudget&) = delete;
  P2pBodyBudget& operator=(const P2pBodyBudget&) = delete;

  // A lower limit than what is in use refuses new takes until enough comes back.
  void setLimit(uint64_t limit) { limitValue = limit; }
  uint64_t limit() const { return limitValue; }
  uint64_t peerLimit() const { return limitValue / peerShares; }
  void setAnswerFloor(uint64_t bytes) { floorValue = bytes; }
  // What the kind may fill: the whole limit or half of it.
  uint64_t limitFor(Kind kind) const { return kind == REQUESTED ? limitValue : limitValue / 2; }
  uint64_t used() const { return usedTotal; }
  uint64_t usedBy(Kind kind) const { return kind == REQUESTED ? usedTotal - usedUnsolicited : usedUnsolicited; }

  // False, taking nothing, when the bytes would pass the limit of the kind.
  bool take(uint64_t bytes, Kind kind);
  void giveBack(uint64_t bytes, Kind kind);
  // Takes the bytes for a body that holds `held` already: within the answer floor for an
  // answer, otherwise within one peer's share and the limit of the kind.
  bool grow(uint64_t held, uint64_t bytes, Kind kind);
  // The body would pass one peer's share (and is no answer within the floor).
  bool pastPeerShare(uint64_t bodyBytes, Kind kind) const;

private:
  uint64_t limitValue;
  uint32_t peerShares;
  uint64_t floorValue;
  uint64_t usedTotal;
  uint64_t usedUnsolicited;
};

} // namespace Quorvane
