/*
 * Checks how range proofs are counted into amounts, what each transaction type is classed as, how
 * a nonce record is wiped and how keys compare. Two builders make proofs in which only the lengths
 * of L, R and V are set, so the tables can run the same sizes through the functions taking bare
 * sizes and through the overloads taking a proof. A rejected proof shows as a count of 0, and in
 * the first test also as a log record.
 */
#include <cstring>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "ringct/rct_types.h"

namespace
{
  rct::Bulletproof proof_with(std::size_t L, std::size_t R, std::size_t V)
  {
    rct::Bulletproof p;
    p.L.resize(L);
    p.R.resize(R);
    p.V.resize(V);
    return p;
  }

  rct::BulletproofPlus plus_with(std::size_t L, std::size_t R, std::size_t V)
  {
    rct::BulletproofPlus p;
    p.L.resize(L);
    p.R.resize(R);
    p.V.resize(V);
    return p;
  }
}

TEST(rct_types, proven_amounts_require_a_minimal_proof)
{
  struct case_t
  {
    std::size_t L, R, V, amounts;
    const char* error;
  };
  // L rounds give 2^(L-6) slots, and V must fill more than half of them. L = 8 gives 4 slots, so V
  // of 3 or 4 passes; L = 7 gives 2, so V = 1 fails because 6 rounds would have held it.
  const case_t cases[] = {
    {6, 6, 1, 1, nullptr}, {7, 7, 2, 2, nullptr}, {8, 8, 3, 3, nullptr}, {8, 8, 4, 4, nullptr},
    {9, 9, 5, 5, nullptr}, {10, 10, 16, 16, nullptr},
    {7, 7, 1, 0, "Invalid bulletproof V/L"},  // two slots for one amount
    {6, 6, 2, 0, "Invalid bulletproof V/L"}, {6, 6, 0, 0, "Invalid bulletproof V/L"},
    {5, 5, 1, 0, "Invalid bulletproof L size"}, {11, 11, 16, 0, "Invalid bulletproof L size"},
    {7, 8, 2, 0, "Mismatched bulletproof L/R size"}, {11, 12, 16, 0, "Mismatched bulletproof L/R size"},
  };
  for (const auto& c : cases)
  {
    {
      // The inner block ends the capture before the overloads run, so only the base call is held
      // to exactly one record.
      kavrel_test::log_capture logs("ringct:ERROR");
      EXPECT_EQ(rct::n_bulletproof_amounts_base(c.L, c.R, c.V), c.amounts) << c.L << " " << c.R << " " << c.V;
      const auto records = logs.records();
      ASSERT_EQ(records.size(), c.error ? 1u : 0u) << logs.all_text();
      if (c.error)
      {
        EXPECT_EQ(records[0].message, c.error);
        EXPECT_EQ(records[0].category, "ringct");
      }
    }
    EXPECT_EQ(rct::n_bulletproof_amounts(proof_with(c.L, c.R, c.V)), c.amounts);
    EXPECT_EQ(rct::n_bulletproof_plus_amounts(plus_with(c.L, c.R, c.V)), c.amounts);
  }
}

TEST(rct_types, capacity_is_a_power_of_two_for_six_to_ten_rounds)
{
  struct case_t
  {
    std::size_t L, R, capacity;
  };
  // V plays no part in capacity: the proofs below are built with V = 0 and still give 1, 2 and 16.
  const case_t cases[] = {{6, 6, 1}, {7, 7, 2}, {10, 10, 16}, {11, 11, 0}, {5, 5, 0}, {7, 6, 0}};
  for (const auto& c : cases)
  {
    EXPECT_EQ(rct::n_bulletproof_max_amounts_base(c.L, c.R), c.capacity) << c.L << " " << c.R;
    EXPECT_EQ(rct::n_bulletproof_max_amounts(proof_with(c.L, c.R, 0)), c.capacity);
    EXPECT_EQ(rct::n_bulletproof_plus_max_amounts(plus_with(c.L, c.R, 0)), c.capacity);
  }
}

TEST(rct_types, vector_counts_sum_and_one_bad_proof_spoils_the_sum)
{
  EXPECT_EQ(rct::n_bulletproof_amounts(std::vector<rct::Bulletproof>{}), 0u);
  EXPECT_EQ(rct::n_bulletproof_amounts(std::vector<rct::Bulletproof>{proof_with(7, 7, 2), proof_with(8, 8, 3)}), 5u);
  EXPECT_EQ(rct::n_bulletproof_max_amounts(std::vector<rct::Bulletproof>{proof_with(7, 7, 2), proof_with(8, 8, 3)}),
            6u);
  // The first proof alone counts 2; the mismatched second one turns the total into 0, not into a
  // partial sum.
  EXPECT_EQ(rct::n_bulletproof_amounts(std::vector<rct::Bulletproof>{proof_with(7, 7, 2), proof_with(7, 8, 2)}), 0u);
  EXPECT_EQ(rct::n_bulletproof_plus_max_amounts(std::vector<rct::BulletproofPlus>{plus_with(7, 8, 2)}), 0u);
  EXPECT_EQ(rct::n_bulletproof_plus_amounts(std::vector<rct::BulletproofPlus>{plus_with(6, 6, 1), plus_with(6, 6, 1)}),
            2u);
}

TEST(rct_types, type_predicates)
{
  struct case_t
  {
    int type;
    bool simple, bulletproof, bulletproof_plus, borromean, clsag;
  };
  const case_t cases[] = {
    {0, false, false, false, false, false}, {1, false, false, false, true, false},
    {2, true, false, false, true, false},   {3, true, true, false, false, false},
    {4, true, true, false, false, false},   {5, true, true, false, false, true},
    {6, true, false, true, false, true},    {7, false, false, false, false, false},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(rct::is_rct_simple(c.type), c.simple) << c.type;
    EXPECT_EQ(rct::is_rct_bulletproof(c.type), c.bulletproof) << c.type;
    EXPECT_EQ(rct::is_rct_bulletproof_plus(c.type), c.bulletproof_plus) << c.type;
    EXPECT_EQ(rct::is_rct_borromean(c.type), c.borromean) << c.type;
    EXPECT_EQ(rct::is_rct_clsag(c.type), c.clsag) << c.type;
  }
}

TEST(rct_types, multisig_nonce_record_wipes_its_secret_nonce)
{
  // The record is built in this array so that its bytes can still be read after the destructor has
  // run. Only k is checked; L is filled but nothing is asked of it.
  alignas(rct::multisig_kLRki) unsigned char storage[sizeof(rct::multisig_kLRki)];
  auto* record = new (storage) rct::multisig_kLRki();
  std::memset(record->k.bytes, 0xaa, 32);
  std::memset(record->L.bytes, 0xbb, 32);
  record->~multisig_kLRki();
  for (std::size_t i = 0; i < 32; ++i)
    EXPECT_EQ(storage[offsetof(rct::multisig_kLRki, k) + i], 0) << i;
}

TEST(rct_types, keys_compare_all_their_bytes)
{
  rct::key a{}, b{};
  EXPECT_TRUE(a == b);
  // Differences in the last and then the first byte show that neither end is skipped.
  b.bytes[31] = 1;
  EXPECT_TRUE(a != b);
  b.bytes[31] = 0;
  b.bytes[0] = 1;
  EXPECT_FALSE(a == b);
}
