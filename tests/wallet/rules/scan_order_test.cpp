// The chain order of rescanned transactions: which blocks must be fetched,
// and the order itself (pool last, by height, the coinbase first, then the
// block's own order), with the daemon's gaps refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/scan_order.h"

namespace rules = tools::rules;
using kavrel_test::hex_of;
using kavrel_test::what_of;

namespace
{
  crypto::hash id(std::uint8_t n) { return kavrel_test::filled<crypto::hash>(n); }

  enum kind
  {
    ordinary,
    coinbase,
    pool,
  };

  rules::scan_tx_entry entry(std::uint8_t n, std::uint64_t height, kind k = ordinary)
  {
    rules::scan_tx_entry e;
    e.tx_hash = id(n);
    e.tx_entry.block_height = height;
    // Pool entries are marked by this flag and not by their height: the tests give them height 0,
    // which is also a valid height for a mined entry.
    e.tx_entry.in_pool = k == pool;
    // A coinbase is known by its generating input, so the entry needs a real input of the right
    // type; no flag says it.
    if (k == coinbase)
      e.tx.vin.emplace_back(quillstone::txin_gen{height});
    else
      e.tx.vin.emplace_back(quillstone::txin_to_key{});
    return e;
  }

  // Just the list of ordinary transactions is filled. The coinbase of a block is not in that list,
  // so its place must come from its own form.
  quillstone::block block_of(const std::vector<std::uint8_t>& ids)
  {
    quillstone::block b;
    for (std::uint8_t n : ids)
      b.tx_hashes.push_back(id(n));
    return b;
  }

  std::vector<crypto::hash> ids_of(const std::vector<rules::scan_tx_entry>& entries)
  {
    std::vector<crypto::hash> ids;
    for (const auto& e : entries)
      ids.push_back(e.tx_hash);
    return ids;
  }
}

TEST(scan_order, only_heights_shared_by_mined_ordinary_transactions_are_fetched)
{
  struct
  {
    const char* name;
    std::vector<rules::scan_tx_entry> entries;
    // In the last case height 5 appears for the second time at the third entry and height 7 at the
    // fourth, which gives {5, 7}. The third entry at 5 adds nothing, and 9 has one transaction and
    // needs no block.
    std::vector<std::uint64_t> heights;
  } cases[] = {
    {"each at its own height", {entry(1, 5), entry(2, 6), entry(3, 7)}, {}},
    {"a coinbase and a transaction of one block", {entry(1, 5, coinbase), entry(2, 5)}, {}},
    {"pool entries share no block", {entry(1, 0, pool), entry(2, 0, pool), entry(3, 0)}, {}},
    {"in the order of the second appearance, once each",
     {entry(1, 7), entry(2, 5), entry(3, 5), entry(4, 7), entry(5, 5), entry(6, 9)},
     {5, 7}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rules::scan_tx_heights_to_fetch(c.entries), c.heights);
  }
}

TEST(scan_order, puts_entries_in_chain_order)
{
  // Block 5 lists 12 before 11; 13 is its coinbase.
  std::vector<rules::scan_tx_entry> entries = {entry(20, 0, pool), entry(11, 5),           entry(30, 9),
                                               entry(12, 5),       entry(13, 5, coinbase), entry(2, 3)};
  // The block also lists 7, which is not among the entries and must do no harm. Height 5 is the
  // one height with two ordinary entries, so it is the one block supplied.
  rules::sort_scan_tx_entries(entries, {{5, block_of({7, 12, 11})}});
  // Entry 20 has height 0 yet comes last, because being in the pool outweighs the height. Within
  // block 5 the coinbase 13 leads, then 12 and 11 as the block lists them.
  const std::vector<crypto::hash> expected = {id(2), id(13), id(12), id(11), id(30), id(20)};
  EXPECT_EQ(ids_of(entries), expected);

  // A transaction the block lacks comes after the one it holds.
  entries = {entry(1, 5), entry(2, 5), entry(3, 5)};
  // The block holds 3 and 1 but not 2. One known position is enough to order a pair, so this does
  // not throw.
  rules::sort_scan_tx_entries(entries, {{5, block_of({3, 1})}});
  EXPECT_EQ(ids_of(entries), (std::vector<crypto::hash>{id(3), id(1), id(2)}));
}

TEST(scan_order, refuses_to_guess_the_order_within_a_block)
{
  // The block supplied below is for height 6 while both entries are at 5, so their order cannot be
  // known and the sort must throw.
  std::vector<rules::scan_tx_entry> entries = {entry(1, 5), entry(2, 5)};
  const std::string missing = what_of<tools::error::wallet_internal_error>(
    [&] { rules::sort_scan_tx_entries(entries, {{6, block_of({1, 2})}}); });
  // Searching backwards from position 0 tests for a prefix. The two hashes are then looked for
  // separately, since a sort may compare the pair either way round.
  EXPECT_EQ(missing.rfind("Expected block not returned by daemon, left tx: ", 0), 0u) << missing;
  EXPECT_NE(missing.find(hex_of(id(1))), std::string::npos);
  EXPECT_NE(missing.find(", right tx: "), std::string::npos);
  EXPECT_NE(missing.find(hex_of(id(2))), std::string::npos);

  // The block is there but holds neither hash, so nothing ranks one before the other and the sort
  // throws, unlike the case above where one of the two was listed.
  EXPECT_EQ(what_of<tools::error::wallet_internal_error>(
              [&] { rules::sort_scan_tx_entries(entries, {{5, block_of({3, 4})}}); }),
            "Tx hashes not found in block");
}
