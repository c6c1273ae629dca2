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
// Used on the node server's dispatcher thread only.
class P2pBodyBudget {
public:
  enum Kind { UNSOLICITED, REQUESTED };

  // One body's part of the budget, given back when it is destroyed.
  class Share {
  public:
    // No budget: every growth is granted and nothing is counted.
    Share(P2pBodyBudget* budget, Kind kind) : budget(budget), kind(kind), held(0) {
    }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share() {
      release();
    }

    // Takes what the body needs beyond what it holds for a buffer of the size; false (and
    // nothing taken) when that would pass the budget.
    bool growTo(uint64_t bytes);
    void release();
    uint64_t bytes() const {
      return held;
    }

  private:
    P2pBodyBudget* budget;
    Kind kind;
    uint64_t held;
  };

  explicit P2pBodyBudget(uint64_t limit = 0) : limitValue(limit), usedTotal(0), usedUnsolicited(0) {
  }
  P2pBodyBudget(const P2pBodyBudget&) = delete;
  P2pBodyBudget& operator=(const P2pBodyBudget&) = delete;

  // A lower limit than what is in use refuses new takes until enough comes back.
  void setLimit(uint64_t limit) {
    limitValue = limit;
  }
  uint64_t limit() const {
    return limitValue;
  }
  // What the kind may fill: the whole limit or half of it.
  uint64_t limitFor(Kind kind) const {
    return kind == REQUESTED ? limitValue : limitValue / 2;
  }
  uint64_t used() const {
    return usedTotal;
  }
  uint64_t usedBy(Kind kind) const {
    return kind == REQUESTED ? usedTotal - usedUnsolicited : usedUnsolicited;
  }

  // False, taking nothing, when the bytes would pass the limit of the kind.
  bool take(uint64_t bytes, Kind kind);
  void giveBack(uint64_t bytes, Kind kind);

private:
  uint64_t limitValue;
  uint64_t usedTotal;
  uint64_t usedUnsolicited;
};

} // namespace Quorvane
