#include <cstdint>
#include <limits>
#include <utility>

#include <gtest/gtest.h>

#include "http/HttpBodyBudget.h"

using Quorvane::HttpBodyBudget;

namespace {

TEST(HttpBodyBudget, takesUpToItsCapacityAndRefusesBeyond) {
  HttpBodyBudget budget(1000);
  HttpBodyBudget::Reservation first = budget.take(600);
  ASSERT_TRUE(first);
  EXPECT_FALSE(budget.take(401));
  HttpBodyBudget::Reservation second = budget.take(400);
  ASSERT_TRUE(second);
  EXPECT_EQ(1000u, budget.inUse());
  // A request without a body is never refused, and no length can wrap the sum.
  EXPECT_TRUE(budget.take(0));
  EXPECT_FALSE(budget.take(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(1000u, budget.inUse());
}

TEST(HttpBodyBudget, aReservationGivesItsBytesBackOnceWhenItEnds) {
  HttpBodyBudget budget(1000);
  {
    HttpBodyBudget::Reservation reservation = budget.take(700);
    EXPECT_EQ(700u, budget.inUse());
    HttpBodyBudget::Reservation moved = std::move(reservation);
    EXPECT_FALSE(reservation);
    EXPECT_TRUE(moved);
    EXPECT_EQ(700u, budget.inUse());
    // Assigning over a reservation ends the one it held.
    moved = budget.take(200);
    EXPECT_EQ(200u, budget.inUse());
  }
  EXPECT_EQ(0u, budget.inUse());
  EXPECT_TRUE(budget.take(1000));
}

TEST(HttpBodyBudget, aRefusedTakeHoldsNothing) {
  HttpBodyBudget budget(10);
  {
    HttpBodyBudget::Reservation refused = budget.take(11);
    EXPECT_FALSE(refused);
  }
  EXPECT_EQ(0u, budget.inUse());
}

}
