#include <gtest/gtest.h>

#include "cli_wallet/SplitTransfer.h"

namespace {

using namespace Quorvane;

TEST(SplitTransfer, PieceCounts) {
  const struct {
    size_t size;
    size_t limit;
    size_t pieces;
  } cases[] = {
      {115001, 115000, 4},
      {230000, 115000, 4},
      {230001, 115000, 6},
      {115000, 115000, 2},
      {1, 115000, 2},
      {2001, 1000, 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.pieces, pieceCountForSize(c.size, c.limit)) << c.size << " / " << c.limit;
  }
}

TEST(SplitTransfer, AmountsAndFeesOfThePieces) {
  TransferRequest request;
  request.destinations = {{"payee", 1000}, {"node", 3}};
  request.mixin = 2;
  request.extra = "\x02\x21";
  request.changeDestination = "me";
  const struct {
    uint64_t fee;
    size_t count;
    uint64_t first;
    uint64_t other;
    uint64_t feePerPiece;
  } cases[] = {
      {10, 6, 170, 166, 1},
      {1, 6, 170, 166, 1},
      {100, 4, 250, 250, 25},
      {7, 3, 334, 333, 2},
  };
  for (const auto& c : cases) {
    request.fee = c.fee;
    std::vector<TransferRequest> pieces = splitTransfer(request, c.count);
    ASSERT_EQ(c.count, pieces.size());
    uint64_t sum = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      const TransferRequest& piece = pieces[i];
      EXPECT_EQ(i == 0 ? c.first : c.other, piece.destinations[0].amount);
      EXPECT_EQ("payee", piece.destinations[0].address);
      EXPECT_EQ(c.feePerPiece, piece.fee);
      // Each piece is relayed on its own, so each pays the node again.
      ASSERT_EQ(2u, piece.destinations.size());
      EXPECT_EQ(3u, piece.destinations[1].amount);
      EXPECT_EQ(2u, piece.mixin);
      EXPECT_EQ(request.extra, piece.extra);
      EXPECT_EQ("me", piece.changeDestination);
      sum += piece.destinations[0].amount;
    }
    EXPECT_EQ(1000u, sum);
  }
}

TEST(SplitTransfer, RequestTotals) {
  TransferRequest request;
  request.fee = 5;
  EXPECT_EQ(5u, requestTotal(request));
  request.destinations = {{"payee", 1000}, {"node", 3}};
  EXPECT_EQ(1008u, requestTotal(request));
  request.destinations[0].amount = UINT64_MAX - 2;
  EXPECT_EQ(UINT64_MAX, requestTotal(request));
}

} // namespace
