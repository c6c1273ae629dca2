#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "http/HttpBodyBudget.h"

using Quorvane::HttpBodyBudget;

namespace {

const std::uint32_t First = 0x7F000001;
const std::uint32_t Second = 0x7F000002;
const std::uint32_t Third = 0x7F000003;

TEST(HttpBodyBudget, takesUpToItsCapacityAndRefusesBeyond) {
  HttpBodyBudget budget(1000, 1000);
  HttpBodyBudget::Reservation first = budget.take(First, 600);
  ASSERT_TRUE(first);
  EXPECT_FALSE(budget.take(Second, 401));
  HttpBodyBudget::Reservation second = budget.take(Second, 400);
  ASSERT_TRUE(second);
  EXPECT_EQ(1000u, budget.inUse());
  // A request without a body is never refused, and no length can wrap the sum.
  EXPECT_TRUE(budget.take(Third, 0));
  EXPECT_FALSE(budget.take(Third, std::numeric_limits<std::uint64_t>::max()));
  EXPECT_FALSE(first.charge(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(1000u, budget.inUse());
}

TEST(HttpBodyBudget, aReservationGivesItsBytesBackOnceWhenItEnds) {
  HttpBodyBudget budget(1000, 1000);
  {
    HttpBodyBudget::Reservation reservation = budget.take(First, 700);
    EXPECT_EQ(700u, budget.inUse());
    HttpBodyBudget::Reservation moved = std::move(reservation);
    EXPECT_FALSE(reservation);
    EXPECT_TRUE(moved);
    EXPECT_EQ(700u, budget.inUse());
    // Assigning over a reservation ends the one it held.
    moved = budget.take(Second, 200);
    EXPECT_EQ(200u, budget.inUse());
    EXPECT_EQ(0u, budget.heldBy(First));
  }
  EXPECT_EQ(0u, budget.inUse());
  EXPECT_EQ(0u, budget.heldBy(Second));
  EXPECT_TRUE(budget.take(First, 1000));
}

TEST(HttpBodyBudget, aRefusedTakeHoldsNothing) {
  HttpBodyBudget budget(10, 10);
  {
    HttpBodyBudget::Reservation refused = budget.take(First, 11);
    EXPECT_FALSE(refused);
    EXPECT_FALSE(refused.charge(1));
  }
  EXPECT_EQ(0u, budget.inUse());
}

// Bytes are charged as they arrive: a refused charge adds nothing, and the reservation keeps
// what it held before.
TEST(HttpBodyBudget, chargesGrowAReservationUpToTheCapacity) {
  HttpBodyBudget budget(1000, 1000);
  HttpBodyBudget::Reservation growing = budget.take(First, 0);
  ASSERT_TRUE(growing);
  EXPECT_TRUE(growing.charge(300));
  EXPECT_TRUE(growing.charge(600));
  EXPECT_FALSE(growing.charge(101));
  EXPECT_EQ(900u, growing.held());
  EXPECT_EQ(900u, budget.inUse());
  EXPECT_TRUE(growing.charge(100));
  growing.release();
  EXPECT_FALSE(growing);
  EXPECT_EQ(0u, budget.inUse());
}

struct ShareCase {
  const char* name;
  std::uint64_t capacity;
  std::uint64_t share;
  // What each client tries to charge, in turn, and whether it fits.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> charges;
  std::vector<bool> fits;
};

// No client holds more than its share, however many requests it spreads it over, and clients
// under their share are refused only by the capacity.
TEST(HttpBodyBudget, aClientHoldsAtMostItsShare) {
  const ShareCase cases[] = {
      {"one client up to its share", 800, 100, {{First, 60}, {First, 40}, {First, 1}}, {true, true, false}},
      {"others keep their room",
       800,
       100,
       {{First, 100}, {First, 1}, {Second, 100}, {Third, 100}},
       {true, false, true, true}},
      {"the capacity still bounds all",
       250,
       100,
       {{First, 100}, {Second, 100}, {Third, 51}, {Third, 50}},
       {true, true, false, true}},
      {"a share above the capacity is the capacity", 100, 1000, {{First, 100}, {Second, 1}}, {true, false}},
  };

  for (const ShareCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpBodyBudget budget(c.capacity, c.share);
    std::vector<HttpBodyBudget::Reservation> held;
    for (std::size_t i = 0; i < c.charges.size(); ++i) {
      // Half of them grow an open reservation, the others take their bytes at once.
      if (i % 2 == 0) {
        held.push_back(budget.take(c.charges[i].first, 0));
        EXPECT_EQ(c.fits[i], held.back().charge(c.charges[i].second)) << i;
      } else {
        held.push_back(budget.take(c.charges[i].first, c.charges[i].second));
        EXPECT_EQ(c.fits[i], static_cast<bool>(held.back())) << i;
      }
    }
  }
}

TEST(HttpBodyBudget, aClientGetsItsShareBackWhenItsRequestsEnd) {
  HttpBodyBudget budget(1000, 100);
  {
    HttpBodyBudget::Reservation one = budget.take(First, 50);
    HttpBodyBudget::Reservation two = budget.take(First, 50);
    EXPECT_EQ(100u, budget.heldBy(First));
    EXPECT_FALSE(budget.take(First, 1));
    one.release();
    EXPECT_EQ(50u, budget.heldBy(First));
    EXPECT_TRUE(budget.take(First, 50));
  }
  EXPECT_EQ(0u, budget.heldBy(First));
  EXPECT_EQ(0u, budget.inUse());
  EXPECT_TRUE(budget.take(First, 100));
}
// A request whose own limit passes the share may take its client that far, once: the other
// requests of the client still stop at the share.
TEST(HttpBodyBudget, aLargeRequestFitsWhileItsClientHoldsNothingElse) {
  HttpBodyBudget budget(1000, 100);
  HttpBodyBudget::Reservation large = budget.take(First, 0, 300);
  EXPECT_TRUE(large.charge(250));
  EXPECT_FALSE(budget.take(First, 1));
  EXPECT_FALSE(budget.take(First, 0, 300).charge(51));
  EXPECT_TRUE(large.charge(50));
  EXPECT_FALSE(large.charge(1));
  HttpBodyBudget::Reservation second = budget.take(Second, 100);
  EXPECT_TRUE(second);
  // Never past the capacity, whatever the request's limit.
  EXPECT_FALSE(budget.take(Third, 0, 5000).charge(601));
  EXPECT_EQ(300u, budget.heldBy(First));
}
}
