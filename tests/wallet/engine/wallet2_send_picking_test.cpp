// Picking inputs least related first, over the wallet's own transfers and
// random source.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "file_fixtures.h"
#include "wallet2_send_test_support.h"
#include "wallet2_test_access.h"

using peek = tools::wallet2_test_access;

namespace
{
  tools::wallet2::transfer_details output(std::uint8_t tx, std::uint64_t height, std::uint64_t amount)
  {
    tools::wallet2::transfer_details td;
    td.m_txid = file_fixtures::H(tx);
    td.m_block_height = height;
    td.m_amount = amount;
    return td;
  }
}

TEST(wallet2_picking, relatedness_follows_the_transaction_and_the_distance_of_blocks)
{
  struct case_t
  {
    std::uint8_t tx0, tx1;
    std::uint64_t h0, h1;
    float expected;
  };
  const case_t cases[] = {
    {1, 1, 100, 150, 1.0f}, {1, 2, 100, 100, 0.9f}, {1, 2, 100, 101, 0.8f},
    {1, 2, 100, 109, 0.2f}, {1, 2, 100, 110, 0.0f}, {1, 2, 0, UINT64_MAX, 0.0f},
  };
  for (const case_t& c : cases)
  {
    const auto a = output(c.tx0, c.h0, 1), b = output(c.tx1, c.h1, 1);
    EXPECT_EQ(c.expected, peek::output_relatedness(a, b)) << c.h0 << " " << c.h1;
    EXPECT_EQ(c.expected, peek::output_relatedness(b, a)) << c.h0 << " " << c.h1;
  }
}

TEST(wallet2_picking, picks_the_least_related_candidate_from_the_wallets_transfers)
{
  kavrel_test::loopback_daemon daemon;
  std::size_t draws = 0;
  tools::wallet2_services services;
  // A pick draws 8 bytes at a time: zero, the first of the tied
  // candidates. Keys (32 bytes) come from the real source.
  const auto real = services.random_bytes;
  services.random_bytes = [&draws, real](std::size_t n, void* bytes) {
    if (n != 8)
      return real(n, bytes);
    ++draws;
    std::memset(bytes, 0, n);
  };
  auto w = kavrel_test::wallet_for(daemon, quillstone::MAINNET, services);
  // 0 and 1 share a transaction; 2 is one block from 0; 3 and 4 are far.
  peek::cache(*w).m_transfers = {output(1, 100, 50), output(1, 100, 40), output(2, 101, 30), output(3, 500, 20),
                                 output(4, 900, 10)};

  std::vector<std::size_t> candidates{1, 2, 3, 4};
  const std::size_t before = draws;
  EXPECT_EQ(4u, peek::pop_least_related_input(*w, candidates, {0}, true));  // 3 and 4 tie: the smaller
  EXPECT_EQ(before, draws);
  EXPECT_EQ(3u, peek::pop_least_related_input(*w, candidates, {0}, false));  // a draw among {3}
  EXPECT_EQ(2u, peek::pop_least_related_input(*w, candidates, {0}, false));  // 0.8 beats 1.0
  EXPECT_EQ(std::vector<std::size_t>{1}, candidates);
  EXPECT_EQ(1u, peek::pop_least_related_input(*w, candidates, {0}, false));
  EXPECT_TRUE(candidates.empty());
  EXPECT_EQ(before, draws);  // a single best candidate needs no draw

  std::vector<std::size_t> selected;
  EXPECT_EQ(0u, peek::pick_least_related_inputs(*w, 0, {0, 1, 2}, selected));
  EXPECT_TRUE(selected.empty());
  // Enough at the second pick, which avoids the first pick's transaction.
  EXPECT_EQ(70u, peek::pick_least_related_inputs(*w, 60, {0, 1, 3}, selected));
  ASSERT_EQ(2u, selected.size());
  EXPECT_EQ(std::vector<std::size_t>({0, 3}), selected);
  selected.clear();
  EXPECT_EQ(150u, peek::pick_least_related_inputs(*w, 1000, {0, 1, 2, 3, 4}, selected));
  EXPECT_EQ(5u, selected.size());
}
